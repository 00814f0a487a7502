"""Photomeson production (p gamma -> pions) of the blob's protons on an
isotropic photon field: the spectra of the gamma rays, e+, e-, nu_mu,
anti-nu_mu, nu_e and anti-nu_e, and the protons' energy loss.

Parametrisation: the analytic fits of Kelner & Aharonian (2008, PRD 78,
034013; KA08), eqs. 27-41 with their Tables I-III, for eta/eta_0 from 1.1 to
100 (eta = 4 eps E_p/(m_p^2 c^4), eta_0 = 0.313): the Phi(eta, x) of each
secondary, x = E/E_p, and the spectra

    dN/dE = int deta H(eta, E),  H = (m_p^2 c^4/4) int dE_p/E_p^2 f_p(E_p)
            f_ph(eta m_p^2 c^4/(4 E_p)) Phi(eta, E/E_p)            (KA08 eq. 70),

which reproduce SOPHIA within ~10 % (KA08 section IV).  Outside the tables
(eta/eta_0 < 1.1: the first 10 % above threshold; > 100: multi-pion
collisions on the photons far above the resonance) nothing is made: for
photon fields falling faster than eps^-1 above the threshold the loss is
dominated by the resonance; for harder fields it is underestimated.  The
tables' parameters are interpolated linearly in eta/eta_0.

The tables were transcribed from a secondary source, not from the printed
paper, and two entries are not the source's:

- Table II, positron delta at eta/eta_0 = 8 (missing there): 2.44, the value
  at 7 and 9 within 0.01;
- Table III, nu_mu B at eta/eta_0 = 1.8: the source reads 1.32e-16, which
  makes 9 % fewer nu_mu than e+ there while every other entry below the pi-
  threshold agrees to 2-4 %; each pi+ decays to one e+, one nu_mu, one
  anti-nu_mu and one nu_e, so 1.46e-16, the B that restores the count
  (B_nu_mu/B_e+ = 1.20-1.24 at the neighbouring entries), is taken.

The decay chains (pi+ -> e+ nu_e anti-nu_mu nu_mu, pi- -> e- anti-nu_e nu_mu
anti-nu_mu) fix the numbers of leptons: N(nu_e) = N(e+), N(anti-nu_e) =
N(e-), N(nu_mu) = N(anti-nu_mu) = N(e+) + N(e-); the tables meet these to
5 % of the charged pions at every entry (14 % at eta/eta_0 = 1.1 and 1.2).

Numerics: the protons and the secondaries are laid on one lattice in ln E
(PPD points per decade), so x takes the lattice's values; Phi's energy
integrals over each lattice cell, int x Phi dx, are tabulated once per
eta node by Gauss-Legendre, and the secondaries' energy per cell is then a
sum over eta and protons.  The energy the secondaries carry equals the
protons' loss to the accuracy of those cell integrals (1e-6); the spectra
are smoothed over a cell (1/PPD decade).  The protons' loss rate
(:func:`loss_rate`) uses the same tabulated shares K(eta) = sum int x Phi dx.

The photons are isotropic in the blob frame; for isotropic protons this
holds for a beamed external field as well (the interaction rate averaged
over the protons' directions depends on the photons' spectrum only).
"""
import functools
import math

import numpy as np

from ..constants import H
from .proton_state import MPC2, hadronic_switch

ETA_0 = 0.313
SWITCH = hadronic_switch("photomeson", "Pion production on the target photons (with protons).")
R_PI = 0.146  # m_pi/m_p
PPD = 10  # lattice points per decade
_D = math.log(10.0) / PPD
_M_CELLS = 4 * PPD + 1  # down to x = 1e-4: below, less than 1e-8 of the energy
_ETA_NODES = 48

_RHO_TABLE = [1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 20.0,
              30.0, 40.0, 100.0]
_RHO_20 = [r for r in _RHO_TABLE if r not in (20.0, 40.0)]
_RHO_10 = [3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 30.0, 100.0]
# (rho, s, delta, B in cm^3 s^-1) of KA08 Tables I (gamma), II (e+, anti-nu_mu,
# nu_e) and III (nu_mu, e-, anti-nu_e)
TABLES = {
    "gamma": (_RHO_TABLE,
              [0.0768, 0.106, 0.182, 0.201, 0.219, 0.216, 0.233, 0.233, 0.248, 0.244, 0.188, 0.131, 0.120, 0.107,
               0.102, 0.0932, 0.0838, 0.0761, 0.107, 0.0928, 0.0722, 0.0479],
              [0.544, 0.540, 0.750, 0.791, 0.788, 0.831, 0.839, 0.825, 0.805, 0.779, 1.23, 1.82, 2.05, 2.19, 2.23,
               2.29, 2.37, 2.43, 2.27, 2.33, 2.42, 2.59],
              [2.86e-19, 2.24e-18, 5.61e-18, 1.02e-17, 1.60e-17, 2.23e-17, 3.10e-17, 4.07e-17, 5.30e-17, 6.74e-17,
               1.51e-16, 1.24e-16, 1.37e-16, 1.62e-16, 1.71e-16, 1.78e-16, 1.84e-16, 1.93e-16, 4.74e-16, 7.70e-16,
               1.06e-15, 2.73e-15]),
    "positron": (_RHO_20,
                 [0.367, 0.282, 0.260, 0.239, 0.224, 0.207, 0.198, 0.193, 0.187, 0.181, 0.122, 0.106, 0.0983,
                  0.0875, 0.0830, 0.0783, 0.0735, 0.0644, 0.0333, 0.0224],
                 [3.12, 2.96, 2.83, 2.76, 2.69, 2.66, 2.56, 2.52, 2.49, 2.48, 2.50, 2.46, 2.46, 2.44, 2.44, 2.44,
                  2.45, 2.50, 2.77, 2.86],
                 [8.09e-19, 7.70e-18, 2.05e-17, 3.66e-17, 5.48e-17, 7.39e-17, 9.52e-17, 1.20e-16, 1.47e-16,
                  1.75e-16, 3.31e-16, 4.16e-16, 5.57e-16, 6.78e-16, 7.65e-16, 8.52e-16, 9.17e-16, 9.57e-16,
                  3.07e-15, 1.58e-14]),
    "anti_nu_mu": (_RHO_20,
                   [0.365, 0.287, 0.250, 0.238, 0.220, 0.206, 0.197, 0.193, 0.187, 0.178, 0.123, 0.106, 0.0944,
                    0.0829, 0.0801, 0.0752, 0.0680, 0.0615, 0.0361, 0.0228],
                   [3.09, 2.96, 2.89, 2.76, 2.71, 2.67, 2.62, 2.56, 2.52, 2.51, 2.48, 2.56, 2.57, 2.58, 2.54,
                    2.53, 2.56, 2.60, 2.78, 2.88],
                   [8.09e-19, 7.70e-18, 1.99e-17, 3.62e-17, 5.39e-17, 7.39e-17, 9.48e-17, 1.20e-16, 1.47e-16,
                    1.74e-16, 3.38e-16, 5.17e-16, 7.61e-16, 9.57e-16, 1.11e-15, 1.25e-15, 1.36e-15, 1.46e-15,
                    5.87e-15, 3.10e-14]),
    "nu_e": (_RHO_20,
             [0.768, 0.569, 0.491, 0.395, 0.310, 0.323, 0.305, 0.285, 0.270, 0.259, 0.158, 0.129, 0.113, 0.0996,
              0.0921, 0.0861, 0.0800, 0.0723, 0.0411, 0.0283],
             [2.49, 2.35, 2.41, 2.45, 2.45, 2.43, 2.40, 2.39, 2.37, 2.35, 2.42, 2.46, 2.45, 2.46, 2.46, 2.45,
              2.47, 2.51, 2.70, 2.77],
             [9.43e-19, 9.22e-18, 2.35e-17, 4.20e-17, 6.26e-17, 8.57e-17, 1.13e-16, 1.39e-16, 1.70e-16, 2.05e-16,
              3.81e-16, 4.74e-16, 6.30e-16, 7.65e-16, 8.61e-16, 9.61e-16, 1.03e-15, 1.10e-15, 3.55e-15,
              1.84e-14]),
    "nu_mu": (_RHO_20,
              [0.0, 0.0778, 0.242, 0.377, 0.440, 0.450, 0.461, 0.451, 0.464, 0.446, 0.366, 0.249, 0.204, 0.174,
               0.156, 0.140, 0.121, 0.107, 0.0705, 0.0463],
              [0.0, 0.306, 0.792, 1.09, 1.06, 0.953, 0.956, 0.922, 0.912, 0.940, 1.49, 2.03, 2.18, 2.24, 2.28,
               2.32, 2.39, 2.46, 2.53, 2.62],
              [1.08e-18, 9.91e-18, 2.47e-17, 4.43e-17, 6.70e-17, 9.04e-17, 1.18e-16, 1.46e-16, 1.77e-16,
               2.11e-16, 3.83e-16, 5.09e-16, 7.26e-16, 9.26e-16, 1.07e-15, 1.19e-15, 1.29e-15, 1.40e-15,
               5.65e-15, 3.01e-14]),
    "electron": (_RHO_10,
                 [0.658, 0.348, 0.286, 0.256, 0.258, 0.220, 0.217, 0.192, 0.125, 0.0507],
                 [3.09, 2.81, 2.39, 2.27, 2.13, 2.20, 2.13, 2.19, 2.27, 2.63],
                 [6.43e-19, 9.91e-18, 1.24e-16, 2.67e-16, 3.50e-16, 4.03e-16, 4.48e-16, 4.78e-16, 1.64e-15,
                  4.52e-15]),
    "anti_nu_e": (_RHO_10,
                  [0.985, 0.378, 0.310, 0.327, 0.308, 0.292, 0.260, 0.233, 0.135, 0.077],
                  [2.63, 2.98, 2.31, 2.11, 2.03, 1.98, 2.02, 2.07, 2.24, 2.40],
                  [6.61e-19, 9.74e-18, 1.34e-16, 2.91e-16, 3.81e-16, 4.48e-16, 4.83e-16, 5.13e-16, 1.75e-15,
                   5.48e-15]),
}
SPECIES = tuple(TABLES)


def _x_limits(eta):
    """x_-, x_+ of the single-pion kinematics (KA08 eq. 19)."""
    root = np.sqrt(np.maximum((eta - R_PI**2 - 2 * R_PI) * (eta - R_PI**2 + 2 * R_PI), 0.0))
    return (eta + R_PI**2 - root) / (2 * (1 + eta)), (eta + R_PI**2 + root) / (2 * (1 + eta))


def phi(species, eta, x):
    """Phi(eta, x), cm^3 s^-1 (KA08 eqs. 27-41), 0 outside the tables' range of
    eta/eta_0; eta and x broadcast."""
    eta, x = np.broadcast_arrays(np.asarray(eta, float), np.asarray(x, float))
    rho = eta / ETA_0
    table = TABLES[species]
    s = np.interp(rho, table[0], table[1])
    delta = np.interp(rho, table[0], table[2])
    b = np.interp(rho, table[0], table[3])
    lo, hi = _x_limits(eta)
    if species == "gamma":
        psi = 2.5 + 0.4 * np.log(rho)
    elif species in ("positron", "anti_nu_mu", "nu_e"):
        lo, psi = lo / 4, 2.5 + 1.4 * np.log(rho)
    elif species == "nu_mu":
        lo = 0.427 * lo
        hi = np.where(rho < 2.14, 0.427, np.where(rho < 10, 0.427 + 0.0729 * (rho - 2.14), 1.0)) * hi
        psi = 2.5 + 1.4 * np.log(rho)
    else:  # electron, anti_nu_e: the kinematics of pi- production (KA08 eq. 40)
        root = np.sqrt(np.maximum(eta * (eta - 4 * R_PI * (1 + R_PI)), 0.0))
        lo = (eta - 2 * R_PI - root) / (2 * (1 + eta)) / 2
        hi = (eta - 2 * R_PI + root) / (2 * (1 + eta))
        psi = np.where(rho > 4, 6 * (1 - np.exp(1.5 * (4 - rho))), 0.0)
    inside = (rho >= table[0][0]) & (rho <= table[0][-1])
    with np.errstate(all="ignore"):
        y = (x - lo) / (hi - lo)
        mid = b * np.exp(-s * np.log(x / lo) ** delta) * np.log(2 / (1 + y * y)) ** psi
        out = np.where(x <= lo, b * math.log(2) ** psi, np.where(x < hi, mid, 0.0))
    return np.where(inside & np.isfinite(out), out, 0.0)


def _eta_nodes():
    """Gauss-Legendre nodes and weights (of d eta) in ln eta over the tables'
    range, 8-point panels between the tables' entries (Phi's parameters
    are piecewise linear there)."""
    t, w = np.polynomial.legendre.leggauss(8)
    edges = np.log(np.array([1.1, 1.3, 1.6, 2.0, 3.0, 4.0, 6.0, 10.0, 20.0, 40.0, 100.0]) * ETA_0)
    nodes = ((edges[:-1, None] + edges[1:, None]) / 2 + np.diff(edges)[:, None] / 2 * t).ravel()
    weights = (np.diff(edges)[:, None] / 2 * w).ravel()
    return np.exp(nodes), weights * np.exp(nodes)


ETA, ETA_WEIGHT = _eta_nodes()


@functools.cache
def cell_energies():
    """{species: W[i, m]} = int x Phi(eta_i, x) dx over the lattice cell m
    (ln x in [-(m + 1/2) d, -(m - 1/2) d], the top cell ending at x = 1),
    by 16-point Gauss-Legendre per cell; made once, when first needed."""
    t, w = np.polynomial.legendre.leggauss(16)
    m = np.arange(_M_CELLS)
    top = np.minimum(-(m - 0.5) * _D, 0.0)
    bottom = -(m + 0.5) * _D
    lnx = (top + bottom)[:, None] / 2 + (top - bottom)[:, None] / 2 * t
    wx = (top - bottom)[:, None] / 2 * w
    x = np.exp(lnx)
    out = {}
    for k in SPECIES:
        f = phi(k, ETA[:, None, None], x[None, :, :])
        out[k] = np.sum(f * (x * x * wx)[None, :, :], axis=2)
    return out


@functools.cache
def shares():
    """K(eta_i) = sum over the secondaries of int x Phi dx, cm^3 s^-1."""
    return sum(cell_energies().values()).sum(axis=1)


def _photons_per_energy(field_nu, field_u, eps):
    """n(eps), photons per erg per cm^3 of a field (nu Hz, u_nu erg cm^-3 Hz^-1),
    read as a power law between its points, 0 outside."""
    nu = eps / H
    ln_n = np.log(np.maximum(field_u / (H * field_nu) / H, 1e-300))
    inside = (nu >= field_nu[0]) & (nu <= field_nu[-1])
    val = np.exp(np.interp(np.log(np.clip(nu, field_nu[0], field_nu[-1])), np.log(field_nu), ln_n))
    return np.where(inside & (val > 1e-290), val, 0.0)


def proton_nodes(gamma):
    """(E_p erg, weight of d ln E_p, lattice index) of the protons' quadrature:
    the trapezoid rule in ln E_p on 8 points per lattice cell from the
    protons' lowest to their highest energy, each node put on its nearest
    lattice point (the energy is kept whole; the spectra move by less than
    half a cell)."""
    lo, hi = np.log(gamma[0] * MPC2), np.log(gamma[-1] * MPC2)
    count = max(2, math.ceil((hi - lo) / _D * 8) + 1)
    ln_e = np.linspace(lo, hi, count)
    w = np.full(count, (hi - lo) / (count - 1))
    w[[0, -1]] /= 2
    return np.exp(ln_e), w, np.rint(ln_e / _D).astype(np.int64)


def _protons_per_energy(e_p, gamma, n):
    """N(E_p), protons per erg per cm^3, read as a power law between the grid points."""
    g = e_p / MPC2
    inside = (g >= gamma[0] * (1 - 1e-12)) & (g <= gamma[-1] * (1 + 1e-12))  # the ends, through exp(log)
    ln_n = np.log(np.maximum(n, 1e-300))
    val = np.exp(np.interp(np.log(np.clip(g, gamma[0], gamma[-1])), np.log(gamma), ln_n))
    return np.where(inside & (val > 1e-290), val, 0.0) / MPC2


def secondaries(gamma, n, field_nu, field_u):
    """(E, {species: E^2 dN/dE}) on the lattice: energies (erg) and the energy
    the secondaries carry per unit ln E, erg cm^-3 s^-1, from protons N(gamma)
    (cm^-3) on a field (nu Hz, u_nu erg cm^-3 Hz^-1)."""
    e_p, w, index = proton_nodes(gamma)
    fp = _protons_per_energy(e_p, gamma, n)
    eps = ETA[:, None] * MPC2 * MPC2 / (4 * e_p[None, :])
    a_nodes = (MPC2 * MPC2 / 4) * ETA_WEIGHT[:, None] * (w * e_p * fp)[None, :] * _photons_per_energy(
        field_nu, field_u, eps)
    first = index[0]
    n_p = index[-1] - first + 1
    a = np.zeros((ETA.size, n_p))
    np.add.at(a.T, index - first, a_nodes.T)
    # energy in cell k from protons j = k + m: sum_i A[i, j] W[i, m]
    energies = np.exp((first - (_M_CELLS - 1) + np.arange(n_p + _M_CELLS - 1)) * _D)
    out = {}
    for k, w in cell_energies().items():
        b = w.T @ a  # (m, j)
        cell = np.zeros(energies.size)
        for m in range(_M_CELLS):
            # proton j puts cell m's energy at lattice index j - m (shifted by M - 1)
            cell[_M_CELLS - 1 - m:_M_CELLS - 1 - m + n_p] += b[m]
        out[k] = cell / _D
    return energies, out


def loss_rate(gamma_p, field_nu, field_u):
    """-dE_p/dt / E_p (s^-1) of protons of Lorentz factors gamma_p on a field
    (nu Hz, u_nu erg cm^-3 Hz^-1): (m_p^2 c^4/(4 E_p)) int deta n(eps) K(eta)."""
    e_p = np.atleast_1d(np.asarray(gamma_p, float)) * MPC2
    eps = ETA[:, None] * MPC2 * MPC2 / (4 * e_p[None, :])
    f = _photons_per_energy(field_nu, field_u, eps)
    return (MPC2 * MPC2 / 4) / e_p * ((ETA_WEIGHT * shares()) @ f)
