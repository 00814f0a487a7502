"""How flux points enter a fit: which become upper limits, and the
systematic errors added to each instrument's.

One :class:`DataOptions` serves the three routes to a fit: the ``[data]``
table of a configuration file (``tesmir-sed fit``), ``tesmir_sed.fit`` in
Python, and gammapy's datasets (``tesmir_sed.gammapy.flux_points_datasets``),
so a fit set up one way is the same fit set up another.
"""
from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass

from .fluxpoints import FluxPoints

KEYS = ("systematics", "upper_limits_below", "upper_limits_above")


def _float(value, where):
    try:
        return float(value)
    except OverflowError:  # an integer beyond a float's range
        raise ValueError(f"{where}: {value} is beyond the range of a float") from None


def _frequency(value, where):
    if value is None:
        return None
    import astropy.units as u  # type: ignore[import-untyped]

    if isinstance(value, u.Quantity):
        try:
            value = float(value.to_value(u.Hz, equivalencies=u.spectral()))
        except (u.UnitConversionError, TypeError):
            raise ValueError(f"{where}: must be a frequency, energy or wavelength, got {value!r}") from None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"{where}: must be a frequency in Hz (a number or a Quantity), got {value!r}")
    value = _float(value, where)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"{where}: must be a finite positive frequency in Hz, got {value!r}")
    return value


def _systematics(value, where):
    """A fraction, or {instrument or "default": fraction}, checked."""
    if value is None:
        return None

    def fraction(v, w):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise ValueError(f"{w}: must be a number, got {v!r}")
        v = _float(v, w)
        if not (math.isfinite(v) and v >= 0):
            raise ValueError(f"{w}: fractions must be finite and non-negative, got {v!r}")
        return v

    if isinstance(value, Mapping):
        out = {}
        for k, v in value.items():
            if not isinstance(k, str):
                raise ValueError(f"{where}: instrument names must be strings, got {k!r}")
            out[k] = fraction(v, f"{where}.{k}")
        return out
    return fraction(value, where)


@dataclass(frozen=True)
class DataOptions:
    """Which flux points a fit reads as upper limits, and the systematic
    errors it adds.

    Parameters
    ----------
    upper_limits_below, upper_limits_above : float or Quantity, optional
        Detections below (above) this frequency, Hz, become upper limits at
        their value plus their upper error: emission the blob does not claim,
        such as the extended jet's radio.
    systematics : float or mapping, optional
        Fractional errors added in quadrature to both errors of every point:
        one number, or instrument -> fraction with an optional ``"default"``
        for the others (cross-calibration, energy scales).

    ``apply(points)`` gives the points a fit sees; ``from_dict`` reads the
    keys of a configuration's ``[data]`` table.
    """

    upper_limits_below: float | None = None
    upper_limits_above: float | None = None
    systematics: float | Mapping | None = None

    def __post_init__(self):
        for key in ("upper_limits_below", "upper_limits_above"):
            object.__setattr__(self, key, _frequency(getattr(self, key), key))
        object.__setattr__(self, "systematics", _systematics(self.systematics, "systematics"))
        lo, hi = self.upper_limits_above, self.upper_limits_below
        if lo is not None and hi is not None and lo <= hi:
            raise ValueError(f"upper_limits_above: {lo:g} Hz is not above upper_limits_below ({hi:g} Hz): "
                             "every point would be an upper limit")

    @classmethod
    def from_dict(cls, table, where="data"):
        """The options from a ``[data]`` table (keys of :data:`KEYS`; other
        keys are the caller's, e.g. ``path``, and are not read here)."""
        try:
            return cls(**{k: table[k] for k in KEYS if k in table})
        except ValueError as e:  # its message starts with the key
            raise ValueError(f"{where}.{e}") from None

    def to_dict(self):
        """The options set, as a ``[data]`` table holds them."""
        return {k: getattr(self, k) for k in KEYS if getattr(self, k) is not None}

    def upper_limits(self, points: FluxPoints) -> FluxPoints:
        """`points` with the detections beyond the frequency cuts made upper limits."""
        if self.upper_limits_below is None and self.upper_limits_above is None:
            return points
        return points.as_upper_limits(below=self.upper_limits_below, above=self.upper_limits_above)

    def apply(self, points: FluxPoints) -> FluxPoints:
        """The points a fit sees: upper limits first (at the value plus the
        measured upper error), then the systematics added to the errors."""
        if not isinstance(points, FluxPoints):
            raise ValueError(f"points: must be tesmir_sed.FluxPoints, got {type(points).__name__}")
        points = self.upper_limits(points)
        if self.systematics is not None:
            points = points.with_systematics(self.systematics)
        return points
