"""Bethe-Heitler pair production (p gamma -> p e+ e-) of the blob's protons
on an isotropic photon field: the protons' energy loss and the pairs they
inject.

Loss rate: Chodorowski, Zdziarski & Sikora (1992, ApJ 400, 181; CZS92),
eq. 3.11 with their fits of phi(kappa) (eqs. 3.14-3.18, accurate to 1.5e-3
against the exact Bethe-Heitler integral):

    -dgamma_p/dt = alpha r_e^2 c (m_e/m_p) int_2^inf dkappa n(kappa/(2 gamma_p)) phi(kappa)/kappa^2,

with n(eps) the photons per unit eps = E/(m_e c^2) per cm^3.

Pairs: the number of collisions per second uses the total cross section
(Maximon 1968, near threshold and asymptotic, joined at kappa = 4 where they
agree to 1e-3; Motz, Olsen & Koch 1969, eqs. 3D-0000) averaged over the angles of
an isotropic field, R = c/(2 gamma^2) int deps n(eps)/eps^2 int_2^(2 gamma eps)
dk k sigma(k) (e.g. Dermer & Menon 2009, eq. 10.6's form); their mean
Lorentz factor is gamma_e = (m_p/m_e) |dgamma_p/dt|/(2 R) (:func:`pair_injection`).

Their energy distribution (:func:`pair_spectrum`) follows Kelner & Aharonian
(2008, PRD 78, 034013, section V): a photon of energy k (m_e c^2) in the
proton's frame makes a lepton of energy E and angle theta to the photon, which
the proton's frame boosts to E_lab = gamma_p (E - p cos theta) = gamma_p Y; so
each lepton's distribution in Y depends on k alone.  That distribution,
f(k, Y) = dsigma/d ln Y, is integrated once from the Born (Bethe-Heitler)
cross section differential in the energy and the angles of both leptons, and
shipped as data/bethe_heitler_pairs.txt (scripts/make_bethe_heitler_table.py:
49 photon energies from k = 2.005 to 2e4, 40 points per decade in Y).  Its
integrals hold the total cross section above (to 2e-4 from k = 2.4) and the
energy moment of CZS92's phi (to 6e-3, the fit's derivative), and its entries a direct quadrature
of the cross section in the leptons' angles to 1e-4 (tests).  The pairs of a proton are then

    dN/(dt d ln Y) = alpha r_e^2 c/(2 gamma_p^2) int dk k f(k, Y) T(k/(2 gamma_p)),
    T(eps) = int_eps^inf n(eps')/eps'^2 deps',

by the trapezoid rule over the table's photon energies.  Photons above
k = 2e4 in the proton's frame take the top row shifted to Y k_top/k and scaled
by the total cross section (at k >> 1 a lepton's Y goes as 1/k, the slow
logarithms left out), which matters only where much of the loss comes
from photons above 1e4/gamma_p m_e c^2 in the blob.  Each proton's pairs are scaled to
carry exactly its CZS92 loss (the two differ by the quadrature's few 1e-3).
The distribution is about a decade wide in Y (16-84 %: 0.9 dex at k = 20,
1.1 at 2e4), its median at Y = 2.5/k from k ~ 200 up (the scaling the
photons above the table follow); near threshold it narrows to Y = 1, each
lepton with the proton's Lorentz factor.  The proton's recoil is neglected (m_e/m_p), as in the loss.
"""
import functools
import math
from importlib import resources

import numpy as np

from ..constants import M_E, M_P, MEC2, R_E, C, H
from .proton_state import hadronic_switch


def trapezoid_weights(x):
    """Weights of the trapezoid rule on the grid x (zero for a single point)."""
    w = np.zeros_like(x)
    d = np.diff(x)
    w[:-1] += d / 2
    w[1:] += d / 2
    return w

SWITCH = hadronic_switch("bethe_heitler", "Pair production on the target photons (with protons).")
ALPHA = 7.2973525693e-3  # fine-structure constant, CODATA 2018
ZETA3 = 1.2020569031595942

_C = (0.8048, 0.1459, 1.137e-3, -3.879e-6)
_D = (-86.07, 50.96, -14.45, 8.0 / 3.0)
_F = (2.910, 78.35, 1837.0)


def phi(kappa):
    """phi(kappa) of CZS92 (eqs. 3.14-3.18): 0 below the threshold kappa = 2."""
    k = np.asarray(kappa, float)
    out = np.zeros_like(k)
    low = (k > 2) & (k < 25)
    km = k[low] - 2
    out[low] = math.pi / 12 * km**4 / (1 + sum(c * km ** (i + 1) for i, c in enumerate(_C)))
    high = k >= 25
    lk = np.log(k[high])
    out[high] = k[high] * sum(d * lk**i for i, d in enumerate(_D)) / (1 - sum(f * k[high] ** -(i + 1)
                                                                              for i, f in enumerate(_F)))
    return out


def cross_section(k):
    """Total Bethe-Heitler cross section, cm^2, for photon energies k (m_e c^2)
    in the proton's rest frame (Maximon 1968)."""
    k = np.asarray(k, float)
    out = np.zeros_like(k)
    low = (k > 2) & (k < 4)
    kk = k[low]
    eta = (kk - 2) / (kk + 2)
    rho = 2 * eta / (1 + np.sqrt(1 - eta * eta))
    out[low] = 2 * math.pi / 3 * ((kk - 2) / kk) ** 3 * (1 + rho / 2 + 23 / 40 * rho**2 + 11 / 60 * rho**3
                                                          + 29 / 960 * rho**4)
    kk = k[k >= 4]
    lk = np.log(2 * kk)
    mu2 = (2 / kk) ** 2
    out[k >= 4] = (28 / 9 * lk - 218 / 27
                   + mu2 * (6 * lk - 3.5 + 2 / 3 * lk**3 - lk**2 - math.pi**2 / 3 * lk + 2 * ZETA3 + math.pi**2 / 6)
                   - mu2**2 * (3 / 16 * lk + 1 / 8) - mu2**3 * (29 / 2304 * lk - 77 / 13824))
    return ALPHA * R_E * R_E * out


def _k_sigma_integral():
    """(ln k, int_2^k k' sigma(k') dk') on a fine grid, for the collision rate."""
    # in ln(k - 2): the cross section rises as (k - 2)^3 from threshold
    t = np.linspace(math.log(1e-5), math.log(1e12), 6000)
    k = 2 + np.exp(t)
    f = k * cross_section(k) * (k - 2)  # k sigma dk = k sigma (k - 2) d ln(k - 2)
    cum = np.concatenate([[0.0], np.cumsum(0.5 * (f[1:] + f[:-1]) * np.diff(t))])
    return np.log(np.concatenate([[2.0], k])), np.concatenate([[0.0], cum])


_LN_K, _CUM = _k_sigma_integral()


def _field_eps(field_nu, field_u):
    """(eps, n(eps)): energies in m_e c^2 and photons per unit eps per cm^3."""
    eps = H * field_nu / MEC2
    return eps, field_u / (H * field_nu) * field_nu / eps  # u_nu/(h nu) dnu = n deps


def loss_rate(gamma_p, field_nu, field_u):
    """-dE_p/dt / E_p (s^-1) on a field (nu Hz, u_nu erg cm^-3 Hz^-1): CZS92
    eq. 3.11 written over the photons, (1/(2 gamma_p^2)) int deps n(eps)
    phi(2 gamma_p eps)/eps^2 times alpha r_e^2 c m_e/m_p."""
    g = np.atleast_1d(np.asarray(gamma_p, float))
    eps, n = _field_eps(field_nu, field_u)
    integrand = n[None, :] * phi(2 * g[:, None] * eps[None, :]) / eps[None, :]  # per d ln eps
    total = np.trapezoid(integrand, np.log(eps), axis=1)
    return ALPHA * R_E * R_E * C * (M_E / M_P) * total / (2 * g * g)


def collision_rate(gamma_p, field_nu, field_u):
    """Bethe-Heitler collisions per second of a proton of Lorentz factor gamma_p
    in an isotropic field."""
    g = np.atleast_1d(np.asarray(gamma_p, float))
    eps, n = _field_eps(field_nu, field_u)
    k_max = 2 * g[:, None] * eps[None, :]
    inner = np.interp(np.log(np.maximum(k_max, 2.0)), _LN_K, _CUM)
    return C / (2 * g * g) * np.trapezoid(n[None, :] * inner / eps[None, :], np.log(eps), axis=1)


def pair_injection(gamma_p, n_p, field_nu, field_u):
    """(gamma_e, Q): the pairs' Lorentz factors, one per proton grid point, and
    the pairs (e+ and e-) injected per cm^3 per second there (not per unit
    gamma_e), from protons N(gamma_p) (cm^-3 per unit gamma_p on the grid
    gamma_p, trapezoid weights in ln gamma_p)."""
    g = np.asarray(gamma_p, float)
    loss = loss_rate(g, field_nu, field_u)  # per second, fraction of E_p
    rate = collision_rate(g, field_nu, field_u)
    w = trapezoid_weights(np.log(g))
    with np.errstate(divide="ignore", invalid="ignore"):
        gamma_e = np.where(rate > 0, (M_P / M_E) * g * loss / (2 * rate), 0.0)
    return gamma_e, np.where(rate > 0, 2 * rate * n_p * g * w, 0.0)


_BLOCK = 4  # the table's Y columns averaged in fours: 10 per decade, as fine as the pairs' grid
_HI_STEP = 2  # coarse columns per step of the photons above the table (5 per decade)
_HI_STEPS = 30  # six decades above k = 2e4


@functools.cache
def _pair_table():
    """(k, ln Y, f): data/bethe_heitler_pairs.txt's rows f(k, Y) averaged over
    blocks of _BLOCK columns (keeping each row's number of pairs), and below
    them the top row shifted to Y k_top/k for the photons above the table,
    on its Y grid extended down by six decades."""
    with resources.files("tesmir_sed.data").joinpath("bethe_heitler_pairs.txt").open() as fh:
        data = np.loadtxt(fh)
    k, ly, f = data[1:, 0], data[0, 1:], data[1:, 1:]
    cols = (ly.size // _BLOCK) * _BLOCK
    ly = ly[:cols].reshape(-1, _BLOCK).mean(axis=1)
    f = f[:, :cols].reshape(k.size, -1, _BLOCK).mean(axis=2)
    pad = _HI_STEP * _HI_STEPS
    dly = ly[1] - ly[0]
    ln_y = (ly[0] + dly * np.arange(-pad, ly.size)) * math.log(10.0)
    rows = np.zeros((k.size + _HI_STEPS, ln_y.size))
    rows[:k.size, pad:] = f
    k_hi = k[-1] * 10.0 ** (dly * _HI_STEP * np.arange(1, _HI_STEPS + 1))
    for m in range(_HI_STEPS):  # f(k, Y) = f(k_top, Y k/k_top) sigma(k)/sigma(k_top): Y ~ 1/k at k >> 1
        shift = _HI_STEP * (m + 1)
        rows[k.size + m, pad - shift:ln_y.size - shift] = f[-1] * (cross_section(k_hi[m]) / cross_section(k[-1]))
    return np.concatenate([k, k_hi]), ln_y, rows


def pair_spectrum(gamma_p, field_nu, field_u, loss=None):
    """(ln Y, S): the pairs (e+ and e-) a proton of Lorentz factor gamma_p[i]
    makes per second per unit ln Y, Y = gamma_e/gamma_p, in an isotropic field
    (nu Hz, u_nu erg cm^-3 Hz^-1), 10 per decade; S[i] carries the proton's
    CZS92 loss (`loss`, :func:`loss_rate`, if already at hand)."""
    g = np.atleast_1d(np.asarray(gamma_p, float))
    k, ln_y, f = _pair_table()
    eps, n = _field_eps(field_nu, field_u)
    # T(eps) = int_eps^inf n/eps'^2 deps' (trapezoid in ln eps), read at eps = k/(2 gamma_p)
    le = np.log(eps)
    integrand = n / eps
    cells = 0.5 * (integrand[1:] + integrand[:-1]) * np.diff(le)
    tail = np.concatenate([np.cumsum(cells[::-1])[::-1], [0.0]])
    t = np.interp(np.log(k[None, :] / (2 * g[:, None])), le, tail, left=tail[0], right=0.0)
    lk = np.log(k)
    wk = np.zeros_like(k)  # trapezoid in ln k of k^2 f T
    wk[:-1] += np.diff(lk) / 2
    wk[1:] += np.diff(lk) / 2
    s = ALPHA * R_E * R_E * C / (2 * g * g)[:, None] * ((t * (k * k * wk)[None, :]) @ f)
    # each proton's pairs carry its loss: (m_p/m_e) |dgamma_p/dt|/gamma_p in units gamma_p m_e c^2
    carried = np.sum(s * np.exp(ln_y)[None, :], axis=1) * (ln_y[1] - ln_y[0])
    want = (M_P / M_E) * (loss_rate(g, field_nu, field_u) if loss is None else np.asarray(loss, float))
    with np.errstate(divide="ignore", invalid="ignore"):
        scale = np.where(carried > 0, want / carried, 0.0)
    return ln_y, s * scale[:, None]


def pair_density(gamma_e, gamma_p, n_p, field_nu, field_u, loss=None):
    """Q(gamma_e): pairs (e+ and e-) injected per cm^3 per second per unit
    gamma_e on the grid gamma_e, from protons N(gamma_p) (cm^-3 per unit
    gamma_p on the grid gamma_p, trapezoid weights in ln gamma_p); `loss` as
    for :func:`pair_spectrum`."""
    ge = np.asarray(gamma_e, float)
    g = np.asarray(gamma_p, float)
    w = trapezoid_weights(np.log(g))
    ln_y, s = pair_spectrum(g, field_nu, field_u, loss)
    lge = np.log(ge)
    q = np.zeros_like(ge)
    for gi, ni, wi, si in zip(g, np.asarray(n_p, float), w, s, strict=True):
        if ni > 0 and wi > 0:
            q += ni * gi * wi * np.interp(lge - math.log(gi), ln_y, si, left=0.0, right=0.0)
    return q / ge
