"""Two zones: electrons injected into a compact acceleration zone, where
turbulence or a shock accelerates them, escape from it into a larger
radiative zone (the blob), which they light up while they cool and escape
(Kirk, Rieger & Mastichiadis 1998, A&A 333, 452; Katarzynski et al. 2006,
A&A 453, 47; Weidinger & Spanier 2010, A&A 515, A18).

Each zone has its own radius, field and escape time and is evolved with the
exact module's step (see evolve and zone); both share the Lorentz-factor
grid and move with the blob's Doppler factor.  In every step the
acceleration zone is advanced first; what escapes from it over the step,
N_acc(gamma) dt/t_esc,acc(gamma) per unit of its volume, is injected into
the radiative zone over the same step, diluted by V_acc/V_rad, so the
energy one zone loses by escape is exactly what the other gains.  The total
ledger (the zones' ledgers summed, the transfer cancelled) closes to
rounding.
"""
from __future__ import annotations

import copy
from collections.abc import Callable, Sequence
from contextlib import closing
from typing import TYPE_CHECKING, Any

import numpy as np

from ..constants import MEC2
from . import arguments as A
from .acceleration import as_list
from .acceleration import strengths as acceleration_strengths
from .evolve import DEFAULT_PPD, Snapshots, closed_ledger, warn_above_grid
from .result import TwoZoneEvolution
from .stepping import time_steps
from .zone import Zone

if TYPE_CHECKING:  # pragma: no cover
    from ..model.blob import Blob
    from ..model.electrons import ElectronSpectrum
    from .evolve import Acceleration


def total_ledger(acc, rad):
    """The two zones' ledgers summed, the escape of one into the other
    cancelled: injected (into the acceleration zone), acceleration, each
    loss channel (both zones), escaped (from the radiative zone), below and
    above the grid, content change (both zones)."""
    out = {"injected": acc["injected"]}
    for led in (acc, rad):
        for k, v in led.items():
            if k not in ("injected", "escaped"):
                out[k] = out.get(k, 0.0) + v
    out["escaped"] = rad["escaped"]
    return out


def evolve_two_zones(blob: Blob, injection: ElectronSpectrum, injected_power: Any, t_esc: Any, duration: Any,
                     dt: Any, acceleration: Acceleration | Sequence[Acceleration], acceleration_radius: Any,
                     acceleration_field: Any, acceleration_t_esc: Any, profile: Callable[[float], float] | None = None,
                     points_per_decade: float = DEFAULT_PPD, gamma_range: tuple[float, float] | None = None,
                     escape_index: float = 0.0, escape_gamma: float = 1.0, snapshot_every: int = 1,
                     ssc_cooling: bool = True, acceleration_ssc_cooling: bool = False,
                     progress: bool = False) -> TwoZoneEvolution:
    """Evolves an acceleration zone feeding the radiative zone `blob`.

    The electrons escaping the acceleration zone are injected into the
    radiative one at each step; each zone is stepped as :func:`evolve`
    steps its one.

    Parameters
    ----------
    blob : Blob
        The radiative zone (its electron spectrum is not used).
    injection, injected_power, profile
        The electrons put into the acceleration zone, as in :func:`evolve`
        (erg s^-1).
    t_esc : float or Quantity or None
        The radiative zone's escape time, s (None: none).
    duration, dt : float or Quantity
        s, blob frame.
    acceleration : StochasticAcceleration or SystematicAcceleration or list
        The acceleration zone's processes.
    acceleration_radius, acceleration_field : float or Quantity
        Its size (cm) and field (G).
    acceleration_t_esc : float or Quantity
        Its escape time, s, energy dependent as
        (gamma/escape_gamma)^escape_index.
    points_per_decade, gamma_range
        Of the shared grid; default range 1.1 to 1e3 times the injection's top.
    escape_index, escape_gamma : float
        The acceleration zone's escape law.
    snapshot_every : int
        Snapshots every so many steps, and at the end.
    ssc_cooling, acceleration_ssc_cooling : bool
        SSC cooling in the radiative zone (on by default) and in the
        acceleration zone (off: a compact, strongly magnetised zone).
    progress : bool
        A tqdm progress bar.

    Returns
    -------
    TwoZoneEvolution

    Raises
    ------
    ValueError
        An argument out of its domain, named, before any step.
    """
    blob = A.blob(blob)
    injection = A.injection(injection)
    injected_power = A.power(injected_power)
    # the acceleration zone: the blob's own copy, with its radius and field
    # checked as the blob's would be, under the names given here
    params = blob.parameters
    acc_blob = copy.deepcopy(blob)
    acc_blob.set(radius=params["blob.radius"].check(acceleration_radius, "acceleration_radius"),
                 b=params["blob.b"].check(acceleration_field, "acceleration_field"))
    t_esc = A.escape_time(t_esc, blob.radius)
    acc_t_esc = A.escape_time(acceleration_t_esc, acc_blob.radius, "acceleration_t_esc")
    escape_index, escape_gamma = A.escape_law(escape_index, escape_gamma)
    edges = A.schedule(duration, dt, min(blob.radius, acc_blob.radius))
    mids = 0.5 * (edges[1:] + edges[:-1])
    f = A.profile(profile, mids)
    processes = as_list(acceleration)
    if not processes:
        raise ValueError("acceleration: the acceleration zone needs an acceleration process")
    acc_strength = acceleration_strengths(processes, mids)
    g, ppd = A.grid(gamma_range, points_per_decade, (1.1, 1e3 * injection.gamma_max))
    snapshot_every = A.every(snapshot_every)
    A.escape_step(edges, acc_t_esc, escape_index, escape_gamma, g)
    A.acceleration_times(processes, acc_strength, g, acc_blob.radius)

    acc = Zone(acc_blob, g, ppd, acc_t_esc, escape_index, escape_gamma, processes,
               ssc_cooling=bool(acceleration_ssc_cooling))
    rad = Zone(copy.deepcopy(blob), g, ppd, t_esc, ssc_cooling=bool(ssc_cooling))
    shape = A.injected_shape(injection, g, acc.cell)
    q_unit = shape * (injected_power / (acc.v0 * MEC2 * np.sum(g * shape * acc.cell)))
    dilution = acc.v0 / rad.v0
    none = np.zeros(0)

    snaps_acc, snaps_rad = Snapshots(acc), Snapshots(rad)
    with closing(time_steps(edges, snapshot_every, progress, "evolve (two zones)")) as steps:
        for s in steps:
            escaped = acc.step(s.start, s.length, q_unit * f[s.index], acc_strength[:, s.index])
            rad.step(s.start, s.length, escaped * (dilution / s.length), none)
            if s.snapshot:
                snaps_acc.take(s.end)
                snaps_rad.take(s.end)
    warn_above_grid(acc, "gamma_range")
    warn_above_grid(rad, "gamma_range")
    led_acc, led_rad = closed_ledger(acc), closed_ledger(rad)
    meta = {"dt": float(np.max(np.diff(edges))), "injected_power": injected_power, "t_esc": t_esc,
            "acceleration_t_esc": acc_t_esc, "escape_index": escape_index, "acceleration": processes}
    return TwoZoneEvolution(acceleration_zone=snaps_acc.result(acc_blob, led_acc, meta),
                            radiative_zone=snaps_rad.result(blob, led_rad, meta),
                            ledger=total_ledger(led_acc, led_rad))
