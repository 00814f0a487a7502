"""tesmir_sed blobs as gammapy spectral models (``pip install tesmir[gammapy]``).

Importing this module imports gammapy; ``import tesmir_sed`` alone does not.

:class:`BlobSpectralModel` wraps a :class:`tesmir_sed.Blob` (SSC, and
external Compton on any targets it carries) as a gammapy ``SpectralModel``
whose gammapy ``Parameters`` are the blob's own, one for each:

* names: the qualified name with dots replaced by underscores
  (``blob.radius`` -> ``blob_radius``, ``electrons.p1`` -> ``electrons_p1``,
  ``targets.blr.xi`` -> ``targets_blr_xi``); :attr:`BlobSpectralModel.names`
  holds the map, gammapy name -> qualified name;
* values and units: the blob's, in its unit strings (astropy parses them);
* min/max: the blob's fit bounds (an infinite bound, or a zero lower bound of
  a log10-flagged parameter, becomes NaN: no bound);
* frozen: the blob's frozen flags; a tied parameter is exposed frozen (its
  value is set by its expression, see ``Blob.tie``);
* log10-flagged parameters (``blob.radius``, ``blob.b``, ``electrons.u_e``,
  ...) keep their linear value and unit but are varied by the minimiser in
  ln(value) (gammapy's ``scale_transform="log"``, and ``interp="log"`` for
  scans), as ``tesmir_sed.fit`` varies them in log10.

``evaluate(energy, **parameters)`` returns dN/dE in cm^-2 s^-1 per unit of
`energy` (gammapy's convention), dN/dE = nu F_nu / E^2 at nu = E/h, with all
absorption the blob applies (internal pairs, the targets' pairs along the
jet, the EBL): one ``Blob.sed`` call per parameter set, however many
energy arrays gammapy asks for it (see ``_nufnu``).  Do not multiply by a
gammapy EBL model again when the blob has ``ebl`` set.  A parameter set the
blob refuses (outside a domain, gamma_min above gamma_max, ...) raises a
ValueError naming the parameter; keep gammapy fits inside the fit bounds, or
use ``tesmir_sed.fit``, which counts such sets as a large chi^2.

:meth:`BlobSpectralModel.to_blob` reads the current values, bounds and
frozen flags back as a new Blob.  :func:`flux_points_datasets` turns
tesmir_sed flux points into gammapy ``FluxPointsDataset`` objects, with the
same :class:`tesmir_sed.observations.options.DataOptions` (upper limits, systematics)
as ``tesmir-sed fit`` and ``tesmir_sed.fit``; :func:`write_flux_points`
writes them as files gammapy's ``FluxPoints.read`` takes, one per instrument.

Importing this module registers the model's tag with gammapy, so a
``Models`` file holding it reads back.  One model may be evaluated from
several threads: the evaluations take turns (a lock), since each sets the
blob's parameters and reads its SED.
"""
from __future__ import annotations

import copy
import math
import os
import re
import threading
import warnings
import weakref
from typing import Any

import astropy.units as u
import numpy as np
from gammapy.datasets import Datasets, FluxPointsDataset  # type: ignore[import-untyped]
from gammapy.estimators import FluxPoints as _GammapyFluxPoints  # type: ignore[import-untyped]
from gammapy.modeling import Parameter, Parameters  # type: ignore[import-untyped]
from gammapy.modeling.models import (  # type: ignore[import-untyped]
    SPECTRAL_MODEL_REGISTRY,
    PowerLawSpectralModel,
    SkyModel,
    SpectralModel,
)
from gammapy.stats.fit_statistics import FitStatistic  # type: ignore[import-untyped]

from .constants import H
from .model.blob import Blob
from .observations.fluxpoints import FLUX_UNIT, FluxPoints
from .observations.options import DataOptions

__all__ = ["BlobFluxPointsDataset", "BlobSpectralModel", "flux_points_datasets", "gammapy_name", "unseen_upper_limits",
           "write_flux_points"]

# energies kept for the SED of one parameter set (see BlobSpectralModel._nufnu)
_CACHE_SIZE = 20000
# flux points carry a reference spectrum in gammapy; E^-2 (flat in nu F_nu), only for their norm columns
_E2_REFERENCE = PowerLawSpectralModel(index=2)


def gammapy_name(qualified_name: str) -> str:
    """The gammapy name of a blob parameter: dots become underscores."""
    return qualified_name.replace(".", "_")


def _bound(value: float, log: bool, lower: bool) -> float:
    """A blob fit bound as a gammapy min/max (NaN where there is none)."""
    if not math.isfinite(value) or (log and lower and value <= 0):
        return math.nan
    return float(value)


class BlobSpectralModel(SpectralModel):
    """A tesmir_sed blob as a gammapy spectral model (see the module docstring).

    Its parameters are the blob's, named by :func:`gammapy_name` (dots as
    underscores), with the blob's values, units, fit bounds and frozen
    flags; log10-fitted parameters are interpolated and scaled in log; tied
    parameters are frozen and follow their expressions.

    Parameters
    ----------
    blob : tesmir_sed.Blob
        The model; copied, so the blob passed in is left alone.

    Attributes
    ----------
    names : dict
        gammapy name -> the blob's qualified name.

    Raises
    ------
    ValueError
        Not a Blob, or two parameters whose gammapy names would clash.

    Examples
    --------
    >>> from tesmir_sed.gammapy import BlobSpectralModel      # doctest: +SKIP
    >>> model = BlobSpectralModel(blob)                        # doctest: +SKIP
    >>> model(1 * u.TeV)                                       # doctest: +SKIP
    """

    tag = ["BlobSpectralModel", "tesmir-blob"]

    def __init__(self, blob: Blob):
        if not isinstance(blob, Blob):
            raise ValueError(f"blob: must be a tesmir_sed.Blob, got {type(blob).__name__}")
        self._blob = copy.deepcopy(blob)
        names: dict[str, str] = {}
        parameters = []
        for q, p in self._blob.parameters.items():
            name = gammapy_name(q)
            if name in names:
                raise ValueError(f"blob: parameters {names[name]} and {q} share the gammapy name {name!r}")
            names[name] = q
            log = bool(p.log10)
            parameters.append(Parameter(
                name, p.value, unit=p.unit, min=_bound(p.bounds[0], log, True), max=_bound(p.bounds[1], log, False),
                frozen=bool(p.frozen or p.tie is not None), interp="log" if log else "lin",
                scale_transform="log" if log else "lin"))
        self.names = names
        self._lock = threading.Lock()
        # weak references to the datasets of the last flux_points_datasets call with upper limits in them
        self._unseen: list = []
        self._cache_key: tuple | None = None
        self._cache_e = np.empty(0)  # erg, sorted
        self._cache_f = np.empty(0)
        # per-instance parameters, as gammapy's NaimaSpectralModel builds them
        self.default_parameters = Parameters(parameters)
        super().__init__()

    def _settable(self, values: dict) -> dict:
        """{qualified name: value} for Blob.set, tied parameters left out."""
        params = self._blob.parameters
        out = {}
        for name, v in values.items():
            q = self.names[name]
            if params[q].tie is None:
                out[q] = v
        return out

    def evaluate(self, energy: u.Quantity, **kwargs: Any) -> u.Quantity:
        """dN/dE of the blob's SED, all absorption included.

        Parameters
        ----------
        energy : Quantity
            Photon energies, any shape.
        **kwargs : Quantity or float
            The parameters by gammapy name, Quantities or numbers in the
            parameters' units.

        Returns
        -------
        Quantity
            dN/dE, cm^-2 s^-1 per unit of `energy`, shaped as `energy`.

        Raises
        ------
        ValueError
            An unknown parameter, a value outside its domain, or an energy
            that is not a finite, positive energy, named; the model is left
            unchanged.
        """
        unknown = [k for k in kwargs if k not in self.names]
        if unknown:
            raise ValueError(f"{unknown[0]}: not a parameter of this model")
        energy = u.Quantity(energy)
        if energy.unit.physical_type != "energy":
            raise ValueError(f"energy: must be an energy, got unit {energy.unit}")
        e_erg = energy.to_value(u.erg).ravel()
        if not np.all(np.isfinite(e_erg) & (e_erg > 0)):
            raise ValueError("energy: must be finite and positive")
        values = self._settable(kwargs)
        with self._lock:  # the blob's state and the cache are shared by every caller
            self._blob.set(**values)
            nufnu = self._nufnu(e_erg)
        dnde_per_erg = nufnu / (e_erg * e_erg)  # cm^-2 s^-1 erg^-1
        per_unit = u.erg.to(energy.unit)  # erg in the energy's unit
        return (dnde_per_erg / per_unit).reshape(energy.shape) / (energy.unit * u.cm**2 * u.s)

    def _nufnu(self, e_erg):
        """nu F_nu of the blob's current state at photon energies `e_erg`.

        gammapy asks one parameter set for several energy arrays (each flux
        point dataset, and a SkyModel's unit check at 1 TeV); the blob's cost
        is almost all in its state, not in the number of frequencies, and its
        SED at a frequency does not depend on the other frequencies asked.  So
        a new parameter set is computed once at every energy asked since the
        last reset, and later arrays for the same set are read from that."""
        key = tuple(self._blob.parameters.value_dict().values())
        if key != self._cache_key:
            grid = np.union1d(self._cache_e, e_erg) if self._cache_e.size + e_erg.size <= _CACHE_SIZE \
                else np.unique(e_erg)
            self._cache_e, self._cache_f = grid, self._blob.sed(grid / H).total
            self._cache_key = key
        else:
            i = np.minimum(np.searchsorted(self._cache_e, e_erg), self._cache_e.size - 1)
            missing = np.unique(e_erg[self._cache_e[i] != e_erg])
            if missing.size:
                grid = np.union1d(self._cache_e, missing)
                f = np.empty(grid.size)
                f[np.searchsorted(grid, self._cache_e)] = self._cache_f
                f[np.searchsorted(grid, missing)] = self._blob.sed(missing / H).total
                self._cache_e, self._cache_f = grid, f
        return self._cache_f[np.searchsorted(self._cache_e, e_erg)]

    def __getstate__(self):  # copies and pickles: a lock and weak references are not copied
        state = self.__dict__.copy()
        state["_lock"] = None
        state["_unseen"] = []
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._lock = threading.Lock()

    def to_blob(self) -> Blob:
        """A new Blob with this model's current values, fit bounds and frozen
        flags (tied parameters follow their expressions).

        Returns
        -------
        Blob

        Warns when the blob exceeds, by more than 2 sigma (sigma = ul/2, as
        ``tesmir_sed.fit`` counts them), an upper limit of a dataset of
        :func:`flux_points_datasets` whose statistic left it out (gammapy's
        "chi2"): a minimum found blind to them."""
        with self._lock:
            blob = copy.deepcopy(self._blob)
        params = blob.parameters
        values = {}
        for par in self.parameters:
            p = params[self.names[par.name]]
            if p.tie is None:
                values[p.qualified_name] = par.quantity
                p.frozen = bool(par.frozen)
            lo, hi = p.bounds
            unit = par.unit
            new_lo = lo if math.isnan(par.min) else p.to_number(par.min * unit)
            new_hi = hi if math.isnan(par.max) else p.to_number(par.max * unit)
            if (new_lo, new_hi) != (lo, hi):
                p.set_bounds(new_lo, new_hi)
        blob.set(**values)
        exceeded = _exceeded_unseen(self._unseen)  # the last datasets made by flux_points_datasets
        if exceeded:
            warnings.warn(_exceeded_message(exceeded), UserWarning, stacklevel=2)
        return blob

    def to_dict(self, full_output=True):
        data = super().to_dict(full_output=True)
        data["spectral"]["blob"] = self._blob.to_dict()
        return data

    @classmethod
    def from_dict(cls, data, **kwargs):
        """The model from :meth:`to_dict` (the blob's state, then the gammapy
        parameters' values, bounds and frozen flags)."""
        data = data.get("spectral", data)
        if data.get("type") not in cls.tag:
            raise ValueError(f"type: {data.get('type')!r} is not a {cls.__name__}")
        model = cls(Blob.from_dict(data["blob"]))
        for entry in data.get("parameters", []):
            par = model.parameters[entry["name"]]
            par.update_from_dict({"prior": "", **{k: entry[k] for k in ("value", "unit", "min", "max", "frozen")}})
        return model

    @classmethod
    def from_parameters(cls, parameters, **kwargs):
        raise NotImplementedError("BlobSpectralModel: build it from a blob (BlobSpectralModel(blob))")


def _layers(data: FluxPoints, idx) -> list[list[int]]:
    """`idx` in order of frequency, split into lists of distinct frequencies
    (gammapy's flux points need distinct energies): a point goes to the
    first list whose last frequency differs from its own."""
    layers: list[list[int]] = []
    for i in sorted(idx, key=lambda j: (data.nu[j], j)):
        for layer in layers:
            if data.nu[layer[-1]] != data.nu[i]:
                layer.append(int(i))
                break
        else:
            layers.append([int(i)])
    return layers


def _groups(data: FluxPoints, by_instrument: bool) -> list[tuple[str, list[int]]]:
    """(instrument or "", indices) of each set of flux points with distinct
    energies: all points at once, or one instrument at a time (in order of
    their lowest frequency)."""
    if not by_instrument:
        return [("", layer) for layer in _layers(data, range(len(data)))]
    first: dict[str, float] = {}
    for nu, inst in zip(data.nu, data.instrument, strict=False):
        first[str(inst)] = min(first.get(str(inst), math.inf), float(nu))
    out = []
    for inst in sorted(first, key=lambda k: (first[k], k)):
        idx = np.flatnonzero(data.instrument == inst)
        out += [(inst, layer) for layer in _layers(data, idx)]
    return out


def _table(data: FluxPoints, sel):
    """Points `sel` as a table in gammapy's SED convention (sed_type e2dnde)."""
    from astropy.table import Table

    flux = u.Unit(FLUX_UNIT)
    t = Table()
    t["e_ref"] = (data.nu[sel] * u.Hz).to(u.TeV, equivalencies=u.spectral())
    t["e2dnde"] = np.where(data.is_ul[sel], np.nan, data.e2dnde[sel]) * flux
    t["e2dnde_errn"] = data.errn[sel] * flux
    t["e2dnde_errp"] = data.errp[sel] * flux
    t["e2dnde_ul"] = data.ul[sel] * flux
    t["is_ul"] = data.is_ul[sel]
    t.meta["SED_TYPE"] = "e2dnde"
    return t


class _Chi2UpperLimits(FitStatistic):
    """tesmir_sed.fit's statistic on a gammapy flux-point dataset: chi^2 with
    the error on the model's side of each detection (the upper error where
    the model lies above the point), and for an upper limit the model
    exceeds, ((model - ul) / (ul/2))^2 (the limit read as two standard
    deviations above nothing).  Ratios of dN/dE are those of nu F_nu, so the
    terms are those of ``tesmir_sed.inference.fit.chi2_terms``."""

    @classmethod
    def stat_array_dataset(cls, dataset):
        value, errn, errp, is_ul, ul, unit = _ul_arrays(dataset)
        model = np.zeros(value.shape) + dataset.flux_pred().to_value(unit)
        det = np.isfinite(value)
        sigma = np.where(model > value, errp, errn)
        with np.errstate(invalid="ignore", divide="ignore"):
            r = np.where(det, (model - value) / np.where(det, sigma, 1.0), 0.0)
            r_ul = np.where(is_ul & (model > ul), (model - ul) / (ul / 2), 0.0)
        return r * r + r_ul * r_ul


def _ul_arrays(dataset):
    """(dN/dE of detections (NaN elsewhere), lower and upper errors, upper-limit
    flags, limits (1 elsewhere), unit) of a dataset's flux points: gammapy
    converts them from the stored e2dnde at every reading, so they are kept
    with the dataset until its data change."""
    d = dataset.data
    cached = getattr(dataset, "_tesmir_ul_arrays", None)
    if cached is not None and cached[0] is d:
        return cached[1]
    is_ul = np.asarray(d.is_ul.data, bool) & np.isfinite(d.dnde_ul.data)
    arrays = (np.where(is_ul, np.nan, d.dnde.data), d.dnde_errn.data, d.dnde_errp.data, is_ul,
              np.where(is_ul, d.dnde_ul.data, 1.0), d.dnde.unit)
    dataset._tesmir_ul_arrays = (d, arrays)
    return arrays


class BlobFluxPointsDataset(FluxPointsDataset):
    """A gammapy ``FluxPointsDataset`` that also offers ``stat_type =
    "chi2_ul"``: tesmir_sed.fit's statistic (asymmetric errors on the
    model's side, a one-sided term for each exceeded upper limit), so a
    gammapy fit sees the upper limits as ``tesmir-sed fit`` does.  The other
    statistics are gammapy's own."""

    @property
    def available_stat_type(self):
        return [*super().available_stat_type, "chi2_ul"]

    @property
    def stat_type(self):
        return self._stat_type

    @stat_type.setter
    def stat_type(self, stat_type):
        if stat_type != "chi2_ul":
            FluxPointsDataset.stat_type.fset(self, stat_type)
            return
        d = self.data
        self._mask_valid = (np.asarray(d.is_ul.data, bool) & np.isfinite(d.dnde_ul.data)) | np.isfinite(d.dnde.data)
        self._stat_type = stat_type
        self._fit_statistic = _Chi2UpperLimits


def flux_points_datasets(data: FluxPoints, model: Any = None, name: str = "points",
                         options: DataOptions | None = None, by_instrument: bool = False,
                         stat_type: str = "chi2") -> Datasets:
    """gammapy ``Datasets`` of ``FluxPointsDataset`` holding the flux points
    `data` (nu F_nu with their errors and upper limits, sed_type "e2dnde").

    `options` (:class:`tesmir_sed.observations.options.DataOptions`, as a
    configuration's ``[data]`` table gives them: ``read_fit_config(path).
    data_options``) are applied first: upper limits below or above a
    frequency, systematics by instrument.

    gammapy needs distinct energies within one set of flux points; points
    that share an energy (two instruments at one band) go to further
    datasets (``name``, ``name-1``, ...), so a joint fit sees every point
    once.  With `by_instrument`, each instrument is a dataset of its own
    (``name-INSTRUMENT``, and ``-1``, ... for its own repeated energies).
    `model` (a SpectralModel, e.g. :class:`BlobSpectralModel`, or a
    SkyModel) is attached to each.

    `stat_type`: "chi2" (gammapy's default for flux points) uses the mean
    of the lower and upper errors and leaves upper limits out; "chi2_ul" is
    ``tesmir_sed.fit``'s statistic (the error on the model's side, a
    one-sided term for each exceeded upper limit: see
    :class:`BlobFluxPointsDataset`), so a gammapy fit minimises what the
    command line does; "distrib" and "profile" are gammapy's others.  The
    two chi^2 agree on symmetric errors without upper limits.  Upper limits
    a "chi2" fit could not see are checked by :func:`unseen_upper_limits`,
    and by ``BlobSpectralModel.to_blob``, which warns when they are
    exceeded (for the datasets of the model's last call here)."""
    if not isinstance(data, FluxPoints):
        raise ValueError(f"data: must be tesmir_sed.FluxPoints, got {type(data).__name__}")
    if stat_type not in ("chi2", "chi2_ul", "distrib", "profile"):
        raise ValueError(f"stat_type: must be 'chi2', 'chi2_ul', 'distrib' or 'profile', got {stat_type!r}")
    if options is not None:
        if not isinstance(options, DataOptions):
            raise ValueError(f"options: must be tesmir_sed DataOptions, got {type(options).__name__}")
        data = options.apply(data)
    spectral = None
    if model is not None and not isinstance(model, SkyModel):
        if not isinstance(model, SpectralModel):
            raise ValueError(f"model: must be a gammapy SpectralModel or SkyModel, got {type(model).__name__}")
        spectral, model = model, SkyModel(spectral_model=model, name=f"{name}-model")
    elif model is not None:
        spectral = model.spectral_model
    datasets = []
    if isinstance(spectral, BlobSpectralModel):
        spectral._unseen = []  # the datasets of this call are the model's from now on
    seen: dict[str, int] = {}
    for inst, idx in _groups(data, by_instrument):
        sel = np.asarray(idx)
        label = f"{name}-{inst}" if by_instrument else name
        k = seen[label] = seen.get(label, -1) + 1
        points = _GammapyFluxPoints.from_table(_table(data, sel), sed_type="e2dnde", reference_model=_E2_REFERENCE)
        ds = BlobFluxPointsDataset(data=points, name=label if k == 0 else f"{label}-{k}", stat_type=stat_type)
        ds._tesmir_instruments = data.instrument[sel]
        if model is not None:
            ds.models = [model]
        if isinstance(spectral, BlobSpectralModel) and data.is_ul[sel].any():
            spectral._unseen.append(weakref.ref(ds))
        datasets.append(ds)
    return Datasets(datasets)


def unseen_upper_limits(datasets, sigmas: float = 2.0) -> list[dict]:
    """Upper limits that the statistic of `datasets` (gammapy
    ``FluxPointsDataset`` objects, or ``Datasets``) leaves out and that their
    models exceed by more than `sigmas`, in units of ul/2 (the one-sided
    error ``tesmir_sed.fit`` gives a limit): dataset, frequency (Hz),
    instrument, excess in sigma.  gammapy's "chi2" statistic (its default)
    does not see upper limits; "distrib" and "profile" do."""
    out = []
    for ds in datasets:
        if not isinstance(ds, FluxPointsDataset) or ds.stat_type != "chi2" or ds.models is None:
            continue
        is_ul = np.asarray(ds.data.is_ul.data, bool).ravel()
        if not is_ul.any():
            continue
        e_ref = ds.data.energy_ref
        model = (ds.flux_pred().ravel() * e_ref**2).to_value(FLUX_UNIT)
        ul = ds.data.e2dnde_ul.quantity.ravel().to_value(FLUX_UNIT)
        instruments = getattr(ds, "_tesmir_instruments", np.full(is_ul.size, "", dtype=str))
        nu = e_ref.to_value(u.Hz, equivalencies=u.spectral())
        for i in np.flatnonzero(is_ul):
            excess = (model[i] - ul[i]) / (ul[i] / 2)
            if excess > sigmas:
                out.append({"dataset": ds.name, "nu_Hz": float(nu[i]), "instrument": str(instruments[i]),
                            "sigma": float(excess)})
    return out


def _exceeded_unseen(refs):
    alive = [d for d in (r() for r in refs) if d is not None]
    return unseen_upper_limits(alive) if alive else []


def _exceeded_message(exceeded):
    where = ", ".join(f"{e['instrument'] or e['dataset']} at {e['nu_Hz']:.3g} Hz ({e['sigma']:.1f} sigma)"
                      for e in exceeded)
    return (f"the model exceeds {len(exceeded)} upper limit(s) that gammapy's chi2 statistic leaves out: {where}; "
            "give flux_points_datasets stat_type=\"chi2_ul\" (the command line's statistic) to count them")


def _file_name(instrument: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.+-]+", "_", instrument).strip("_.") or "unknown"


def write_flux_points(data: FluxPoints, folder: str | os.PathLike[str], options: DataOptions | None = None,
                      overwrite: bool = False) -> list[str]:
    """Writes `data` as ECSV files that gammapy reads
    (``gammapy.estimators.FluxPoints.read(path, sed_type="e2dnde")``): one
    per instrument, ``INSTRUMENT.ecsv`` in `folder` (``INSTRUMENT-1.ecsv``,
    ... for an instrument's own repeated energies, since gammapy needs
    distinct energies), each with the metadata of `data` and its
    instrument's name.  `options` are applied first.  Each file is written
    atomically; an existing one is refused unless `overwrite`.  Returns the
    paths, in order of frequency."""
    from .io.atomic import atomic_path

    if not isinstance(data, FluxPoints):
        raise ValueError(f"data: must be tesmir_sed.FluxPoints, got {type(data).__name__}")
    if options is not None:
        data = options.apply(data)
    folder = os.fspath(folder)
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise ValueError(f"folder: {folder} is a file, not a folder")
    groups = _groups(data, by_instrument=True)
    paths: list[str] = []
    seen: dict[str, int] = {}
    for inst, _ in groups:
        base = _file_name(inst)
        k = seen[base] = seen.get(base, -1) + 1
        paths.append(os.path.join(folder, base + (f"-{k}" if k else "") + ".ecsv"))
    if not overwrite:
        existing = [p for p in paths if os.path.exists(p)]
        if existing:
            raise ValueError(f"folder: {existing[0]} exists (give overwrite=True to replace it)")
    os.makedirs(folder, exist_ok=True)
    for (inst, idx), path in zip(groups, paths, strict=False):
        t = _table(data, np.asarray(idx))
        t.meta.update({k: v for k, v in data.meta.items() if k != "SED_TYPE"})
        t.meta["instrument"] = inst
        with atomic_path(path) as tmp:
            t.write(tmp, format="ascii.ecsv", overwrite=True)
    return paths


# gammapy finds a model class of a file by its tag (Models.read, SkyModel.from_dict)
if BlobSpectralModel not in SPECTRAL_MODEL_REGISTRY:
    SPECTRAL_MODEL_REGISTRY.append(BlobSpectralModel)
