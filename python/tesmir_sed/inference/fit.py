"""Fits of a model to flux points with iminuit (MIGRAD, then HESSE; MINOS on
request).

The statistic is chi^2 with asymmetric errors (the upper error where the
model lies above a point, the lower one below it) plus, for each upper
limit the model exceeds, the one-sided term ((model - ul)/sigma_ul)^2 with
sigma_ul = ul/2 (a limit read as two standard deviations above nothing).
Parameters flagged log10 are varied as log10(value); orderings such as
p2 >= p1 and ties are kept (tesmir_sed.inference.variables).

``strategy="global"`` first runs local fits from the start and its
neighbours with the amplitudes (the electrons' normalisation, the host's
luminosity) solved at each trial, until two independent starts reach the
same best minimum (tesmir_sed.inference.search; the neighbours' models are
evaluated on worker threads, the engine releasing the interpreter lock),
then MIGRAD with every variable free from the best; the result counts the
distinct minima found and the starts that reached the best.  With the
blob's distance r free among a BLR and a dust torus, that search runs in
each regime of r in turn (inside the BLR; between it and the torus: the
two are separate basins), and the result's ``regimes`` lists each
regime's minimum, best first, read as BLR- or torus-dominated with SSC's
share (tesmir_sed.inference.regimes).
"""
from __future__ import annotations

import copy
import json
import math
import time
import warnings
from dataclasses import dataclass, field

import numpy as np
from iminuit import Minuit
from scipy.special import chdtrc

from ..io.atomic import atomic_path, atomic_write
from ..observations.fluxpoints import FluxPoints
from .progress import FitProgress
from .search import least_squares_minuit
from .variables import Variables

# chi^2 of a parameter set the model rejects: large, so the minimiser backs off.
REJECTED_CHI2 = 1e12


@dataclass
class FitResult:
    """The outcome of :func:`fit`.

    ``values`` and ``errors`` are in the parameters' own units (errors of
    log10-fitted parameters linearised from their log10 errors, which are in
    ``log10_errors``); ``covariance`` is over the fitted variables
    ``fitted_names`` (log10 where so fitted); ``minos`` holds (lower, upper)
    errors of the fitted variables when asked for."""

    values: dict
    errors: dict
    log10_errors: dict
    fitted_names: list
    covariance: np.ndarray
    chi2: float
    dof: int
    pvalue: float
    valid: bool
    blob: object
    data: FluxPoints
    used: np.ndarray
    excluded: list
    n_evaluations: int
    time_s: float
    minos: dict = field(default_factory=dict)
    units: dict = field(default_factory=dict)
    minima: list = field(default_factory=list)
    at_bound: list = field(default_factory=list)
    exceeded_limits: list = field(default_factory=list)
    meta: dict = field(default_factory=dict)
    starts: int = 0
    starts_agreeing: int = 0
    problems: list = field(default_factory=list)
    regimes: list = field(default_factory=list)
    _cost: object = field(default=None, repr=False)
    _variables: object = field(default=None, repr=False)
    _best_x: list = field(default_factory=list, repr=False)

    @property
    def success(self):
        """A valid minimum (MIGRAD's verdict on the optimiser) of a physically
        sound model (no entry in ``problems``: tesmir_sed.inference.sanity)."""
        return bool(self.valid) and not self.problems

    def profile(self, name, size=21, bound=2.0):
        """The chi^2 profile of one fitted parameter: (values in its unit,
        chi^2 - chi^2_min), each point minimised over the other free
        parameters (iminuit's mnprofile), over `bound` standard errors either
        side of the best value.  Shows degeneracies such as R and delta.
        Points where the model refuses the parameters (outside a domain, an
        ordering or a tie's reach) have no chi^2: NaN."""
        if self._variables is None:
            raise ValueError("profile: this result has no fit to profile (read from a file?)")
        if isinstance(size, bool) or not isinstance(size, int) or size < 3:
            raise ValueError(f"size: must be an integer >= 3, got {size!r}")
        if not (isinstance(bound, (int, float)) and math.isfinite(bound) and bound > 0):
            raise ValueError(f"bound: must be a finite positive number of standard errors, got {bound!r}")
        p = self.blob.parameters.resolve(name)
        names = self._variables.names
        idx = [i for i, v in enumerate(self._variables.variables) if v.parameter.qualified_name == p.qualified_name]
        if not idx:
            raise ValueError(f"name: {p.qualified_name} was not fitted")
        v = self._variables.variables[idx[0]]
        if v.base is not None:
            raise ValueError(f"name: {p.qualified_name} is fitted as an offset above "
                             f"{self._variables.variables[v.base].parameter.qualified_name}; profile that one")
        m = Minuit(lambda *x: self._cost(x), *self._best_x, name=names)
        m.errordef = Minuit.LEAST_SQUARES
        for n, lim in zip(names, self._variables.limits, strict=False):
            m.limits[n] = lim
        m.migrad()
        x, chi2, _ = m.mnprofile(names[idx[0]], size=size, bound=bound, subtract_min=False)
        # where the model refused every trial the minimum is exactly the rejection's
        # stand-in, not a chi^2: such points are NaN
        chi2 = np.asarray(chi2, dtype=float)
        delta = np.where(chi2 != REJECTED_CHI2, chi2 - m.fval, np.nan)
        return (10.0 ** np.asarray(x) if v.log else np.asarray(x)), delta

    def __post_init__(self):
        params = self.blob.parameters
        self.values = _Named(self.values, params)
        self.errors = _Named(self.errors, params)
        self.log10_errors = _Named(self.log10_errors, params)

    def minos_errors(self):
        """{qualified name: (lower, upper)} MINOS errors in the parameters' own
        units (empty unless the fit ran MINOS)."""
        out = {}
        if not self.minos or self._variables is None:
            return out
        for label, v in zip(self.fitted_names, self._variables.variables, strict=False):
            if label not in self.minos:
                continue
            lo, hi = self.minos[label]
            q = v.parameter.qualified_name
            value = self.values[q]
            out[q] = (value * (10.0**lo - 1.0), value * (10.0**hi - 1.0)) if v.log else (lo, hi)
        return out

    def table(self):
        """The fitted values as lines of text (with MINOS errors when run)."""
        minos = self.minos_errors()
        rows = [f"{'parameter':<24} {'value':>12} {'error':>11}" + ("  MINOS (-, +)       " if minos else "")
                + "  unit"]
        for name, v in self.values.items():
            extra = f"  ({minos[name][0]:+.3g}, {minos[name][1]:+.3g})".ljust(21) if name in minos else \
                (" " * 21 if minos else "")
            rows.append(f"{name:<24} {v:>12.5g} {self.errors[name]:>11.3g}{extra}  {self.units.get(name, '')}")
        rows.append(f"chi2/dof = {self.chi2:.2f}/{self.dof} = {self.chi2 / max(self.dof, 1):.3f}, "
                    f"p-value {self.pvalue:.3g}")
        rows.append(f"MIGRAD valid minimum: {self.valid}")
        rows.append("physically sound: " + ("yes" if not self.problems else
                                            "no (" + ", ".join(sorted({p['flag'] for p in self.problems})) + ")"))
        if self.minima:
            rows.append(f"global search: {len(self.minima)} distinct minim{'um' if len(self.minima) == 1 else 'a'}, "
                        "chi2 = " + ", ".join(f"{m['chi2']:.2f}" for m in self.minima))
        if self.regimes:
            rows.append("where the blob sits (the minimum of each regime of r, best first):")
            rows += [f"  {k + 1}. {fr['regime']} regime: {fr['reading']}" for k, fr in enumerate(self.regimes)]
        if self.starts:
            rows.append(f"independent starts: {self.starts}, of which {self.starts_agreeing} reached the best "
                        f"minimum (Delta chi2 <= 1)")
        for p in self.problems:
            rows.append(f"warning: {p['message']}")
        for e in self.exceeded_limits:
            rows.append(f"warning: upper limit of {e['instrument'] or '?'} at {e['nu_Hz']:.3g} Hz exceeded by "
                        f"{e['sigma']:.1f} sigma")
        rows.append(f"{self.n_evaluations} model evaluations in {self.time_s:.1f} s")
        return "\n".join(rows)

    def model_sed(self, nu=None):
        if nu is None:
            lo, hi = self.data.nu.min() / 10, self.data.nu.max() * 10
            nu = np.geomspace(lo, hi, 400)
        return self.blob.sed(nu)

    def plot(self, path=None, axes=None, parameters=False):
        """Data by instrument, model and components, and a residual panel
        (data - model)/sigma coloured by instrument
        (:func:`tesmir_sed.plotting.plot_fit`); `axes` = (spectrum, residuals)
        to draw into, else a new figure (the caller's matplotlib backend is
        never switched); `parameters` adds a table of the fitted values.
        Saved to `path` if given (atomically).  Returns the figure."""
        from ..plotting import plot_fit

        if axes is None:
            from matplotlib.figure import Figure

            fig = Figure(figsize=(9.5, 6.5))
            axes = fig.subplots(2, 1, sharex=True, gridspec_kw={"height_ratios": [3, 1]})
        else:
            fig = axes[0].figure
        table = None
        if parameters:
            table = "\n".join(f"{k} = {v:.4g} ± {self.errors[k]:.2g}" for k, v in self.values.items())
        plot_fit(axes[0], axes[1], self.model_sed(), self.data, self.blob.sed(self.data.nu).total, self.used,
                 f"$\\chi^2$/dof = {self.chi2:.1f}/{self.dof}", params_table=table)
        if path is not None:
            fig.tight_layout()
            with atomic_path(path) as tmp:
                fig.savefig(tmp, dpi=120)
        return fig

    def parameter_rows(self):
        """One dict per parameter of the fitted blob, free, tied and fixed:
        name, value, error (fitted ones), MINOS errors, unit, state, bounds,
        and whether it ended at a bound."""
        minos = self.minos_errors()
        rows = []
        params = self.blob.parameters
        for q in params:
            p = params[q]
            state = "free" if q in self.values else ("tied" if p.tie is not None else "fixed")
            rows.append({"name": q, "value": p.value, "error": self.errors.get(q, math.nan),
                         "minos_lower": minos.get(q, (math.nan, math.nan))[0],
                         "minos_upper": minos.get(q, (math.nan, math.nan))[1],
                         "unit": p.unit, "state": state, "min": p.bounds[0], "max": p.bounds[1],
                         "at_bound": q in self.at_bound})
        return rows

    def point_rows(self):
        """One dict per flux point: frequency, instrument, data, model,
        residual (data - model)/sigma (detections) and flags."""
        d = self.data
        model = self.blob.sed(d.nu).total
        sigma = np.where(model > d.e2dnde, d.errp, d.errn)
        exceeded = {e["index"] for e in self.exceeded_limits}
        rows = []
        for i in range(len(d)):
            det = not d.is_ul[i]
            rows.append({"nu_Hz": float(d.nu[i]), "instrument": str(d.instrument[i]),
                         "e2dnde": float(d.e2dnde[i]) if det else None, "e2dnde_errn": float(d.errn[i]) if det else None,
                         "e2dnde_errp": float(d.errp[i]) if det else None, "is_ul": bool(d.is_ul[i]),
                         "e2dnde_ul": float(d.ul[i]) if d.is_ul[i] else None, "model": float(model[i]),
                         "residual": float((d.e2dnde[i] - model[i]) / sigma[i]) if det else None,
                         "used": bool(self.used[i]), "ul_exceeded": i in exceeded})
        return rows

    def to_table(self):
        """The parameters as an astropy Table (name, value, error, MINOS
        errors, unit, state, bounds, at_bound); ``.meta`` holds chi2, dof,
        p-value and validity.  ``to_latex()`` gives it for a paper."""
        from astropy.table import Table

        rows = self.parameter_rows()
        t = Table(rows=[[r[k] for k in rows[0]] for r in rows], names=list(rows[0]))
        t.meta.update(chi2=self.chi2, dof=self.dof, pvalue=self.pvalue, valid=self.valid)
        return t

    def to_latex(self, free_only=False):
        """A LaTeX table of the parameters: value +- error (MINOS errors when run), unit."""
        rows = [r for r in self.parameter_rows() if r["state"] == "free" or not free_only]
        lines = [r"\begin{tabular}{lll}", r"\hline", r"Parameter & Value & Unit \\", r"\hline"]
        for r in rows:
            name = r["name"].replace("_", r"\_")
            if r["state"] != "free":
                value = f"${r['value']:.4g}$ ({r['state']})"
            elif math.isfinite(r["minos_lower"]):
                value = f"${r['value']:.4g}^{{{r['minos_upper']:+.2g}}}_{{{r['minos_lower']:+.2g}}}$"
            else:
                value = f"${r['value']:.4g} \\pm {r['error']:.2g}$"
            unit = _latex_unit(r["unit"])
            lines.append(f"{name} & {value} & {unit} \\\\")
        lines += [r"\hline", rf"\multicolumn{{3}}{{l}}{{$\chi^2$/dof = {self.chi2:.1f}/{self.dof}}} \\", r"\hline",
                  r"\end{tabular}"]
        return "\n".join(lines)

    def summary(self):
        return {
            "values": self.values, "errors": self.errors, "log10_errors": self.log10_errors,
            "units": self.units, "fitted_names": self.fitted_names, "covariance": self.covariance.tolist(),
            "chi2": self.chi2, "dof": self.dof, "pvalue": self.pvalue, "valid": self.valid,
            "success": self.success, "problems": self.problems,
            "n_evaluations": self.n_evaluations, "time_s": self.time_s,
            "minos": {k: list(v) for k, v in self.minos.items()},
            "excluded": self.excluded,
            "minima": self.minima, "regimes": self.regimes, "starts": self.starts, "starts_agreeing": self.starts_agreeing,
            "at_bound": self.at_bound, "exceeded_limits": self.exceeded_limits,
            "minos_errors": {k: list(v) for k, v in self.minos_errors().items()},
            "parameters": self.parameter_rows(),
            "points": self.point_rows(),
            "blob": self.blob.to_dict(),
            "version": _version(),
            **self.meta,
        }

    def write(self, path):
        """Saves the fitted values and the model SED: JSON (``.json``) or an
        ECSV table of the SED with the fit in its metadata (``.ecsv``)."""
        path = str(path)
        sed = self.model_sed()
        if path.endswith(".json"):
            out = self.summary()
            out["sed"] = {"nu_Hz": sed.nu.tolist(), "e2dnde_erg_cm2_s": sed.total.tolist(),
                          **{f"e2dnde_{k}_erg_cm2_s": v.tolist() for k, v in sed.components.items()}}
            with atomic_write(path) as f:
                json.dump(_strict_json(out), f, indent=1, allow_nan=False)
        elif path.endswith(".ecsv"):
            t = sed.to_table()
            t.meta["fit"] = _strict_json({k: v for k, v in self.summary().items()
                                          if k not in ("covariance", "blob", "points", "configuration")})
            with atomic_path(path) as tmp:
                t.write(tmp, format="ascii.ecsv", overwrite=True)
        else:
            raise ValueError(f"path: give a .json or .ecsv file name, got {path!r}")


def _latex_unit(unit):
    if not unit:
        return ""
    import astropy.units as u

    return u.Unit(unit).to_string("latex_inline")


def _version():
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("tesmir")
    except PackageNotFoundError:  # pragma: no cover - run from the sources
        return "unknown"


class _Named(dict):
    """A dict by qualified parameter name that also answers to short names."""

    def __init__(self, values, params):
        super().__init__(values)
        self._params = params

    def __missing__(self, key):
        try:
            q = self._params.resolve(key).qualified_name
        except ValueError:
            raise KeyError(key) from None
        if q == key or q not in self:
            raise KeyError(key)
        return self[q]

    def __contains__(self, key):
        return dict.__contains__(self, key) or (isinstance(key, str) and key in self._params
                                                and dict.__contains__(self, self._params.resolve(key).qualified_name))


def _strict_json(x):
    """x with NaN and infinities as None (strict JSON has neither)."""
    if isinstance(x, dict):
        return {str(k): _strict_json(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [_strict_json(v) for v in x]
    if isinstance(x, (float, np.floating)):
        return float(x) if math.isfinite(x) else None
    if isinstance(x, np.integer):
        return int(x)
    if isinstance(x, np.bool_):
        return bool(x)
    return x


def chi2_terms(model, data, used):
    """The chi^2 of `model` (nu F_nu at the data's frequencies) over the used points."""
    det = ~data.is_ul & used
    sigma = np.where(model > data.e2dnde, data.errp, data.errn)
    r = np.where(det, (model - data.e2dnde) / np.where(det, sigma, 1.0), 0.0)
    ul = data.is_ul & used & (model > data.ul)
    r_ul = np.where(ul, (model - data.ul) / np.where(ul, data.ul / 2, 1.0), 0.0)
    return float(np.sum(r * r) + np.sum(r_ul * r_ul))


def exceeded_upper_limits(model, data, used, sigmas=2.0):
    """Upper limits the model exceeds by more than `sigmas` of their
    one-sided error (ul/2): index, frequency, instrument, excess in sigma."""
    out = []
    for i in np.flatnonzero(data.is_ul & used):
        excess = (model[i] - data.ul[i]) / (data.ul[i] / 2)
        if excess > sigmas:
            out.append({"index": int(i), "nu_Hz": float(data.nu[i]), "instrument": str(data.instrument[i]),
                        "sigma": float(excess)})
    return out


class _Cost:
    """chi^2 of the fitted variables x; one model copy per thread (the engine
    releases the interpreter lock, so threads evaluate models side by side)."""

    def __init__(self, blob, variables, data, used, on_call=None):
        import threading

        self.blob, self.variables, self.data, self.used = blob, variables, data, used
        self.on_call = on_call
        self.calls = 0
        self._local = threading.local()
        self._lock = threading.Lock()
        self.warned = False

    def report(self, c):
        """Counts one model and shows its chi^2 on the progress bar."""
        with self._lock:
            self.calls += 1
        if self.on_call is not None:
            self.on_call(c)

    def rejected(self):
        self.report(REJECTED_CHI2)
        return REJECTED_CHI2

    def components(self, x):
        """The model's components at the data's frequencies for the variables
        x, on this thread's model copy; None if x lies outside the fit's
        bounds (the search's and MIGRAD's own trials beyond them: nothing the
        user need hear of) or if the model rejects them (warned once).  Not
        counted: the caller reports the chi^2."""
        blob = getattr(self._local, "blob", None)
        if blob is None:
            blob = self._local.blob = copy.deepcopy(self.blob)
        if not self.variables.inside(x):
            x = self.variables.projected(x)  # an offset beyond its parameter's range reads at its bound
            if not self.variables.inside(x):
                return None
        try:
            blob.set(**self.variables.values(x))
            with np.errstate(all="ignore"):
                return blob.sed(self.data.nu).components
        except ValueError as e:
            if not self.warned:
                self.warned = True
                warnings.warn(f"the model rejected a trial parameter set ({e}); it counts as chi2 = "
                              f"{REJECTED_CHI2:g}", stacklevel=4)
            return None

    def __call__(self, x):
        components = self.components(x)
        if components is None:
            return self.rejected()
        c = chi2_terms(sum(components.values()), self.data, self.used)
        self.report(c)
        return c


def _check_data(data, n_free):
    if not isinstance(data, FluxPoints):
        raise ValueError(f"data: must be tesmir_sed.FluxPoints, got {type(data).__name__}")
    det = ~data.is_ul
    if np.count_nonzero(det) - n_free <= 0:
        raise ValueError(f"data: {np.count_nonzero(det)} detections cannot constrain {n_free} free parameters "
                         "(degrees of freedom <= 0); upper limits alone do not count")
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        pull = (data.e2dnde[det] / np.minimum(data.errn[det], data.errp[det])) ** 2
    if not np.all(np.isfinite(pull)) or np.any(pull > 1e200):
        raise ValueError("e2dnde_err: errors so small against the fluxes that chi2 overflows")


def fit(blob, data, free=None, bounds=None, systematics=None, minos=False, progress=False, strategy="local",
        max_calls=5000, workers=None, seed=0, migrad_strategy=1, search_evaluations=2500, shape=None):
    """Fits `blob`'s free parameters to the flux points `data`.

    Parameters
    ----------
    blob : Blob
        The model and its start; left unchanged (the result carries a fitted copy).
    data : FluxPoints
    free : list of str, optional
        Parameter names (qualified or short) to fit; default: the blob's
        parameters that are not frozen.
    bounds : mapping, optional
        Name -> (min, max) fit bounds in the parameters' units (default:
        each parameter's own fit bounds).
    systematics : float or mapping, optional
        Fractional errors added in quadrature: a number, or instrument ->
        fraction with an optional "default".
    minos : bool
        Also run MINOS.
    progress : bool or "auto"
        A tqdm bar of the stage, the model evaluations and the best chi^2
        so far ("auto": only on a terminal; see inference.progress).
    strategy : {"local", "global"}
        "global" runs local fits from the start and its neighbours first
        (see the module docstring).
    max_calls : int
        Bound on MIGRAD's model evaluations.
    search_evaluations : int
        Bound on the models the global search evaluates before the final
        MIGRAD (it stops earlier once two starts agree).
    workers : int, optional
        Threads of the global search (default: the processor count).
    seed : int
        Seed of the global search.
    shape : SEDShape, optional
        The data's shape (tesmir_sed.inference.shape): its peaks' errors widen
        the global search's box, and the fitted Compton dominance is
        checked against it; found from `data` for the check when not given.

    The result's ``problems`` lists what makes the fitted model physically
    unsound (tesmir_sed.inference.sanity); ``success`` is a valid minimum
    without any.

    Every point counts, whatever the start gives there, except points above
    the electrons' kinematic limit at every parameter value the fit allows
    (left out, named in a warning and in ``excluded``).

    Returns
    -------
    FitResult
        The fitted copy of the blob, values and errors, chi^2 and its
        p-value, the covariance and the physics flags.

    Raises
    ------
    ValueError
        An argument of the wrong kind or out of its domain, an unknown
        parameter, or fewer points than free parameters, named, before any
        model runs.
    """
    from ..model.blob import Blob

    if not isinstance(blob, Blob):
        raise ValueError(f"blob: must be a tesmir_sed.Blob, got {type(blob).__name__}")
    if strategy not in ("local", "global"):
        raise ValueError(f"strategy: must be 'local' or 'global', got {strategy!r}")
    if migrad_strategy not in (0, 1, 2) or isinstance(migrad_strategy, bool):
        raise ValueError(f"migrad_strategy: must be 0, 1 or 2, got {migrad_strategy!r}")
    if not isinstance(minos, (bool, np.bool_)):
        raise ValueError(f"minos: must be True or False, got {minos!r}")
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or not 0 <= seed < 2**32:
        raise ValueError(f"seed: must be an integer in [0, 2**32), got {seed!r}")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, (int, np.integer))
                                or workers < 1):
        raise ValueError(f"workers: must be a positive integer, got {workers!r}")
    for arg, v in (("max_calls", max_calls), ("search_evaluations", search_evaluations)):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or not 0 < v < 2**31:
            raise ValueError(f"{arg}: must be a positive integer below 2**31, got {v!r}")
    if not isinstance(data, FluxPoints):
        raise ValueError(f"data: must be tesmir_sed.FluxPoints, got {type(data).__name__}")
    if systematics is not None:
        data = data.with_systematics(systematics)
    model_blob = copy.deepcopy(blob)
    variables = Variables(model_blob, free, bounds)
    _check_data(data, len(variables))
    # every point counts, whatever the start gives there, except points above
    # the highest frequency any model in the box can emit
    from .sanity import kinematic_limit_hz

    limit = kinematic_limit_hz(model_blob, variables)
    used = data.nu <= limit
    excluded = [{"index": int(i), "nu_Hz": float(data.nu[i]), "instrument": str(data.instrument[i]),
                 "reason": f"above {limit:.3g} Hz, the electrons' kinematic limit at every parameter value "
                           "the fit allows"} for i in np.flatnonzero(~used)]
    if excluded:
        warnings.warn(f"{len(excluded)} flux points lie beyond any model's reach (above {limit:.3g} Hz, the "
                      "electrons' kinematic limit in the fit's box) and are left out: "
                      + ", ".join(f"{e['instrument'] or '?'} at {e['nu_Hz']:.3g} Hz" for e in excluded),
                      stacklevel=2)
    if int(np.count_nonzero(used & ~data.is_ul)) - len(variables) <= 0:
        raise ValueError("data: too few detections within the model's reach for the free parameters "
                         "(degrees of freedom <= 0)")

    reporter = FitProgress(progress)  # stage, evaluations and best chi^2 on a terminal
    cost = _Cost(model_blob, variables, data, used, reporter)
    names = variables.names
    started = time.perf_counter()
    minima = []
    regimes = []
    try:
        search = {}
        if strategy == "global":
            import os
            from concurrent.futures import ThreadPoolExecutor

            from .regimes import regime_bounds
            from .search import multistart

            fitted = [v.parameter.qualified_name for v in variables.variables]
            plan = regime_bounds(model_blob) if "blob.r" in fitted else []
            with ThreadPoolExecutor(workers or os.cpu_count() or 1) as pool:
                if plan:  # the blob's place: each regime of r searched in turn
                    found_regimes = _search_regimes(model_blob, variables, data, used, cost, reporter, plan, pool.map,
                                                    seed, search_evaluations, shape, max_calls)
                    best_regime = found_regimes[0]
                    x_best = _vector(variables, best_regime["values"])
                    found = [mm for fr in found_regimes for mm in fr["found"]]
                    minima = [{k: mm[k] for k in ("chi2", "valid", "values", "regime")} for mm in found]
                    n_starts = sum(fr["starts"] for fr in found_regimes)
                    n_agree = best_regime["agreeing"]
                    regimes = [{k: v for k, v in fr.items() if k not in ("found", "starts", "agreeing")}
                               for fr in found_regimes]
                else:
                    reporter.stage("global search", total=search_evaluations)
                    x_best, found, n_starts, n_agree = multistart(cost, variables, data, used, seed=seed,
                                                                  map_fn=pool.map, budget=search_evaluations,
                                                                  shape=shape)
                    minima = [{"chi2": mm["chi2"], "valid": mm["valid"], "values": variables.values(_within(variables, mm["x"]))}
                              for mm in found]
            search = {"starts": n_starts, "starts_agreeing": n_agree}
            candidates = [(x_best, min(mm["chi2"] for mm in found))]
        else:
            candidates = [(np.asarray(variables.start), math.nan)]
        best_m = None
        for k, (x0, _) in enumerate(candidates):
            reporter.stage(f"MIGRAD {k + 1}/{len(candidates)}")
            m = least_squares_minuit(cost, x0, names, variables.limits, migrad_strategy)
            # The call limit is generous: near-degenerate directions (R, delta and
            # the electron density trade off in SSC) make MIGRAD walk slowly.
            m.migrad(ncall=max_calls)
            if strategy == "local":
                minima.append({"chi2": float(m.fval), "valid": bool(m.valid),
                               "values": variables.values(list(m.values))})
            if best_m is None or (m.valid, -m.fval) > (best_m.valid, -best_m.fval):
                best_m = m
        m = best_m
        reporter.stage("HESSE")
        m.hesse()
        if minos:
            reporter.stage("MINOS")
            m.minos()
    finally:
        reporter.close()
    elapsed = time.perf_counter() - started

    x = _within(variables, m.values)
    best = variables.values(x)
    model_blob.set(**best)
    with np.errstate(all="ignore"):
        final = model_blob.sed(data.nu).total
    chi2 = chi2_terms(final, data, used)
    dof = int(np.count_nonzero(used & ~data.is_ul)) - len(variables)
    # errors of the fitted variables (offsets of orderings mapped back), then of the values
    jac = variables.jacobian(x)
    cov_x = np.array(m.covariance) if m.covariance is not None else np.full((len(names),) * 2, np.nan)
    cov = jac @ cov_x @ jac.T
    errors, log_errors = {}, {}
    for i, v in enumerate(variables.variables):
        q = v.parameter.qualified_name
        e = math.sqrt(cov[i, i]) if cov[i, i] >= 0 else math.nan
        if v.log:
            log_errors[q] = e
            errors[q] = best[q] * math.log(10) * e
        else:
            errors[q] = e
    at_bound = []
    for v, e in zip(variables.variables, variables.fitted_values(x), strict=False):
        lo, hi = v.parameter.bounds
        lo, hi = (math.log10(lo) if v.log and lo > 0 else lo), (math.log10(hi) if v.log and hi > 0 else hi)
        span = (hi - lo) if math.isfinite(hi - lo) else 1.0
        if abs(e - lo) < 1e-3 * span or abs(hi - e) < 1e-3 * span:
            at_bound.append(v.parameter.qualified_name)
    exceeded = exceeded_upper_limits(final, data, used)
    for name in at_bound:
        warnings.warn(f"{name} ends at a bound of its fit range: widen the bound or fix the parameter",
                      stacklevel=2)
    if exceeded:
        warnings.warn(f"the best model exceeds {len(exceeded)} upper limit(s) by more than 2 sigma", stacklevel=2)
    problems = _problems(model_blob, data, used, at_bound, best, errors, shape)
    physics = [p for p in problems if p["flag"] not in ("at_bound",)]
    if physics:
        warnings.warn("the fitted model is not physically sound: " + "; ".join(p["message"] for p in physics),
                      stacklevel=2)
    distinct = _distinct_minima(minima) if strategy == "global" else []
    if regimes:
        regimes = _polished_regime(regimes, model_blob, best, chi2, dof)
    return FitResult(
        values=best, errors=errors, log10_errors=log_errors, fitted_names=names, covariance=cov_x,
        chi2=chi2, dof=dof, pvalue=float(chdtrc(dof, chi2)),
        valid=bool(m.valid), blob=model_blob, data=data, used=used, excluded=excluded,
        n_evaluations=cost.calls, time_s=elapsed,
        minos={n: (m.merrors[n].lower, m.merrors[n].upper) for n in names} if minos else {},
        units={v.parameter.qualified_name: v.parameter.unit for v in variables.variables},
        minima=distinct, starts=search.get("starts", 0), starts_agreeing=search.get("starts_agreeing", 0),
        at_bound=at_bound, exceeded_limits=exceeded, problems=problems, regimes=regimes, _cost=cost,
        _variables=variables, _best_x=x,
    )


def _polished_regime(regimes, blob, values, chi2, dof):
    """The regimes' minima with the polished best one (the fitted `blob`,
    its `values` and chi^2) in place of its search's minimum, where the
    polish stayed in that regime's range of r; best first."""
    from .regimes import dominant_field, ic_shares, reading

    r = values["blob.r"]
    out = list(regimes)
    lo, hi = out[0]["r_range"]
    if lo <= r <= hi:
        with np.errstate(all="ignore"):
            shares = ic_shares(blob)
        dominant = dominant_field(shares)
        out[0] = dict(out[0], chi2=chi2, values=dict(values), r=r, dominant=dominant, shares=shares,
                      reading=reading(dominant, shares, r, chi2, dof, (lo, hi)))
    return sorted(out, key=lambda fr: fr["chi2"])


def _within(variables, x):
    """The minimiser's vector x as the model read it: offsets beyond their
    parameter's range projected onto it (tesmir_sed.inference.variables)."""
    x = list(x)
    p = variables.projected(x)
    return p if not variables.inside(x) and variables.inside(p) else x


def _vector(variables, values):
    """The fitted variables' vector of the parameter values {qualified name: value}."""
    eff = [math.log10(values[v.parameter.qualified_name]) if v.log else values[v.parameter.qualified_name]
           for v in variables.variables]
    return np.array([e - eff[v.base] if v.base is not None else e for v, e in zip(variables.variables, eff,
                                                                                  strict=True)])


def _search_regimes(blob, variables, data, used, counter, reporter, plan, map_fn, seed, budget, shape, max_calls):
    """The global search in each regime of the blob's distance r
    (tesmir_sed.inference.regimes): from the start where r lies in the
    regime, else from the start moved there by the closure relations, r
    bounded within it, its best minimum polished by MIGRAD (at most
    `max_calls` models).  Returns one dict per regime, best first, those
    whose r agree within 0.05 in log10 kept once: regime, chi2, values,
    r, the dominant field, the components' shares at the inverse-Compton
    peak, its reading, and the search's minima, starts and agreeing starts.
    The models run are added to `counter`'s count."""
    from .regimes import distinct_in_r, dominant_field, ic_shares, reading, regime_start, shape_of
    from .search import multistart

    fitted = [v.parameter.qualified_name for v in variables.variables]
    n_points = int(np.count_nonzero(used & ~data.is_ul))
    out = []
    for regime, lo, hi in plan:
        reporter.stage(f"global search, {regime} regime", total=budget)
        start = copy.deepcopy(blob)
        if not lo <= blob.r <= hi and shape is None:
            shape = shape_of(blob, data)
        start.set(**regime_start(start, regime, lo, hi, set(fitted), shape))
        own = Variables(start, fitted, {"blob.r": (lo, hi)})
        cost = _Cost(start, own, data, used, reporter)
        x_best, found, n_starts, n_agree = multistart(cost, own, data, used, seed=seed, map_fn=map_fn, budget=budget,
                                                      shape=shape)
        # polished with every variable free (r within the regime): the
        # search's profile holds the self-absorption and the pair absorption
        # at the reference amplitudes, and its chi^2 can lie far below the
        # model's own (on an archival quasar SED: 147 where the model gives 312)
        reporter.stage(f"MIGRAD, {regime} regime")
        m = least_squares_minuit(cost, x_best, own.names, own.limits, 0)
        m.migrad(ncall=max_calls)
        values = own.values(_within(own, m.values))
        best = float(m.fval)
        at = copy.deepcopy(start)
        at.set(**values)
        with np.errstate(all="ignore"):
            shares = ic_shares(at)
        dominant = dominant_field(shares)
        dof = n_points - len(fitted)
        out.append({"regime": regime, "chi2": best, "values": values, "r": values["blob.r"], "r_range": [lo, hi],
                    "dominant": dominant, "shares": shares, "reading": reading(dominant, shares, values["blob.r"],
                                                                              best, dof, (lo, hi)),
                    "found": [{"chi2": mm["chi2"], "valid": mm["valid"], "values": own.values(_within(own, mm["x"])),
                               "regime": regime} for mm in found],
                    "starts": n_starts, "agreeing": n_agree})
        counter.calls += cost.calls  # the fit counts every model it ran
    out.sort(key=lambda fr: fr["chi2"])
    return distinct_in_r(out, lambda fr: fr["r"])


def _problems(blob, data, used, at_bound, values, errors, shape):
    """The sanity checks of tesmir_sed.inference.sanity on the fitted blob;
    the data's shape is found here when not given (None if it cannot be)."""
    from .regimes import shape_of
    from .sanity import parameter_problems, physics_problems

    if shape is None:
        shape = shape_of(blob, data)
    return physics_problems(blob, data, used, shape) + parameter_problems(at_bound, values, errors)


def _distinct_minima(minima, chi2_tolerance=1.0):
    """Minima whose chi^2 differ by more than `chi2_tolerance`, best first;
    a search that ended on a parameter set the model rejected found none
    (from a start far off the data, e.g. at a wrong redshift, the model's own
    chi^2 can exceed the rejections' REJECTED_CHI2)."""
    out = []
    for mm in sorted((mm for mm in minima if mm["chi2"] != REJECTED_CHI2), key=lambda t: t["chi2"]):
        if all(abs(mm["chi2"] - o["chi2"]) > chi2_tolerance for o in out):
            out.append(mm)
    return out
