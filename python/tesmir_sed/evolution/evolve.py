"""Time-dependent blob: electrons injected, accelerated, cooled, escaping,
evolved with the exact module's implicit Chang-Cooper step, and the light
curves and spectra they radiate.

Blob frame, CGS.  Each step of length dt solves (fully implicit)

    dN/dt = d/dgamma[gdot N] + (1/2) d^2(D N)/dgamma^2 - N/t_esc + Q(gamma) f(t),

gdot the sum of the loss rates (synchrotron, Compton on the blob's own
synchrotron photons recomputed every step from the current N with full
Klein-Nishina, Compton on the blob's external targets, adiabatic losses
gamma v/R of an expanding blob of radius R0 + v t and field B0 R0/R) and of
the systematic terms of the acceleration, D that of stochastic acceleration
(see tesmir_sed.evolution.acceleration for both; zone for the rates and
the energy-dependent escape; chang_cooper for the discretisation; pairs
for the optional injection of pairs from internal gamma-gamma absorption;
two_zone for an acceleration zone feeding the blob).  Without
diffusion the step takes its upwind limit (pure drift), first order in the
grid spacing d ln gamma; with it, the Chang-Cooper weights, which hold the
zero-flux equilibria of drift against diffusion (exactly where the
coefficients are constant over a face).

Accuracy (tested, default grid of 250 points per decade):
  - cooling steady state N = (1/|gdot|) int_gamma Q: the step's N_i (at the
    lower face of cell i) is off by about (p + 1)/2 d ln gamma, 1.5 %, first
    order in the spacing;
  - the Green's function of Park & Petrosian (1995, ApJ 446, 699) eq. 59
    (tesmir.eq_59_park1995: D_gg = gamma^3/tau, losses gamma^2/tau, escape
    on tau, i.e. StochasticAcceleration(tau/2, q=3) with synchrotron
    b = 1/tau): 2.9, 2.0, 0.5 % at t = 0.003, 0.01, 0.03 tau with
    dt = 5e-5 tau, first order in dt;
  - hard-sphere acceleration against synchrotron losses without escape:
    gamma^2 exp(-gamma/gamma_eq), gamma_eq = 1/(2 b t_acc), within 0.03 %;
  - first-order acceleration with escape: index 1 + t_acc/t_esc within
    0.2-0.7 % (the upwind scheme's (k + k^2) d ln gamma/2); gamma reached
    after t_acc ln(gamma/gamma_0), 0.5 % early;
  - energy-dependent escape: the steady state of first-order acceleration
    with t_esc ~ gamma^-1/2, off by a first-order upwind error (15 % over a
    decade where the escape removes e^-7 at this grid, a third of it on a
    3 times finer grid);
  - the ledger closes to 1e-12 of injected + acceleration (measured 1e-16
    to 6e-15, energy-dependent escape included: its escaped electrons are
    those the step's last pass removed); its synchrotron
    and SSC entries are the observer's fluences (4 pi d_L^2 S =
    delta^3 (1 + z) E') within 1.5 %.

Argument domains: see tesmir_sed.evolution.arguments.
"""
from __future__ import annotations

import copy
import math
import warnings
from collections.abc import Callable, Sequence
from contextlib import closing
from typing import TYPE_CHECKING, Any

import numpy as np

import tesmir  # noqa: F401 - the exact module: missing, it fails at import, not mid-run

from ..constants import MEC2
from . import arguments as A
from .acceleration import as_list
from .acceleration import strengths as acceleration_strengths
from .result import Evolution
from .stepping import time_steps
from .zone import Zone

if TYPE_CHECKING:  # pragma: no cover
    from ..model.blob import Blob
    from ..model.electrons import ElectronSpectrum
    from .acceleration import StochasticAcceleration, SystematicAcceleration

    Acceleration = StochasticAcceleration | SystematicAcceleration

DEFAULT_PPD = 250


def top_hat(start: float, stop: float) -> Callable[[float], float]:
    """An injection profile for :func:`evolve`: 1 between `start` and `stop`, 0 elsewhere.

    Parameters
    ----------
    start, stop : float
        Blob-frame times, s.

    Returns
    -------
    callable
        profile(t), t in s.
    """
    return lambda t: 1.0 if start <= t < stop else 0.0


class Snapshots:
    """Densities (n V0/V), radii and fields of a zone at chosen times."""

    def __init__(self, zone):
        self.zone = zone
        self.t, self.n, self.radii, self.fields = [0.0], [zone.n.copy()], [zone.r0], [zone.b0]

    def take(self, t):
        z = self.zone
        r = z.radius(t)
        self.t.append(t)
        self.n.append(z.n * (z.v0 / (4.0 / 3.0 * math.pi * r**3)))
        self.radii.append(r)
        self.fields.append(z.field(t))

    def result(self, blob, ledger, meta):
        return Evolution(blob=copy.deepcopy(blob), t=np.array(self.t), gamma=self.zone.g, n=np.array(self.n),
                         ledger=ledger, radii=np.array(self.radii), fields=np.array(self.fields), meta=meta)


def closed_ledger(zone, start_energy=0.0):
    """The zone's ledger with its content change."""
    led = {k: float(v) for k, v in zone.ledger.items()}
    led["content_change"] = zone.energy() - start_energy
    return led


INPUTS = ("injected", "acceleration", "pairs")


# Of the energy gained (injected, acceleration, pairs), the share carried out
# through the grid's top beyond which a run warns: those electrons, and the
# light they would radiate, are missing from the result.
ABOVE_GRID_WARNING = 0.01


def warn_above_grid(zone, name):
    """Warns when electrons leaving through the top of the zone's grid carry
    more than ABOVE_GRID_WARNING of the energy gained."""
    led = zone.ledger
    gained = sum(abs(led.get(k, 0.0)) for k in INPUTS)
    if gained > 0 and led["above_grid"] > ABOVE_GRID_WARNING * gained:
        warnings.warn(f"{led['above_grid'] / gained:.1%} of the energy gained left through the top of the "
                      f"Lorentz-factor grid (gamma = {zone.g[-1]:.4g}): those electrons and their light are "
                      f"missing; raise the top of {name}", RuntimeWarning, stacklevel=3)


def evolve(blob: Blob, injection: ElectronSpectrum, injected_power: Any, t_esc: Any, duration: Any, dt: Any,
           profile: Callable[[float], float] | None = None, points_per_decade: float = DEFAULT_PPD,
           gamma_range: tuple[float, float] | None = None, expansion_speed: Any = 0.0, snapshot_every: int = 1,
           ssc_cooling: bool = True, progress: bool = False,
           acceleration: Acceleration | Sequence[Acceleration] | None = None, escape_index: float = 0.0,
           escape_gamma: float = 1.0, pairs: bool = False) -> Evolution:
    """Evolves the electrons of a blob from none, injected, cooling, escaping
    and accelerated.

    The kinetic equation is stepped by the Chang & Cooper (1970) scheme,
    implicit in time, with the blob's loss rates (synchrotron, SSC and
    external Compton, read from its processes) and the acceleration's
    diffusion and drift; the energy ledger closes to rounding.

    Parameters
    ----------
    blob : Blob
        Its radius, field, Doppler factor, redshift, targets and options;
        its own electron spectrum is not used.
    injection : ElectronSpectrum
        The injected shape (tesmir_sed.electrons).
    injected_power : float or Quantity
        Its rate, erg s^-1, blob frame, spread over the blob's volume, times
        ``profile(t)``.
    t_esc : float or Quantity or None
        Escape time, s (None or inf: none); energy dependent as
        t_esc (gamma/escape_gamma)^escape_index.
    duration, dt : float or Quantity
        Length of the run and time step, s, blob frame.
    profile : callable, optional
        profile(t) of blob-frame time in s (e.g. :func:`top_hat`; 1 by default).
    points_per_decade : float
        Of the Lorentz-factor grid.
    gamma_range : (float, float), optional
        (low, high) of the grid; default 1.1 to 1.5 times the injection's top
        (1e3 times with acceleration).
    expansion_speed : float or Quantity
        cm s^-1, for adiabatic losses (the field falls as 1/R).
    snapshot_every : int
        Snapshots every so many steps, and at the end.
    ssc_cooling : bool
        Whether the electrons lose energy to their own light.
    progress : bool
        A tqdm progress bar.
    acceleration : StochasticAcceleration or SystematicAcceleration or list, optional
        tesmir_sed.evolution.acceleration.
    escape_index, escape_gamma : float
        The escape time's energy dependence.
    pairs : bool
        Inject the pairs of the blob's internal gamma-gamma absorption as
        electrons (tesmir_sed.evolution.pairs; ledger entry "pairs", an
        input; costs a blob spectrum per step).

    Returns
    -------
    Evolution
        Snapshots of N(gamma), radii and fields, and the energy ledger.

    Raises
    ------
    ValueError
        An argument out of its domain, named, before any step.
    """
    blob = A.blob(blob)
    injection = A.injection(injection)
    injected_power = A.power(injected_power)
    t_esc = A.escape_time(t_esc, blob.radius)
    escape_index, escape_gamma = A.escape_law(escape_index, escape_gamma)
    edges = A.schedule(duration, dt, blob.radius)
    mids = 0.5 * (edges[1:] + edges[:-1])
    f = A.profile(profile, mids)
    processes = as_list(acceleration)
    acc_strength = acceleration_strengths(processes, mids)
    top = (1e3 if processes else 1.5) * injection.gamma_max
    g, ppd = A.grid(gamma_range, points_per_decade, (1.1, top))
    v_exp = A.speed(expansion_speed)
    snapshot_every = A.every(snapshot_every)
    A.escape_step(edges, t_esc, escape_index, escape_gamma, g)
    A.acceleration_times(processes, acc_strength, g, blob.radius)

    work = copy.deepcopy(blob)
    zone = Zone(work, g, ppd, t_esc, escape_index, escape_gamma, processes, v_exp, bool(ssc_cooling), bool(pairs))
    shape = A.injected_shape(injection, g, zone.cell)
    q_unit = shape * (injected_power / (zone.v0 * MEC2 * np.sum(g * shape * zone.cell)))

    snaps = Snapshots(zone)
    with closing(time_steps(edges, snapshot_every, progress, "evolve")) as steps:
        for s in steps:
            zone.step(s.start, s.length, q_unit * f[s.index], acc_strength[:, s.index])
            if s.snapshot:
                snaps.take(s.end)
    warn_above_grid(zone, "gamma_range")
    return snaps.result(blob, closed_ledger(zone),
                        meta={"dt": float(np.max(np.diff(edges))), "t_esc": t_esc, "injected_power": injected_power,
                              "escape_index": escape_index, "acceleration": processes})
