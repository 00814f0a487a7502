"""The result of a time-dependent run: snapshots of the electrons, the energy
ledger, and the light curves and spectra seen by the observer.

Observer time is t_obs = t (1 + z)/delta.  The blob's spectrum at a snapshot
is its steady-state SED with the snapshot's electrons (nu F_nu = delta^4 nu'
L'_nu'/(4 pi d_L^2)), so the energy a blob-frame luminosity L' radiates over
a blob-frame time t' reaches the observer as a fluence S with
4 pi d_L^2 S = delta^3 (1 + z) L' t' (delta^4 from the beaming, 1/delta from
the compression of observed time, 1 + z from its cosmological stretching).

Light curves may be smoothed by the light-crossing time of the sphere
(Chiaberge & Ghisellini 1999): what is seen at once left the sphere's
slices over 2R/c, weighted by the slices' areas, 1 - (c tau/R - 1)^2 for a
delay tau in [0, 2R/c].
"""
import copy
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .. import _checks
from ..constants import C
from ..model.blob import Blob
from ..model.electrons import Tabulated
from ..model.sed import SED

SNAPSHOT_STRIDE = 4  # grid points per point of a snapshot's tabulated electrons


def check_points(points):
    if isinstance(points, bool) or not isinstance(points, (int, np.integer)) or points < 2:
        raise ValueError(f"points: must be an integer of at least 2, got {points!r}")
    return int(points)


def band_limits(band):
    try:
        lo, hi = band
        lo, hi = (float(_checks.to_cgs(x, "Hz", "band")) for x in (lo, hi))
    except (TypeError, ValueError, OverflowError):
        raise ValueError("band: must be (low, high), two frequencies") from None
    if not (np.isfinite(lo) and np.isfinite(hi) and 0 < lo < hi):
        raise ValueError("band: must be (low, high) with 0 < low < high, finite")
    return lo, hi


def zero_sed(blob, nu_obs):
    """The blob's SED with every component zero (no electrons yet)."""
    sed = blob.sed(nu_obs)
    sed.components = {k: np.zeros_like(v) for k, v in sed.components.items()}
    sed.unabsorbed = {k: np.zeros_like(v) for k, v in sed.unabsorbed.items()}
    sed.tau_internal = np.zeros_like(sed.tau_internal)
    return sed


@dataclass
class Evolution:
    """The run of :func:`evolve`: blob-frame times ``t`` (s) of the snapshots,
    the Lorentz-factor grid ``gamma`` and ``n`` (snapshots x gamma, cm^-3),
    and the energy ledger (erg, blob frame, over the whole run) with
    entries "injected", "acceleration" (work done by the acceleration, with
    acceleration), one per loss channel ("synchrotron", "ssc", "ec_<target>",
    "adiabatic" when expanding), "escaped", "content_change", "below_grid"
    and "above_grid" (carried through the grid's ends), and "pairs" (energy
    injected as pairs, with pairs=True); injected + acceleration + pairs =
    the sum of the others, to rounding."""

    blob: Blob
    t: np.ndarray
    gamma: np.ndarray
    n: np.ndarray
    ledger: dict
    radii: np.ndarray
    fields: np.ndarray
    meta: dict = field(default_factory=dict)

    def observer_time(self) -> np.ndarray:
        """The snapshots' times as the observer sees them, t (1 + z)/delta, s."""
        return self.t * (1.0 + self.blob.z) / self.blob.doppler

    def blob_at(self, i: int) -> Blob | None:
        """A Blob of snapshot i (its electrons tabulated), or None before any
        electrons."""
        g, n = self.gamma[::SNAPSHOT_STRIDE], self.n[i, ::SNAPSHOT_STRIDE]
        if not np.any(n > 0):
            return None
        b = copy.deepcopy(self.blob)
        b.electrons = Tabulated(g, n)
        b.set(radius=self.radii[i], b=self.fields[i])
        return b

    def _index(self, t_obs):
        t_obs = _checks.array(t_obs, "t_obs", "s")
        if t_obs.ndim != 0 or not np.isfinite(t_obs):
            raise ValueError("t_obs: must be a single finite number")
        return int(np.clip(np.searchsorted(self.observer_time(), float(t_obs), side="right") - 1, 0, len(self.t) - 1))

    def spectrum_at(self, t_obs: Any, nu_obs: Any) -> SED:
        """The observed SED at an observer time, from the snapshot nearest
        before it; all components zero before the first electrons.

        Parameters
        ----------
        t_obs : float or Quantity
            Observer time, s.
        nu_obs : array_like or Quantity
            Observed frequencies, Hz.

        Returns
        -------
        SED
        """
        i = self._index(t_obs)
        b = self.blob_at(i)
        return zero_sed(self.blob, nu_obs) if b is None else b.sed(nu_obs)

    def light_curve(self, band: Any, points: int = 24, smooth: bool = False,
                    component: str | None = None) -> tuple[np.ndarray, np.ndarray]:
        """The flux in a band at each snapshot, after all absorption.

        Parameters
        ----------
        band : (float, float) or Quantity
            (low, high) frequencies, Hz, or a Quantity of frequency or energy.
        points : int
            Frequencies across the band (>= 2, log spaced) for int F_nu dnu.
        smooth : bool
            Apply the light-crossing smearing of the sphere.
        component : str, optional
            One component ("synchrotron", "ssc", ...) instead of the total.

        Returns
        -------
        t_obs, flux : ndarray
            Observer times, s, and fluxes, erg cm^-2 s^-1.

        Raises
        ------
        ValueError
            A band, a number of points or a component that is not one of the
            SED's, named.
        """
        lo, hi = band_limits(band)
        points = check_points(points)
        nu = np.geomspace(lo, hi, points)
        flux = np.zeros(len(self.t))
        for i in range(len(self.t)):
            b = self.blob_at(i)
            if b is not None:
                sed = b.sed(nu)
                if component is not None and component not in sed.components:
                    raise ValueError(f"component: {component!r} is not one of {', '.join(sed.components)}")
                flux[i] = np.trapezoid(sed.total if component is None else sed.components[component], np.log(nu))
        if smooth:
            flux = light_crossing(self.t, flux, self.radii)
        return self.observer_time(), flux


def light_crossing(t, flux, radii):
    out = np.empty_like(flux)
    for i, ti in enumerate(t):
        span = 2.0 * radii[i] / C
        tau = np.linspace(0.0, span, 41)
        w = 1.0 - (C * tau / radii[i] - 1.0) ** 2
        past = np.interp(ti - tau, t, flux, left=0.0)
        out[i] = np.sum(w * past) / np.sum(w)
    return out


@dataclass
class TwoZoneEvolution:
    """The run of :func:`evolve_two_zones`: the acceleration zone's and the
    radiative zone's Evolution (same snapshot times and grid) and the total
    ledger (their sum, the transfer between them cancelled: "injected" is
    what enters the acceleration zone, "escaped" what leaves the radiative
    zone; what passed between them is acceleration_zone.ledger["escaped"])."""

    acceleration_zone: Evolution
    radiative_zone: Evolution
    ledger: dict

    @property
    def t(self) -> np.ndarray:
        """The snapshots' blob-frame times, s."""
        return self.radiative_zone.t

    def observer_time(self) -> np.ndarray:
        """The snapshots' observer times, s."""
        return self.radiative_zone.observer_time()

    def light_curve(self, band: Any, points: int = 24, smooth: bool = False, component: str | None = None,
                    acceleration_zone: bool = False) -> tuple[np.ndarray, np.ndarray]:
        """The radiative zone's light curve (see Evolution.light_curve), plus
        the acceleration zone's with `acceleration_zone`."""
        t, f = self.radiative_zone.light_curve(band, points, smooth, component)
        if acceleration_zone:
            f = f + self.acceleration_zone.light_curve(band, points, smooth, component)[1]
        return t, f

    def spectrum_at(self, t_obs: Any, nu_obs: Any, acceleration_zone: bool = False) -> SED:
        """The radiative zone's SED at an observer time (see
        Evolution.spectrum_at), plus the acceleration zone's with
        `acceleration_zone`."""
        sed = self.radiative_zone.spectrum_at(t_obs, nu_obs)
        if acceleration_zone:
            other = self.acceleration_zone.spectrum_at(t_obs, nu_obs)
            for k in sed.components:
                sed.components[k] = sed.components[k] + other.components.get(k, 0.0)
                sed.unabsorbed[k] = sed.unabsorbed[k] + other.unabsorbed.get(k, 0.0)
        return sed
