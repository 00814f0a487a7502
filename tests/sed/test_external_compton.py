"""External Compton on the photon fields of an active nucleus: the head-on
Klein-Nishina kernel against the isotropic one, the Doppler scaling of
Dermer (1995), point-source limits, Klein-Nishina softening, and energy
conservation against the electrons' losses to the same fields."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from oracles import MEC2, RE, C, H
from scipy import integrate
from tesmir_sed import kernels as K
from tesmir_sed import targets as T
from tesmir_sed.processes import external_pairs as pairs
from tesmir_sed.processes.external_compton import ExternalCompton, external_rays, field_in_blob_frame

EV = 1.602176634e-12


def electrons(gamma_min=100.0, gamma_max=1e5, p=2.5):
    return ts.electrons.PowerLaw("n_e", 1.0, gamma_min=gamma_min, gamma_max=gamma_max, p=p)


def blob(target, gamma_bulk=10.0, theta=2.0, r=1e17, e=None):
    return ts.Blob(1e16, 0.1, e or electrons(), gamma_bulk=gamma_bulk, theta=theta, z=0.1, r=r, targets=[target],
                   ebl=None, gamma_gamma=False)


def test_blob_at_rest_in_an_isotropic_field_is_the_isotropic_kernel():
    """Gamma = 1: the head-on kernel on the rays of an isotropic line equals
    the isotropic Jones kernel (Blumenthal & Gould 1970) for gamma >> 1."""
    field = T.IsotropicField(u=1e-3, energy_ev=1.0)
    b = blob(field, gamma_bulk=1.0)
    g, n = b.electron_grid()
    nu = np.logspace(17, 22, 12)
    ec = ExternalCompton(field).emissivity(b.state(g, n), nu)[0]
    iso = K.inverse_compton(nu, g, n, 1.0 * EV / H, 1e-3)
    np.testing.assert_allclose(ec, iso, rtol=2e-2)


def test_doppler_scaling_of_an_isotropic_field():
    """Thomson regime, power law p: nu F_nu at a fixed observed frequency goes
    as delta^(4+2 alpha) (1 + cos theta)^(1+alpha) at fixed Gamma (Dermer 1995)."""
    p = 2.5
    alpha = (p - 1) / 2
    field = T.IsotropicField(u=1e-4, energy_ev=1e-3)
    e = electrons(gamma_min=10.0, gamma_max=1e7, p=p)
    flux, dopp, cos = [], [], []
    for theta in (1.0, 5.0):
        b = blob(field, gamma_bulk=10.0, theta=theta, e=e)
        flux.append(b.sed([1e20]).components["ec_iso"][0])
        dopp.append(b.doppler)
        cos.append(math.cos(math.radians(theta)))
    expected = (dopp[0] / dopp[1]) ** (4 + 2 * alpha) * ((1 + cos[0]) / (1 + cos[1])) ** (1 + alpha)
    assert flux[0] / flux[1] == pytest.approx(expected, rel=3e-2)


@pytest.mark.parametrize(
    "target, point",
    [
        (T.BLRShell(1e46, 0.1, 1e17), T.PointSourceBehindJet(1e45, 10.2)),
        (T.RingDustTorus(1e46, 0.2, 1e3, 1e18), T.PointSourceBehindJet(2e45, 2.70 * 8.617333262e-5 * 1e3)),
    ],
    ids=["blr", "torus"],
)
def test_far_away_the_field_is_a_point_source_behind_the_jet(target, point):
    r = 3000 * target.radius  # angles << 1/Gamma: the point-source limit in the blob frame too
    sed = blob(target, r=r).sed(np.logspace(18, 24, 7)).components["ec_" + target.name]
    ref = blob(point, r=r).sed(np.logspace(18, 24, 7)).components["ec_ps"]
    np.testing.assert_allclose(sed, ref, rtol=1e-2)


def test_far_from_the_disk_its_field_is_that_of_a_point_source_of_twice_its_luminosity():
    """A Lambertian disk seen on its axis: u -> 2 L/(4 pi r^2 c), all photons
    along the jet (Dermer & Schlickeiser 2002)."""
    disk = T.SSDisk(1e9, 1e46, eta=1 / 12, r_in=6.0, r_out=200.0)
    rg = 6.67430e-8 * 1e9 * 1.98840987e33 / C**2
    r = 1e5 * rg
    eps, mu, phi, du = disk.rays(r)
    mdot = 1e46 / (C**2 / 12)
    l_face = integrate.quad(lambda R: 3 * 6.67430e-8 * 1e9 * 1.98840987e33 * mdot / (8 * math.pi * R**3)
                            * (1 - math.sqrt(6 * rg / R)) * 2 * math.pi * R, 6 * rg, 200 * rg, limit=200)[0]
    assert du.sum() == pytest.approx(2 * (2 * l_face) / (4 * math.pi * r * r * C), rel=1e-3)
    assert np.all(mu > 0.999)


def test_klein_nishina_softening():
    """Above gamma eps' ~ 1 the spectrum falls below the Thomson power law
    nu F_nu ~ nu^((3-p)/2) of the same electrons."""
    p = 2.2
    e = electrons(gamma_min=10.0, gamma_max=1e7, p=p)
    b = blob(T.BLRShell(1e46, 0.1, 1e17), gamma_bulk=20.0, theta=1.0, r=5e16, e=e)
    nu = np.array([1e21, 10**21.5, 1e26, 1e27])
    f = b.sed(nu).components["ec_blr"]
    thomson_slope = (3 - p) / 2
    low = math.log10(f[1] / f[0]) / 0.5
    high = math.log10(f[3] / f[2])
    assert low == pytest.approx(thomson_slope, abs=0.05)
    assert high < thomson_slope - 0.3


def test_energy_radiated_over_all_directions_is_what_the_electrons_lose():
    """int dOmega' int j' dnu 4 pi... = V int N m c^2 |gdot_EC| dgamma (blob frame)."""
    target = T.RingDustTorus(1e46, 0.3, 1.2e3, 1e18)
    b = blob(target, gamma_bulk=10.0, theta=3.0, r=3e17, e=electrons(gamma_min=100.0, gamma_max=3e5, p=2.4))
    g, n = b.electron_grid()
    nu = np.logspace(12, 28, 600)
    mu, w = np.polynomial.legendre.leggauss(48)
    power = 0.0
    for m, wm in zip(mu, w, strict=False):
        j = ExternalCompton(target).emissivity(b.state(g, n), nu, mu_s=float(m))[0]
        power += wm * 2 * math.pi * integrate.simpson(j * nu, x=np.log(nu))
    radiated = b.volume * power
    lost = b.volume * MEC2 * integrate.simpson(n * g * b.loss_rates(g, n)["ec_dt"], x=np.log(g))
    assert radiated == pytest.approx(lost, rel=1e-2)


@pytest.mark.parametrize("target", [T.SSDisk(1e9, 2e46), T.BLRShell(2e46, 0.1, 4.5e17), T.CMB()])
def test_losses_from_merged_lines_are_those_of_every_ray(target):
    """The rays' blob-frame energies, one per ray, are merged into lines 1/24
    decade wide for the losses: within 2e-3 of the sum over every distinct
    energy from the Thomson regime (exact there) to deep Klein-Nishina."""
    b = blob(target, gamma_bulk=20.0, r=2.2e17)
    state = b.state()
    g = np.geomspace(1.0, 1e8, 200)
    nu, u = field_in_blob_frame(state, target)
    every = sum(K.compton_cooling(g, float(a), float(c)) for a, c in zip(nu, u, strict=False))
    merged = ExternalCompton(target).loss_rate(state, g)
    assert nu.size > 100  # the rays' energies are many
    np.testing.assert_allclose(merged, every, rtol=2e-3)
    assert merged[0] == pytest.approx(every[0], rel=1e-6)


def test_targets_in_the_blob_interface():
    blr = T.BLRShell(1e46, 0.1, 1e17)
    b = blob(blr, r=5e16)
    assert {"blob.r", "targets.blr.xi", "targets.blr.radius"} <= set(b.parameters.names)
    assert b.parameters["blr_xi"] is b.parameters["targets.blr.xi"]
    assert b.parameters["radius"] is b.parameters["blob.radius"]  # a target's bare name gives way
    before = b.sed([1e23]).components["ec_blr"][0]
    b.set(blr_xi=0.05)
    assert b.sed([1e23]).components["ec_blr"][0] == pytest.approx(before / 2, rel=1e-12)
    with pytest.raises(ValueError, match="^r: "):
        ts.Blob(1e16, 0.1, electrons(), gamma_bulk=10.0, theta=2.0, z=0.1, targets=[blr])
    with pytest.raises(ValueError, match=r"^targets\.blr\.xi: "):
        b.set(blr_xi=2.0)


def test_pair_absorption_along_the_jet_in_a_uniform_field():
    """A uniform isotropic line: tau over a path is the path length times the
    angle-averaged opacity of the engine (Gould & Schreder 1967)."""
    field = T.IsotropicField(u=1e-2, energy_ev=10.0)
    r, extent = 1e17, 10.0
    nu = np.array([3e25, 1e26, 1e27])
    tau = pairs.gamma_gamma_optical_depth(field, nu, r, extent=extent, points=16)
    kappa = K.gamma_gamma_opacity(nu, 10.0 * EV / H, 1e-2)
    np.testing.assert_allclose(tau, kappa * (extent * r - r), rtol=2e-3)


def test_external_pair_absorption_in_the_spectrum():
    blr = T.BLRShell(1e46, 0.1, 1e17)
    e = electrons(gamma_min=10.0, gamma_max=1e6, p=2.2)
    args = dict(gamma_bulk=20.0, theta=1.0, z=0.5, r=5e16, targets=[blr], ebl=None, gamma_gamma=False)
    plain = ts.Blob(1e16, 0.1, e, **args).sed([1e22, 1e26])
    absorbed = ts.Blob(1e16, 0.1, e, external_gamma_gamma=True, **args).sed([1e22, 1e26])
    assert absorbed.tau_external[0] < 1e-3 < absorbed.tau_external[1]
    assert np.all(absorbed.tau_ebl == 0)  # no EBL model: the EBL's depth is nil
    assert absorbed["ec_blr"][1] == pytest.approx(plain["ec_blr"][1] * math.exp(-absorbed.tau_external[1]),
                                                  rel=1e-12)


def test_blob_with_targets_round_trips_through_toml(tmp_path):
    blob = ts.Blob(1e16, 0.1, electrons(), gamma_bulk=15.0, theta=2.0, z=0.5, r=5e16, external_gamma_gamma=True,
                   targets=[T.BLRShell(1e46, 0.1, 1e17), T.RingDustTorus(1e46, 0.2, 1e3, 1e18), T.CMB()])
    blob.write(tmp_path / "fsrq.toml")
    again = ts.Blob.read(tmp_path / "fsrq.toml")
    assert again.parameters.value_dict() == blob.parameters.value_dict()
    nu = np.logspace(20, 26, 5)
    assert np.array_equal(again.sed(nu).total, blob.sed(nu).total)


def _fsrq_electrons():
    return ts.electrons.BrokenPowerLaw("u_e", 2e-2, gamma_min=10.0, gamma_max=3e4, p1=2.0, p2=3.6, gamma_break=800.0)


@pytest.mark.parametrize("theta", [2.0, 6.0])
@pytest.mark.parametrize("target, r", [
    (T.BLRShell(5e45, 0.1, 1.5e17), 8e16),      # inside the shell
    (T.BLRShell(5e45, 0.1, 1.5e17), 5e17),      # outside
    (T.RingDustTorus(5e45, 0.2, 1e3, 3e18), 8e16),
    (T.RingDustTorus(5e45, 0.2, 1e3, 3e18), 1e19),
    (T.SSDisk(1e9, 5e45), 3e16),
    (T.SSDisk(1e9, 5e45), 3e17),                # far: a narrow cone from behind
    (T.CMB(), 1e17),
])
def test_external_compton_default_grids_are_converged(target, r, theta):
    """The sharp features of a narrow field's scattered spectrum (the ends and
    the break of the electrons) and its directions (the rays' angles, four
    times as many at accuracy 4) are resolved: the default reading is within
    0.3 % of accuracy 4 above 1e-2 of the peak and 1 % above 1e-4."""
    kw = dict(gamma_bulk=20.0, theta=theta, z=0.36, r=r, gamma_gamma=False, ebl=None)
    b = ts.Blob(2e16, 1.5, _fsrq_electrons(), targets=[target], **kw)
    fine = ts.Blob(2e16, 1.5, _fsrq_electrons(), targets=[target], accuracy=4.0, **kw)
    nu = np.geomspace(1e14, 1e27, 300)
    j = ExternalCompton(target).emissivity(b.state(), nu)[0]
    ref = ExternalCompton(target).emissivity(fine.state(), nu)[0]
    for floor, tol in ((1e-2, 3e-3), (1e-4, 1e-2)):
        m = ref > floor * ref.max()
        assert np.max(np.abs(j[m] / ref[m] - 1)) < tol, floor


@pytest.mark.parametrize("target, r", [
    (T.BLRShell(5e45, 0.1, 1.5e17), 8e16),
    (T.RingDustTorus(5e45, 0.2, 1e3, 3e18), 8e16),
    (T.SSDisk(1e9, 5e45), 3e16),
    (T.CMB(), 1e17),
])
def test_far_below_the_scattered_band_the_two_term_form_is_the_kernel(target, r):
    """Where every ray is scattered far below gamma_min^2 kappa the spectrum is
    j = nu (alpha + beta nu) to O(x^2): read that way, within 1e-5 of the kernel."""
    kw = dict(gamma_bulk=20.0, theta=2.0, z=0.36, r=r, gamma_gamma=False, ebl=None)
    b = ts.Blob(2e16, 1.5, _fsrq_electrons(), targets=[target], **kw)
    g, n = b.electron_grid()
    kappa, weight = external_rays(b.state(), target, None)
    low = 1e-2 * g[0] ** 2 * kappa.min() * MEC2 / H
    nu = np.geomspace(1e-6 * low, low, 25)
    j = ExternalCompton(target).emissivity(b.state(), nu)[0]
    direct = K._engine.external_compton(nu, g, n, kappa, weight)
    np.testing.assert_allclose(j, direct, rtol=1e-5, atol=0)


def _head_on_quadrature(es, g, n, kappa, weight):
    """(r_e^2 c/4) h eps_s sum_r w_r int_{gamma_low} n/gamma^2 Xi dgamma by
    adaptive quadrature of n read as power laws between grid points."""
    ln_g, total = np.log(g), 0.0
    for k, w in zip(kappa, weight, strict=False):
        if not (k > 0 and w > 0):
            continue
        g_low = 0.5 * es * (1 + math.sqrt(1 + 2 / (k * es)))

        def f(u):
            i = min(max(np.searchsorted(ln_g, u) - 1, 0), len(g) - 2)
            if n[i] <= 0 or n[i + 1] <= 0:
                return 0.0
            ni = n[i] * math.exp((u - ln_g[i]) * math.log(n[i + 1] / n[i]) / (ln_g[i + 1] - ln_g[i]))
            gam = math.exp(u)
            y = 1 - es / gam
            x = es / (gam * gam * k * y)
            return ni / gam * (y + 1 / y - 2 * x + x * x)

        lo = math.log(g_low)
        if lo >= ln_g[-1]:
            continue
        pts = [u for u in ln_g if lo < u < ln_g[-1]]
        total += w * integrate.quad(f, max(lo, ln_g[0]), ln_g[-1], points=pts, limit=400, epsabs=0,
                                    epsrel=1e-11)[0]
    return H * es * (RE * RE * C / 4) * total


@pytest.mark.parametrize("case", ["broken power law", "gap in the electrons"])
def test_head_on_kernel_against_quadrature(case):
    """Rays from the Thomson regime to deep Klein-Nishina (gamma kappa up to
    1e3) and rays that carry nothing, frequencies up to the kinematic limit
    of the hardest ray: within 1e-6 of an adaptive quadrature ray by ray
    (the Gauss rule in ln gamma alone was 18 % off in deep Klein-Nishina)."""
    g = np.geomspace(20.0, 3e4, 61)
    n = np.where(g < 600, (g / 600) ** -2.0, (g / 600) ** -3.6)
    if case == "gap in the electrons":
        n[20:26] = 0.0
    rng = np.random.default_rng(7)
    kappa = np.concatenate([10 ** rng.uniform(-9, -1.5, 40), [0.0, -1e-5, 1e-6]])
    weight = np.concatenate([10 ** rng.uniform(0, 3, 40), [1.0, 1.0, 0.0]])
    es_top = 3e4 * 0.999
    nu = np.concatenate([np.geomspace(1e14, 0.9 * es_top * MEC2 / H, 40), [0.999 * es_top * MEC2 / H]])
    j = K._engine.external_compton(nu, g, n, kappa, weight)
    for i in range(0, nu.size, 3):
        ref = _head_on_quadrature(H * nu[i] / MEC2, g, n, kappa, weight)
        assert j[i] == pytest.approx(ref, rel=1e-6, abs=1e-300), nu[i]
