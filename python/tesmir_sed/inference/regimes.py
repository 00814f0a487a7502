"""Where the blob sits: fits with the blob's distance r free, started and
bounded in each regime of the nucleus, and the minima read physically.

Inside the broad-line region (r < R_BLR) the BLR's line photons, seen
head-on and boosted by Gamma^2, dominate the external field; outside it
(R_BLR < r < R_DT) the BLR's light comes from behind and the torus' infrared
dominates (Ghisellini & Tavecchio 2009, MNRAS 397, 985, sec. 3).  The two
give different Compton peaks and Klein-Nishina cut-offs, so the same SED
can have a minimum in each; a local fit started in one never crosses to
the other (the external field changes by orders of magnitude across the
shell).  The fit's global stage (tesmir_sed.inference.fit, r free among
a BLR and a torus) searches each regime in turn: from the start where its
r lies in the regime, else from the start moved there by the
external-Compton closure relations (tesmir_sed.inference.guess.moved_along_jet),
r bounded within the regime; it lists the distinct minima, best first,
each with the component that dominates its inverse-Compton hump and
SSC's share.  tesmir_sed.inference.regime_fits runs one whole fit per
regime (the ``regimes`` command) on the same starts, bounds and readings.
"""
from __future__ import annotations

import math

import numpy as np

# where each regime starts and what bounds it, as fractions of the radii
REGIMES = {
    "BLR": {"start": ("blr", 0.5), "bounds": (("blr", 0.02), ("blr", 0.9))},
    "torus": {"start": ("dt", 0.3), "bounds": (("blr", 1.1), ("dt", 0.9))},
}


EDGE_DEX = 0.02  # r this near (log10) an end of its regime's range: the minimum lies beyond it


def reading(dominant, shares, r, chi2, dof, r_range=None):
    """A minimum read physically: the field that dominates, r (and whether
    it ends at an edge of its regime's range `r_range`, where the regime
    holds no minimum of its own), chi^2 and SSC's share at the
    inverse-Compton peak."""
    where = {"ec_blr": "BLR-dominated", "ec_dt": "torus-dominated", "ec_disk": "disk-dominated"}.get(
        dominant, f"{dominant}-dominated")
    ssc = shares.get("ssc", 0.0)
    edge = ""
    if r_range is not None:
        lo, hi = r_range
        edge = (", at the inner edge of its regime" if math.log10(r / lo) < EDGE_DEX else
                ", at the outer edge of its regime" if math.log10(hi / r) < EDGE_DEX else "")
    return (f"{where} (r = {r:.3g} cm{edge}, chi2 = {chi2:.2f}/{dof}; SSC "
            f"{100 * ssc:.0f} % at the inverse-Compton peak)")


def ic_shares(blob, nu=None):
    """{component: its share of nu F_nu at the inverse-Compton hump's peak}
    (the peak of SSC and external Compton together, absorption included):
    what makes the hump, where an X-ray SSC tail would weigh in an
    integral without shaping the peak."""
    nu = np.geomspace(1e16, 1e28, 241) if nu is None else nu
    sed = blob.sed(nu)
    ic = {k: v for k, v in sed.components.items() if k.startswith("ec_") or k == "ssc"}
    if not ic:
        return {}
    total = sum(ic.values())
    i = int(np.argmax(total))
    if not total[i] > 0:
        return {}
    return {k: float(v[i] / total[i]) for k, v in ic.items()}


def dominant_field(shares):
    """The external field with the largest share ("none" without one)."""
    external = {k: v for k, v in shares.items() if k.startswith("ec_")}
    return max(external, key=external.get) if external else "none"


def regime_bounds(blob, r_bounds=None):
    """[(regime, lo, hi)]: the ranges of r (cm) of each regime of the
    blob's BLR and torus at their present radii, within `r_bounds` (default:
    r's fit bounds); empty without both."""
    names = {t.name: t for t in blob.targets}
    if not {"blr", "dt"} <= set(names):
        return []
    radius = {n: names[n].radius for n in ("blr", "dt")}
    r_lo, r_hi = r_bounds if r_bounds is not None else blob.parameters["blob.r"].bounds
    out = []
    for regime, spec in REGIMES.items():
        (ta, fa), (tb, fb) = spec["bounds"]
        lo, hi = max(fa * radius[ta], r_lo), min(fb * radius[tb], r_hi)
        if lo < hi:
            out.append((regime, lo, hi))
    return out


def regime_start(blob, regime, lo, hi, movable, shape):
    """The start values {qualified name: value} of a search in `regime`
    (r within [lo, hi]): none where the blob's r lies in it already (its
    own start, the guess's or the user's, stands), else the guess at the
    regime's typical place from the data's `shape`
    (tesmir_sed.inference.guess.guess_at_distance), the parameters in
    `movable` (qualified names) taking new values.  Where the guess cannot
    be made (no shape, no synchrotron hump, a tabulated spectrum) only r
    moves, and the radius with it as in a conical jet."""
    from .guess import JET_OPENING, guess_at_distance

    if lo <= blob.r <= hi:
        return {}
    target, fraction = REGIMES[regime]["start"]
    radius = next(t.radius for t in blob.targets if t.name == target)
    r0 = min(max(fraction * radius, lo * 1.01), hi / 1.01)
    try:
        return guess_at_distance(blob, shape, r0, movable)
    except ValueError:
        out = {"blob.r": r0}
        if "blob.radius" in movable:
            lo_r, hi_r = blob.parameters["blob.radius"].bounds
            out["blob.radius"] = min(max(JET_OPENING * r0, lo_r), hi_r)
        return out


def distinct_in_r(minima, r_of, distinct=0.05):
    """`minima` (sorted best first) less those whose r agrees within
    `distinct` in log10 with a better one's (the same minimum reached twice)."""
    kept = []
    for m in minima:
        if all(abs(math.log10(r_of(m) / r_of(k))) > distinct for k in kept):
            kept.append(m)
    return kept


def shape_of(blob, data):
    """The data's SEDShape at the blob's redshift and EBL (None if it cannot be found)."""
    import warnings

    from .shape import shape_sed

    try:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            return shape_sed(data, z=blob.z, ebl=blob.ebl)
    except ValueError:
        return None
