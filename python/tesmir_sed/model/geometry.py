"""The jet's geometry: a Doppler factor alone, or the bulk Lorentz factor and
the viewing angle.

Synchrotron and SSC depend on the Doppler factor delta only; external
Compton depends on Gamma and theta separately (the external photons are
boosted by Gamma into the blob and the scattered light by delta towards us;
Dermer & Schlickeiser 1993, ApJ 416, 458).  A blob is therefore described by
delta (with theta optionally, Gamma then following from both), or by Gamma
and theta.

The guess (tesmir_sed.inference.guess) works with delta; :func:`bulk_from_doppler`
turns its delta into Gamma at a given angle, and :func:`with_bulk_motion`
turns a blob described by delta into one described by Gamma and theta with
the same Doppler factor, so that Gamma can be fitted.  When no angle is
given, theta = 1/Gamma (radians), where delta = Gamma, within 1/(6 Gamma^2)
of the usual assumption delta = Gamma of quasar models (Ghisellini &
Tavecchio 2009, MNRAS 397, 985), kept as a tie that the user may undo.
"""
from __future__ import annotations

import math

from .kinematics import doppler_factor, gamma_from_doppler

RAD_TO_DEG = 180.0 / math.pi
# theta = 1/Gamma in degrees, as a tie on the blob's parameters
THETA_TIE = f"{RAD_TO_DEG!r} / gamma_bulk"


doppler = doppler_factor  # delta = 1/(Gamma (1 - beta cos theta)), theta in degrees


def bulk_from_doppler(delta, theta_deg=None):
    """(Gamma, theta in degrees, notes) giving the Doppler factor `delta`.

    Without an angle: theta = 1/Gamma, where delta = Gamma.  At a given
    angle: the smaller of the two Gamma that give delta there (the one below
    1/sin theta); a delta above 1/sin theta, the largest any Gamma gives at
    that angle, is lowered to it (noted)."""
    notes = []
    if theta_deg is None:
        # delta(Gamma, 1/Gamma) = Gamma (1 + 1/(6 Gamma^2) + ...): a few
        # fixed-point steps give the Gamma that makes delta exactly
        gamma = max(float(delta), 1.0)
        for _ in range(6):
            gamma = max(gamma * delta / doppler(gamma, RAD_TO_DEG / gamma), 1.0)
        return gamma, RAD_TO_DEG / gamma, notes
    s = math.sin(math.radians(theta_deg))
    if s > 0 and delta * s >= 1.0:
        gamma = 1.0 / s
        notes.append(f"gamma_bulk: the guessed delta = {delta:.3g} exceeds 1/sin(theta) = {1 / s:.3g}, the largest "
                     f"Doppler factor at theta = {theta_deg:g} deg; Gamma = {gamma:.3g} taken")
        return max(gamma, 1.0), float(theta_deg), notes
    return gamma_from_doppler(float(delta), float(theta_deg)), float(theta_deg), notes


def choose(blob_table, free, has_fields):
    """"bulk" (Gamma and theta) or "delta" for a configuration's [blob]
    table (keys given, with or without values), its free names (or None),
    and whether the blob meets external photons.

    gamma_bulk named anywhere, or theta without delta: bulk.  delta named:
    delta.  Neither: bulk for external Compton (it depends on both), delta
    for SSC (it depends on delta alone)."""
    free = set(free or ())
    given = set(blob_table)
    for names in (given, free):  # the table first: [fit] free cannot change what [blob] says
        if "delta" in names and "gamma_bulk" in names:
            raise ValueError("blob: delta and gamma_bulk both named; the blob's motion is given by delta, or by "
                             "gamma_bulk and theta")
        if "gamma_bulk" in names:
            return "bulk"
        if "delta" in names:
            return "delta"
    if "theta" in given | free:
        return "bulk"
    return "bulk" if has_fields else "delta"


def with_bulk_motion(blob, theta=None, gamma_bulk=None, tie_theta=None):
    """A copy of `blob` described by Gamma and theta (degrees) instead of
    delta, every other value, bound, flag and tie kept.

    theta / gamma_bulk: kept as given; the one not given follows from the
    blob's delta (:func:`bulk_from_doppler`; both not given: theta = 1/Gamma).
    tie_theta: theta tied to 1/Gamma (default: when neither is given).
    Returns (blob, notes)."""
    from .blob import Blob

    if "gamma_bulk" in blob.parameters:
        raise ValueError("blob: already described by gamma_bulk and theta")
    notes = []
    delta = blob.delta
    if tie_theta is None:
        tie_theta = theta is None and gamma_bulk is None and "blob.theta" not in blob.parameters
    if gamma_bulk is None:
        if theta is None and "blob.theta" in blob.parameters:
            theta = blob.parameters["blob.theta"].value
        gamma_bulk, theta, notes = bulk_from_doppler(delta, theta)
    elif theta is None:
        theta = RAD_TO_DEG / gamma_bulk
    d = blob.to_dict()
    table = dict(d["blob"])
    old = table.pop("delta")
    free = isinstance(old, dict) and old.get("free", False)
    table.pop("theta", None)
    table["gamma_bulk"] = {"value": float(gamma_bulk), "free": bool(free)}
    table["theta"] = {"value": float(theta), "free": False, "tie": THETA_TIE} if tie_theta else float(theta)
    d["blob"] = table
    return Blob.from_dict(d), notes


def parameter_names(model, free=None):
    """{qualified name: [other names it is known by]} of the blob a
    configuration's model tables will make, without building it (the guess
    may still have to supply values), so that a request the model cannot
    take is refused before any work."""
    from . import electrons as _electrons
    from . import targets as _targets

    blob_t, elec_t = model.get("blob", {}), model.get("electrons", {})
    targets_t = model.get("targets", {})
    fields = any(getattr(_targets.KINDS.get(n), "photon_field", True) for n in targets_t)
    names = ["radius", "b"]
    if choose(blob_t, free, fields) == "bulk":
        names += ["gamma_bulk", "theta"]
    else:
        names += ["delta"] + (["theta"] if "theta" in blob_t else [])
    names.append("z")
    if fields or "r" in blob_t:
        names.append("r")
    out = {f"blob.{n}": [n] for n in names}
    kind, norm = elec_t.get("kind"), elec_t.get("norm")
    enames = [norm, "gamma_min", "gamma_max"]
    if kind in _electrons.KINDS:
        enames += [s[0] for s in _electrons.KINDS[kind].shape_parameters]
    out.update({f"electrons.{n}": [n] for n in enames})
    for tname in targets_t:
        kind_t = _targets.KINDS.get(tname)
        for s in getattr(kind_t, "spec", ()):
            out[f"targets.{tname}.{s[0]}"] = [f"{tname}_{s[0]}", s[0]]
    return out


def check_free(model, free):
    """Every name of `free` is a parameter the configured blob will have;
    otherwise a ValueError naming it and why the model cannot take it."""
    if not free:
        return
    blob_t = model.get("blob", {})
    names = parameter_names(model, free)
    known = set(names) | {a for v in names.values() for a in v}
    kind = model.get("electrons", {}).get("kind")
    for name in free:
        if name in known:
            continue
        short = name.split(".")[-1]
        if short == "gamma_bulk":
            why = ("the blob's motion is given by delta; give gamma_bulk (and theta) in [blob] instead of delta to "
                   "fit the bulk Lorentz factor")
        elif short == "delta":
            why = "the blob's motion is given by gamma_bulk and theta (delta follows from them); fit those"
        elif short == "theta":
            why = ("the blob is given by delta alone; give theta in [blob] (Gamma then follows from delta and "
                   "theta), or gamma_bulk and theta")
        elif short == "r" and "r" not in blob_t:
            why = "the blob's distance from the black hole matters only with an external photon field in [targets]"
        elif name.startswith("electrons.") or short in {"p", "p1", "p2", "gamma_break", "gamma_0", "gamma_cut",
                                                        "u_e", "n_e", "u_e_over_u_b"}:
            why = f"not a parameter of the {kind} electrons"
        else:
            from .parameters import suggest

            hint = suggest(short, [n.split(".")[-1] for n in names]) or suggest(name, names)
            why = f"not a parameter of this model{hint}"
        raise ValueError(f"fit.free: {name}: {why} (parameters: {', '.join(names)})")
