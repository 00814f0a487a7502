"""Inelastic proton-proton collisions of the blob's relativistic protons on
cold protons of density n_target: the spectra of the gamma rays, the pairs
and the neutrinos of the pion decays, and the protons' energy loss.

Above E_t = 100 GeV the analytic fits of Kelner, Aharonian & Bugayov (2006,
PRD 74, 034018; KAB06): F_gamma (their eq. 58), F_e (eq. 62; also nu_e and
the nu_mu of muon decays, eqs. 64 and 66's remark), F_numu(1) of pion decays
(eq. 66) and the inelastic cross section (eq. 79, with the threshold factor
of eq. 79).  They describe SIBYLL within a few per cent for x = E/E_p >
1e-3 and 0.1 TeV < E_p < 1e5 TeV; below x = 1e-3 they are left out (less than
1e-3 of the secondaries' energy).

Below E_t the delta-functional approximation of KAB06 (section IV, eqs.
77-78): each collision makes pions of energy E_pi = K_pi E_kin, K_pi = 0.17,
that take the same share of the protons' kinetic energy as the fits give at
E_t (the rate per channel, KAB06's n~, is set by continuity at E_t); a pi0
gives two photons spread evenly in ln over [E_-, E_+] (eq. 78), a charged
pion's decay products are put at their mean energies, shares of E_pi of
0.2135 (nu_mu of pi -> mu nu), 0.275 (e, and nu_mu of mu decay) and 0.236
(nu_e) (Lipari 1993).  KAB06 quote 10-20 % between this and the full
calculation around 1-100 GeV; a protons' kinetic energy below m_pi/K_pi
makes no pion in the approximation.

Energies here are in GeV; the functions of this module take and return CGS
(erg, erg^-1 cm^-3 s^-1).  Particle and antiparticle are summed ("electron"
is e+ + e-; "nu_mu" is nu_mu + anti-nu_mu), pi+ and pi- being made in nearly
equal numbers.
"""
import functools
import math

import numpy as np

from ..constants import EV, C
from .proton_state import MPC2, hadronic_switch

SWITCH = hadronic_switch("pp", "Pion production in collisions with cold protons (with protons and n_target > 0).")
GEV = 1e9 * EV  # erg
M_P_GEV = MPC2 / GEV
M_PI0 = 0.1349768  # GeV, PDG
M_PI = 0.13957039  # GeV, the charged pion
E_TRANSITION = 100.0  # GeV, where the fits take over
# The two descriptions are blended linearly in ln E_p over [E_t/2, 2 E_t]: a
# sharp switch leaves a +-30 % step in the gamma rays at 5-20 GeV (beside
# naima's reading of KAB06, which switches in photon energy instead).
_BLEND = 2.0  # below ~40 GeV the fit of F_e is undefined (beta_e of a negative number)
K_PI = 0.17
X_MIN = 1e-3  # the fits' lower end in x = E/E_p
MB = 1e-27  # cm^2
# Mean shares of a charged pion's energy taken by its decay products (the
# muon gets 1 - (1 - r)/2 with r = (m_mu/m_pi)^2; the muon's mean shares in
# its rest frame are 7/20 e, 7/20 nu_mu, 3/10 nu_e, boosted as a whole).
_R = (0.1056583755 / M_PI) ** 2
_SHARE = {"nu_mu": [(1 - _R) / 2, (1 + _R) / 2 * 0.35], "electron": [(1 + _R) / 2 * 0.35],
          "nu_e": [(1 + _R) / 2 * 0.30]}
SPECIES = ("gamma", "electron", "nu_mu", "nu_e")

# Gauss-Legendre nodes on [0, 1] for the panels of the integrals
_GL_X, _GL_W = np.polynomial.legendre.leggauss(8)
_GL_X, _GL_W = 0.5 * (_GL_X + 1), 0.5 * _GL_W


def cross_section(e_p):
    """sigma_inel(E_p), cm^2, for total proton energies e_p (GeV) (KAB06 eq. 79)."""
    e_p = np.asarray(e_p, dtype=float)
    e_th = M_P_GEV + 2 * M_PI0 + M_PI0**2 / (2 * M_P_GEV)
    big_l = np.log(e_p / 1e3)
    with np.errstate(divide="ignore", invalid="ignore"):
        thr = np.where(e_p > e_th, (1 - (e_th / e_p) ** 4) ** 2, 0.0)
    return (34.3 + 1.88 * big_l + 0.25 * big_l**2) * thr * MB


def _f_meson(x, b, beta, k):
    """The form of F_gamma and F_numu(1) (KAB06 eqs. 58 and 66)."""
    xb = x**beta
    lx = np.log(x)
    den = 1 + k * xb * (1 - xb)
    return b * lx / x * ((1 - xb) / den) ** 4 * (1 / lx - 4 * beta * xb / (1 - xb)
                                               - 4 * k * beta * xb * (1 - 2 * xb) / den)


def fits(x, e_p, species=SPECIES):
    """{species: F(x, E_p)}: secondaries per unit x per collision of a proton of
    energy e_p (GeV) at x = E/E_p (KAB06 eqs. 58, 62, 66), 0 outside
    [X_MIN, 1), for the `species` asked."""
    x, e_p = np.broadcast_arrays(np.asarray(x, float), np.asarray(e_p, float))
    big_l = np.log(e_p / 1e3)
    inside = (x >= X_MIN) & (x < 1)
    xs = np.where(inside, x, 0.5)
    out = {}
    with np.errstate(all="ignore"):
        if "gamma" in species:
            out["gamma"] = _f_meson(xs, 1.30 + 0.14 * big_l + 0.011 * big_l**2,
                                    1 / (1.79 + 0.11 * big_l + 0.008 * big_l**2),
                                    1 / (0.801 + 0.049 * big_l + 0.014 * big_l**2))
        if set(species) & {"electron", "nu_mu", "nu_e"}:
            b_e = 1 / (69.5 + 2.65 * big_l + 0.3 * big_l**2)
            beta_e = (0.201 + 0.062 * big_l + 0.00042 * big_l**2) ** -0.25
            k_e = (0.279 + 0.141 * big_l + 0.0172 * big_l**2) / (0.3 + (2.3 + big_l) ** 2)
            lx = np.log(xs)
            f_e = b_e * (1 + k_e * lx**2) ** 3 / (xs * (1 + 0.3 / xs**beta_e)) * (-lx) ** 5
            out["electron"] = out["nu_e"] = f_e
            if "nu_mu" in species:
                y = xs / 0.427
                ys = np.where(y < 1, y, 0.5)
                f_nu1 = np.where(y < 1, _f_meson(ys, 1.75 + 0.204 * big_l + 0.010 * big_l**2,
                                                 1 / (1.67 + 0.111 * big_l + 0.0038 * big_l**2),
                                                 1.07 - 0.086 * big_l + 0.002 * big_l**2), 0.0)
                out["nu_mu"] = f_nu1 + f_e
    return {k: np.where(inside, np.maximum(out[k], 0.0), 0.0) for k in species}


@functools.cache
def _x_nodes(points):
    """Gauss-Legendre nodes and weights in ln x over [ln X_MIN, 0]."""
    t, w = np.polynomial.legendre.leggauss(points)
    return np.exp(0.5 * (t + 1) * math.log(X_MIN)), -0.5 * math.log(X_MIN) * w


def energy_shares(e_p, points=200):
    """{species: int_X_MIN^1 x F dx}: the share of a proton's energy e_p (GeV)
    each kind of secondary takes per collision, by Gauss-Legendre in ln x
    (200 points: within 1e-10 of 400)."""
    e_p = np.atleast_1d(np.asarray(e_p, float))
    x, wx = _x_nodes(points)
    f = fits(x[None, :], e_p[:, None])
    return {k: (v * (x * x)[None, :]) @ wx for k, v in f.items()}


@functools.cache
def _delta_rates(e_t=E_TRANSITION):
    """{species: energy share per collision} of the delta-functional range,
    relative to the kinetic energy, from continuity with the fits at E_t."""
    shares = energy_shares(e_t)
    kin = (e_t - M_P_GEV) / e_t
    pions0 = shares["gamma"][0] / kin
    charged = (shares["electron"][0] + shares["nu_mu"][0] + shares["nu_e"][0]) / kin
    return pions0, charged


def fit_weight(e_p):
    """The fits' weight in the blend at proton energies e_p (GeV); the delta-
    functional approximation has the rest."""
    return np.clip(np.log(np.asarray(e_p, float) * _BLEND / E_TRANSITION) / math.log(_BLEND**2), 0.0, 1.0)


def _protons_at(e_p, gamma, n):
    """N(E_p), protons per GeV per cm^3, read as a power law between the grid
    points (the kernels' reading), 0 outside."""
    lg, ln_n = np.log(gamma), np.log(np.maximum(n, 1e-300))
    g = e_p / M_P_GEV
    inside = (g >= gamma[0] * (1 - 1e-12)) & (g <= gamma[-1] * (1 + 1e-12))
    val = np.exp(np.interp(np.log(np.clip(g, gamma[0], gamma[-1])), lg, ln_n))
    return np.where(inside & (np.interp(np.log(np.clip(g, gamma[0], gamma[-1])), lg, n) > 0), val, 0.0) / M_P_GEV


def _panels(lo, hi, per_decade=3):
    """Gauss-Legendre nodes and weights in ln E over [lo, hi] (arrays of equal
    shape), `per_decade` panels of 8 points per decade of the widest range:
    (nodes, weights) with a trailing axis of nodes."""
    lo, hi = np.asarray(lo, float), np.asarray(hi, float)
    span = np.log(np.maximum(hi, lo) / lo)
    n_pan = max(1, math.ceil(np.max(span, initial=0.0) / math.log(10) * per_decade))
    edges = np.linspace(0.0, 1.0, n_pan + 1)
    u = (edges[:-1, None] + np.diff(edges)[:, None] * _GL_X[None, :]).ravel()
    w = (np.diff(edges)[:, None] * _GL_W[None, :]).ravel()
    ln_e = np.log(lo)[..., None] + span[..., None] * u
    return np.exp(ln_e), span[..., None] * w


def emissivity(energy, gamma, n, n_target, species=SPECIES):
    """{species: q(E)}, secondaries per erg per cm^3 per s at energies `energy`
    (erg) from protons N(gamma) (cm^-3, on the grid gamma) on cold protons of
    density n_target (cm^-3), for the `species` asked (all by default)."""
    e = np.asarray(energy, float) / GEV
    e_top = gamma[-1] * M_P_GEV
    out = {k: np.zeros_like(e) for k in species}
    if n_target <= 0 or not np.any(n > 0):
        return out
    # the fits: q = c n_t int sigma N F(E/E_p, E_p) dE_p/E_p over E_p > max(E, E_t)
    lo = np.maximum(e, max(E_TRANSITION / _BLEND, gamma[0] * M_P_GEV))
    live = lo < e_top
    if np.any(live):
        ep, w = _panels(lo[live], np.full(int(live.sum()), e_top))
        weight = C * n_target * cross_section(ep) * _protons_at(ep, gamma, n) * ep * w * fit_weight(ep)
        f = fits(e[live, None] / ep, ep, species)
        for k in species:
            out[k][live] += np.sum(weight * f[k] / ep, axis=1)
    # the delta-functional range: protons below E_t make pions of K_pi E_kin
    lo_p = max(gamma[0] * M_P_GEV, M_P_GEV + M_PI0 / K_PI)
    hi_p = min(E_TRANSITION * _BLEND, e_top)
    if hi_p > lo_p:
        def pions(e_pi, share):
            """q_pi(E_pi) per GeV: protons of E_kin = E_pi/K_pi, energy share `share`."""
            ep_ = M_P_GEV + e_pi / K_PI
            ok = (ep_ >= lo_p) & (ep_ <= hi_p)
            rate = C * n_target * cross_section(ep_) * _protons_at(ep_, gamma, n) * (1 - fit_weight(ep_))
            # energy into these pions per collision: share E_kin; each has K_pi E_kin
            return np.where(ok, rate * share / K_PI / K_PI, 0.0)

        # gamma rays: 2 int q_pi dE_pi/sqrt(E_pi^2 - m^2) = 2 int q_pi(m cosh t) dt from t = |ln(2E/m)|
        t_lo = np.abs(np.log(2 * e / M_PI0))
        t_hi = np.arccosh(np.maximum(K_PI * (hi_p - M_P_GEV) / M_PI0, 1.0))
        ok = t_lo < t_hi
        if np.any(ok) and "gamma" in species:
            a, b = t_lo[ok], np.full(int(ok.sum()), t_hi)
            # finer panels: the pion spectrum spans decades in cosh t
            n_pan = 24
            edges = np.linspace(0, 1, n_pan + 1)
            u = (edges[:-1, None] + np.diff(edges)[:, None] * _GL_X[None, :]).ravel()
            wu = (np.diff(edges)[:, None] * _GL_W[None, :]).ravel()
            tt = a[:, None] + (b - a)[:, None] * u[None, :]
            q = pions(M_PI0 * np.cosh(tt), _delta_rates()[0])
            out["gamma"][ok] += 2 * np.sum(q * wu[None, :], axis=1) * (b - a)
        for k, shares in _SHARE.items():
            if k not in species:
                continue
            for s in shares:
                # a share s of E_pi: q(E) = q_pi(E/s)/s, pions of charged share
                out[k] += pions(e / s, _delta_rates()[1]) / s
    return {k: v / GEV for k, v in out.items()}


def loss_rate(gamma_p, n_target):
    """-dE_p/dt / E_p (s^-1) of protons of Lorentz factors gamma_p on cold
    protons of density n_target (cm^-3): c n sigma_inel times the energy
    share the secondaries take (the fits above E_t, K_pi-pions of the
    continuity shares below; none below the approximation's pion threshold)."""
    e_p = np.asarray(gamma_p, float) * M_P_GEV
    w = fit_weight(e_p)
    shares = energy_shares(np.maximum(e_p, E_TRANSITION / _BLEND))
    total = sum(shares.values())
    kin = (e_p - M_P_GEV) / e_p
    low = np.where(e_p >= M_P_GEV + M_PI0 / K_PI, sum(_delta_rates()) * kin, 0.0)
    return C * n_target * cross_section(e_p) * (w * total + (1 - w) * low)

