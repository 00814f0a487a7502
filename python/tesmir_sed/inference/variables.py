"""The variables a fit, a sampler or a global search varies, and how they map
to a blob's parameters.

A free parameter flagged log10 is varied as log10(value), the others as the
value.  An ordering ``a >= b`` between two free parameters of the same kind
(both linear or both log10) is kept exactly by varying the difference
a - b (in the fitted variable) with a lower limit of zero, so the minimiser
never meets a wall; chains (gamma_max >= gamma_break >= gamma_min) nest
such differences.  With only one of the two free and the other fixed, the
fixed value bounds it.  The orderings left (a tied side, which moves with
the fitted parameters; a pair of one log10 and one linear parameter; a
second lower neighbour of one parameter) are kept by refusing the trials
that break them.  Tied parameters follow their expression through
``Blob.set``.
"""
from __future__ import annotations

import math
from collections.abc import Iterable, Mapping
from dataclasses import dataclass

import numpy as np

from ..model.parameters import Parameter


@dataclass
class Variable:
    """One fitted variable: `parameter` (the model copy's), varied as log10 when
    `log`; when `base` is an index, the variable is the offset of this
    parameter above that variable's (an ordering)."""

    parameter: Parameter
    log: bool
    limits: tuple
    start: float
    base: int | None = None
    box: tuple | None = None  # the parameter's own range in the fitted variable


def _to_var(v: float, log: bool) -> float:
    return math.log10(v) if log else v


class Variables:
    """The fitted variables of a blob (a copy the fit owns)."""

    def __init__(self, blob, free: Iterable[str] | None = None, bounds: Mapping | None = None):
        params = blob.parameters
        if free is None:
            chosen = params.free
            if not chosen:
                raise ValueError("free: no parameter is free; name the parameters to fit (free=[...]) or set "
                                 "their frozen flags")
        else:
            if isinstance(free, str) or not isinstance(free, Iterable):
                raise ValueError(f"free: must be a list of parameter names, got {free!r}")
            free = list(free)
            if not free:
                raise ValueError("free: name at least one parameter to fit")
            chosen = []
            for name in free:
                if not isinstance(name, str):
                    raise ValueError(f"free: parameter names must be strings, got {name!r}")
                try:
                    p = params.resolve(name)
                except ValueError as e:
                    raise ValueError(f"free: {e}") from None
                if p in chosen:
                    raise ValueError(f"free: {p.qualified_name} is named twice")
                if p.tie is not None:
                    raise ValueError(f"free: {p.qualified_name} is tied to {p.tie!r} and cannot be fitted")
                chosen.append(p)
        if bounds is not None and not isinstance(bounds, Mapping):
            raise ValueError(f"bounds: must be a mapping of name -> (min, max), got {type(bounds).__name__}")
        for name, b in dict(bounds or {}).items():
            try:
                p = params.resolve(name)
            except ValueError as e:
                raise ValueError(f"bounds: {e}") from None
            try:
                lo, hi = b
            except (TypeError, ValueError):
                raise ValueError(f"bounds: {p.qualified_name}: give (lower, upper), got {b!r}") from None
            try:
                p.set_bounds(lo, hi)
            except ValueError as e:
                raise ValueError(f"bounds: {e}") from None
        for p in chosen:
            p.frozen = False
            if not p.bounds[0] <= p.value <= p.bounds[1]:
                raise ValueError(f"{p.qualified_name}: its start {p.value:g} is outside its fit bounds "
                                 f"[{p.bounds[0]:g}, {p.bounds[1]:g}]")
        self.blob = blob
        self.variables: list[Variable] = []
        chosen_ids = {id(p) for p in chosen}
        bounded = {id(p): list(p.bounds) for p in chosen}
        bases: dict[int, Parameter] = {}
        self.walls: list[tuple[Parameter, Parameter]] = []
        for hi_p, lo_p in blob.orderings():
            if hi_p.value < lo_p.value:
                raise ValueError(f"{hi_p.qualified_name}: its start {hi_p.value:g} breaks the constraint "
                                 f"{hi_p.qualified_name} >= {lo_p.qualified_name} ({lo_p.value:g})")
            hi_free, lo_free = id(hi_p) in chosen_ids, id(lo_p) in chosen_ids
            # a side neither fitted nor tied keeps its value through the fit
            hi_fixed, lo_fixed = not hi_free and hi_p.tie is None, not lo_free and lo_p.tie is None
            if hi_free and lo_free and hi_p.log10 == lo_p.log10 and id(hi_p) not in bases:
                bases[id(hi_p)] = lo_p
            elif hi_free and lo_fixed:
                bounded[id(hi_p)][0] = max(bounded[id(hi_p)][0], lo_p.value)
            elif lo_free and hi_fixed:
                bounded[id(lo_p)][1] = min(bounded[id(lo_p)][1], hi_p.value)
            elif not (hi_fixed and lo_fixed):
                # a tied side moves with the fitted ones, and a pair of one
                # log10 and one linear variable (or a second lower neighbour)
                # has no offset of one kind: trials that break it are refused
                self.walls.append((hi_p, lo_p))
        boxes = {}
        for p in chosen:
            lo, hi = bounded[id(p)]
            if p.log10:
                if p.value <= 0:
                    raise ValueError(f"{p.qualified_name}: must be positive to be fitted in log10")
                lo = math.log10(max(lo, p.value * 1e-8)) if lo > 0 else math.log10(p.value) - 8
                hi = math.log10(min(hi, p.value * 1e8)) if math.isfinite(hi) else math.log10(p.value) + 8
            boxes[id(p)] = (lo, hi)
        index: dict[int, int] = {}

        def place(p):
            """Adds p's variable after its base's (a chain a >= b >= c: c, b, a)."""
            if id(p) in index:
                return
            base_p = bases.get(id(p))
            if base_p is not None:
                place(base_p)
            log = p.log10
            lo, hi = boxes[id(p)]
            start = _to_var(p.value, log)
            base = None
            limits = (lo, hi)
            if base_p is not None:
                base = index[id(base_p)]
                start = start - _to_var(base_p.value, log)
                width = hi - boxes[id(base_p)][0]
                limits = (0.0, width if math.isfinite(width) else None)
            index[id(p)] = len(self.variables)
            self.variables.append(Variable(p, log, (_finite(limits[0]), _finite(limits[1])), start, base,
                                           (lo, hi)))

        # bases first, so an offset's base has its value when it is read
        for p in sorted(chosen, key=lambda p: id(p) in bases):
            place(p)

    def __len__(self) -> int:
        return len(self.variables)

    @property
    def names(self) -> list[str]:
        """Labels of the fitted variables for the minimiser (log10_ prefix, and
        ``a-b`` for an ordering's offset)."""
        out = []
        for v in self.variables:
            q = v.parameter.qualified_name
            label = ("log10_" if v.log else "") + q
            if v.base is not None:
                label += " - " + self.variables[v.base].parameter.qualified_name
            out.append(label)
        return out

    @property
    def parameters(self) -> list[Parameter]:
        return [v.parameter for v in self.variables]

    @property
    def start(self) -> list[float]:
        return [v.start for v in self.variables]

    @property
    def limits(self) -> list[tuple]:
        return [v.limits for v in self.variables]

    def fitted_values(self, x) -> list[float]:
        """The fitted variables (log10 or linear, offsets added) for the vector x."""
        eff: list[float] = []
        for v, xi in zip(self.variables, x, strict=True):
            eff.append(xi + eff[v.base] if v.base is not None else xi)
        return eff

    def values(self, x) -> dict:
        """{qualified name: parameter value} for the vector x."""
        return self._values_of(self.fitted_values(x))

    def _values_of(self, eff) -> dict:
        return {v.parameter.qualified_name: (10.0 ** e if v.log else e)
                for v, e in zip(self.variables, eff, strict=True)}

    def inside(self, x) -> bool:
        """Whether x lies in the variables' limits, each parameter in its own
        fit range (an offset's sum too), and every ordering not kept by an
        offset holds (with the tied parameters as the trial makes them)."""
        for (lo, hi), xi in zip(self.limits, x, strict=True):
            if not math.isfinite(xi) or (lo is not None and xi < lo) or (hi is not None and xi > hi):
                return False
        eff = self.fitted_values(x)
        for v, e in zip(self.variables, eff, strict=True):
            if v.base is not None and v.box is not None and not v.box[0] <= e <= v.box[1]:
                return False
        if self.walls:
            try:
                trial = self.blob.trial_values(**self._values_of(eff))
            except ValueError:
                return False
            for hi_p, lo_p in self.walls:
                if not trial[hi_p.qualified_name] >= trial[lo_p.qualified_name]:
                    return False
        return True

    def projected(self, x) -> list[float]:
        """x with each offset moved so that its parameter lies within its own
        fit range: the nearest such point along the offsets.  An offset's
        limits keep its ordering but not its sum within the parameter's range
        (p2 = p1 + d up to its bound while p1 moves), and a trial beyond it,
        refused, is a wall MIGRAD cannot step along: projected, the chi^2
        there is the bound's, as at a variable's own limit.  Trials that no
        offset brings inside (outside the limits, a wall broken) stay as
        they are."""
        out = [float(xi) for xi in x]
        eff: list[float] = []
        for i, v in enumerate(self.variables):
            if v.base is not None and v.box is not None:
                e = out[i] + eff[v.base]
                if not v.box[0] <= e <= v.box[1]:  # (False for NaN: left as it is)
                    out[i] = min(max(e, v.box[0]), v.box[1]) - eff[v.base]
            eff.append(out[i] + eff[v.base] if v.base is not None else out[i])
        return out

    def jacobian(self, x) -> np.ndarray:
        """d(fitted value)/d(x): the map from offsets to the fitted variables."""
        n = len(self.variables)
        jac = np.eye(n)
        for i, v in enumerate(self.variables):
            if v.base is not None:
                jac[i] += jac[v.base]
        return jac


def _finite(v):
    return v if v is not None and math.isfinite(v) else None
