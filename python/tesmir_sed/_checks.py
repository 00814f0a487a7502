"""Input checks shared by the public functions: each names the offending
parameter and runs before any computation."""
from typing import Any

import numpy as np


def physical_type(unit: Any) -> str:
    """The physical type of an astropy unit in words, with its article ("a
    length", "an energy density", "a dimensionless number")."""
    name = str(unit.physical_type).split("/")[0]
    if name == "dimensionless":
        return "a dimensionless number"
    return ("an " if name[0] in "aeiou" else "a ") + name


def to_cgs(x: Any, unit: str, name: str) -> Any:
    """The value of `x` in `unit` (a string; "" for a dimensionless number)
    if it is an astropy Quantity, else `x` itself.  A Quantity is converted
    only within its physical type: a length stays a length (1 GHz is not a
    radius).  Light is the one exception: where `unit` is a frequency or an
    energy, the photon's frequency, energy or wavelength are one quantity
    (E = h nu = h c/lambda) and each is accepted.  Anything else is a
    ValueError naming `name` and the physical type expected."""
    if not hasattr(x, "to_value"):
        return x
    import astropy.units as u

    target = u.Unit(unit) if unit else u.dimensionless_unscaled
    photon = target.physical_type in ("frequency", "energy")
    try:
        return x.to_value(target, equivalencies=u.spectral() if photon else [])
    except (u.UnitConversionError, AttributeError):  # AttributeError: a Quantity-like without a unit
        expected = "a photon's frequency, energy or wavelength" if photon else physical_type(target)
        got = physical_type(x.unit) if hasattr(x, "unit") else type(x).__name__
        raise ValueError(f"{name}: cannot be expressed in {unit or 'no unit'}: {expected} is expected, "
                         f"got {x} ({got})") from None


def array(x, name, unit=None):
    """`x` as float64 values; text ("1e3", even where NumPy would parse it),
    complex numbers (whose imaginary part a cast would drop) and booleans
    are refused, naming `name`."""
    if unit is not None:
        x = to_cgs(x, unit, name)
    if not isinstance(x, np.ndarray) or x.dtype.kind not in "fiu":
        try:
            raw = np.asarray(x)
        except (TypeError, ValueError, OverflowError) as e:
            raise ValueError(f"{name}: not an array of numbers ({e})") from None
        kind = raw.dtype.kind
        if kind == "O" and raw.size:  # mixed Python objects: look at each
            kinds = {"c" if isinstance(v, complex) else "U" if isinstance(v, (str, bytes)) else ""
                     for v in raw.flat}
            kind = "c" if "c" in kinds else "U" if "U" in kinds else kind
        if kind in "USV":
            raise ValueError(f"{name}: must be numbers, not text, got {_short(x)}")
        if kind == "c":
            raise ValueError(f"{name}: must be real numbers, got complex {_short(x)}")
        if kind == "b":  # True would pass as 1 (a field of 1 G, a frequency of 1 Hz)
            raise ValueError(f"{name}: must be numbers, not booleans, got {_short(x)}")
    try:
        a = np.asarray(x, dtype=np.float64)
    except (TypeError, ValueError, OverflowError) as e:  # OverflowError: an int beyond the float range
        raise ValueError(f"{name}: not an array of numbers ({e})") from None
    return a


def _short(x):
    text = repr(x)
    return text if len(text) <= 60 else text[:57] + "..."


def positive_values(x, name, unit=None):
    """Finite, strictly positive values of any shape (e.g. frequencies)."""
    a = array(x, name, unit)
    # array methods, not np.all: these run several times per model evaluation
    if a.size and not np.isfinite(a).all():
        raise ValueError(f"{name}: values must be finite")
    if a.size and not (a > 0).all():
        raise ValueError(f"{name}: values must be positive")
    return a


def grid(x, name, unit=None):
    """A 1-D, strictly increasing grid of finite positive values, at least two."""
    a = positive_values(x, name, unit)
    if a.ndim != 1:
        raise ValueError(f"{name}: must be one-dimensional, got shape {a.shape}")
    if a.size < 2:
        raise ValueError(f"{name}: needs at least two points")
    if not (np.diff(a) > 0).all():
        raise ValueError(f"{name}: must be strictly increasing")
    return np.ascontiguousarray(a)


def density(x, name, grid_values, grid_name, unit=None):
    """Non-negative finite values on `grid_values`, one per point."""
    a = array(x, name, unit)
    if a.shape != grid_values.shape:
        raise ValueError(f"{name}: has shape {a.shape}, but {grid_name} has shape {grid_values.shape}")
    if not np.isfinite(a).all():
        raise ValueError(f"{name}: values must be finite")
    if not (a >= 0).all():
        raise ValueError(f"{name}: values must be non-negative")
    return np.ascontiguousarray(a)


def positive_scalar(x, name, unit=None, allow_zero=False):
    """A single finite number, positive (or non-negative with allow_zero)."""
    a = array(x, name, unit)
    if a.ndim != 0:
        raise ValueError(f"{name}: must be a single number")
    v = float(a)
    if not (np.isfinite(v) and (v >= 0 if allow_zero else v > 0)):
        kind = "non-negative" if allow_zero else "positive"
        raise ValueError(f"{name}: must be finite and {kind}, got {v!r}")
    return v


def non_negative_scalar(x, name, unit=None):
    return positive_scalar(x, name, unit, allow_zero=True)


def within(a, name, lo, hi, unit=""):
    """`a` (array or number, already checked finite) inside [lo, hi]."""
    v = np.asarray(a)
    if v.size and not ((v >= lo).all() and (v <= hi).all()):
        bad = v[(v < lo) | (v > hi)].flat[0]
        raise ValueError(f"{name}: values must lie in [{lo:g}, {hi:g}]{' ' + unit if unit else ''}, got {bad:g}")
    return a
