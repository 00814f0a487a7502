"""Tables of the configuration file's parameters, read from the model's own
declarations, so that the documented units, domains, fit bounds and log10
flags are the ones the code enforces; and of its other keys, read from
their schema (tesmir_sed.io.schema), the one the readers check.

``.. key-table:: data`` (or ``fit``, ``guess``, ``options``) inserts a
list-table of the table's keys: key, type, default and meaning.

``.. parameter-table:: blob`` (or ``electrons``, ``shapes``, ``targets``)
inserts a list-table: each parameter's key, unit, what happens when it is
left out of a configuration, its domain (a value outside is refused, and so
are fit bounds outside it), its default fit bounds, whether a fit varies its
log10, and its description.
"""
import inspect
import math

from docutils import nodes
from docutils.parsers.rst import Directive
from docutils.statemachine import StringList


def number(x):
    """1e4 rather than 10000.0 or 1e+04; infinities as words."""
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x != 0 and not 1e-3 <= abs(x) < 1e4:
        mantissa, exponent = f"{x:.6e}".split("e")
        return f"{mantissa.rstrip('0').rstrip('.')}e{int(exponent)}"
    return f"{x:.6g}"


_SUPERSCRIPTS = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")


def unit_text(unit):
    """'erg cm-3' as 'erg cm⁻³', 'solMass' as 'M☉'."""
    if unit == "solMass":
        return "M☉"
    return " ".join(part[:len(part.rstrip("-0123456789"))] + part[len(part.rstrip("-0123456789")):].translate(
        _SUPERSCRIPTS) for part in unit.split())


def interval(lo, hi, positive=False):
    if lo == 0 and (positive or math.isinf(hi)):
        return "> 0" if math.isinf(hi) else f"> 0, up to {number(hi)}"
    return f"{number(lo)} to {number(hi)}"


def _sample_blobs():
    """Blobs that declare every parameter of [blob] and [electrons]: one
    with delta, one with gamma_bulk, theta and r (with a target)."""
    import tesmir_sed as ts

    e = ts.electrons.PowerLaw("n_e", 1.0, p=2.0)
    return (ts.Blob(1e16, 0.1, e, delta=10.0, z=0.1),
            ts.Blob(1e16, 0.1, e, gamma_bulk=10.0, theta=3.0, z=0.1, r=1e17, targets=[ts.targets.CMB()]))


def blob_rows():
    from tesmir_sed.io import schema
    from tesmir_sed.model.blob import DISTANCE_RANGE

    keys = {k.name: k for k in schema.BLOB}
    seen = {}
    for blob in _sample_blobs():
        for p in blob.parameter_list:
            if p.owner == "blob":
                seen.setdefault(p.name, p)
    rows = [_row(p, keys[p.name].default) for p in seen.values()]
    distance = keys["distance"]
    rows.append([f"``{distance.name}``", "cm", distance.default, interval(*DISTANCE_RANGE), "fixed", "",
                 distance.doc])
    return rows


def electron_rows():
    import tesmir_sed as ts
    from tesmir_sed.model.electrons import NORMS

    rows = []
    for norm in NORMS:
        e = ts.electrons.PowerLaw(norm, 1.0, p=2.0)
        rows.append(_row(_by_name(e)[norm], None, key=f"``{norm}`` (the ``norm``'s name)"))
    for name in ("gamma_min", "gamma_max"):
        rows.append(_row(_by_name(e)[name], None))
    return rows


def shape_rows():
    import tesmir_sed as ts
    from tesmir_sed.model.electrons import KINDS

    rows = []
    for kind, cls in KINDS.items():
        shape = {name: (lo + hi) / 2 if not log10 else math.sqrt(lo * hi)
                 for name, _, _, (lo, hi), log10, _ in cls.shape_parameters}
        e = cls("n_e", 1.0, gamma_min=1.0, gamma_max=1e12, **shape)
        for name, *_ in cls.shape_parameters:
            row = _row(_by_name(e)[name], None, kind=f"``{kind}``")
            del row[2]  # every shape parameter is dimensionless
            rows.append(row)
    del ts
    return rows


def target_rows():
    from tesmir_sed.model.targets import KINDS

    rows = []
    for name, cls in KINDS.items():
        sig = inspect.signature(cls.__init__).parameters
        for pname, unit, lo, hi, log10, doc in cls.spec:
            default = sig[pname].default if pname in sig else inspect.Parameter.empty
            rows.append([f"``[targets.{name}]``", f"``{pname}``", unit_text(unit),
                         "required" if default is inspect.Parameter.empty else number(default),
                         interval(lo, hi), "log10" if log10 else "", doc])
        for option in getattr(cls, "options", ()):
            rows.append([f"``[targets.{name}]``", f"``{option}``", "option", repr(sig[option].default), "", "",
                         "option, not a parameter"])
    return rows


def _by_name(group):
    return {p.name: p for p in group.parameter_list}


def _row(p, left_out, key=None, kind=None):
    """key, unit, [if left out,] domain, fit bounds, log10, description."""
    row = [key or f"``{p.name}``", unit_text(p.unit)] + ([left_out] if left_out is not None else []) + [
        interval(*p.domain, p.positive), interval(*p.bounds), "log10" if p.log10 else "", p.doc]
    return [kind] + row if kind else row


TABLES = {
    "blob": (["key", "unit", "if left out", "domain", "fit bounds", "fitted as", "meaning"], blob_rows,
             "14 7 15 14 14 7 29"),
    "electrons": (["key", "unit", "domain", "fit bounds", "fitted as", "meaning"], electron_rows,
                  "24 11 12 16 8 29"),
    "shapes": (["kind", "key", "domain", "fit bounds", "fitted as", "meaning"], shape_rows,
               "24 14 14 14 8 26"),
    "targets": (["table", "key", "unit", "default", "domain", "fitted as", "meaning"], target_rows,
                "17 13 9 10 14 7 30"),
}


def table_rst(which):
    header, rows, widths = TABLES[which]
    lines = [".. list-table::", "   :header-rows: 1", f"   :widths: {widths}", ""]
    for row in [header] + rows():
        for k, cell in enumerate(row):
            lines.append(("   * - " if k == 0 else "     - ") + (str(cell) if cell else ""))
    return lines


def key_rows(table):
    """[key, type, default, meaning] of each key of a configuration table."""
    from tesmir_sed.io import schema

    keys = schema.option_keys() if table == "options" else schema.CONFIG_TABLES[table]
    return [[f"``{k.name}``", k.kind, k.default, k.doc] for k in keys]


KEY_TABLES = ("data", "fit", "guess", "options")


def key_table_rst(which):
    lines = [".. list-table::", "   :header-rows: 1", "   :widths: 22 14 14 50", ""]
    for row in [["key", "type", "default", "meaning"]] + key_rows(which):
        for k, cell in enumerate(row):
            lines.append(("   * - " if k == 0 else "     - ") + (str(cell) if cell else ""))
    return lines


class KeyTable(Directive):
    required_arguments = 1

    def run(self):
        which = self.arguments[0]
        if which not in KEY_TABLES:
            raise self.error(f"key-table: unknown table {which!r} (one of {', '.join(KEY_TABLES)})")
        node = nodes.container()
        self.state.nested_parse(StringList(key_table_rst(which), source="key-table"), self.content_offset, node)
        return node.children


class ParameterTable(Directive):
    required_arguments = 1

    def run(self):
        which = self.arguments[0]
        if which not in TABLES:
            raise self.error(f"parameter-table: unknown table {which!r} (one of {', '.join(TABLES)})")
        node = nodes.container()
        self.state.nested_parse(StringList(table_rst(which), source="parameter-table"), self.content_offset, node)
        return node.children


def setup(app):
    app.add_directive("parameter-table", ParameterTable)
    app.add_directive("key-table", KeyTable)
    return {"parallel_read_safe": True}
