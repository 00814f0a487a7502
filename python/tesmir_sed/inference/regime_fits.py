"""One whole fit per regime of the blob's distance r (the ``regimes``
command): each from the start and within the bounds that the fit's global
stage uses there (tesmir_sed.inference.regimes), its minimum read
physically (the dominant external field, SSC's share)."""
from __future__ import annotations

import copy
from dataclasses import dataclass

from .fit import fit
from .regimes import REGIMES, distinct_in_r, dominant_field, ic_shares, reading, regime_bounds, regime_start, shape_of


@dataclass
class Minimum:
    """One regime's fit: its result, r, the external field that dominates
    the external Compton light, and every component's share of the
    inverse-Compton energy flux (SSC's too)."""

    regime: str
    result: object
    r: float
    dominant: str
    shares: dict
    r_range: tuple | None = None

    @property
    def reading(self):
        return reading(self.dominant, self.shares, self.r, self.result.chi2, self.result.dof, self.r_range)



def explore_regimes(cfg, data=None, distinct=0.05, **fit_options):
    """One whole fit of the configuration `cfg`
    (tesmir_sed.io.config.FitConfig, with a BLR and a dust torus among its
    targets) per regime of r, each from the start and within the bounds the
    fit's global stage uses there; the minima, best first, those whose r
    agree within `distinct` in log10 kept once."""
    data = data if data is not None else cfg.read_data()
    v = copy.copy(cfg)
    v.model = copy.deepcopy(cfg.model)
    r_entry = v.model["blob"].get("r")
    if not isinstance(r_entry, dict):  # r free, from its value or the guess's
        v.model["blob"]["r"] = {"free": True} if r_entry is None else {"value": r_entry, "free": True}
    v.free = None if cfg.free is None else sorted(set(cfg.free) | {"r"})
    base = v.blob(data)
    cfg.notes = v.notes
    names = {t.name for t in base.targets}
    if not {"blr", "dt"} <= names:
        raise ValueError("targets: exploring the blob's place needs a BLR (blr) and a dust torus (dt)")
    free = v.free if v.free is not None else [p.qualified_name for p in base.parameters.free]
    movable = {base.parameters.resolve(n).qualified_name for n in free}
    r_bounds = cfg.bounds.get("r", cfg.bounds.get("blob.r")) or base.parameters["blob.r"].bounds
    plan = regime_bounds(base, r_bounds)
    if not plan:
        radius = {t.name: t.radius for t in base.targets}
        spans = "; ".join(f"{regime}: {spec['bounds'][0][1] * radius[spec['bounds'][0][0]]:g} to "
                          f"{spec['bounds'][1][1] * radius[spec['bounds'][1][0]]:g} cm"
                          for regime, spec in REGIMES.items())
        raise ValueError(f"bounds: r within [{r_bounds[0]:g}, {r_bounds[1]:g}] cm lies in neither regime ({spans})")
    out = []
    for regime, lo, hi in plan:
        start = copy.deepcopy(base)
        start.set(**regime_start(base, regime, lo, hi, movable, v.shape or shape_of(base, data)))
        bounds = {k: b for k, b in cfg.bounds.items() if k not in ("r", "blob.r")}
        result = fit(start, data, free, bounds=dict(bounds, r=(lo, hi)), **fit_options)
        shares = ic_shares(result.blob)
        out.append(Minimum(regime, result, result.blob.r, dominant_field(shares), shares, (lo, hi)))
    out.sort(key=lambda m: m.result.chi2)
    return distinct_in_r(out, lambda m: m.r, distinct)
