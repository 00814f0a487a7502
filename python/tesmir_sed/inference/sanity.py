"""Whether a fitted model is physically sound, apart from whether the
minimiser converged: MIGRAD's "valid minimum" says the optimiser stopped
at a minimum, not that the blob there makes sense.

Each check returns a list of problems {"flag", "message"}:

- ``break_outside``: the electrons' break outside [gamma_min, gamma_max]
  (the spectrum is then a single power law and the break is meaningless);
- ``hard_index``: the index below the break (or of a single power law)
  above 3, where the synchrotron nu F_nu falls on both sides of nothing
  (a hump needs p1 < 3 < p2; Rybicki & Lightman 1979, 6.22);
- ``compton_dominance``: the model's ratio of the inverse-Compton to the
  synchrotron peak more than 3 times off the ratio the data's shape gives,
  where detections lie on either side of both of the shape's peaks
  (:meth:`SEDShape.sampled`); elsewhere the data's ratio is the shape's
  extrapolation into a gap, and a hump of the model there is checked by
  ``unobserved_peak`` against the detections themselves;
- ``unobserved_peak``: a hump of the model that peaks in a gap of the data
  (no detection within 0.5 dex) above 3 times the level of the detections
  on either side of the gap and of the data's own hump there (the shape's
  curve across the gap: a true hump in a gap peaks above its neighbours,
  by about 2 for the synthetic LBL's Compton hump);
- ``larger_than_distance``: a blob among external photon fields whose
  radius exceeds its distance r from the black hole (a blob filling a
  conical jet of half-opening angle psi has R = psi r, with psi ~ 1/Gamma
  ~ 0.1; Ghisellini & Tavecchio 2009): the geometry of its targets, seen
  from a point at r, no longer describes it;
- ``at_bound`` and ``unconstrained``: a fitted parameter at a bound of its
  range, or with an error larger than its value (for log10 parameters the
  error linearised from the log10 one, value ln(10) sigma_log10).

Kinematics: a photon scattered or radiated by an electron of Lorentz factor
gamma carries at most gamma m_e c^2 in the blob frame (Blumenthal & Gould
1970, eq. 2.48 in the Klein-Nishina limit), so delta gamma_max m_e c^2/(1 + z)
observed; :func:`kinematic_limit_hz` gives that frequency at the largest
delta and gamma_max the fit allows.
"""
from __future__ import annotations

import math

import numpy as np

from ..constants import MEC2, H

DOMINANCE_FACTOR = 3.0
GAP_DEX = 0.5
GAP_LEVEL = 3.0


def kinematic_limit_hz(blob, variables):
    """The highest observed frequency (Hz) any model in the fit's box can
    emit: delta_max gamma_max m_e c^2/(h (1 + z))."""
    free = {v.parameter.qualified_name: v for v in variables.variables}

    def top(name, value):
        v = free.get(name)
        if v is None:
            return value
        hi = v.parameter.bounds[1]
        if v.limits[1] is not None and v.base is None:
            hi = min(hi, 10.0 ** v.limits[1] if v.log else v.limits[1])
        return hi if math.isfinite(hi) else math.inf

    params = blob.parameters
    if "blob.delta" in params:
        delta = top("blob.delta", blob.doppler)
    else:  # gamma_bulk and theta: delta <= 2 Gamma
        delta = min(2.0 * top("blob.gamma_bulk", params["blob.gamma_bulk"].value), 2.0 * blob.doppler
                    if "blob.gamma_bulk" not in free else math.inf)
    g_max = top("electrons.gamma_max", blob.electrons.gamma_max)
    z = params["blob.z"].value
    return delta * g_max * MEC2 / (H * (1.0 + z))


def _peak(x, y):
    i = int(np.argmax(y))
    return x[i], y[i]


def physics_problems(blob, data, used, shape=None):
    """Problems of the fitted `blob` (see the module's description) other
    than bounds and errors, which :func:`parameter_problems` checks."""
    out = []
    e = blob.electrons
    params = e._params
    if "gamma_break" in params and not e.gamma_min <= e.gamma_break <= e.gamma_max:
        out.append({"flag": "break_outside",
                    "message": f"gamma_break = {e.gamma_break:.3g} lies outside [gamma_min, gamma_max] = "
                               f"[{e.gamma_min:.3g}, {e.gamma_max:.3g}]"})
    for name in ("p1", "p"):
        if name in params and params[name].value > 3.0 and e.kind != "log_parabola":
            out.append({"flag": "hard_index",
                        "message": f"{name} = {params[name].value:.3g} is above 3: no synchrotron hump rises "
                                   "below the break"})
            break
    r = blob.parameters["blob.r"].value if "blob.r" in blob.parameters else None
    if r is not None and blob.radius > r:
        out.append({"flag": "larger_than_distance",
                    "message": f"the blob's radius {blob.radius:.3g} cm exceeds its distance from the black hole "
                               f"r = {r:.3g} cm"})
    det = ~data.is_ul & used
    if not det.any():
        return out
    lo, hi = np.log10(data.nu[det].min()) - 1, np.log10(data.nu[det].max()) + 1
    x = np.linspace(lo, hi, int(20 * (hi - lo)) + 1)
    with np.errstate(all="ignore"):
        sed = blob.sed(10.0**x)
    syn = sed.unabsorbed.get("synchrotron")
    ic = sum(v for k, v in sed.unabsorbed.items() if k == "ssc" or k.startswith("ec_"))
    humps = []
    if syn is not None and np.max(syn) > 0:
        humps.append(("synchrotron", *_peak(x, syn)))
    if np.ndim(ic) and np.max(ic) > 0:
        humps.append(("inverse Compton", *_peak(x, ic)))
    if (len(humps) == 2 and shape is not None and shape.ic.model != "none" and shape.synchrotron.model != "none"
            and shape.sampled("synchrotron") and shape.sampled("ic")):
        model_cd = humps[1][2] / humps[0][2]
        ratio = model_cd / shape.compton_dominance
        if not 1 / DOMINANCE_FACTOR <= ratio <= DOMINANCE_FACTOR:
            out.append({"flag": "compton_dominance",
                        "message": f"the model's Compton dominance {model_cd:.3g} is {ratio:.3g} times the "
                                   f"data's shape ({shape.compton_dominance:.3g})"})
    xd = np.log10(data.nu[det])
    yd = data.e2dnde[det]
    total = sed.total
    for name, xp, _ in humps:
        if np.any(np.abs(xd - xp) < GAP_DEX):
            continue
        below, above = yd[xd < xp], yd[xd > xp]
        if below.size == 0 or above.size == 0:
            continue
        # the levels of the nearest detections on either side of the gap
        level = max(yd[xd < xp][np.argmax(xd[xd < xp])], yd[xd > xp][np.argmin(xd[xd > xp])])
        if shape is not None:
            level = max(level, float(shape(np.array([10.0**xp]))[0]))
        seen = float(np.interp(xp, x, total))
        if seen > GAP_LEVEL * level:
            out.append({"flag": "unobserved_peak",
                        "message": f"the {name} hump peaks at {10**xp:.3g} Hz, in a gap of the data, at "
                                   f"{seen / level:.3g} times the level of the detections either side"})
    return out


def parameter_problems(at_bound, values, errors):
    """Parameters at a bound, or whose error exceeds their value (or is not a number)."""
    out = [{"flag": "at_bound", "message": f"{name} ends at a bound of its fit range"} for name in at_bound]
    for name, value in values.items():
        if not errors[name] <= abs(value):
            out.append({"flag": "unconstrained", "message": f"{name} = {value:.4g} has an error "
                                                             f"({errors[name]:.3g}) larger than its value"})
    return out
