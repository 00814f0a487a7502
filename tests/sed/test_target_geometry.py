"""Geometry of the external fields: the BLR shell's energy density against
its closed form at any distance from the shell, pair absorption along a jet
that crosses the shell against an independent adaptive quadrature, and the
disk's domain (r_in < r_out; no disk at l_disk = 0)."""
import math

import mpmath
import numpy as np
import pytest
import tesmir_sed as ts
from oracles import MEC2, C, H, breit_wheeler
from scipy import integrate
from tesmir_sed import targets as T
from tesmir_sed.processes import external_pairs as pairs

EV = 1.602176634e-12
R_BLR, L_DISK, XI = 1e17, 1e46, 0.1


def electrons():
    return ts.electrons.PowerLaw("n_e", 1.0, gamma_min=100.0, gamma_max=1e5, p=2.5)


def fsrq(target, r, **kw):
    return ts.Blob(1e16, 0.1, electrons(), gamma_bulk=10.0, theta=2.0, z=0.1, r=r, targets=[target], ebl=None,
                   **kw)


@pytest.mark.parametrize("q", [0.01, 0.12, 0.5, 0.998, 1.002, 1.5, 10.0, 3000.0])
def test_shell_energy_density_is_the_closed_form(q):
    """u(r) = xi L/(8 pi c r R) ln|(R + r)/(R - r)| for a thin shell emitting
    isotropically (the angle integral of Finke 2016, eq. 91)."""
    r = q * R_BLR
    u = T.BLRShell(L_DISK, XI, R_BLR).energy_density(r)
    expected = XI * L_DISK / (8 * math.pi * C * r * R_BLR) * math.log(abs((R_BLR + r) / (R_BLR - r)))
    assert u == pytest.approx(expected, rel=1e-10)


def test_the_cross_section_is_gould_and_schreders():
    """Against the textbook form in 40 digits (in doubles it cancels near
    threshold and at large s), and 0 below threshold."""
    mpmath.mp.dps = 40

    def exact(v):
        if v <= 1:
            return 0.0
        b = mpmath.sqrt(1 - 1 / mpmath.mpf(v))
        return float(0.5 * (1 - b * b) * ((3 - b**4) * mpmath.log((1 + b) / (1 - b)) - 2 * b * (2 - b * b)))

    s = np.array([0.5, 1.0, 1.0 + 1e-9, 1.001, 1.5, 3.56, 10.0, 1e4, 1e12])
    np.testing.assert_allclose(pairs.breit_wheeler(s), [exact(v) for v in s], rtol=1e-12, atol=0)
    assert pairs.breit_wheeler(s.reshape(3, 3)).shape == (3, 3)


def reference_tau(nu, r, extent=1e3, nodes=400):
    """tau along the jet from r: adaptive quadrature in ln l, split at the
    shell, of the shell's opacity per unit length formed with `nodes`
    Gauss-Legendre points in v = ln(a + 1 - mu_re), a = (R - l)^2/(2 l R)."""
    eps_line = 10.2 * EV / MEC2
    eps1 = H * nu / MEC2
    x0, w0 = np.polynomial.legendre.leggauss(nodes)
    r_e2 = 2.8179403262e-13**2

    def per_length(l):
        a = (R_BLR - l) ** 2 / (2 * l * R_BLR)
        lo, hi = math.log(a), math.log(a + 2.0)
        v = lo + (hi - lo) * (x0 + 1) / 2
        t = np.exp(v) - a
        x2 = 2 * l * R_BLR * (a + t)
        mu = (l - R_BLR * (1 - t)) / np.sqrt(x2)
        one_minus = np.maximum(1 - mu, 0.0)
        # photons per dmu_re, azimuth integrated: xi L/(8 pi c E x^2); dmu_re = (a + t) dv
        dn = XI * L_DISK / (8 * math.pi * C * eps_line * MEC2) * (a + t) / x2 * w0 * (hi - lo) / 2
        return math.pi * r_e2 * np.sum(dn * one_minus * np.vectorize(breit_wheeler)(eps1 * eps_line * one_minus / 2))

    end = extent * max(r, R_BLR)
    split = [math.log(R_BLR)] if r < R_BLR < end else None
    value, err = integrate.quad(lambda s: math.exp(s) * per_length(math.exp(s)), math.log(r), math.log(end),
                                points=split, limit=200, epsrel=1e-6, epsabs=0)
    assert err <= 3e-4 * value + 1e-12  # its own estimate, pessimistic: 1e-6 against 2000 nodes and 1e-9
    return value


@pytest.mark.filterwarnings("ignore::scipy.integrate.IntegrationWarning")  # its error estimate is checked
@pytest.mark.parametrize("q", [0.12, 0.5, 1.01, 3.0])
def test_pair_absorption_through_the_shell_against_an_adaptive_quadrature(q):
    """The path crosses the shell (log singularity of the field) for q < 1;
    64 points a side: within 1e-3 (the 32-point angle rule of the rays sets
    the floor, where the line's threshold crosses the shell's angles)."""
    nu = np.array([3e25, 1e27])
    blr = T.BLRShell(L_DISK, XI, R_BLR)
    tau = pairs.gamma_gamma_optical_depth(blr, nu, q * R_BLR)
    expected = [reference_tau(n, q * R_BLR) for n in nu]
    assert np.all(np.asarray(expected)[nu > 1e26] > 0.5)
    np.testing.assert_allclose(tau, expected, rtol=1e-3, atol=1e-12)


def test_only_the_blob_on_the_shell_is_too_close():
    nu = np.logspace(10, 27, 12)
    inside = fsrq(T.BLRShell(L_DISK, XI, R_BLR), 0.12 * R_BLR, external_gamma_gamma=True).sed(nu)
    assert np.all(np.isfinite(inside.total)) and inside.tau_external[-1] > 1
    with pytest.raises(ValueError, match="^r: too close to the BLR shell"):
        fsrq(T.BLRShell(L_DISK, XI, R_BLR), 1.0005 * R_BLR, external_gamma_gamma=True).sed(nu)


@pytest.mark.parametrize("r_in, r_out", [(6.0, 6.0), (300.0, 200.0)])
def test_a_disk_needs_r_in_below_r_out(r_in, r_out):
    with pytest.raises(ValueError, match=r"^targets\.disk\.r_out: must exceed r_in"):
        T.SSDisk(1e9, 1e46, r_in=r_in, r_out=r_out)
    disk = T.SSDisk(1e9, 1e46)
    b = fsrq(disk, 1e17)
    with pytest.raises(ValueError, match=r"^targets\.disk\.r_out: "):
        b.set(disk_r_in=r_in, disk_r_out=r_out)
    assert (disk.r_in, disk.r_out) == (6.0, 200.0)


@pytest.mark.parametrize("target", [T.SSDisk(1e9, 0.0), T.BLRShell(0.0, XI, R_BLR), T.RingDustTorus(0.0, 0.2, 1e3, 1e18)],
                         ids=["disk", "blr", "torus"])
def test_no_luminosity_is_no_field(target):
    """l_disk = 0 is no nucleus: no external Compton, no absorption, the
    synchrotron and SSC of the blob alone."""
    nu = np.logspace(10, 27, 12)
    sed = fsrq(target, 5e16, external_gamma_gamma=True).sed(nu)
    alone = fsrq(T.CMB(temperature=0.1), 5e16).sed(nu)
    assert np.all(sed.components["ec_" + target.name] == 0) and np.all(sed.tau_external == 0)
    for k in ("synchrotron", "ssc"):
        np.testing.assert_allclose(sed.components[k], alone.components[k], rtol=1e-12, atol=0)


def disk_reference_tau(disk, nu, r, extent=1e3, radii=800, points=200):
    """tau along the jet from r of a Shakura-Sunyaev disk whose annuli shine
    at 2.70 kT: Gauss-Legendre in ln l (`points`) and ln R (`radii`), the
    azimuths integrated (every point of an annulus lies at one angle to the
    axis); the cross section is checked above."""
    g, msun, sigma_sb, k_b = 6.6743e-8, 1.98841e33, 5.670374419e-5, 1.380649e-16
    rg = g * disk.mass_msun * msun / C**2
    x, w = np.polynomial.legendre.leggauss(radii)
    lo, hi = math.log(disk.r_in * rg), math.log(disk.r_out * rg)
    R = np.exp(lo + (hi - lo) * (x + 1) / 2)
    flux = 3 * g * disk.mass_msun * msun * disk.l_disk / (disk.eta * C**2) / (8 * math.pi * R**3) \
        * (1 - np.sqrt(disk.r_in * rg / R))
    eps = 2.70 * k_b * (flux / sigma_sb) ** 0.25 / MEC2
    # photons per ln R: 2 pi (F/pi) mu R^2/(x^2 c E)
    dn_per_mu = 2 * flux * R * R / (C * eps * MEC2) * w * (hi - lo) / 2
    y, wy = np.polynomial.legendre.leggauss(points)
    s = math.log(r) + math.log(extent) * (y + 1) / 2
    l = np.exp(s)[:, None]
    mu = l / np.sqrt(R * R + l * l)
    per_length = np.sum(dn_per_mu * mu / (R * R + l * l) * (1 - mu)
                        * pairs.breit_wheeler(H * nu / MEC2 * eps * (1 - mu) / 2), axis=1)
    return math.pi * 2.8179403262e-13**2 * np.sum(per_length * l[:, 0] * wy) * math.log(extent) / 2


@pytest.mark.parametrize("r, nu", [(3e16, 1e27), (3e16, 1e28), (2.2e17, 1e28), (2.2e17, 1e29)])
def test_pair_absorption_on_the_disk_against_a_fine_quadrature(r, nu):
    """The disk's annuli on the jet's axis, their azimuths summed: within 2e-3
    of 800 radii and 200 points along the path (optical depths 0.02-500)."""
    disk = T.SSDisk(1e9, 2e46)
    tau = pairs.gamma_gamma_optical_depth(disk, np.array([nu]), r)[0]
    assert tau == pytest.approx(disk_reference_tau(disk, nu, r), rel=2e-3)
