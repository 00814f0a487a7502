"""The search for the best minimum from a physical start: local fits from the
start and its neighbours, the amplitudes solved at every trial, stopped
once independent starts agree.

A start from the shape of the SED (tesmir_sed.inference.guess) lies within a
factor of a few of the answer, so a global search of the whole box spends
most of its models far from it.  Instead:

1. The chi^2 is profiled over the amplitudes (tesmir_sed.inference.amplitudes):
   the electrons' normalisation and the host's luminosity are solved at each
   trial, which takes them out of the search.
2. Neighbours of the start are laid out by a Latin hypercube (McKay,
   Beckman & Conover 1979) in a box of a factor 3 either side for log10
   variables (the guess's stated accuracy) and +-0.3 for linear ones (the
   indices), twice as wide when the start's chi^2 per point shows a poor
   guess (above 25), and up to 3 times as wide where the data's shape
   places its peaks loosely (:func:`box_scale`): the budget follows the
   guess's quality.
3. MIGRAD runs from the start, then from the best neighbours that differ
   from the starts already run by more than half the box's half-width, one
   after another; the search stops when two independent starts reach the
   best minimum within Delta chi^2 <= 1 (or after `max_starts`).  A later
   start that comes within Delta chi^2 <= 1 and 0.3 of the box's
   half-width of the best minimum has joined it and stops there.  If none
   agree, the box is doubled once and the search goes on.

The caller then polishes the best minimum with every variable free
(amplitudes included, which also takes in the absorption the profile
treats as fixed) and computes the errors there.
"""
from __future__ import annotations

import math

import numpy as np
from iminuit import Minuit

from .amplitudes import AmplitudeProblem, amplitude_parameters, scalings, split_components

GUESS_FACTOR = 3.0        # the guess's accuracy on log10 parameters
LINEAR_WIDTH = 0.3        # and on linear ones (spectral indices)
POOR_GUESS_CHI2 = 25.0    # chi^2 per point above which the box is doubled
AGREE_DCHI2 = 1.0
JOIN_DISTANCE = 0.3     # of the box's half-width: a later start has reached an earlier minimum
WIDE = 1e30


class ProfiledCost:
    """chi^2 of the reduced variables (the fitted ones less the solved
    amplitudes): the model at reference amplitudes, then the amplitudes
    solved.  `cost` is the fit's cost (model copies, counting, rejection)."""

    def __init__(self, cost, variables, data, used, reference):
        self.cost, self.variables = cost, variables
        blob = cost.blob
        self.amps = amplitude_parameters(blob, variables) if _scalable(blob, data) else {}
        self.scaling = scalings(blob.processes)
        self.problem = AmplitudeProblem(data, used)
        self.reduced = [i for i in range(len(variables)) if i not in self.amps.values()]
        self.reference = np.array(reference, float)
        self.limits = {role: self._ratio_limits(i) for role, i in self.amps.items()}

    def _ratio_limits(self, i):
        v = self.variables.variables[i]
        lo, hi = v.limits
        ref = self.reference[i]
        if v.log:
            return (10.0 ** max(lo - ref, -30) if lo is not None else 1 / WIDE,
                    10.0 ** min(hi - ref, 30) if hi is not None else WIDE)
        return (max(lo / ref, 1 / WIDE) if lo is not None else 1 / WIDE, hi / ref if hi is not None else WIDE)

    def full(self, xr, s=1.0, h=1.0):
        """The full variable vector for reduced `xr` and amplitude ratios s, h."""
        x = self.reference.copy()
        x[self.reduced] = xr
        for role, ratio in (("electrons", s), ("host", h)):
            if role in self.amps:
                i = self.amps[role]
                v = self.variables.variables[i]
                x[i] = x[i] + math.log10(ratio) if v.log else x[i] * ratio
        return x

    def solve(self, xr):
        """(chi^2, full variable vector with the amplitudes solved)."""
        x = self.full(xr)
        if not self.amps:
            return self.cost(x), x
        components = self.cost.components(x)
        if components is None:
            return self.cost.rejected(), x
        parts = split_components(components, self.scaling)
        chi2, s, h = self.problem.solve(parts, self.limits["electrons"] if "electrons" in self.amps else (1, 1),
                                        self.limits.get("host", (1, 1)), "host" in self.amps)
        self.cost.report(chi2)
        return chi2, self.full(xr, s if "electrons" in self.amps else 1.0, h)

    def __call__(self, xr):
        return self.solve(xr)[0]


def box_scale(shape):
    """How much wider than a factor GUESS_FACTOR the box is made for a shape
    whose peaks are uncertain: B ~ nu_s^2/nu_c (Tavecchio et al. 1998), so
    log10 B inherits 2 sigma(log nu_s) + sigma(log nu_c); from 1 to 3."""
    if shape is None or shape.synchrotron.model == "none":
        return 1.0
    spread = 2 * shape.synchrotron.log_nu_peak_err
    if shape.ic.model != "none":
        spread += shape.ic.log_nu_peak_err
    if not math.isfinite(spread):
        return 3.0
    return float(min(max(spread / math.log10(GUESS_FACTOR), 1.0), 3.0))


def _scalable(blob, data):
    """Whether every component of the blob scales in a known way."""
    from ..processes.base import Emission, GalaxyEmission

    scaling = scalings(blob.processes)
    names = [p.name for p in blob.processes if isinstance(p, (Emission, GalaxyEmission))]
    return split_components({n: 0.0 for n in names}, scaling) is not None


def least_squares_minuit(fcn, x0, names, limits, strategy, tol=None):
    """A Minuit on the chi^2 fcn(x) from x0, the variables bounded by
    `limits`; `tol` None keeps Minuit's own tolerance."""
    m = Minuit(lambda *x: fcn(x), *x0, name=names)
    m.errordef = Minuit.LEAST_SQUARES
    m.strategy = strategy
    if tol is not None:
        m.tol = tol
    for n, lim in zip(names, limits, strict=False):
        m.limits[n] = lim
    return m


def multistart(cost, variables, data, used, seed=0, map_fn=map, budget=2500, max_starts=6, ncall=2000, shape=None):
    """Local fits from the start and its neighbours (see the module's
    description).  Returns (best full vector, list of minima {chi2, x,
    start, valid}, number of starts run, number within Delta chi^2 <= 1 of
    the best).  `shape`, the data's SEDShape, widens the box where its
    peaks are uncertain (:func:`box_scale`)."""
    pc = ProfiledCost(cost, variables, data, used, variables.start)
    red = pc.reduced
    vs = [variables.variables[i] for i in red]
    names = [variables.names[i] for i in red]
    limits = [variables.limits[i] for i in red]
    x_start = np.array([variables.start[i] for i in red])
    minima = []
    calls0 = cost.calls
    if not red:  # every variable is an amplitude: nothing to search
        chi2, x = pc.solve(x_start)
        return x, [{"chi2": chi2, "x": x, "start": 0, "valid": True}], 1, 1

    chi2_start = pc(x_start)
    n_points = max(int(np.count_nonzero(pc.problem.det)), 1)
    scale = (2.0 if chi2_start / n_points > POOR_GUESS_CHI2 else 1.0) * box_scale(shape)
    rng_seed = seed
    run_from = []
    for _round in range(2):
        half = np.array([scale * (math.log10(GUESS_FACTOR) if v.log else LINEAR_WIDTH) for v in vs])
        lo = np.array([max(x_start[k] - half[k], limits[k][0]) if limits[k][0] is not None else x_start[k] - half[k]
                       for k in range(len(red))])
        hi = np.array([min(x_start[k] + half[k], limits[k][1]) if limits[k][1] is not None else x_start[k] + half[k]
                       for k in range(len(red))])
        hi = np.maximum(hi, lo + 1e-9)
        points = lo + (hi - lo) * _latin_hypercube(6 * len(red), len(red), rng_seed)
        values = list(map_fn(pc, [p for p in points]))
        order = np.argsort(values)
        candidates = ([x_start] if not run_from else []) + [points[i] for i in order if values[i] < 1e11]

        for p in candidates:
            if len(run_from) >= max_starts * (1 + _round) or cost.calls - calls0 > budget:
                break
            if not _distinct(p, run_from, half):
                continue
            run_from.append(p)
            minima.append(_local_fit(pc, p, names, limits, ncall, minima, half, len(run_from) - 1))
            if _agreeing(minima) >= 2:
                break
        if _agreeing(minima) >= 2 or cost.calls - calls0 > budget:
            break
        scale *= 2.0
        rng_seed = seed + 1
    best = min(minima, key=lambda mm: mm["chi2"])
    return best["x"], minima, len(minima), _agreeing(minima)


class _Joined(Exception):
    """A local fit entered the basin of a minimum found before."""

    def __init__(self, chi2, x):
        self.chi2, self.x = chi2, x


def _local_fit(pc, start, names, limits, ncall, found, half, index):
    """MIGRAD from `start` on the profiled chi^2.  Once it comes within
    Delta chi^2 <= 1 of the best minimum found before and within
    JOIN_DISTANCE of the box's half-width of it, it has joined that minimum's basin: it stops
    there and counts as agreeing (the rest of its walk would retrace it)."""
    best = min(found, key=lambda mm: mm["chi2"]) if found else None
    best_xr = None if best is None else best["x"][pc.reduced]

    def fcn(xr):
        chi2, x = pc.solve(np.asarray(xr, float))
        if best is not None and chi2 <= best["chi2"] + AGREE_DCHI2 \
                and np.max(np.abs(np.asarray(xr) - best_xr) / half) < JOIN_DISTANCE:
            raise _Joined(chi2, x)
        return chi2

    m = least_squares_minuit(fcn, start, names, limits, 0, 1.0)
    try:
        m.migrad(ncall=ncall)
    except _Joined as joined:
        return {"chi2": joined.chi2, "x": joined.x, "start": index, "valid": True, "joined": True}
    chi2, x = pc.solve(np.array(m.values))
    return {"chi2": chi2, "x": x, "start": index, "valid": bool(m.valid)}


def _distinct(p, others, half):
    """Whether p is more than half the box's half-width from every one of `others`."""
    return all(np.max(np.abs(p - q) / half) > 0.5 for q in others)


def _latin_hypercube(n, d, seed):
    """n points in the unit cube, one in each of n slices of every axis, at a
    random place within it (McKay et al. 1979)."""
    rng = np.random.default_rng(seed)
    return (np.array([rng.permutation(n) for _ in range(d)]).T + rng.random((n, d))) / n


def _agreeing(minima):
    if not minima:
        return 0
    best = min(mm["chi2"] for mm in minima)
    return sum(1 for mm in minima if mm["chi2"] <= best + AGREE_DCHI2)
