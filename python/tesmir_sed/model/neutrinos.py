"""Neutrinos of a lepto-hadronic blob seen at Earth: per flavour after
oscillation, the muon-neutrino flux as a table, and the events a detector
expects.

The blob makes neutrinos in pion and muon decays of proton-proton collisions
(tesmir_sed.processes.pp) and photomeson production
(tesmir_sed.processes.photomeson), isotropically in its frame; they are
boosted as its photons, E = delta E'/(1 + z) and
E^2 dN/dE = delta^4 E'^2 q'(E') V/(4 pi d_L^2), and nothing absorbs them.

Over cosmic distances the oscillations average out: a flavour alpha arrives
as beta with P = sum_i |U_alpha i|^2 |U_beta i|^2 (e.g. Learned & Pakvasa
1995), U the PMNS matrix of NuFIT 5.2 (Esteban et al. 2020, normal ordering:
theta_12 = 33.41 deg, theta_23 = 49.1 deg, theta_13 = 8.54 deg,
delta_CP = 197 deg).  The pion source's 1:2:0 arrives as about 1:1:1.
Neutrinos and antineutrinos are summed in each flavour.
"""
from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from .. import _checks
from ..processes.pion import photomeson_secondaries
from ..processes.pp import GEV
from ..processes.pp import emissivity as _pp_emissivity
from ..processes.proton_state import has, proton_grid, read_lattice

if TYPE_CHECKING:  # pragma: no cover
    from .blob import Blob

FLAVOURS = ("nu_e", "nu_mu", "nu_tau")
MIXING_ANGLES_DEG = (33.41, 49.1, 8.54, 197.0)  # theta_12, theta_23, theta_13, delta_CP


def pmns(theta12: float = MIXING_ANGLES_DEG[0], theta23: float = MIXING_ANGLES_DEG[1],
         theta13: float = MIXING_ANGLES_DEG[2], delta_cp: float = MIXING_ANGLES_DEG[3]) -> np.ndarray:
    """The PMNS matrix U (rows e, mu, tau; columns 1, 2, 3) in the standard
    parametrisation, angles in degrees."""
    s12, c12 = math.sin(math.radians(theta12)), math.cos(math.radians(theta12))
    s23, c23 = math.sin(math.radians(theta23)), math.cos(math.radians(theta23))
    s13, c13 = math.sin(math.radians(theta13)), math.cos(math.radians(theta13))
    e = complex(math.cos(math.radians(delta_cp)), math.sin(math.radians(delta_cp)))
    return np.array([
        [c12 * c13, s12 * c13, s13 / e],
        [-s12 * c23 - c12 * s23 * s13 * e, c12 * c23 - s12 * s23 * s13 * e, s23 * c13],
        [s12 * s23 - c12 * c23 * s13 * e, -c12 * s23 - s12 * c23 * s13 * e, c23 * c13],
    ])


def oscillation_matrix(**angles: float) -> np.ndarray:
    """P[beta, alpha], the averaged probability that a flavour alpha arrives
    as beta (rows and columns e, mu, tau); its columns sum to 1."""
    w = np.abs(pmns(**angles)) ** 2
    return w @ w.T


def source_spectra(blob: Blob, energy_blob: ArrayLike) -> dict[str, np.ndarray]:
    """{flavour: E'^2 q'(E')} in the blob frame, erg cm^-3 s^-1 at energies
    E' (erg), neutrinos and antineutrinos summed, before oscillation."""
    e = np.asarray(energy_blob, dtype=float)
    out = {f: np.zeros_like(e) for f in FLAVOURS}
    if blob.protons is None:
        return out
    state = blob.state()
    if has(blob, "pp") and blob.protons.n_target > 0:
        g, n = proton_grid(state)
        q = _pp_emissivity(e, g, n, blob.protons.n_target)  # directly: the neutrinos' energies are few
        out["nu_e"] += e * e * q["nu_e"]
        out["nu_mu"] += e * e * q["nu_mu"]
    if has(blob, "photomeson"):
        lattice, spectra = photomeson_secondaries(state)
        for species, flavour in (("nu_e", "nu_e"), ("anti_nu_e", "nu_e"), ("nu_mu", "nu_mu"),
                                 ("anti_nu_mu", "nu_mu")):
            out[flavour] += read_lattice(lattice, spectra[species], e)
    return out


def flux_at_earth(blob: Blob, energy: Any) -> dict[str, np.ndarray]:
    """The neutrino energy fluxes at Earth, after oscillation.

    Parameters
    ----------
    blob : Blob
        A blob with protons (none: zero fluxes).
    energy : array_like or Quantity
        Observed neutrino energies, erg (or a Quantity of energy), any shape.

    Returns
    -------
    dict of ndarray
        E^2 dN/dE, erg cm^-2 s^-1, shaped as `energy`: "nu_e", "nu_mu",
        "nu_tau" (each with its antineutrinos) and "all", their sum.

    Raises
    ------
    ValueError
        An energy that is not finite and positive, named.
    """
    e = _checks.positive_values(energy, "energy", unit="erg")
    shape = e.shape
    e = np.ravel(e)
    z, delta = blob.z, blob.doppler
    d_l = blob.luminosity_distance
    src = source_spectra(blob, e * (1 + z) / delta)
    scale = delta**4 * blob.volume / (4 * math.pi * d_l * d_l)
    vec = np.array([src[f] for f in FLAVOURS]) * scale
    arrived = oscillation_matrix() @ vec
    out = {f: arrived[i].reshape(shape) for i, f in enumerate(FLAVOURS)}
    out["all"] = arrived.sum(axis=0).reshape(shape)
    return out


def muon_neutrino_table(blob: Blob, energy: Any) -> Any:
    """The nu_mu + anti-nu_mu flux at Earth as an astropy Table: energy (GeV),
    dnde (GeV^-1 cm^-2 s^-1), e2dnde (erg cm^-2 s^-1)."""
    import astropy.units as u
    from astropy.table import Table

    e = _checks.positive_values(energy, "energy", unit="erg")
    e2 = flux_at_earth(blob, e)["nu_mu"]
    t = Table()
    t["energy"] = (e / GEV) * u.GeV
    t["dnde"] = (e2 / (e * e) * GEV) * u.Unit("GeV-1 cm-2 s-1")
    t["e2dnde"] = e2 * u.Unit("erg cm-2 s-1")
    t.meta["flavour"] = "nu_mu + anti-nu_mu, after oscillation"
    return t


def expected_events(blob: Blob, area_energy: Any, area: Any, time: Any, flavour: str = "nu_mu",
                    points_per_decade: float = 50) -> float:
    """Events expected in a detector, N = time int A_eff(E) dN/dE dE.

    Parameters
    ----------
    blob : Blob
        The source.
    area_energy : array_like or Quantity
        Energies of the effective area's table, erg (or a Quantity of energy).
    area : array_like or Quantity
        The effective area there, cm^2, read as a straight line in log-log
        between the points and 0 outside (and where it is 0).
    time : float or Quantity
        The exposure, s.
    flavour : str
        "nu_e", "nu_mu", "nu_tau" or "all" (neutrinos and antineutrinos).
    points_per_decade : float
        Of the integral over energy.

    Returns
    -------
    float
        The expected number of events.

    Raises
    ------
    ValueError
        A table, time or flavour out of its domain, named.
    """
    e_tab = _checks.grid(area_energy, "area_energy", unit="erg")
    a_tab = _checks.density(area, "area", e_tab, "area_energy", unit="cm2")
    t = _checks.positive_scalar(time, "time", "s")
    if flavour not in FLAVOURS + ("all",):
        raise ValueError(f"flavour: one of {', '.join(FLAVOURS)}, all; got {flavour!r}")
    decades = math.log10(e_tab[-1] / e_tab[0])
    e = np.geomspace(e_tab[0], e_tab[-1], max(2, math.ceil(decades * points_per_decade) + 1))
    with np.errstate(divide="ignore"):
        ln_a = np.log(a_tab)
    a = np.exp(np.interp(np.log(e), np.log(e_tab), ln_a))
    e2 = flux_at_earth(blob, e)[flavour]
    return float(t * np.trapezoid(a * e2 / e, np.log(e)))
