"""The keys of a fit's configuration file and of a model file, declared once.

The configuration reader (tesmir_sed.io.config), the model file's reader
and writer (``Blob.from_dict``, ``Blob.to_dict``), ``tesmir-sed fit
--help`` and the documentation's tables (docs/configuration.rst) all read
their keys from here.  The model's parameters are declared on their
classes (tesmir_sed.model.parameters.Declared) and the processes' on/off
options by the processes (tesmir_sed.processes.base.switch); this module
lists the tables and the keys that are neither.

Imports nothing heavy at load: ``tesmir-sed --help`` reads it; the
processes' options are fetched from their registry when asked for.
"""
from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class Key:
    """One key of a table.

    Parameters
    ----------
    name : str
        The key.
    kind : str
        The value's type (and unit), as the documentation shows it.
    default : str
        What holds when the key is left out ("required" where nothing does).
    doc : str
        What it means (reStructuredText).
    """

    name: str
    kind: str
    default: str
    doc: str


DATA = (
    Key("path", "string", "required",
        "The flux points: an ECSV (or other astropy table) file in gammapy's SED convention, or a plain table "
        "(see :meth:`tesmir_sed.FluxPoints.read`); ``\"package:NAME\"`` for data shipped with ``tesmir_sed`` "
        "(e.g. ``\"package:mrk421_2011.ecsv\"``); a relative path is taken from the configuration file's folder."),
    Key("upper_limits_below", "float, Hz", "none",
        "Points below this frequency become upper limits at their value plus their upper error (emission the "
        "model does not claim, e.g. the extended jet's radio)."),
    Key("upper_limits_above", "float, Hz", "none",
        "Points above this frequency become upper limits in the same way (e.g. gamma rays from another zone)."),
    Key("systematics", "float or table", "none",
        "Fractional systematic errors added in quadrature to the statistical ones: one number for every point, "
        "or the table ``[data.systematics]`` below."),
)

FIT = (
    Key("free", "list of strings", "the parameters marked ``free = true`` or given without a value",
        "The parameters varied by the fit, by name (qualified, ``blob.b``, or short where unambiguous): any of "
        "the blob's (``radius``, ``b``, ``delta`` or ``gamma_bulk`` and ``theta``, ``z``, ``r``), the "
        "electrons' (the norm's name, ``gamma_min``, ``gamma_max`` and the shape's) and the targets' "
        "(``blr_xi``, ``dt_temperature``, ... : the target's name, an underscore, the key).  The others stay "
        "fixed."),
    Key("minos", "bool", "false", "Also run MINOS for asymmetric errors (as the ``--minos`` option)."),
    Key("bounds", "table of [low, high]", "the parameter's fit bounds",
        "Bounds of fitted parameters in their units, e.g. ``bounds = {b = [1e-3, 1.0]}``: any interval inside "
        "the parameter's domain (the tables below give both), so ``delta = [5, 2000]`` is taken (the domain "
        "is 1 to 1e4) and ``delta = [0.5, 20]`` refused."),
    Key("strategy", "string", "``\"global\"``",
        "``\"global\"``: local fits from the start and its neighbours, the amplitudes solved at each trial, "
        "until two starts agree, then MIGRAD with every parameter free; ``\"local\"``: MIGRAD from the start."),
    Key("max_calls", "integer", "5000", "MIGRAD's bound on model evaluations."),
    Key("seed", "integer", "0", "The global search's seed."),
    Key("workers", "integer", "the processor count", "The global search's threads."),
)

GUESS = (
    Key("t_var", "float, s", "none",
        r"A variability time: a guessed radius is :math:`c\,t_{\rm var}\,\delta/(1+z)`."),
)

# The [blob] table: its parameters (declared on tesmir_sed.Blob, where their
# units, domains and meaning are) and the luminosity distance.
BLOB = (
    Key("radius", "float, cm", "guessed", "blob radius R"),
    Key("b", "float, G", "guessed", "magnetic field B"),
    Key("delta", "float", "guessed", "Doppler factor"),
    Key("gamma_bulk", "float", "with ``theta``, instead of ``delta``", "bulk Lorentz factor"),
    Key("theta", "float, deg", "required with ``gamma_bulk``", "viewing angle"),
    Key("z", "float", "required", "redshift"),
    Key("r", "float, cm", "required with targets", "distance from the black hole"),
    Key("distance", "float, cm", "the cosmology's at ``z``",
        "luminosity distance, instead of the cosmology's (not a fit parameter)"),
)

# A parameter given as a table rather than a number
ENTRY = (
    Key("value", "float", "guessed", "The parameter's value."),
    Key("min", "float", "the declared fit bounds", "The lower fit bound (with ``max``)."),
    Key("max", "float", "the declared fit bounds", "The upper fit bound (with ``min``)."),
    Key("free", "bool", "false", "Whether a fit varies it."),
    Key("tie", "string", "none", "An expression of other parameters it follows (``\"electrons.p1 + 1\"``)."),
)

# The blob's own options; the processes' switches join them in [options]
BLOB_OPTIONS = (
    Key("accuracy", "float", "1.0",
        "Multiplies the model's grid densities and the external fields' ray counts (at 1, each component is "
        "within 1 % of four times finer); from 0.25 to 16."),
    Key("cosmology", "string or table", "``\"Planck18\"``",
        "An astropy realization (``\"WMAP9\"``, ...) or ``{class = \"FlatLambdaCDM\", H0 = ..., Om0 = ..., "
        "Tcmb0 = ...}``."),
    Key("constraints", "list of strings", "the spectrum's (``\"electrons.p2 >= electrons.p1\"``)",
        "Orderings a fit keeps, by fitting the difference with a bound at zero."),
)
# The order of the [options] keys in the files written so far (kept, so that
# files stay byte for byte what they were); options declared since follow,
# in the registry's order.
OPTION_ORDER = ("ebl", "gamma_gamma", "accuracy", "external_gamma_gamma", "thermal", "cosmology", "constraints")

CONFIG_TABLES = {"data": DATA, "fit": FIT, "guess": GUESS}
MODEL_TABLES = ("blob", "electrons", "protons", "targets", "options")


def names(keys: tuple[Key, ...]) -> tuple[str, ...]:
    """The names of `keys`, in order."""
    return tuple(k.name for k in keys)


def option_keys() -> tuple[Key, ...]:
    """The keys of an [options] table: the processes' switches (from their
    registry) and the blob's own options, in the files' order."""
    from ..processes import SWITCHES

    keys = {k.name: k for k in BLOB_OPTIONS}
    for s in SWITCHES.values():
        if s.choices:
            doc = f"{s.doc.rstrip('.')}: {', '.join(f'``{c}``' for c in s.choices)}, or ``\"none\"``."
            keys[s.name] = Key(s.name, "string", f"``\"{s.to_file(s.default)}\"``", doc)
        else:
            keys[s.name] = Key(s.name, "bool", str(s.default).lower(), s.doc)
    return tuple(keys[k] for k in OPTION_ORDER if k in keys) + tuple(
        v for k, v in keys.items() if k not in OPTION_ORDER)


_HEAD = 12  # the width of the tables' names in the help


def _plain(text: str) -> str:
    """reStructuredText's inline literals as plain text."""
    return text.replace("``", "")


def help_text() -> str:
    """The configuration's keys, table by table, as ``tesmir-sed fit --help``
    lists them."""
    from ..model import electrons, protons, targets

    def head(table):
        return f"  {table:<{_HEAD}}"

    def line(table, keys):
        return head(table) + ", ".join(f"{k.name} ({_plain(k.kind)})" for k in keys)

    rows = ["configuration keys (TOML):"]
    rows += [line(f"[{t}]", keys) for t, keys in CONFIG_TABLES.items()]
    rows.append(line("[blob]", BLOB))
    rows.append(head("[electrons]") + f"kind ({' | '.join([*electrons.KINDS, 'tabulated'])}), norm "
                f"({' | '.join(electrons.NORMS)}) and its value, gamma_min, gamma_max, the shape's parameters")
    rows.append(head("[protons]") + f"kind, norm ({' | '.join(protons.NORMS)}) and its value, gamma_min, gamma_max, "
                "n_target, the shape's parameters")
    rows.append(f"  [targets.<{'|'.join(targets.KINDS)}>]  the target's parameters and options")
    rows.append(line("[options]", option_keys()))
    rows.append(f"A parameter is a number, or a table {{{', '.join(names(ENTRY))}}}.  A parameter of [blob] or "
                "[electrons] left out or without a value is guessed from the data's shape; z, the electrons' kind "
                "and norm and the targets are enough.")
    return "\n".join(_wrapped(r) for r in rows)


def _wrapped(row: str, width: int = 110) -> str:
    """A long row broken at commas, continued under its first key."""
    import textwrap

    indent = " " * (2 + _HEAD if row.startswith("  [") else 0)
    return "\n".join(textwrap.wrap(row, width, subsequent_indent=indent, break_on_hyphens=False))
