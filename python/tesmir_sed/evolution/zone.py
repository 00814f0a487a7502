"""One zone's electrons over one time step: their loss rates, the exact
module's Chang-Cooper step with the acceleration's diffusion and drift,
energy-dependent escape, and the step's energy ledger.

The electrons are counted per unit of the zone's initial volume V0 (an
expanding zone keeps its electrons; its density is n V0/V).

Loss rates: synchrotron (4/3) sigma_T c gamma^2 u_B/(m_e c^2) on every point;
Compton losses on the zone's own synchrotron photons and on its external
targets from ``Blob.loss_rates`` on every k-th point (about 16 per decade,
the blob's own electron grid density, at which each of its components is
within 1 % of a 4 times finer grid), read between by a cubic spline of
ln rate against ln gamma; adiabatic losses gamma v/R of an expanding zone.
The SSC rates depend on N: they are computed from N at the middle of the
step, extrapolated from the last two states (a rate from N at the start
lags a step, +2 % in the SSC fluence of a flare at dt = 0.1 R/c).

Escape: energy-independent escape is the step's own (backward Euler).  The
step takes a single escape time, so escape on t_esc(gamma) = t_esc
(gamma/gamma_esc)^s enters the same implicit system by a fixed-point
iteration of the step (Zone.solve_with_escape_law), converged to 1e-15 of
the largest N: the result is the backward-Euler step with the sink
N/t_esc(gamma) on its diagonal.  (Splitting the sink from the step instead
was measured to shift the steady state of first-order acceleration by a
factor 13 at dt = 0.01 t_acc: the implicit drift carries electrons many
cells per step before the split sink acts.)

Ledger (erg, zone frame): injected, acceleration (work done on the
electrons), each loss channel, escaped, below_grid and above_grid (energy
carried through the grid's ends: gamma at the end point times the particle
flux of the step's end faces) and content_change; from the step's own
discrete fluxes (chang_cooper), so that injected + acceleration equals the
rest to rounding.
"""
import math

import numpy as np
from scipy.interpolate import CubicSpline

import tesmir

from ..constants import MEC2, C
from ..processes import Emission
from . import chang_cooper
from .acceleration import coefficients as acceleration_coefficients
from .pairs import pair_injection

RATES_PER_DECADE = 16
MAX_ESCAPE_ITERATIONS = 400


def guarded(fn, *args):
    """fn(*args); a BaseException other than KeyboardInterrupt (the exact
    module's aborts) becomes a RuntimeError."""
    try:
        return fn(*args)
    except (KeyboardInterrupt, Exception):
        raise
    except BaseException as e:  # noqa: B036 - the module's AbortException
        raise RuntimeError(f"{getattr(fn, '__name__', 'kernel')} failed: {e}") from None


def coarse_indices(size, points_per_decade):
    stride = max(1, int(round(points_per_decade / RATES_PER_DECADE)))
    return np.unique(np.r_[np.arange(0, size, stride), size - 1])


def read_between(g, gc, rate):
    """A positive rate given on gc, on g: cubic spline in log-log over its
    positive stretch, zero outside it."""
    pos = rate > 0
    out = np.zeros_like(g)
    if np.count_nonzero(pos) < 2:
        return out
    x, y = np.log(gc[pos]), np.log(rate[pos])
    inside = (g >= gc[pos][0]) & (g <= gc[pos][-1])
    if x.size >= 4:
        out[inside] = np.exp(CubicSpline(x, y)(np.log(g[inside])))
    else:
        out[inside] = np.exp(np.interp(np.log(g[inside]), x, y))
    return out


class Zone:
    """The state of one zone: its Blob (radius, field, targets), the grid g,
    the electrons n per unit initial volume, escape, acceleration, ledger."""

    def __init__(self, blob, g, points_per_decade, t_esc, escape_index=0.0, escape_gamma=1.0, processes=(),
                 expansion_speed=0.0, ssc_cooling=True, pairs=False):
        self.blob = blob
        self.g = g
        self.n = np.zeros_like(g)
        self.n_before = None  # the state a step earlier, for the mid-step estimate
        self.dt_before = None
        self.coarse = coarse_indices(g.size, points_per_decade)
        self.r0, self.b0 = blob.radius, blob.b
        self.v0 = float(4.0 / 3.0 * math.pi * self.r0**3)
        self.v_exp = expansion_speed
        self.t_esc = t_esc
        self.escape_times = None if (escape_index == 0.0 or math.isinf(t_esc)) else (
            t_esc * (g / escape_gamma) ** escape_index)
        self.processes = processes
        self.ssc_cooling = ssc_cooling
        self.pairs = pairs
        cell = np.empty_like(g)
        cell[1:-1] = 0.5 * (g[2:] - g[:-2])
        cell[0], cell[-1] = g[1] - g[0], g[-1] - g[-2]
        self.cell = cell
        emissions = [p for p in blob.processes if isinstance(p, Emission)]
        # losses to the field alone (synchrotron), taken on the whole grid at
        # each step; losses to the electrons' own light (SSC), which a flare
        # may leave out (ssc_cooling)
        self.field_losses = [p for p in emissions if p.field_loss]
        self.own_light_losses = [p.name for p in emissions if p.own_light_loss]
        self.ledger = dict.fromkeys(("injected", *(p.name for p in self.field_losses), *self.own_light_losses,
                                     "escaped", "below_grid", "above_grid"), 0.0)
        if processes:
            self.ledger["acceleration"] = 0.0
        if expansion_speed > 0:
            self.ledger["adiabatic"] = 0.0
        if pairs:
            self.ledger["pairs"] = 0.0

    def radius(self, t):
        return self.r0 + self.v_exp * t

    def field(self, t):
        return self.b0 * self.r0 / self.radius(t)

    def energy(self, n=None):
        """Electron energy (erg) of n (default the current state)."""
        return MEC2 * self.v0 * float(np.sum(self.g * (self.n if n is None else n) * self.cell))

    def mid_step_estimate(self, t_mid):
        """N at the middle of the coming step, extrapolated linearly from the
        last two states (N_k + (dt/2)(N_k - N_(k-1))/dt_prev, not below
        half of N_k nor negative), so that the rates that depend on N (SSC)
        lag by none of the step to first order."""
        if self.n_before is None:
            return self.n
        slope = (self.n - self.n_before) / self.dt_before
        return np.maximum(self.n + 0.5 * self._dt * slope, 0.5 * self.n)

    def loss_rates(self, t_mid):
        """Loss rates gdot (s^-1) per channel on the grid at time t_mid."""
        g = self.g
        radius, b = self.radius(t_mid), self.field(t_mid)
        rates = {p.name: p.field_loss_rate(g, b) for p in self.field_losses}
        rates.update({name: np.zeros_like(g) for name in self.own_light_losses})
        if self.v_exp > 0:
            rates["adiabatic"] = g * (self.v_exp / radius)
        blob = self.blob
        n_mid = self.mid_step_estimate(t_mid)
        if (self.ssc_cooling and np.any(n_mid[self.coarse] > 0)) or any(t.photon_field for t in blob.targets):
            blob.set(radius=radius, b=b)
            gc = g[self.coarse]
            dilution = self.v0 / (4.0 / 3.0 * math.pi * radius**3)
            field_only = {p.name for p in self.field_losses}
            for name, rate in guarded(blob.loss_rates, gc, n_mid[self.coarse] * dilution).items():
                if name in field_only or (name in self.own_light_losses and not self.ssc_cooling):
                    continue
                rates[name] = read_between(g, gc, np.asarray(rate, dtype=float))
        return rates

    def pair_injection(self, t_mid):
        """Pairs from the zone's internal gamma-gamma absorption (see pairs),
        per unit V0 and gamma, s^-1, from N at the start of the step (pairs
        feed their own absorption: the mid-step extrapolation of the loss
        rates overshoots this source, by a factor 2 in the pairs' energy of
        a compact flare)."""
        radius = self.radius(t_mid)
        volume = 4.0 / 3.0 * math.pi * radius**3
        n_mid = self.n * (self.v0 / volume)
        self.blob.set(radius=radius, b=self.field(t_mid))
        q = guarded(pair_injection, self.blob, self.g, self.coarse, n_mid, volume, read_between)
        return q * (volume / self.v0)

    def step(self, t0, dt, q, strengths):
        """Advances by dt from t0 with injection q (per unit V0 and gamma, s^-1)
        and the acceleration processes at `strengths`.  Returns the escaped
        electrons per unit V0 and gamma over the step."""
        t_mid = t0 + 0.5 * dt
        self._dt = dt
        rates = self.loss_rates(t_mid)
        q_pairs = self.pair_injection(t_mid) if self.pairs else None
        source = q if q_pairs is None else q + q_pairs
        din, drift = acceleration_coefficients(self.processes, self.g, strengths)
        gdot = sum(rates.values())
        if drift is not None:
            gdot = gdot + drift
        tlc = self.radius(t_mid) / C
        din = np.zeros_like(self.g) if din is None else din
        if self.escape_times is None:
            n = self.solve(dt, gdot, din, source, self.t_esc, tlc)
            escaped = n * (dt / self.t_esc) if not math.isinf(self.t_esc) else np.zeros_like(n)
        else:
            n, escaped = self.solve_with_escape_law(dt, gdot, din, source, tlc)
        flows, below, above = chang_cooper.energy_flows(self.g, n, rates, drift, din if np.any(din) else None)
        e = MEC2 * self.v0
        led = self.ledger
        if q_pairs is not None:
            led["pairs"] += e * dt * float(np.sum(self.g * q_pairs * self.cell))
        led["injected"] += e * dt * float(np.sum(self.g * q * self.cell))
        for name, v in flows.items():
            led[name] = led.get(name, 0.0) + e * dt * v
        led["below_grid"] += e * dt * below
        led["above_grid"] += e * dt * above
        led["escaped"] += e * float(np.sum(self.g * escaped * self.cell))
        self.n_before, self.dt_before = self.n, dt
        self.n = n
        # an empty cell's escape may be a rounding below zero: none leaves it
        return np.maximum(escaped, 0.0)

    def solve(self, dt, gdot, din, q, t_esc, tlc):
        return np.asarray(guarded(tesmir.fp_findif_difu, dt, self.g, self.n, gdot, din, q, t_esc, tlc))

    def solve_with_escape_law(self, dt, gdot, din, q, tlc):
        """The implicit step with the sink N/t_esc(gamma): the step with the
        single escape rate e_ref = max 1/t_esc(gamma), the difference carried
        on the right-hand side and iterated to a fixed point,
            (M + dt e_ref) N_(k+1) = N_old + dt [Q + (e_ref - e) N_k],
        which contracts by at most dt (e_ref - e)/(1 + dt e_ref) per pass
        (0.8 for dt up to 4 t_esc on the grid, the allowed range).
        Returns N and the electrons escaped over the step, per unit V0 and
        gamma: those the last pass removed, dt [e_ref N_(k+1) - (e_ref - e)
        N_k], so that the ledger holds the step's own balance to rounding
        (dt e N_(k+1) differs from it by the iteration's residue: weighted
        by gamma over a grid reaching far above the electrons' energy, it
        left up to 3e-11 of the injected energy unaccounted)."""
        rate = 1.0 / self.escape_times
        e_ref = float(rate.max())
        n = self.solve(dt, gdot, din, q, 1.0 / e_ref, tlc)
        for _ in range(MAX_ESCAPE_ITERATIONS):
            returned = (e_ref - rate) * n
            new = self.solve(dt, gdot, din, q + returned, 1.0 / e_ref, tlc)
            done = np.max(np.abs(new - n)) <= 1e-15 * np.max(new)
            n = new
            if done:
                return n, dt * (e_ref * n - returned)
        raise RuntimeError("energy-dependent escape: the step's iteration did not converge")
