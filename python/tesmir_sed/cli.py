"""Command line: ``tesmir-sed`` (or ``python -m tesmir_sed``).

    tesmir-sed fit CONFIG.toml --out DIR     fit a blob to flux points
    tesmir-sed compare CONFIG.toml --out DIR fit the configuration's alternatives, ranked by AIC and BIC
    tesmir-sed regimes CONFIG.toml --out DIR fit with the blob inside and outside the BLR; the minima read
    tesmir-sed sed CONFIG.toml --out DIR     the model's SED, plot and table, no fit
    tesmir-sed sample CONFIG.toml --out DIR  emcee from the best fit: chain, corner plot, quantiles
    tesmir-sed scan CONFIG.toml GRID.toml --out DIR   the model over a parameter grid, NetCDF
    tesmir-sed shape DATA.ecsv --z Z [--plot PNG]    the SED's humps, peaks and indices
    tesmir-sed --version

The configuration file is described in tesmir_sed.io.config (and, key by key,
in the README).  Errors are one line, ``error: ...``, naming the file and the
key; no traceback for a user's mistake.

Exit codes: 0 success; 1 no valid result (the fit ended without a valid
minimum or with a physically unsound model, whose flags are printed, or the
model rejected every parameter set of a scan; the files are
written all the same); 2 a usage, configuration or data error (nothing was
run, or the run was refused); 3 an output that cannot be written; 130
interrupted (Ctrl-C, at any moment, imports included).

Only argparse is imported before a command runs (``--version`` and
``--help`` need nothing else; ``fit --help`` reads the configuration's keys
from their schema and the processes' options from their registry, NumPy
and the engine, never astropy or SciPy); each command imports what it uses
inside the handler of Ctrl-C.
"""
from __future__ import annotations

import argparse
import os
import sys

EXIT_OK, EXIT_INVALID_FIT, EXIT_USAGE, EXIT_OUTPUT, EXIT_INTERRUPTED = 0, 1, 2, 3, 130
# `sed --points`: far more frequencies than a plot or a table needs, and a
# few seconds of work for the cheapest model
MAX_POINTS = 100_000
# points of a scan axis or of its frequencies given as {geomspace = [a, b, n]}
MAX_GRID_POINTS = 1_000_000

EXIT_CODES = """exit codes: 0 ok, 1 no valid result (fit without a valid minimum or physically unsound, compare or
regimes with no such fit among theirs, scan with every model rejected), 2 usage/configuration/data error,
3 output not writable, 130 interrupted"""

class _Parser(argparse.ArgumentParser):
    """A command's parser; with ``keys_help``, its help ends with the
    configuration file's keys, read from their schema (tesmir_sed.io.schema)
    when the help is shown, so that it lists the processes' options too."""

    def __init__(self, *args, keys_help: bool = False, **kwargs):
        super().__init__(*args, **kwargs)
        self.keys_help = keys_help

    def format_help(self) -> str:
        if self.keys_help and self.epilog is None:
            from .io.schema import help_text

            self.epilog = help_text() + "\n" + EXIT_CODES
        return super().format_help()


class OutputError(OSError):
    """An output that cannot be written (exit code 3)."""


def _check_out(out):
    """The output folder exists or can be made, and a file can be made in it;
    checked before any work."""
    import tempfile

    if not out:
        raise OutputError("--out: an empty name is no folder")
    if os.path.exists(out) and not os.path.isdir(out):
        raise OutputError(f"--out: {out} is a file, not a folder")
    try:
        os.makedirs(out, exist_ok=True)
        with tempfile.TemporaryFile(dir=out):
            pass
    except OSError as e:
        raise OutputError(f"--out: {out} cannot be written: {e.strerror or e}") from None


def _check_plot(path):
    """The format of a plot's file, from its suffix (PNG without one); a
    folder or an unknown format is refused before any work."""
    if not path:
        raise ValueError("--plot: give the name of the image file to write")
    if os.path.isdir(path):
        raise ValueError(f"--plot: {path!r} is a folder; give the name of the image file to write")
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    from matplotlib.figure import Figure

    formats = Figure().canvas.get_supported_filetypes()
    if ext and ext not in formats:
        raise ValueError(f"--plot: {path}: unknown image format {ext!r} (one of {', '.join(sorted(formats))})")
    return ext or "png"


class _InFile:
    """Gives a ValueError raised while `path` is read or its model built the
    file's name (and `table`) where its message names neither."""

    def __init__(self, path, table=None):
        self.prefix = f"{path}: " + (f"[{table}] " if table else "")
        self.path = str(path)

    def __enter__(self):
        return self

    def __exit__(self, kind, e, tb):
        if kind is not None and issubclass(kind, ValueError) and not str(e).startswith(self.path):
            raise ValueError(self.prefix + str(e)) from None
        return False


def _configured(args):
    """(configuration, flux points, blob) of a fit's configuration file, the
    output folder checked before the guess (the only slow part) runs."""
    from .io.config import read_fit_config

    with _InFile(args.config):
        cfg = read_fit_config(args.config)
    data = cfg.read_data()
    _check_out(args.out)
    with _InFile(args.config):
        blob = cfg.blob(data)
    for note in cfg.notes:
        print(f"guess: {note}")
    return cfg, data, blob


def _fit(args) -> int:
    import warnings

    from .inference.fit import fit

    cfg, data, blob = _configured(args)
    free = cfg.free
    strategy = args.strategy or cfg.strategy
    names = free if free is not None else [p.qualified_name for p in blob.parameters.free]
    print(f"{blob}\n{len(data)} flux points from {cfg.data_path}; fitting {', '.join(names)} ({strategy} search)")
    # The table printed below names each exceeded upper limit; the fit's
    # summary warning of them would say it a second time.
    warnings.filterwarnings("ignore", message=r"the best model exceeds .* upper limit")
    with _InFile(cfg.path, "fit"):
        result = fit(blob, data, free, bounds=cfg.bounds, systematics=cfg.systematics,
                     minos=cfg.minos or args.minos, progress=not args.quiet and sys.stderr.isatty(),
                     strategy=strategy, max_calls=cfg.max_calls, seed=cfg.seed, workers=cfg.workers,
                     shape=cfg.shape)
    result.meta.update(configuration=cfg.document, configuration_file=os.path.abspath(cfg.path),
                       data_file=cfg.data_path, data_sha256=cfg.data_checksum())
    print(result.table())
    result.plot(os.path.join(args.out, "fit.png"))
    result.write(os.path.join(args.out, "fit.json"))
    result.write(os.path.join(args.out, "sed.ecsv"))
    result.blob.write(os.path.join(args.out, "blob.toml"))
    from .io.report import write_report

    write_report(result, os.path.join(args.out, "report.html"), start=blob, notes=cfg.notes)
    print(f"wrote {args.out}/fit.png, fit.json, sed.ecsv, blob.toml and report.html")
    return EXIT_OK if result.success else EXIT_INVALID_FIT


def _compare(args) -> int:
    import json
    import re

    from .inference.compare import compare_configuration
    from .io.atomic import atomic_path
    from .io.config import read_fit_config

    cfg = read_fit_config(args.config)
    data = cfg.read_data()
    _check_out(args.out)
    options = {"strategy": args.strategy} if args.strategy else {}
    result = compare_configuration(cfg, data, **options)
    print(result.table())
    for c in result.ranked:
        slug = re.sub(r"[^a-z0-9]+", "_", c.name.lower()).strip("_")
        c.result.plot(os.path.join(args.out, f"fit_{slug}.png"))
    with atomic_path(os.path.join(args.out, "compare.json")) as tmp, open(tmp, "w") as f:
        json.dump(result.to_dict(), f, indent=1, default=float)
    print(f"best by AIC: {result.best.name}; by BIC: {result.best_bic.name}; wrote {args.out}/compare.json and "
          f"one fit_*.png per model")
    return EXIT_OK if any(c.result.success for c in result.ranked) else EXIT_INVALID_FIT


def _regimes(args) -> int:
    from .inference.regime_fits import explore_regimes
    from .io.config import read_fit_config

    cfg = read_fit_config(args.config)
    data = cfg.read_data()
    _check_out(args.out)
    minima = explore_regimes(cfg, data, strategy=args.strategy or cfg.strategy, max_calls=cfg.max_calls,
                             systematics=cfg.systematics, seed=cfg.seed, workers=cfg.workers)
    for i, m in enumerate(minima):
        print(f"{i + 1}. started in the {m.regime} regime: {m.reading}")
        print(m.result.table())
        m.result.plot(os.path.join(args.out, f"fit_{m.regime.lower()}.png"))
        m.result.blob.write(os.path.join(args.out, f"blob_{m.regime.lower()}.toml"))
    print(f"wrote {args.out}/fit_*.png and blob_*.toml, one per minimum")
    return EXIT_OK if any(m.result.success for m in minima) else EXIT_INVALID_FIT


def _sed(args) -> int:
    import numpy as np

    from .io import toml_files
    from .io.atomic import atomic_path
    from .model.blob import Blob

    if not (0 < args.nu_min < args.nu_max < float("inf")):
        raise ValueError(f"--nu-min, --nu-max: need 0 < nu_min < nu_max, got {args.nu_min:g}, {args.nu_max:g}")
    if not 2 <= args.points <= MAX_POINTS:
        raise ValueError(f"--points: need 2 to {MAX_POINTS}, got {args.points}")
    with _InFile(args.config):
        doc = toml_files.read(args.config)
    data = None
    if "data" in doc:
        # a fit's configuration: the start the fit would take (values left
        # out guessed from the data), drawn over its points
        _, data, blob = _configured(args)
    else:
        with _InFile(args.config):
            model = {k: v for k, v in doc.items() if k not in ("data", "fit", "guess")}
            blob = Blob.from_dict(model, where=args.config)
        _check_out(args.out)
    nu = np.geomspace(args.nu_min, args.nu_max, args.points)
    sed = blob.sed(nu)
    with atomic_path(os.path.join(args.out, "sed.ecsv")) as tmp:
        sed.to_table().write(tmp, format="ascii.ecsv", overwrite=True)
    from matplotlib.figure import Figure

    from .plotting import plot_sed_and_data

    fig = Figure(figsize=(9.5, 5.5))
    plot_sed_and_data(sed, data, fig.subplots(), title=os.path.basename(args.config))
    fig.tight_layout()
    with atomic_path(os.path.join(args.out, "sed.png")) as tmp:
        fig.savefig(tmp, dpi=120)
    print(f"wrote {args.out}/sed.ecsv and sed.png")
    return EXIT_OK


def _sample(args) -> int:
    import numpy as np

    from .inference.sample import sample
    from .io.atomic import atomic_path, atomic_write

    for name, v, low in (("--walkers", args.walkers, 2), ("--steps", args.steps, 1)):
        if v < low:
            raise ValueError(f"{name}: need at least {low}, got {v}")
    cfg, data, blob = _configured(args)
    free = cfg.free if cfg.free is not None else [p.qualified_name for p in blob.parameters.free]
    print(f"sampling {', '.join(free)}: {args.walkers} walkers, {args.steps} steps, from the best fit")
    with _InFile(cfg.path, "fit"):
        post = sample(blob, data, free, nwalkers=args.walkers, nsteps=args.steps, burn=args.burn,
                      bounds=cfg.bounds, systematics=cfg.systematics, seed=cfg.seed,
                      progress=not args.quiet and sys.stderr.isatty())
    for name, (lo, mid, hi) in post.quantiles.items():
        print(f"{name:<24} {mid:.5g} (-{mid - lo:.3g}, +{hi - mid:.3g})")
    with atomic_path(os.path.join(args.out, "chain.npz")) as tmp:
        with open(tmp, "wb") as f:
            np.savez(f, chain=post.chain, log_prob=post.log_prob, names=np.array(post.names))
    post.corner_plot(os.path.join(args.out, "corner.png"))
    import json

    with atomic_write(os.path.join(args.out, "quantiles.json")) as f:
        json.dump({k: list(v) for k, v in post.quantiles.items()}, f, indent=1)
    print(f"wrote {args.out}/chain.npz, corner.png and quantiles.json")
    return EXIT_OK


def _grid_values(spec, where):
    import numpy as np

    from .io import toml_files as _toml

    if isinstance(spec, list):
        return np.array([_toml.number(v, where) for v in spec])
    if isinstance(spec, dict) and len(spec) == 1 and next(iter(spec)) in ("geomspace", "linspace"):
        kind, args = next(iter(spec.items()))
        if not (isinstance(args, list) and len(args) == 3 and isinstance(args[2], int)
                and not isinstance(args[2], bool) and 1 <= args[2] <= MAX_GRID_POINTS):
            raise ValueError(f"{where}.{kind}: must be [start, stop, number], number from 1 to {MAX_GRID_POINTS}, "
                             f"got {args!r}")
        a, b = (_toml.number(x, f"{where}.{kind}") for x in args[:2])
        if not (np.isfinite(a) and np.isfinite(b)):
            raise ValueError(f"{where}.{kind}: start and stop must be finite, got {a!r}, {b!r}")
        if kind == "geomspace" and not (a * b > 0):
            raise ValueError(f"{where}.geomspace: start and stop must be non-zero and of one sign, got {a!r}, {b!r}")
        return getattr(np, kind)(a, b, args[2])
    raise ValueError(f"{where}: give a list of values or {{geomspace = [start, stop, n]}} / {{linspace = [...]}}")


def _scan(args) -> int:
    from .inference.scan import scan
    from .io import toml_files as _toml
    from .io.atomic import atomic_path
    from .model.blob import Blob

    if args.workers is not None and args.workers < 1:
        raise ValueError(f"--workers: must be at least 1, got {args.workers}")
    with _InFile(args.config):
        doc = _toml.read(args.config)
        blob = Blob.from_dict({k: v for k, v in doc.items() if k not in ("data", "fit", "guess")}, where=args.config)
    with _InFile(args.grid):
        grid_doc = _toml.read(args.grid)
        _toml.check_keys(grid_doc, ("grid", "frequencies"), f"{args.grid}: [top level]")
        if "grid" not in grid_doc:
            raise ValueError(f"{args.grid}: [grid]: missing table")
        if not isinstance(grid_doc["grid"], dict):
            raise ValueError(f"{args.grid}: grid: must be a table of name = values")
        grid = {k: _grid_values(v, f"{args.grid}: grid.{k}") for k, v in grid_doc["grid"].items()}
        nu = _grid_values(grid_doc.get("frequencies", {"geomspace": [1e8, 1e28, 200]}), f"{args.grid}: frequencies")
    _check_out(args.out)
    with _InFile(args.grid):
        ds = scan(blob, grid, nu, workers=args.workers, progress=not args.quiet and sys.stderr.isatty())
    with atomic_path(os.path.join(args.out, "scan.nc")) as tmp:
        ds.to_netcdf(tmp, engine="scipy")
    n_valid = int(ds["valid"].sum())
    print(f"{n_valid} of {ds['valid'].size} models; wrote {args.out}/scan.nc")
    if n_valid == 0:
        print("error: the model rejected every parameter set of the grid", file=sys.stderr)
        return EXIT_INVALID_FIT
    return EXIT_OK


def _shape(args) -> int:
    from .inference.shape import format_shape, plot_shape
    from .io.atomic import atomic_path
    from .observations.fluxpoints import FluxPoints

    if not (0 <= args.z < float("inf")):
        raise ValueError(f"--z: must be a finite non-negative redshift, got {args.z}")
    if args.upper_limits_below is not None and not (0 < args.upper_limits_below < float("inf")):
        raise ValueError(f"--upper-limits-below: must be a positive frequency (Hz), got {args.upper_limits_below}")
    plot_format = _check_plot(args.plot) if args.plot is not None else None
    data = FluxPoints.read(args.data)
    if args.upper_limits_below is not None:
        data = data.as_upper_limits(below=args.upper_limits_below)
    thermal = {"yes": True, "no": False, "auto": None}
    shape = data.shape(z=args.z, host=thermal[args.host], disk=thermal[args.disk])
    print(format_shape(shape))
    if args.plot:
        from matplotlib.figure import Figure

        fig = Figure(figsize=(10, 5))
        plot_shape(shape, ax=fig.subplots())
        fig.tight_layout()
        try:
            with atomic_path(args.plot) as tmp:
                fig.savefig(tmp, dpi=120, format=plot_format)
        except OSError as e:
            raise OutputError(f"--plot: {args.plot} cannot be written: {e.strerror or e}") from None
        print(f"wrote {args.plot}")
    return EXIT_OK


class _Version(argparse.Action):
    """--version: the installed distribution's version, looked up only when asked."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        from importlib.metadata import PackageNotFoundError, version

        try:
            v = version("tesmir")
        except PackageNotFoundError:  # pragma: no cover - run from the sources
            v = "unknown"
        print(f"tesmir-sed {v}")
        parser.exit()


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="tesmir-sed", description="Blob SED models and fits.", epilog=EXIT_CODES,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action=_Version, help="show the version and exit")
    sub = p.add_subparsers(dest="command", required=True, parser_class=_Parser)
    f = sub.add_parser("fit", help="fit a blob to flux points as a TOML file describes", keys_help=True,
                       formatter_class=argparse.RawDescriptionHelpFormatter)
    f.add_argument("config", help="TOML file: data, model, free parameters")
    f.add_argument("--out", default="out/fit", help="folder for the plot and the results")
    f.add_argument("--minos", action="store_true", help="also run MINOS for asymmetric errors")
    f.add_argument("--strategy", choices=("global", "local"), help="override the file's fit.strategy")
    f.add_argument("--quiet", action="store_true", help="no progress bar")
    c = sub.add_parser("compare", help="fit the configuration's alternatives (SSC/EC, host, electron spectrum), "
                                       "ranked by AIC and BIC")
    c.add_argument("config", help="TOML file as for fit")
    c.add_argument("--out", default="out/compare", help="folder for compare.json and a plot per model")
    c.add_argument("--strategy", choices=("global", "local"), help="override the file's fit.strategy")
    r = sub.add_parser("regimes", help="fit with the blob inside and outside the BLR; the distinct minima, read")
    r.add_argument("config", help="TOML file as for fit, with [targets.blr] and [targets.dt]")
    r.add_argument("--out", default="out/regimes", help="folder for a plot and a blob file per minimum")
    r.add_argument("--strategy", choices=("global", "local"), help="override the file's fit.strategy")
    s = sub.add_parser("sed", help="the model's SED, table and plot, without fitting")
    s.add_argument("config", help="TOML file with the blob's tables")
    s.add_argument("--out", default="out/sed", help="folder for sed.ecsv and sed.png")
    s.add_argument("--nu-min", type=float, default=1e8, help="lowest frequency, Hz")
    s.add_argument("--nu-max", type=float, default=1e28, help="highest frequency, Hz")
    s.add_argument("--points", type=int, default=400, help=f"number of frequencies, 2 to {MAX_POINTS}")
    m = sub.add_parser("sample", help="posterior samples (emcee) from the best fit; chain, corner plot")
    m.add_argument("config", help="TOML file as for fit")
    m.add_argument("--out", default="out/sample", help="folder for chain.npz, corner.png, quantiles.json")
    m.add_argument("--walkers", type=int, default=32)
    m.add_argument("--steps", type=int, default=1000)
    m.add_argument("--burn", type=int, default=None, help="steps left out of the quantiles (default: a quarter)")
    m.add_argument("--quiet", action="store_true", help="no progress bar")
    g = sub.add_parser("scan", help="the model over a grid of parameter values, to NetCDF")
    g.add_argument("config", help="TOML file with the blob's tables")
    g.add_argument("grid", help="TOML file: [grid] name = [values] or {geomspace = [a, b, n]}; [frequencies]")
    g.add_argument("--out", default="out/scan", help="folder for scan.nc")
    g.add_argument("--workers", type=int, default=None, help="threads, at least 1 (default: the processor count)")
    g.add_argument("--quiet", action="store_true", help="no progress bar")
    h = sub.add_parser("shape", help="the SED's two humps: peaks, indices, curvature, Compton dominance")
    h.add_argument("data", help="flux points (ECSV or any table astropy reads; package:NAME for shipped data)")
    h.add_argument("--z", type=float, required=True, help="redshift")
    h.add_argument("--upper-limits-below", type=float, default=None, help="Hz: points below become upper limits")
    h.add_argument("--plot", default=None, help="image file (PNG unless its suffix names another format) of the data "
                                                "with the fitted humps")
    for name, what in (("host", "the host galaxy's starlight"), ("disk", "an accretion disk's bump")):
        h.add_argument(f"--{name}", choices=("auto", "yes", "no"), default="auto",
                       help=f"fit {what} beside the humps: where the data ask for it (auto), always, never")
    return p


COMMANDS = {"fit": _fit, "compare": _compare, "regimes": _regimes, "sed": _sed, "sample": _sample, "scan": _scan,
            "shape": _shape}


def _one_line_warning(message, category, filename, lineno, file=None, line=None):
    print(f"warning: {message}", file=file or sys.stderr)


class _Interrupts:
    """Ctrl-C noted as it comes, then raised as usual (KeyboardInterrupt): an
    extension module whose start-up code is interrupted reports an error of
    its own instead (NumPy: an ImportError, "could not import module
    'datetime'"), which is then known for what it is."""

    def __init__(self):
        self.count = 0
        self.previous = None

    def __call__(self, signum, frame):
        self.count += 1
        raise KeyboardInterrupt

    def __enter__(self):
        import signal

        try:
            if signal.getsignal(signal.SIGINT) is signal.default_int_handler:  # not when ignored or handled
                self.previous = signal.signal(signal.SIGINT, self)
        except ValueError:  # not the main thread: no signals here
            pass
        return self

    def __exit__(self, *exc):
        if self.previous is not None:
            import signal

            signal.signal(signal.SIGINT, self.previous)
        return False


def _from_interrupt(e):
    """True when `e` was raised because of Ctrl-C (the KeyboardInterrupt in its chain)."""
    seen = set()
    while e is not None and id(e) not in seen:
        if isinstance(e, KeyboardInterrupt):
            return True
        seen.add(id(e))
        e = e.__cause__ or e.__context__
    return False


def _exit_code(e):
    """The exit code of an error the user can act on, else None (a bug: its traceback is shown)."""
    if isinstance(e, OutputError):
        return EXIT_OUTPUT
    if isinstance(e, (ValueError, FileNotFoundError, IsADirectoryError, NotADirectoryError, ImportError)):
        return EXIT_USAGE  # a missing optional package among them
    if isinstance(e, OSError):
        return EXIT_OUTPUT
    return None


def main(argv=None) -> int:
    with _Interrupts() as interrupts:
        return _main(argv, interrupts)


def _main(argv, interrupts) -> int:
    try:
        import warnings

        args = _parser().parse_args(argv)
        warnings.showwarning = _one_line_warning
        return COMMANDS[args.command](args)
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except Exception as e:
        if interrupts.count or _from_interrupt(e):
            print("interrupted", file=sys.stderr)
            return EXIT_INTERRUPTED
        code = _exit_code(e)
        if code is None:
            raise
        print(f"error: {e}", file=sys.stderr)
        return code


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
