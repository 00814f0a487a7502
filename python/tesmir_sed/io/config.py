"""The configuration file of a fit, read strictly.

A TOML file with the blob's tables as ``Blob.write`` writes them ([blob],
[electrons], [targets.*], [options]; see tesmir_sed.model.blob) and:

``[data]`` (the flux points and how to read them: read as one
``tesmir_sed.DataOptions``, ``FitConfig.data_options``, the object
``tesmir_sed.fit`` and the gammapy datasets take too), ``[fit]`` (what to fit
and how) and ``[guess]`` (a variability time).  Every table's keys, with
their types and defaults, are declared in tesmir_sed.io.schema.

A parameter of [blob] or [electrons] left out, or given as a table without
``value`` (``b = {free = true, min = 1e-3, max = 10}``), is guessed from the
data's shape (tesmir_sed.inference.guess): the redshift, the electron
spectrum's kind and norm, the targets, and whatever values are given, are
enough.  Guessed parameters are free unless [fit] names the free ones.

Every key is checked: an unknown table or key, or a value of the wrong type,
is a ValueError naming the file and the key, with the nearest valid name.
"""
from __future__ import annotations

import copy
import os
from collections.abc import Mapping
from dataclasses import dataclass, field

from ..observations.options import DataOptions
from . import schema as _schema
from . import toml_files as _toml

DATA_KEYS = _schema.names(_schema.DATA)
GUESS_KEYS = _schema.names(_schema.GUESS)
FIT_KEYS = _schema.names(_schema.FIT)
MODEL_TABLES = _schema.MODEL_TABLES
MAX_CALLS = 2**31 - 1  # MIGRAD counts its calls in a C int


@dataclass
class FitConfig:
    """A fit's configuration: the model's tables, the data and the fit options."""

    path: str
    model: dict
    data_path: str
    data_options: DataOptions = field(default_factory=DataOptions)
    free: list | None = None
    bounds: dict = field(default_factory=dict)
    strategy: str = "global"
    minos: bool = False
    max_calls: int = 5000
    seed: int = 0
    workers: int | None = None
    t_var: float | None = None
    notes: list = field(default_factory=list)
    shape: object = None  # the data's SEDShape when the guess made one
    document: dict = field(default_factory=dict)

    # the [data] options, read as one object (tesmir_sed.observations.options)
    systematics = property(lambda self: self.data_options.systematics)
    upper_limits_below = property(lambda self: self.data_options.upper_limits_below)
    upper_limits_above = property(lambda self: self.data_options.upper_limits_above)

    def read_data(self):
        """The flux points, with the configured upper limits (the systematics
        are added by the fit: ``fit(..., systematics=cfg.systematics)``, or
        ``cfg.data_options.apply(FluxPoints.read(cfg.data_path))`` for both)."""
        from ..observations.fluxpoints import FluxPoints

        points = FluxPoints.read(self.data_path)
        sys = self.data_options.systematics
        if isinstance(sys, Mapping):  # an instrument the data do not have is a misspelt key
            present = sorted(set(points.instrument.tolist()))
            for name in sys:
                if name != "default" and name not in present:
                    raise ValueError(f"{self.path}: data.systematics.{name}: no instrument of {self.data_path} has this name "
                                     f"(its instruments: {', '.join(present)})")
        return self.data_options.upper_limits(points)

    def data_checksum(self):
        """SHA-256 of the flux-point file, for the record of a fit."""
        import hashlib
        from importlib import resources

        path = self.data_path
        if path.startswith("package:"):
            path = resources.files("tesmir_sed.data") / path[len("package:"):]
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def blob(self, data=None):
        """The configured blob; parameters without values are guessed from
        `data` (read from the file when not given)."""
        from ..model.blob import Blob

        model, nucleus_notes = _nucleus(self, data)
        missing = missing_values(model, self.path)
        if not missing:
            self.notes = nucleus_notes
            return Blob.from_dict(model, where=self.path)
        cfg = copy.copy(self)
        cfg.model = model
        blob = _guessed_blob(cfg, data if data is not None else self.read_data(), missing)
        self.notes = nucleus_notes + cfg.notes
        self.shape = cfg.shape  # the fit's search box and its physics checks read it
        return blob


def _integer(value, where, minimum):
    if isinstance(value, bool) or not isinstance(value, int) or value < minimum:
        raise ValueError(f"{where}: must be an integer >= {minimum}, got {value!r}")
    return value


def read_fit_config(path) -> FitConfig:
    """The configuration at `path`, checked key by key."""
    path = os.fspath(path)
    doc = _toml.read(path)
    cfg = _read(path, doc)
    cfg.document = doc
    check_model(cfg.model, f"{path}: ")
    from ..model.geometry import check_free

    try:
        check_free(cfg.model, cfg.free)
    except ValueError as e:
        raise ValueError(f"{path}: {e}") from None
    return cfg


def _read(path, doc) -> FitConfig:
    _toml.check_keys(doc, tuple(_schema.CONFIG_TABLES) + MODEL_TABLES, f"{path}: [top level]")
    for table in ("data", "blob", "electrons"):
        if table not in doc:
            raise ValueError(f"{path}: [{table}]: missing table")
    data = doc["data"]
    _toml.check_keys(data, DATA_KEYS, f"{path}: data")
    fit = doc.get("fit", {})
    _toml.check_keys(fit, FIT_KEYS, f"{path}: fit")
    w = f"{path}: "
    data_path = _toml.string(_toml.require(data, "path", f"{w}data"), f"{w}data.path")
    if not data_path.startswith("package:") and not os.path.isabs(data_path):
        data_path = os.path.join(os.path.dirname(os.path.abspath(path)), data_path)
    cfg = FitConfig(path=path, model={k: doc[k] for k in MODEL_TABLES if k in doc}, data_path=data_path)
    cfg.data_options = DataOptions.from_dict(data, f"{w}data")
    if "free" in fit:
        cfg.free = _toml.string_list(fit["free"], f"{w}fit.free")
    if "bounds" in fit:
        b = fit["bounds"]
        if not isinstance(b, dict):
            raise ValueError(f"{w}fit.bounds: must be a table of name = [min, max]")
        for k, v in b.items():
            if not (isinstance(v, list) and len(v) == 2):
                raise ValueError(f"{w}fit.bounds.{k}: must be [min, max], got {v!r}")
            cfg.bounds[k] = tuple(_toml.number(x, f"{w}fit.bounds.{k}") for x in v)
    if "strategy" in fit:
        cfg.strategy = _toml.string(fit["strategy"], f"{w}fit.strategy")
        if cfg.strategy not in ("global", "local"):
            raise ValueError(f"{w}fit.strategy: must be \"global\" or \"local\", got {cfg.strategy!r}")
    if "minos" in fit:
        cfg.minos = _toml.boolean(fit["minos"], f"{w}fit.minos")
    if "max_calls" in fit:
        cfg.max_calls = _integer(fit["max_calls"], f"{w}fit.max_calls", 1)
        if cfg.max_calls > MAX_CALLS:
            raise ValueError(f"{w}fit.max_calls: must be at most {MAX_CALLS}, got {cfg.max_calls}")
    if "seed" in fit:
        cfg.seed = _integer(fit["seed"], f"{w}fit.seed", 0)
        if cfg.seed >= 2**32:
            raise ValueError(f"{w}fit.seed: must be below 2**32, got {cfg.seed}")
    if "workers" in fit:
        cfg.workers = _integer(fit["workers"], f"{w}fit.workers", 1)
    guess = doc.get("guess", {})
    _toml.check_keys(guess, GUESS_KEYS, f"{path}: guess")
    if "t_var" in guess:
        cfg.t_var = _toml.number(guess["t_var"], f"{w}guess.t_var")
        if not cfg.t_var > 0:
            raise ValueError(f"{w}guess.t_var: must be positive, got {cfg.t_var!r}")
    return cfg


def _has_value(entry):
    return not isinstance(entry, dict) or "value" in entry


def check_model(model, w):
    """The model's tables and options read strictly, without building it (a
    configuration is refused before anything runs)."""
    from ..model import electrons as _electrons
    from ..model import targets as _targets
    from ..model.blob import options_from_dict

    for table in ("blob", "electrons", "targets", "options"):
        if table in model and not isinstance(model[table], dict):
            raise ValueError(f"{w}{table}: must be a table, got {model[table]!r}")
    blob_t, elec_t = model.get("blob", {}), model.get("electrons", {})
    _toml.check_keys(blob_t, _schema.names(_schema.BLOB), f"{w}blob")
    kind, norm = elec_t.get("kind"), elec_t.get("norm")
    if not isinstance(kind, str) or (kind not in _electrons.KINDS and kind != "tabulated"):
        raise ValueError(f"{w}electrons.kind: must be one of {', '.join(_electrons.KINDS)} or tabulated, got {kind!r}")
    if not isinstance(norm, str) or norm not in _electrons.NORMS:
        raise ValueError(f"{w}electrons.norm: must be one of {', '.join(_electrons.NORMS)}, got {norm!r}")
    if kind in _electrons.KINDS:
        _toml.check_keys(elec_t, ["kind", "norm", norm, "gamma_min", "gamma_max"]
                         + [sp[0] for sp in _electrons.KINDS[kind].shape_parameters], f"{w}electrons")
    targets_t = model.get("targets", {})
    _toml.check_keys(targets_t, list(_targets.KINDS), f"{w}targets")
    for name, tv in targets_t.items():
        kind_t = _targets.KINDS[name]
        _toml.check_keys(tv, [sp[0] for sp in kind_t.spec] + list(getattr(kind_t, "options", ())),
                         f"{w}targets.{name}")
    options_from_dict(model.get("options", {}), w)
    if "protons" in model:  # read as the model reads it (a spectrum is cheap to build)
        from ..model import protons as _protons
        from ..model.blob import _electrons_from, _legacy_proton_processes

        protons_t = model["protons"]
        if isinstance(protons_t, dict) and "processes" in protons_t:
            protons_t = dict(protons_t)
            _legacy_proton_processes(protons_t.pop("processes"), f"{w}protons.processes")
        _electrons_from(protons_t, f"{w}protons", {}, _protons)


def missing_values(model, path=""):
    """[(table, key)] of the parameters of [blob] and [electrons] that have no
    value (left out, or a table without ``value``)."""
    from ..model import electrons as _electrons

    w = f"{path}: " if path else ""
    blob_t = model.get("blob", {})
    elec_t = model.get("electrons", {})
    if not isinstance(blob_t, dict) or not isinstance(elec_t, dict):
        return []  # Blob.from_dict names the fault
    if "z" not in blob_t or not _has_value(blob_t["z"]):
        raise ValueError(f"{w}blob.z: missing (the redshift cannot be guessed)")
    missing = [("blob", k) for k, v in blob_t.items() if not _has_value(v)]
    given = {k for k, v in blob_t.items() if _has_value(v)}
    for k in ("radius", "b"):
        if k not in blob_t:
            missing.append(("blob", k))
    if not ({"delta", "gamma_bulk"} & set(blob_t)):
        missing.append(("blob", "delta"))
    from ..model import targets as _targets

    targets_t = model.get("targets", {})
    if "r" not in blob_t and isinstance(targets_t, dict) and any(
            getattr(_targets.KINDS.get(n), "photon_field", False) for n in targets_t):
        missing.append(("blob", "r"))  # the blob's distance, placed by the guess
    if "gamma_bulk" in given and "theta" not in blob_t:
        missing.append(("blob", "theta"))  # theta = 1/Gamma, guessed
    kind, norm = elec_t.get("kind"), elec_t.get("norm")
    if kind in _electrons.KINDS and norm in _electrons.NORMS:
        needed = [norm, "gamma_min", "gamma_max"] + [s[0] for s in _electrons.KINDS[kind].shape_parameters]
        missing += [("electrons", k) for k, v in elec_t.items() if not _has_value(v)]
        missing += [("electrons", k) for k in needed if k not in elec_t]
    targets_t = model.get("targets", {}) if isinstance(model.get("targets"), dict) else {}
    if any(name != "host" for name in targets_t) and "r" not in blob_t:
        missing.append(("blob", "r"))  # the blob's place among the targets: the guess's default, held fixed
    host_t = targets_t.get("host")
    if isinstance(host_t, dict) and ("l_r" not in host_t or not _has_value(host_t["l_r"])):
        missing.append(("targets.host", "l_r"))  # the host's luminosity from the shape's starlight
    if kind == "tabulated" and norm in _electrons.NORMS and norm != "n_e":
        # a table's own density is its n_e; another norm needs its value, which the guess can give
        missing += [("electrons", norm)] if norm not in elec_t or not _has_value(elec_t[norm]) else []
    return sorted(set(missing))


def _nucleus(cfg, data):
    """The model's tables with the nucleus's ties written in (one disk
    luminosity for the disk, the BLR and the torus, their radii following
    it: tesmir_sed.model.nucleus), the luminosity guessed from the big blue
    bump when no member gives it.  Returns (model, notes)."""
    from ..model import nucleus as _nucleus_mod

    targets_t = cfg.model.get("targets")
    if not isinstance(targets_t, dict):
        return cfg.model, []
    members = [n for n in _nucleus_mod.MEMBERS if isinstance(targets_t.get(n), dict)]
    if not members:
        return cfg.model, []
    w = f"{cfg.path}: "
    model = copy.deepcopy(cfg.model)
    targets_t = model["targets"]
    notes = []
    if not any(_has_value(targets_t[n]["l_disk"]) for n in members if "l_disk" in targets_t[n]):
        owner = _nucleus_mod.owner_of_luminosity(members)
        if data is None:
            data = cfg.read_data()
        z = model.get("blob", {}).get("z")
        z = z.get("value") if isinstance(z, dict) else z
        mass = targets_t.get("disk", {}).get("mass_msun")
        mass = mass.get("value") if isinstance(mass, dict) else mass
        # the bump seen at the blob's own distance: the one given, else its cosmology's at z
        from ..model.blob import options_from_dict

        distance = model.get("blob", {}).get("distance")
        distance = distance.get("value") if isinstance(distance, dict) else distance
        cosmology = options_from_dict(model.get("options", {}), w)["cosmology"]
        found = _nucleus_mod.disk_from_bump(data, float(z or 0.0), mass_msun=mass, distance=distance,
                                            cosmology=cosmology)
        if found is None:
            raise ValueError(f"{w}targets.{owner}.l_disk: missing, and the data show no optical-ultraviolet "
                             "light to guess it from")
        l_disk, m, bump_notes = found
        notes += bump_notes
        entry = targets_t[owner].get("l_disk", {})
        entry = dict(entry) if isinstance(entry, dict) else {}
        entry["value"] = l_disk
        if cfg.free is None:
            entry.setdefault("free", True)
        targets_t[owner]["l_disk"] = entry
        if "disk" in targets_t and mass is None:
            targets_t["disk"]["mass_msun"] = m
    try:
        model["targets"], _, tie_notes = _nucleus_mod.complete_tables(targets_t, w)
    except ValueError as e:
        raise ValueError(str(e)) from None
    return model, notes + tie_notes


def _guessed_blob(cfg, data, missing):
    """A blob from the guess, with every value, bound, flag and option the
    configuration gives kept."""
    from ..inference.guess import guess_details
    from ..model import geometry as _geometry
    from ..model import targets as _targets
    from ..model.blob import Blob, options_from_dict

    w = f"{cfg.path}: "
    model = copy.deepcopy(cfg.model)
    blob_t, elec_t = model["blob"], model["electrons"]
    values = lambda t: {k: (v["value"] if isinstance(v, dict) else v) for k, v in t.items() if _has_value(v)}  # noqa: E731
    given_blob, given_elec = values(blob_t), values(elec_t)
    fixed = {k: v for k, v in given_blob.items() if k in ("radius", "b", "delta", "r")}
    fixed.update({k: v for k, v in given_elec.items() if k not in ("kind", "norm", "r", "gamma", "n")})
    kind = elec_t.get("kind", "broken_power_law")
    if kind == "tabulated":  # the table fixes the shape and range
        fixed = {k: v for k, v in fixed.items() if k not in ("gamma_min", "gamma_max")}
    # the bounds of the parameters to guess, from their tables and [fit] bounds: the guess keeps inside them
    bounds = {}
    for table, key in missing:
        entry = model[table].get(key) if table in model else None
        if isinstance(entry, dict) and ("min" in entry or "max" in entry):
            bounds[key] = (entry.get("min"), entry.get("max"))
    for name, b in cfg.bounds.items():
        bounds.setdefault(name.split(".")[-1], b)
    targets = []
    for name, tv in dict(model.get("targets", {})).items():
        if name not in _targets.KINDS:
            raise ValueError(f"{w}targets.{name}: unknown target")
        tvals = values(tv)
        if name == "host" and "l_r" not in tvals:
            continue  # found from the shape below; the host is no photon field of the blob
        try:
            targets.append(_targets.KINDS[name](**tvals))
        except (TypeError, ValueError) as e:
            raise ValueError(f"{w}targets.{name}: {e}") from None
    # the targets whose photons the blob scatters decide the kind (a host galaxy is not one)
    fields = [t for t in targets if getattr(t, "photon_field", True)]
    geometry = _geometry.choose(blob_t, cfg.free, bool(fields))
    if geometry == "bulk" and "gamma_bulk" in given_blob:  # the guess works with delta: give it the one these make
        gam = float(given_blob["gamma_bulk"])
        fixed["delta"] = _geometry.doppler(gam, float(given_blob.get("theta", _geometry.RAD_TO_DEG / gam)))
    options = options_from_dict(model.get("options", {}), w)
    try:
        from ..inference.shape import shape_sed

        # the host and the disk of the model are fitted in the shape beside the humps (else where the data ask)
        in_model = dict(model.get("targets", {}))
        shape = shape_sed(data, z=float(given_blob["z"]), ebl=options["ebl"], host=True if "host" in in_model else None,
                          disk=True if "disk" in in_model and options.get("thermal", True) else None)
        guessed, notes = guess_details(
            shape, float(given_blob["z"]), kind="ec" if fields else "ssc", fixed=fixed, targets=fields,
            t_var=cfg.t_var, spectrum=kind, ebl=options["ebl"], gamma_gamma=options["gamma_gamma"],
            distance=given_blob.get("distance"), bounds=bounds, norm=elec_t.get("norm", "u_e"),
            tabulated=(elec_t["gamma"], elec_t["n"]) if kind == "tabulated" else None)
    except ValueError as e:
        # a value the user gave is named as the user's, in its table; the rest is the guess's
        text = str(e)
        key = text.split(":", 1)[0]
        owner = {**{k: "blob" for k in given_blob}, **{k: "electrons" for k in given_elec}}.get(key)
        if owner is None and key in bounds:
            owner = {k: t for t, k in missing}.get(key, "fit.bounds")
        if owner is not None and ":" in text:
            raise ValueError(f"{w}{owner}.{text}") from None
        raise ValueError(f"{w}guess: {e}") from None
    cfg.notes = notes
    cfg.shape = shape
    g = guessed.to_dict()
    out = {"blob": dict(blob_t), "electrons": dict(elec_t)}
    if "targets" in model:
        out["targets"] = model["targets"]
    if "options" in model:
        out["options"] = model["options"]
    if "protons" in model:  # the guess is leptonic: the protons are kept as given
        out["protons"] = model["protons"]
    free_default = cfg.free is None
    if ("targets.host", "l_r") in missing:
        entry = out["targets"]["host"].get("l_r", {})
        entry = dict(entry) if isinstance(entry, dict) else {}
        try:
            entry["value"] = float(shape.host_l_r(guessed.luminosity_distance))
        except ValueError as e:
            raise ValueError(f"{w}targets.host.l_r: has no value and {e}") from None
        if free_default:
            entry.setdefault("free", True)
        out["targets"] = dict(out["targets"], host=dict(out["targets"]["host"], l_r=entry))
        notes.append(f"targets.host.l_r: {entry['value']:.3g} erg/s from the starlight in the shape")
    if geometry == "bulk":
        missing = [m for m in missing if m[0] != "blob" or m[1] not in ("delta", "gamma_bulk", "theta")]
        notes += _bulk_entries(out["blob"], given_blob, guessed.delta, cfg.free, free_default)
    for table, key in missing:
        if table == "targets.host":
            continue
        guessed_value = g[table].get(key)
        if isinstance(guessed_value, dict):
            guessed_value = guessed_value["value"]
        if guessed_value is None:
            raise ValueError(f"{w}{table}.{key}: has no value and the guess does not give one")
        entry = out[table].get(key, {})
        entry = dict(entry) if isinstance(entry, dict) else {}
        entry["value"] = guessed_value
        if free_default and (table, key) != ("blob", "r"):
            entry.setdefault("free", True)
        out[table][key] = entry
    return Blob.from_dict(out, where=cfg.path)


def _bulk_entries(table, given, delta, free, free_default):
    """Fills gamma_bulk and theta in a [blob] table from the guessed delta,
    keeping what the user gave: Gamma at the given angle, or both with theta
    = 1/Gamma, tied (so delta = Gamma) unless theta is asked to be free or
    given bounds.  Returns the notes."""
    from ..model import geometry as _geometry

    theta = given.get("theta")
    gamma = given.get("gamma_bulk")
    notes = []
    if gamma is None:
        gamma, theta_new, notes = _geometry.bulk_from_doppler(delta, None if theta is None else float(theta))
        notes.append(f"gamma_bulk: {gamma:.4g} from the guessed delta = {delta:.4g}"
                     + (f" at theta = {float(theta):g} deg" if theta is not None else " (theta = 1/Gamma)"))
        entry = table.get("gamma_bulk", {})
        entry = dict(entry) if isinstance(entry, dict) else {}
        entry["value"] = float(gamma)
        if free_default:
            entry.setdefault("free", True)
        table["gamma_bulk"] = entry
    else:
        theta_new = _geometry.RAD_TO_DEG / float(gamma)
    table.pop("delta", None)
    if theta is None:
        entry = table.get("theta")
        asked = isinstance(entry, dict) or "theta" in (free or ()) or "blob.theta" in (free or ())
        if asked:
            entry = dict(entry or {})
            entry["value"] = float(theta_new)
            if free_default:
                entry.setdefault("free", True)
        else:
            entry = {"value": float(theta_new), "free": False, "tie": _geometry.THETA_TIE}
            notes.append("theta: 1/Gamma, tied (so delta = Gamma); give theta, or list it among the free "
                         "parameters, to undo")
        table["theta"] = entry
    return notes
