"""Electron energy distributions N(gamma) of the blob (blob frame, per cm^3
per unit Lorentz factor).

Each spectrum has a shape with its own parameters and a normalisation chosen
by the user:

- ``n_e``: number density, int N dgamma = n_e (cm^-3);
- ``u_e``: energy density, m_e c^2 int gamma N dgamma = u_e (erg cm^-3);
- ``u_e_over_u_b``: u_e as a multiple of the field's energy density B^2/(8 pi).

The normalising integrals are those of the tabulated N as the kernels read
it (a power law between grid points), so the density the kernels see has
exactly the requested norm.
"""
from __future__ import annotations

import math

import numpy as np

from .. import _checks
from ..constants import MEC2
from ..kernels import DENSITY_MAX
from . import _powerlaw
from .grids import anchored_grid
from .parameters import Declared, ParameterGroup

NORMS = {
    "n_e": ("cm-3", "electron number density"),
    "u_e": ("erg cm-3", "electron energy density"),
    "u_e_over_u_b": ("", "electron to magnetic energy density ratio"),
}

# Lorentz factors the model handles: gamma m_e c^2 up to 5e17 eV.
GAMMA_DOMAIN = (1.0, 1e12)


class ElectronSpectrum(ParameterGroup):
    """Base class: a shape on [gamma_min, gamma_max] and a normalisation.

    Subclasses declare their shape's parameters on the class
    (``p = Declared("", (-10.0, 20.0), (-5.0, 10.0), doc="index")``) and
    implement :meth:`shape`.

    Parameters
    ----------
    norm : str
        How the spectrum is normalised: "n_e", "u_e" or "u_e_over_u_b"
        (see the module's docstring).
    value : float or Quantity
        The normalisation's value, in its unit.
    gamma_min, gamma_max : float
        The Lorentz factors' range, within [1, 1e12].
    **shape : float
        The shape's parameters by name (``p``, ``p1``, ``gamma_break``, ...).

    Raises
    ------
    ValueError
        An unknown norm or parameter, a value outside its domain,
        gamma_min not below gamma_max, or a shape with no electrons on its
        range, named.

    Examples
    --------
    >>> import tesmir_sed as ts
    >>> e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e6,
    ...                                 p1=2.0, p2=3.5, gamma_break=3e4)
    """

    kind = ""
    owner = "electrons"
    # the normalisations: a spectrum has the one it is given (its `norm`)
    n_e = Declared("cm-3", (0.0, math.inf), (1e-30, 1e30), log10=True, doc=NORMS["n_e"][1], positive=True)
    u_e = Declared("erg cm-3", (0.0, math.inf), (1e-30, 1e30), log10=True, doc=NORMS["u_e"][1], positive=True)
    u_e_over_u_b = Declared("", (0.0, math.inf), (1e-30, 1e30), log10=True, doc=NORMS["u_e_over_u_b"][1],
                            positive=True)
    gamma_min = Declared("", GAMMA_DOMAIN, (1.0, 1e7), log10=True, doc="lowest Lorentz factor")
    gamma_max = Declared("", GAMMA_DOMAIN, (10.0, 1e10), log10=True, doc="highest Lorentz factor")
    # (name, unit, domain, fit bounds, log10, doc) of the shape's parameters,
    # for the file readers and the guess (derived from the declarations)
    shape_parameters: tuple = ()
    # Orderings a fit keeps by default, as (name, ">=", other name).
    orderings: tuple = ()
    # The normalisations (number density first) and the rest energy (erg) of
    # the species: another species (tesmir_sed.model.protons) changes these.
    norms: dict = NORMS
    rest_energy: float = MEC2
    # Parameters of the species beside its shape (the protons' pp target
    # density): declared on the class, given to every instance.
    extra_parameters: tuple = ()

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls.shape_parameters = tuple(d.as_tuple() for d in cls.declarations()
                                     if d.name not in ("gamma_min", "gamma_max", *NORMS, *cls.norms, *cls.extra_parameters))

    def __init__(self, norm="n_e", value=1.0, gamma_min=1e2, gamma_max=1e6, **shape):
        if norm not in self.norms:
            raise ValueError(f"norm: must be one of {', '.join(self.norms)}, got {norm!r}")
        self.norm = norm
        self._adopt(norm)
        for d in self.declarations():
            if d.name not in NORMS and d.name not in self.norms:  # only the norm given is a parameter
                self._adopt(d.name)
        missing = [p[0] for p in self.shape_parameters if p[0] not in shape]
        if missing:
            raise ValueError(f"{missing[0]}: required by the {self.kind} spectrum")
        self.set(**{norm: value, "gamma_min": gamma_min, "gamma_max": gamma_max, **shape})

    def _validate(self, values):
        if not values["gamma_min"] < values["gamma_max"]:
            raise ValueError(f"gamma_min: must be below gamma_max "
                             f"({values['gamma_min']:g} >= {values['gamma_max']:g})")
        self._validate_shape(values)
        # a spectrum that vanishes on its whole range has no electrons to normalise
        saved = {k: p.value for k, p in self._params.items()}
        if all(values[k] == v for k, v in saved.items() if k != self.norm):
            return  # the shape as it is, checked when it was set (a fit varying the normalisation)
        try:
            for k, v in values.items():
                self._params[k].value = v
            g = anchored_grid(values["gamma_min"], values["gamma_max"], 4)
            with np.errstate(all="ignore"):
                s = np.asarray(self.shape(g), dtype=float)
            ok = np.all(np.isfinite(s)) and np.any(s > 0)
        finally:
            for k, v in saved.items():
                self._params[k].value = v
        if not ok:
            raise ValueError(f"{self.kind}: the spectrum is zero or not finite on [gamma_min, gamma_max] = "
                             f"[{values['gamma_min']:g}, {values['gamma_max']:g}]: no electrons to normalise")

    def _validate_shape(self, values):
        """Rules between the shape's own parameters (override)."""

    def breaks(self) -> list[float]:
        """Lorentz factors where the shape has a kink, put on the grid."""
        return []

    def grid(self, points_per_decade: float = 20, tolerance: float = 1e-3) -> np.ndarray:
        """Lorentz factors over [gamma_min, gamma_max]: the ends and the points
        10^(k/points_per_decade) between them (fixed as the ends move), the
        breaks, and halved where the power-law reading between two points
        misses ln N at their middle by more than `tolerance` (curved parts,
        exponential tails), down to where N is 1e-40 of its largest value."""
        lo, hi = self.gamma_min, self.gamma_max
        g = anchored_grid(lo, hi, points_per_decade)
        extra = [b for b in self.breaks() if lo < b < hi]
        if extra:
            g = np.unique(np.concatenate([g, extra]))
        for _ in range(12):
            with np.errstate(divide="ignore"):
                ln_n = np.log(self.shape(g))
            mid = np.sqrt(g[1:] * g[:-1])
            with np.errstate(divide="ignore"):
                ln_mid = np.log(self.shape(mid))
            alive = np.isfinite(ln_n[:-1]) & np.isfinite(ln_n[1:]) & (
                np.maximum(ln_n[:-1], ln_n[1:]) > np.nanmax(ln_n[np.isfinite(ln_n)]) - 92.0)
            with np.errstate(invalid="ignore"):
                miss = np.abs(ln_mid - 0.5 * (ln_n[:-1] + ln_n[1:]))
            split = alive & (miss > tolerance) & ~np.isin(mid, extra)
            if not np.any(split):
                break
            g = np.sort(np.concatenate([g, mid[split]]))
        return g

    def cached_grid(self, points_per_decade: float) -> np.ndarray:
        """:meth:`grid`, kept while the shape's parameters stay the same (a
        fit varying the normalisation or the field reuses it)."""
        key = (points_per_decade,) + tuple(p.value for k, p in self._params.items() if k != self.norm)
        cache = self.__dict__.get("_grid_cache")
        if cache is None or cache[0] != key:
            g = self.grid(points_per_decade)
            g.setflags(write=False)
            self._grid_cache = (key, g)
        return self._grid_cache[1]

    def shape(self, gamma: np.ndarray) -> np.ndarray:
        """The shape, unnormalised, at Lorentz factors `gamma`."""
        raise NotImplementedError

    def density(self, gamma: np.ndarray, b: float) -> np.ndarray:
        """N(gamma), normalised, on a grid of Lorentz factors.

        Parameters
        ----------
        gamma : ndarray
            Increasing Lorentz factors (e.g. :meth:`grid`).
        b : float
            The field, G (for the norm ``u_e_over_u_b``).

        Returns
        -------
        ndarray
            cm^-3 per unit gamma; the norm's integral, read as a power law
            between the points, is exactly the norm's value.

        Raises
        ------
        ValueError
            A normalisation that gives densities beyond the kernels' range.
        """
        # the shape and its integral are kept for the last grid and shape
        # parameters: a fit varying the normalisation or the field reuses them
        key = (self.norm,) + tuple(p.value for k, p in self._params.items() if k != self.norm)
        cache = self.__dict__.get("_shape_cache")
        if cache is not None and cache[0] is gamma and not gamma.flags.writeable and cache[1] == key:
            s, total = cache[2], cache[3]
        else:
            s = np.where((gamma >= self.gamma_min * (1 - 1e-12)) & (gamma <= self.gamma_max * (1 + 1e-12)),
                         self.shape(gamma), 0.0)
            if self.norm == next(iter(self.norms)):
                total = _powerlaw.integral(gamma, s)
            else:
                total = self.rest_energy * _powerlaw.integral(gamma, s, k=1.0)
            if isinstance(gamma, np.ndarray) and not gamma.flags.writeable:
                self._shape_cache = (gamma, key, s, total)
        value = self._params[self.norm].value
        if self.norm != next(iter(self.norms)):
            if self.norm.endswith("_over_u_b"):
                value = value * b * b / (8 * np.pi)
        with np.errstate(all="ignore"):
            n = s * (value / total) if total > 0 else np.full_like(s, np.inf)
        if not (np.all(np.isfinite(n)) and np.max(n, initial=0.0) <= DENSITY_MAX):
            raise ValueError(f"{self.owner}.{self.norm}: {self._params[self.norm].value:g} gives electron densities "
                             f"N(gamma) beyond {DENSITY_MAX:g} cm^-3 (or not finite) on this spectrum")
        return n

    def to_dict(self) -> dict:
        """kind, norm and every parameter's value."""
        return {"kind": self.kind, "norm": self.norm, **{k: p.value for k, p in self._params.items()}}


class PowerLaw(ElectronSpectrum):
    """N = K gamma^-p on [gamma_min, gamma_max]."""

    kind = "power_law"
    p = Declared("", (-10.0, 20.0), (-5.0, 10.0), doc="index")

    def shape(self, gamma):
        return gamma ** -self.p


class BrokenPowerLaw(ElectronSpectrum):
    """N = K (gamma/gamma_break)^-p1 below gamma_break, ^-p2 above."""

    kind = "broken_power_law"
    p1 = Declared("", (-10.0, 20.0), (-5.0, 10.0), doc="index below the break")
    p2 = Declared("", (-10.0, 20.0), (-5.0, 10.0), doc="index above the break")
    gamma_break = Declared("", GAMMA_DOMAIN, (1.0, 1e10), log10=True, doc="Lorentz factor of the break")
    # radiative cooling steepens a spectrum above its break (Kardashev 1962)
    orderings = (("p2", ">=", "p1"),)

    def breaks(self):
        return [self.gamma_break]

    def shape(self, gamma):
        x = gamma / self.gamma_break
        return np.where(x < 1, x ** -self.p1, x ** -self.p2)


class LogParabola(ElectronSpectrum):
    """N = K (gamma/gamma_0)^-(p + r log10(gamma/gamma_0)) (Massaro et al. 2004)."""

    kind = "log_parabola"
    p = Declared("", (-10.0, 20.0), (-5.0, 10.0), doc="index at gamma_0")
    r = Declared("", (-10.0, 10.0), (-5.0, 5.0), doc="curvature")
    gamma_0 = Declared("", GAMMA_DOMAIN, (1.0, 1e10), log10=True, doc="reference Lorentz factor")

    def shape(self, gamma):
        x = gamma / self.gamma_0
        return x ** -(self.p + self.r * np.log10(x))


class ExpCutoffPowerLaw(ElectronSpectrum):
    """N = K gamma^-p exp(-gamma/gamma_cut)."""

    kind = "exp_cutoff_power_law"
    p = Declared("", (-10.0, 20.0), (-5.0, 10.0), doc="index")
    gamma_cut = Declared("", GAMMA_DOMAIN, (1.0, 1e10), log10=True, doc="cut-off Lorentz factor")

    def shape(self, gamma):
        return gamma ** -self.p * np.exp(-gamma / self.gamma_cut)


class Tabulated(ElectronSpectrum):
    """A given N(gamma) (cm^-3), read as a power law between its points.  By
    default its norm is its own number density (so it is used as given);
    ``norm``/``value`` rescale it to another number or energy density.
    `gamma_min`/`gamma_max` (default: the table's ends) cut it to a narrower
    range."""

    kind = "tabulated"

    def __init__(self, gamma, n, norm="n_e", value=None, gamma_min=None, gamma_max=None):
        self._gamma = _checks.grid(gamma, "gamma")
        self._n = _checks.density(n, "n", self._gamma, "gamma", unit="cm-3")
        if not np.any(self._n > 0):
            raise ValueError("n: has no electrons")
        if value is None:
            if norm != "n_e":
                raise ValueError(f"value: needed to normalise by {norm}")
            value = _powerlaw.integral(self._gamma, self._n)
        super().__init__(norm, value, self._gamma[0], self._gamma[-1])
        # a range inside the table's cuts it (its electrons outside are left out)
        ends = {k: v for k, v in (("gamma_min", gamma_min), ("gamma_max", gamma_max)) if v is not None}
        if ends:
            self.set(**ends)

    def grid(self, points_per_decade=20):
        return self._gamma.copy()

    def shape(self, gamma):
        if np.array_equal(gamma, self._gamma):
            return self._n.copy()
        return np.array([_powerlaw.value_at(g, self._gamma, self._n) for g in np.atleast_1d(gamma)])

    def to_dict(self):
        d = super().to_dict()
        d.update(gamma=self._gamma.tolist(), n=self._n.tolist())
        return d


KINDS = {c.kind: c for c in (PowerLaw, BrokenPowerLaw, LogParabola, ExpCutoffPowerLaw)}

