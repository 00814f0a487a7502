"""The quasar's nucleus as one system: one accretion-disk luminosity feeds the
disk, the broad-line region and the dust torus, and the BLR's and the
torus' radii follow it,

    R_BLR = 1e17 L_45^1/2 cm,   R_DT = 2.5e18 L_45^1/2 cm,   L_45 = L_disk/1e45 erg/s

(Ghisellini & Tavecchio 2009, MNRAS 397, 985, sec. 2; the BLR's scaling
is the reverberation-mapping one of Kaspi et al. 2007 and Bentz et al.
2009, the torus' the dust-sublimation radius of Nenkova et al. 2008).

These are ties between the targets' parameters (tesmir_sed.model.parameters):
the luminosity's owner is the disk when there is one, else the BLR, else the
torus; every other target's ``l_disk`` and the two radii follow it.  A tie
is undone with ``blob.tie(name, None)``; in a configuration, a value given
in the target's table is kept as given and not tied.

:func:`disk_from_bump` estimates the disk's luminosity (and, when the data
show the bump's peak, the black hole's mass) from the big blue bump.
"""
from __future__ import annotations

import math

import numpy as np

R_BLR_1E45 = 1e17     # cm at L_disk = 1e45 erg/s
R_DT_1E45 = 2.5e18    # cm at L_disk = 1e45 erg/s
MEMBERS = ("disk", "blr", "dt")
RADIUS_SCALE = {"blr": R_BLR_1E45, "dt": R_DT_1E45}


def owner_of_luminosity(names):
    """The target whose l_disk the others follow: the disk, else the BLR,
    else the torus (None without any)."""
    for n in MEMBERS:
        if n in names:
            return n
    return None


def ties(names, source=None):
    """{qualified parameter: tie expression} binding the members of the
    nucleus among `names` (target names) to one luminosity, read from
    `source`'s l_disk (default: :func:`owner_of_luminosity`)."""
    source = source or owner_of_luminosity(names)
    if source is None:
        return {}
    lum = f"targets.{source}.l_disk"
    out = {}
    for n in MEMBERS:
        if n in names and n != source:
            out[f"targets.{n}.l_disk"] = lum
    for n, scale in RADIUS_SCALE.items():
        if n in names:
            out[f"targets.{n}.radius"] = f"{scale!r} * sqrt({lum} / 1e45)"
    return out


def radius_for(name, l_disk):
    """The BLR's or the torus' radius (cm) at the disk luminosity `l_disk`."""
    return RADIUS_SCALE[name] * math.sqrt(l_disk / 1e45)


def tie_nucleus(blob, radii=True):
    """Ties `blob`'s disk, BLR and torus to one luminosity (and, with `radii`,
    the BLR's and the torus' radii to it), in place; returns the ties made."""
    names = [t.name for t in blob.targets]
    made = {k: v for k, v in ties(names).items() if radii or not k.endswith(".radius")}
    for k, v in made.items():
        blob.tie(k, v)
    return made


def complete_tables(targets_t, where=""):
    """A configuration's [targets.*] tables with the nucleus's ties written
    in: each member's ``l_disk`` and the BLR's and torus' ``radius`` left
    out (or given as a table without value) follow the luminosity's owner;
    values given are kept, untied.  Returns (tables, the luminosity or None
    when the owner has none yet, notes)."""
    targets_t = {k: dict(v) if isinstance(v, dict) else v for k, v in targets_t.items()}
    members = [n for n in MEMBERS if n in targets_t]
    if not members:
        return targets_t, None, []

    def value(entry):
        if isinstance(entry, dict):
            return entry.get("value")
        return entry

    # the owner: the first member that gives a luminosity, the disk first
    given = [n for n in members if value(targets_t[n].get("l_disk")) is not None]
    source = owner_of_luminosity(members)
    if source not in given and given:
        source = given[0]
    lum = value(targets_t[source].get("l_disk"))
    notes = []
    for q, expr in ties(members, source).items():
        _, name, key = q.split(".")
        entry = targets_t[name].get(key)
        if value(entry) is not None:
            continue  # the user's value stands
        if lum is None:
            raise ValueError(f"{where}targets.{source}.l_disk: missing (the nucleus's luminosity, which "
                             f"targets.{name}.{key} follows)")
        v = float(lum) if key == "l_disk" else radius_for(name, float(lum))
        targets_t[name][key] = dict(entry or {}, value=v, free=False, tie=expr)
        notes.append(f"targets.{name}.{key}: follows the disk luminosity ({expr} = {v:.4g})")
    return targets_t, lum, notes


# -- the big blue bump ------------------------------------------------------------
UV_RANGE = (2e14, 3e16)  # Hz, galaxy frame: where a disk's light shows
MAX_L_DISK = 1e49  # erg/s: the search's ceiling


def disk_from_bump(data, z, mass_msun=None, eta=1 / 12, distance=None, cosmology=None):
    """(l_disk, mass_msun, notes) of a Shakura-Sunyaev disk matching the big
    blue bump of the flux points `data` at redshift z, or None when the data
    have no optical-ultraviolet detections.

    L_disk is the largest whose disk spectrum (tesmir_sed.model.targets.SSDisk.own_luminosity;
    its temperatures grow with L, so the spectrum is not linear in it) stays
    below every detection between 2e14 and 3e16 Hz (galaxy frame), found by
    bisection in log L: where the bump dominates it is the bump, where the
    jet does it is an upper limit that the fit lowers.
    The mass, unless given, is chosen on a grid from 1e7 to 1e10 M_sun to
    best match the points' shape when they reach beyond the bump's peak,
    else 1e9 M_sun (noted).

    The points are placed at the luminosity distance `distance` (cm) when
    given, else at the one of `cosmology` (an astropy cosmology or a
    realization's name; Planck18 by default) at z, as the blob places them.
    """
    from . import cosmology as _cosmology
    from .targets import SSDisk

    z = float(z)
    if distance is not None:
        d_l = float(distance)
    elif z > 0:
        d_l = float(_cosmology.resolve(cosmology).luminosity_distance(z).to_value("cm"))
    else:
        raise ValueError(f"distance: needed at z = {z!r}, where the redshift gives no luminosity distance")
    nu_gal = data.nu * (1 + z)
    sel = (~data.is_ul) & (nu_gal >= UV_RANGE[0]) & (nu_gal <= UV_RANGE[1]) & (data.e2dnde > 0)
    if np.count_nonzero(sel) < 2:
        return None
    x, y = nu_gal[sel], data.e2dnde[sel]

    def disk(mass, l_disk):  # the disk's nu F_nu (erg cm-2 s-1) at the points
        d = SSDisk(mass_msun=mass, l_disk=l_disk, eta=eta)
        return x * d.own_luminosity(x, 0.0) / (4 * math.pi * d_l * d_l)

    def brightest(mass):  # the largest L_disk whose disk stays below every point (bisection in log L)
        lo, hi = 40.0, math.log10(MAX_L_DISK)
        if np.any(disk(mass, 10.0**lo) > y):
            return None
        for _ in range(40):
            mid = 0.5 * (lo + hi)
            if np.any(disk(mass, 10.0**mid) > y):
                hi = mid
            else:
                lo = mid
        return 10.0**lo

    notes = []
    order = np.argsort(x)
    peak_inside = 0 < int(np.argmax(y[order])) < x.size - 1
    if mass_msun is not None:
        masses = [float(mass_msun)]
    elif peak_inside:
        masses = list(np.logspace(7, 10, 25))
    else:
        masses = [1e9]
        notes.append("disk mass_msun: the data do not show the big blue bump's peak; 1e9 M_sun taken")
    def score(m):  # how far the points lie above the brightest disk at mass m, in log
        lum = brightest(m)
        if lum is None:
            return math.inf, lum
        f = disk(m, lum)
        ok = f > 0
        return float(np.sum(np.log10(y[ok] / f[ok]) ** 2)) + 4.0 * np.count_nonzero(~ok), lum

    scores = [score(m) for m in masses]
    i = int(np.argmin([sc for sc, _ in scores]))
    if not math.isfinite(scores[i][0]):
        return None
    mass, l_disk = masses[i], scores[i][1]
    if len(masses) > 1:  # refined between the grid's neighbours
        from scipy.optimize import minimize_scalar

        lo, hi = math.log10(masses[max(i - 1, 0)]), math.log10(masses[min(i + 1, len(masses) - 1)])
        res = minimize_scalar(lambda u: score(10.0**u)[0], bounds=(lo, hi), method="bounded",
                              options={"xatol": 1e-4})
        if res.fun <= scores[i][0]:
            mass = 10.0**res.x
            l_disk = score(mass)[1]
    notes.append(f"disk l_disk: {l_disk:.3g} erg/s, the brightest disk (mass {mass:.3g} M_sun) below the "
                 f"{x.size} optical-ultraviolet detections")
    return l_disk, mass, notes
