"""Observed flux points: nu F_nu with (possibly asymmetric) errors, upper
limits and instruments, read from ECSV in gammapy's SED convention or from a
plain table."""
from __future__ import annotations

import os
import warnings
from collections.abc import Mapping
from dataclasses import dataclass, replace
from importlib import resources
from typing import Any

import numpy as np

from .. import _checks
from ..inference.shape import shape_sed

FLUX_UNIT = "erg cm-2 s-1"


@dataclass
class FluxPoints:
    """Flux points of an SED, in gammapy's SED convention.

    Built from arrays of one length, read strictly: every value a point
    needs is finite and in its domain, or a ValueError names the field and
    the first bad row.

    Parameters
    ----------
    nu : array_like
        Frequencies, Hz.
    e2dnde : array_like
        nu F_nu, erg cm^-2 s^-1.
    errn, errp : array_like
        Its lower and upper errors, erg cm^-2 s^-1.
    is_ul : array_like of bool
        Where the point is an upper limit, of value `ul`.
    ul : array_like
        The upper limits, erg cm^-2 s^-1 (NaN for detections).
    instrument : array_like of str
        Each point's instrument ("" when unknown).
    meta : dict
        The table's metadata.

    Examples
    --------
    >>> import tesmir_sed as ts
    >>> points = ts.FluxPoints.read("package:mrk421_2011.ecsv")   # doctest: +SKIP
    >>> points = points.with_systematics({"default": 0.05})        # doctest: +SKIP
    """

    nu: np.ndarray
    e2dnde: np.ndarray
    errn: np.ndarray
    errp: np.ndarray
    is_ul: np.ndarray
    ul: np.ndarray
    instrument: np.ndarray
    meta: dict

    def __post_init__(self):
        """Arrays of one length, read strictly (built directly, by a reader or
        by `replace`), and every value a point needs checked."""
        n = None
        for name in ("nu", "e2dnde", "errn", "errp", "ul"):
            v = getattr(self, name)
            if isinstance(v, (str, bytes)):
                raise ValueError(f"{name}: must be an array of numbers, got {v!r}")
            try:
                a = np.asarray(v)
            except (TypeError, ValueError):  # pragma: no cover - ragged input
                raise ValueError(f"{name}: must be an array of numbers") from None
            if a.dtype.kind not in "iuf":
                raise ValueError(f"{name}: must be an array of real numbers, got dtype {a.dtype}")
            a = np.array(a, dtype=float).reshape(-1) if a.ndim <= 1 else a
            if a.ndim != 1:
                raise ValueError(f"{name}: must be one-dimensional, got shape {a.shape}")
            if n is not None and a.size != n:
                raise ValueError(f"{name}: has {a.size} values, nu has {n}")
            n = a.size
            setattr(self, name, a)
        if n == 0:
            raise ValueError("nu: no flux points")
        is_ul = np.asarray(self.is_ul)
        if is_ul.dtype.kind != "b" or is_ul.shape != (n,):
            raise ValueError(f"is_ul: must be {n} booleans, got {self.is_ul!r}"[:200])
        self.is_ul = is_ul.copy()
        instrument = np.asarray(self.instrument)
        if instrument.dtype.kind not in "UO" or instrument.shape != (n,):
            raise ValueError(f"instrument: must be {n} names, got {self.instrument!r}"[:200])
        self.instrument = instrument.astype(str)
        if not isinstance(self.meta, Mapping):
            raise ValueError(f"meta: must be a mapping, got {type(self.meta).__name__}")
        self.meta = dict(self.meta)
        self._check()

    def __len__(self) -> int:
        return len(self.nu)

    @classmethod
    def read(cls, path: str | os.PathLike[str], format: str | None = None) -> FluxPoints:
        """Reads flux points from a table file.

        ECSV (or any astropy table format) in gammapy's SED convention:
        ``e_ref``, or ``e_min`` and ``e_max``, with an energy or frequency
        unit; ``e2dnde``; ``e2dnde_err`` or ``e2dnde_errn`` and
        ``e2dnde_errp``; optional ``is_ul`` with ``e2dnde_ul``; optional
        ``instrument``.  Or a plain table with ``nu`` (Hz), ``nufnu``,
        ``nufnu_err`` (erg cm^-2 s^-1), optional ``is_ul`` and ``instrument``.

        Parameters
        ----------
        path : str or path
            The file; ``"package:NAME"`` for data shipped with tesmir_sed.
        format : str, optional
            An astropy table format, where the suffix does not tell it.

        Returns
        -------
        FluxPoints

        Raises
        ------
        ValueError
            A file that is not a table, a missing column, or a cell that is
            empty or out of its domain, named with the file and the row.
        """
        from astropy.io.registry import IORegistryError
        from astropy.table import Table

        name = str(path)
        if name.startswith("package:"):
            shipped = resources.files("tesmir_sed.data")
            found = shipped / name[len("package:"):]
            if not found.is_file():  # (its path inside the installed package would mean nothing to the user)
                tables = sorted(f.name for f in shipped.iterdir() if f.name.endswith(".ecsv"))
                raise ValueError(f"{name}: no such shipped data (shipped: {', '.join(tables)})")
            name = str(found)
        try:
            table = Table.read(name, format=format) if format else Table.read(name)
        except UnicodeDecodeError as e:
            raise ValueError(f"{name}: not UTF-8 text (byte 0x{e.object[e.start]:02x} at offset {e.start})") from None
        except IORegistryError as e:  # a file of no format astropy knows (e.g. a TOML file)
            first = str(e).splitlines()[0] if str(e) else type(e).__name__  # astropy appends a table of formats
            raise ValueError(f"{name}: cannot read flux points from it: {first}") from None
        return cls.from_table(table)

    @classmethod
    def from_table(cls, t: Any) -> FluxPoints:
        """Flux points from an astropy Table (see `read` for the columns).
        Every cell is read strictly: ``is_ul`` as booleans, 0/1 or the words
        true/false/yes/no/t/f/y/n; an empty (masked) cell is an error where a
        value is needed (the flux and errors of a detection, the limit of an
        upper limit); energies must be ordered (e_min <= e_max) and every
        value finite."""
        import astropy.units as u

        cols = set(t.colnames)
        n = len(t)
        if n == 0:
            raise ValueError("table: has no rows")

        def need(name):
            if name not in cols:
                raise ValueError(f"{name}: missing column (the table has {', '.join(t.colnames)})")
            return t[name]

        def flux(name, default_unit=None):
            """Values in FLUX_UNIT, NaN in empty cells."""
            col = need(name)
            if col.unit is None and default_unit is None:
                raise ValueError(f"{name}: column has no unit (expected {FLUX_UNIT})")
            values = _numbers(col, name)
            if col.unit is None:
                return values
            try:
                return values * u.Unit(col.unit).to(FLUX_UNIT)
            except u.UnitConversionError:
                raise ValueError(f"{name}: unit {col.unit} is not a flux ({FLUX_UNIT})") from None

        is_ul = _booleans(t["is_ul"], "is_ul") if "is_ul" in cols else np.zeros(n, bool)
        if "nu" in cols and "nufnu" in cols:  # plain table, CGS (nu in Hz unless its column has a unit)
            names = {"nu": "nu", "e2dnde": "nufnu", "errn": "nufnu_err", "errp": "nufnu_err", "ul": "nufnu"}
            col = t["nu"]
            nu = _numbers(col, "nu")
            if col.unit is not None:
                nu = _to_hz(nu * u.Unit(col.unit), "nu")
            y = flux("nufnu", FLUX_UNIT)
            err = flux("nufnu_err", FLUX_UNIT)
            errn = errp = err
            ul = np.where(is_ul, y, np.nan)
        else:
            names = {"nu": "e_ref", "e2dnde": "e2dnde", "errn": "e2dnde_errn", "errp": "e2dnde_errp",
                     "ul": "e2dnde_ul"}
            if "e_ref" in cols:
                e = need("e_ref")
                if e.unit is None:
                    raise ValueError("e_ref: column has no unit (an energy or a frequency)")
                nu = _to_hz(_numbers(e, "e_ref") * u.Unit(e.unit), "e_ref")
            elif "e_min" in cols and "e_max" in cols:
                edges = []
                for name in ("e_min", "e_max"):
                    if t[name].unit is None:
                        raise ValueError(f"{name}: column has no unit (an energy or a frequency)")
                    edges.append(_numbers(t[name], name) * u.Unit(t[name].unit))
                lo, hi = (_to_hz(q, name) for q, name in zip(edges, ("e_min", "e_max"), strict=False))
                # ordered in the columns' own quantity (energy, frequency, or wavelength alike)
                same = edges[0].unit.physical_type == edges[1].unit.physical_type
                a, b = (edges[0].value, edges[1].to_value(edges[0].unit)) if same else (lo, hi)
                _rows_where(a > b, "e_max", "is below e_min")
                nu = np.sqrt(lo * hi)
                names["nu"] = "e_min"
            else:
                raise ValueError(f"e_ref: missing column (or e_min and e_max; the table has {', '.join(t.colnames)})")
            y = flux("e2dnde") if "e2dnde" in cols else np.full(n, np.nan)
            if "e2dnde" not in cols and not np.all(is_ul):
                need("e2dnde")
            if "e2dnde_errn" in cols or "e2dnde_errp" in cols:
                errn, errp = flux("e2dnde_errn"), flux("e2dnde_errp")
            elif "e2dnde_err" in cols:
                errn = errp = flux("e2dnde_err")
                names["errn"] = names["errp"] = "e2dnde_err"
            elif np.all(is_ul):
                errn = errp = np.full(n, np.nan)
            else:
                raise ValueError("e2dnde_err: missing column (or e2dnde_errn and e2dnde_errp)")
            ul = np.full(n, np.nan)
            if np.any(is_ul):
                ul = np.where(is_ul, flux("e2dnde_ul"), np.nan)
        if "instrument" in cols:
            col = t["instrument"]
            instrument = np.asarray(col.filled("") if hasattr(col, "filled") else col, dtype=str)
        else:
            instrument = np.full(n, "", dtype=str)
        _check_points(np.asarray(nu, float), np.asarray(y, float), np.asarray(errn, float),
                      np.asarray(errp, float), is_ul, np.asarray(ul, float), names)
        return cls(np.asarray(nu, float), np.asarray(y, float), np.asarray(errn, float), np.asarray(errp, float),
                   is_ul, np.asarray(ul, float), instrument, dict(t.meta))

    def _check(self, names=None):
        """Every value a point needs is finite and in its domain; errors name
        the field (or the column, `names`) and the first bad row."""
        _check_points(self.nu, self.e2dnde, self.errn, self.errp, self.is_ul, self.ul,
                      names or {k: k for k in ("nu", "e2dnde", "errn", "errp", "ul")})

    def with_systematics(self, fractions: float | Mapping[str, float]) -> FluxPoints:
        """The points with fractional systematic errors added in quadrature.

        Parameters
        ----------
        fractions : float or mapping
            A fraction for every point, or instrument name (or "default") to
            a fraction.  Names of no instrument of these points are warned
            about (a misspelt name would otherwise fall back to the default).

        Returns
        -------
        FluxPoints
            A new object; errors sqrt(err^2 + (f e2dnde)^2).

        Raises
        ------
        ValueError
            A fraction that is negative or not finite, named.
        """
        if isinstance(fractions, Mapping):
            present = sorted(set(self.instrument.tolist()))
            unknown = [k for k in fractions if k != "default" and k not in present]
            if unknown:
                warnings.warn(f"systematics: {', '.join(map(repr, unknown))} name no instrument of these points "
                              f"(instruments: {', '.join(map(repr, present))}); they are not used", UserWarning,
                              stacklevel=2)
            checked = {k: _fraction(v, k) for k, v in fractions.items()}
            default = checked.get("default", 0.0)
            f = np.array([checked.get(i, default) for i in self.instrument], dtype=float)
        else:
            f = np.full(len(self), _fraction(fractions, None))
        sys = f * np.abs(self.e2dnde)
        return replace(self, errn=np.hypot(self.errn, sys), errp=np.hypot(self.errp, sys))

    def as_upper_limits(self, below: Any = None, above: Any = None) -> FluxPoints:
        """The points below (or above) a frequency turned into upper limits at
        their value plus their upper error: for emission the model does not
        claim (e.g. the extended jet's radio).

        Parameters
        ----------
        below, above : float or Quantity, optional
            Frequencies, Hz (or a Quantity of frequency, energy or wavelength).

        Returns
        -------
        FluxPoints
            A new object.

        Raises
        ------
        ValueError
            A frequency that is NaN, zero or negative, named.
        """
        below = None if below is None else _checks.positive_scalar(below, "upper_limits_below", "Hz")
        above = None if above is None else _checks.positive_scalar(above, "upper_limits_above", "Hz")
        sel = np.zeros(len(self), bool)
        if below is not None:
            sel |= self.nu < below
        if above is not None:
            sel |= self.nu > above
        sel &= ~self.is_ul
        ul = np.where(sel, self.e2dnde + self.errp, self.ul)
        return replace(self, is_ul=self.is_ul | sel, ul=ul)

    def plot(self, ax: Any = None, **kwargs: Any) -> Any:
        """Points by instrument (a colour and a marker each), upper limits as
        arrows in the instrument's colour (:func:`tesmir_sed.plotting.plot_flux_points`,
        which takes the keywords).  Returns the axes."""
        from ..plotting import plot_flux_points

        return plot_flux_points(self, ax, **kwargs)

    def shape(self, z: float = 0.0, **kw: Any) -> Any:
        """The SED's two humps, peaks, indices and Compton dominance (see tesmir_sed.inference.shape.shape_sed)."""
        return shape_sed(self, z=z, **kw)


def _check_points(nu, e2dnde, errn, errp, is_ul, ul, names):
    """Every value a point needs is finite (an empty cell reads as NaN) and in
    its domain; errors name the column (`names`: field -> column) and the
    first bad row."""
    names = {"nu": "e_ref", "e2dnde": "e2dnde", "errn": "e2dnde_errn", "errp": "e2dnde_errp", "ul": "e2dnde_ul",
             **names}
    det = ~is_ul
    _rows_where(~(np.isfinite(nu) & (nu > 0)), names["nu"], "energy or frequency must be finite and positive")
    _rows_where(det & ~np.isfinite(e2dnde), names["e2dnde"], "is empty or not finite for a detection")
    for key, err in (("errn", errn), ("errp", errp)):
        _rows_where(det & ~np.isfinite(err), names[key], "error is empty or not finite for a detection")
        _rows_where(det & ~(err > 0), names[key], "error of a detection must be positive")
    _rows_where(is_ul & ~(np.isfinite(ul) & (ul > 0)), names["ul"], "upper limit must be finite and positive")


def _to_hz(q, name):
    import astropy.units as u

    try:
        return q.to_value(u.Hz, equivalencies=u.spectral())
    except u.UnitConversionError:
        raise ValueError(f"{name}: unit {q.unit} is neither an energy nor a frequency") from None


_TRUE = {"true", "t", "yes", "y", "1"}
_FALSE = {"false", "f", "no", "n", "0"}


def _numbers(col, name):
    """A column's values as floats, NaN in empty (masked) cells; ValueError
    naming the column and the row of a cell that is not a number."""
    mask = np.ma.getmaskarray(col)
    data = np.asarray(col.data if hasattr(col, "data") else col)
    if data.ndim != 1:
        raise ValueError(f"{name}: must be a column of single numbers, got shape {data.shape}")
    if data.dtype.kind in "biuf":
        values = data.astype(float)
    else:
        values = np.full(data.shape, np.nan)
        for i, v in enumerate(data.tolist()):
            if mask[i]:
                continue
            try:
                values[i] = float(v)
            except (TypeError, ValueError, OverflowError):
                raise ValueError(f"{name}: row {i}: {v!r} is not a number") from None
    values[mask] = np.nan
    return values


def _booleans(col, name):
    """A column of flags read strictly: booleans, the integers 0 and 1, or
    the words of _TRUE and _FALSE (any case)."""
    mask = np.ma.getmaskarray(col)
    _rows_where(mask, name, "is empty (give true or false)")
    data = np.asarray(col.data if hasattr(col, "data") else col)
    if data.dtype.kind == "b":
        return data.astype(bool)
    out = np.zeros(data.shape, bool)
    for i, v in enumerate(data.tolist()):
        if isinstance(v, bytes):
            v = v.decode("utf-8", "replace")
        if isinstance(v, str):
            word = v.strip().lower()
            if word in _TRUE or word in _FALSE:
                out[i] = word in _TRUE
                continue
        elif isinstance(v, (int, float)) and v in (0, 1):
            out[i] = bool(v)
            continue
        raise ValueError(f"{name}: row {i}: cannot read {v!r} as true or false "
                         f"(use true/false, yes/no or 1/0)")
    return out


def _rows_where(bad, name, what):
    """ValueError naming the column and the first row where `bad`."""
    rows = np.flatnonzero(bad)
    if rows.size:
        more = f" (and {rows.size - 1} more rows)" if rows.size > 1 else ""
        raise ValueError(f"{name}: row {rows[0]}: {what}{more}")


def _fraction(v, key):
    label = "systematics" if key is None else f"systematics[{key!r}]"
    if isinstance(v, bool):
        raise ValueError(f"{label}: must be a number, got {v!r}")
    try:
        f = float(v)
    except (TypeError, ValueError, OverflowError):
        raise ValueError(f"{label}: must be a number, got {v!r}") from None
    if not (np.isfinite(f) and f >= 0):
        raise ValueError(f"{label}: fractions must be finite and non-negative, got {f!r}")
    return f
