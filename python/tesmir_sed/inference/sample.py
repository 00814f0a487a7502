"""Posterior sampling of a model's parameters given flux points, with the
emcee ensemble sampler (Foreman-Mackey et al. 2013).

The log-likelihood is -chi^2/2 with the statistic of tesmir_sed.fit;
priors are uniform in the fitted variables (log10 where a parameter is so
flagged) within the parameters' bounds.  Walkers start in a small ball
around the best fit.  The walkers' model evaluations of each step are
mapped over a Dask client, or local threads.
"""
from __future__ import annotations

import concurrent.futures as cf
import copy
import math
import os
import threading
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from ..io.atomic import atomic_path
from .fit import chi2_terms, fit

if TYPE_CHECKING:  # pragma: no cover
    from ..model.blob import Blob
    from ..observations.fluxpoints import FluxPoints
from .variables import Variables


class _LogProbability:
    """ln posterior of the fitted variables; picklable, with one blob per thread."""

    def __init__(self, blob, data, variables, used):
        self.blob, self.data, self.variables, self.used = blob, data, variables, used
        self._local = threading.local()

    def __getstate__(self):
        d = dict(self.__dict__)
        del d["_local"]
        return d

    def __setstate__(self, d):
        self.__dict__.update(d)
        self._local = threading.local()

    def __call__(self, x):
        if not self.variables.inside(x):
            return -math.inf
        blob = getattr(self._local, "blob", None)
        if blob is None:
            blob = self._local.blob = copy.deepcopy(self.blob)
        try:
            blob.set(**self.variables.values(x))
            return -0.5 * chi2_terms(blob.sed(self.data.nu).total, self.data, self.used)
        except ValueError:
            return -math.inf


class _ClientPool:
    """The map emcee needs, over a dask.distributed client."""

    def __init__(self, client):
        self.client = client

    def map(self, fn, items):
        futures = self.client.map(fn, list(items), pure=False)
        return self.client.gather(futures)


@dataclass
class SampleResult:
    """The outcome of :func:`sample`.

    Attributes
    ----------
    chain : ndarray
        steps x walkers x variables, in the fitted variables `names`
        (log10 where so fitted).
    log_prob : ndarray
        steps x walkers.
    names, parameters, log10 : list
        The fitted variables, their parameters' qualified names and whether
        each is fitted in log10.
    acceptance : ndarray
        The acceptance fraction per walker.
    autocorr : ndarray
        The integrated autocorrelation time per variable, in steps (NaN
        where the chain is too short to tell).
    burn : int
        Steps left out of the quantiles.
    quantiles : dict
        Per parameter, its 16th, 50th and 84th percentiles in its own unit.
    """

    chain: np.ndarray
    log_prob: np.ndarray
    names: list
    parameters: list
    log10: list
    acceptance: np.ndarray
    autocorr: np.ndarray
    burn: int
    quantiles: dict

    def samples(self):
        """Flat samples after the burn-in, in the parameters' own units."""
        flat = self.chain[self.burn:].reshape(-1, self.chain.shape[2])
        return np.where(self.log10, 10.0**flat, flat)

    def corner_plot(self, path=None):
        """Histograms of each parameter and 2-D histograms of each pair
        (fitted variables, log10 where so fitted).  Returns the figure."""
        from matplotlib.figure import Figure

        flat = self.chain[self.burn:].reshape(-1, self.chain.shape[2])
        k = flat.shape[1]
        fig = Figure(figsize=(2.2 * k + 1, 2.2 * k + 1))
        axes = fig.subplots(k, k, squeeze=False)
        for i in range(k):
            for j in range(k):
                ax = axes[i, j]
                if j > i:
                    ax.set_visible(False)
                elif i == j:
                    ax.hist(flat[:, i], bins=30, color="0.4", histtype="step")
                    for q in np.percentile(flat[:, i], [16, 50, 84]):
                        ax.axvline(q, color="0.2", ls="--", lw=0.8)
                    ax.set_yticks([])
                else:
                    ax.hist2d(flat[:, j], flat[:, i], bins=30, cmap="Greys")
                if i == k - 1:
                    ax.set_xlabel(self.names[j])
                if j == 0 and i > 0:
                    ax.set_ylabel(self.names[i])
        fig.tight_layout()
        if path is not None:
            with atomic_path(path) as tmp:
                fig.savefig(tmp, dpi=110)
        return fig


def _count(v, name, minimum=1):
    """An integer of at least `minimum` (not a bool, not a float with a fraction)."""
    if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v < minimum:
        kind = "a positive integer" if minimum == 1 else f"an integer of at least {minimum}"
        raise ValueError(f"{name}: must be {kind}, got {v!r}")
    return int(v)


def sample(blob: Blob, data: FluxPoints, free: Sequence[str], nwalkers: int = 32, nsteps: int = 500,
           client: Any = None, workers: int | None = None, burn: int | None = None,
           bounds: Mapping[str, tuple[float, float]] | None = None,
           systematics: float | Mapping[str, float] | None = None, seed: int | None = None,
           start: Mapping[str, float] | None = None, progress: bool = False) -> SampleResult:
    """Samples the posterior of the parameters named in `free` with emcee
    (Foreman-Mackey et al. 2013): the fit's chi^2 as -2 ln L, priors
    uniform in the fitted variables (log10 where so flagged) within the
    parameters' bounds.

    Parameters
    ----------
    blob : Blob
        The model; left unchanged.
    data : FluxPoints
        The points.
    free : list of str
        The parameters sampled (qualified or short names).
    nwalkers, nsteps : int
        Walkers and steps of the ensemble.
    client : dask.distributed.Client, optional
        Maps each step's model evaluations over its cluster; else `workers`
        local threads.
    workers : int, optional
        Local threads (default: the processor count).
    burn : int, optional
        Steps left out of the quantiles (default: a quarter).
    bounds : mapping, optional
        Name -> (min, max), the priors' support (default: the fit bounds).
    systematics : float or mapping, optional
        As for :func:`tesmir_sed.fit`.
    seed : int, optional
        Makes the run reproducible.
    start : mapping, optional
        The parameters' values to start from; default: a fit's minimum.  The
        walkers start in a ball of 1e-2 of the fit's errors around it.
    progress : bool
        A tqdm progress bar.

    Returns
    -------
    SampleResult

    Raises
    ------
    ValueError
        An argument of the wrong kind or out of its domain, named, before
        any model runs.
    """
    import emcee

    if free is not None and (isinstance(free, str) or not all(isinstance(n, str) for n in free) or len(free) == 0):
        raise ValueError(f"free: must be a non-empty list of parameter names, got {free!r}")
    nwalkers = _count(nwalkers, "nwalkers")
    nsteps = _count(nsteps, "nsteps")
    if burn is not None:
        burn = _count(burn, "burn", minimum=0)
        if burn >= nsteps:
            raise ValueError(f"burn: must be below nsteps ({nsteps}) to leave samples, got {burn}")
    if workers is not None:
        workers = _count(workers, "workers")
    if systematics:
        data = data.with_systematics(systematics)
    n_free = len(Variables(copy.deepcopy(blob), free, bounds))
    if nwalkers < 2 * n_free + 2:
        raise ValueError(f"nwalkers: needs at least {2 * n_free + 2} for {n_free} parameters")
    work = copy.deepcopy(blob)
    if start is None:
        best = fit(work, data, free, bounds=bounds)
        work = best.blob
        fitted_errors = np.sqrt(np.clip(np.diag(best.covariance), 0, None))
    else:
        work.set(**start)
        fitted_errors = None
    variables = Variables(work, free, bounds)
    centre = np.array(variables.start)
    scale = fitted_errors if fitted_errors is not None else \
        np.where([v.log for v in variables.variables], 0.01, 0.01 * np.maximum(np.abs(centre), 1e-3))
    scale = np.where(np.isfinite(scale) & (np.asarray(scale) > 0), scale, 1e-3)
    used = work.sed(data.nu).total > 0
    rng = np.random.default_rng(seed)
    p0 = centre + 1e-2 * np.asarray(scale) * rng.standard_normal((nwalkers, len(variables)))
    # offsets of orderings stay at or above zero
    lows = np.array([lo if lo is not None else -np.inf for lo, _ in variables.limits])
    p0 = np.maximum(p0, lows)
    log_prob = _LogProbability(work, data, variables, used)

    own_pool = None
    pool: Any
    if client is not None:
        pool = _ClientPool(client)
    else:
        own_pool = cf.ThreadPoolExecutor(workers or os.cpu_count() or 1)
        pool = own_pool
    try:
        sampler = emcee.EnsembleSampler(nwalkers, len(variables), log_prob, pool=pool)
        if seed is not None:
            sampler.random_state = np.random.RandomState(seed).get_state()
        sampler.run_mcmc(p0, nsteps, progress=progress)
    finally:
        if own_pool is not None:
            own_pool.shutdown()
    # the chain in the fitted variables (log10 where so fitted), offsets mapped back
    chain = sampler.get_chain() @ variables.jacobian(centre).T
    burn = nsteps // 4 if burn is None else int(burn)
    try:
        tau = sampler.get_autocorr_time(quiet=True, discard=burn)
    except Exception:  # emcee raises when the chain is far too short to estimate
        tau = np.full(len(variables), np.nan)
    qualified = [p.qualified_name for p in variables.parameters]
    logs = [v.log for v in variables.variables]
    names = [("log10_" if log else "") + q for q, log in zip(qualified, logs, strict=False)]
    flat = chain[burn:].reshape(-1, len(variables))
    quantiles = {}
    for i, (n, log) in enumerate(zip(qualified, logs, strict=False)):
        q = np.percentile(flat[:, i], [16, 50, 84])
        quantiles[n] = tuple(10.0**q if log else q)
    return SampleResult(chain=chain, log_prob=sampler.get_log_prob(), names=names, parameters=qualified, log10=logs,
                        acceptance=sampler.acceptance_fraction, autocorr=np.asarray(tau), burn=burn,
                        quantiles=quantiles)
