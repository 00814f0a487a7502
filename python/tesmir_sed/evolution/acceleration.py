"""Particle acceleration in a blob: stochastic (second-order Fermi, momentum
diffusion on turbulence) and systematic (first-order, e.g. at a shock), as
the diffusion coefficient D and drift gdot of the exact module's
Fokker-Planck step (see chang_cooper: dN/dt = d/dgamma[gdot N]
+ (1/2) d^2(D N)/dgamma^2 - N/t_esc + Q, gdot positive for losses).

Stochastic acceleration.  Isotropic diffusion in momentum, p = gamma m_e c
for the ultra-relativistic electrons here, with coefficient D_gg(gamma)
(Tverskoi 1967; Schlickeiser 1985, A&A 143, 431; Park & Petrosian 1995, ApJ
446, 699; Becker, Le & Dermer 2006, ApJ 647, 539; Stawarz &
Petrosian 2008, ApJ 681, 1725), acts on N = 4 pi p^2 f as

    dN/dt = d/dgamma [ D_gg dN/dgamma - (2 D_gg/gamma) N ]
          = -d/dgamma [ (dD_gg/dgamma + 2 D_gg/gamma) N ] + d^2(D_gg N)/dgamma^2.

In the step's form that is D = 2 D_gg and a systematic term
gdot = -(dD_gg/dgamma + 2 D_gg/gamma) = -(q + 2) D_gg/gamma for D_gg of
power-law index q: the mean energy gain that goes with the diffusion.  Here

    D_gg = gamma^2/(2 t_acc) (gamma/gamma_ref)^(q - 2),

q = 2 the hard-sphere case (t_acc independent of energy), q = 5/3
Kolmogorov, 3/2 Kraichnan turbulence (Stawarz & Petrosian 2008, sec. 2).
The electrons' mean Lorentz factor then grows at (q + 2) D_gg/gamma, 2
gamma/t_acc for q = 2.  Against synchrotron-type losses b gamma^2 and
without escape the zero-flux steady state of the hard-sphere case is
N ~ gamma^2 exp(-gamma/gamma_eq), gamma_eq = 1/(2 b t_acc): its peak 2
gamma_eq is where t_acc equals the cooling time 1/(b gamma) (Schlickeiser
1985; Stawarz & Petrosian 2008, in their normalisation of D).

Systematic acceleration: gdot = -gamma/t_acc (first-order Fermi with an
energy-independent acceleration time, e.g. Kirk, Rieger & Mastichiadis
1998, A&A 333, 452): with escape on t_esc the steady state above the
injection is a power law of index 1 + t_acc/t_esc, and an electron goes from
gamma_0 to gamma in t_acc ln(gamma/gamma_0).

Either may vary in time: t_acc(t) = t_acc / profile(t) (profile >= 0; 0
switches the acceleration off).
"""
import math
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

from .. import _checks


def stochastic_coefficients(g, t_acc, q=2.0, gamma_ref=1.0):
    """(D, gdot) of stochastic acceleration in the step's form: D = 2 D_gg,
    gdot = -(q + 2) D_gg/gamma (s^-1) on the Lorentz factors g."""
    d_gg = g * g / (2.0 * t_acc) * (g / gamma_ref) ** (q - 2.0)
    return 2.0 * d_gg, -(q + 2.0) * d_gg / g


def systematic_rate(g, t_acc):
    """gdot = -gamma/t_acc (s^-1) of systematic acceleration."""
    return -g / t_acc


@dataclass(frozen=True)
class StochasticAcceleration:
    """Second-order (stochastic) acceleration: momentum diffusion
    D_gg = gamma^2/(2 t_acc) (gamma/gamma_ref)^(q - 2).

    Parameters
    ----------
    t_acc : float or Quantity
        The acceleration time at gamma_ref, s.
    q : float
        The turbulence index, 1 <= q <= 3 (2 hard-sphere, 5/3 Kolmogorov,
        3/2 Kraichnan).
    gamma_ref : float
        Where t_acc holds.
    profile : callable, optional
        A function of blob-frame time (s) multiplying 1/t_acc.

    Raises
    ------
    ValueError
        A value out of its domain, named.
    """

    t_acc: float
    q: float = 2.0
    gamma_ref: float = 1.0
    profile: Callable[[float], float] | None = None

    def __post_init__(self):
        object.__setattr__(self, "t_acc", _checks.positive_scalar(self.t_acc, "t_acc", "s"))
        q = _checks.array(self.q, "q")
        if q.ndim != 0 or not 1.0 <= float(q) <= 3.0:
            raise ValueError(f"q: must be a number in [1, 3], got {self.q!r}")
        object.__setattr__(self, "q", float(q))
        object.__setattr__(self, "gamma_ref", _checks.positive_scalar(self.gamma_ref, "gamma_ref"))
        if self.profile is not None and not callable(self.profile):
            raise ValueError("profile: must be a function of time")

    def coefficients(self, g, strength=1.0):
        """(D, gdot) on g at `strength` (the profile's value)."""
        if strength == 0.0:
            return np.zeros_like(g), np.zeros_like(g)
        return stochastic_coefficients(g, self.t_acc / strength, self.q, self.gamma_ref)


@dataclass(frozen=True)
class SystematicAcceleration:
    """First-order (systematic) acceleration, dgamma/dt = gamma/t_acc (the
    kinetic equation's gdot = -gamma/t_acc, positive for losses).

    Parameters
    ----------
    t_acc : float or Quantity
        The acceleration time, s.
    profile : callable, optional
        A function of blob-frame time (s) multiplying 1/t_acc.

    Raises
    ------
    ValueError
        A value out of its domain, named.
    """

    t_acc: float
    profile: Callable[[float], float] | None = None

    def __post_init__(self):
        object.__setattr__(self, "t_acc", _checks.positive_scalar(self.t_acc, "t_acc", "s"))
        if self.profile is not None and not callable(self.profile):
            raise ValueError("profile: must be a function of time")

    def coefficients(self, g, strength=1.0):
        return None, systematic_rate(g, self.t_acc) * strength


def as_list(acceleration):
    """None, one process or a sequence of them -> a tuple (checked)."""
    if acceleration is None:
        return ()
    items = acceleration if isinstance(acceleration, (list, tuple)) else (acceleration,)
    for a in items:
        if not isinstance(a, (StochasticAcceleration, SystematicAcceleration)):
            raise ValueError("acceleration: must be StochasticAcceleration, SystematicAcceleration or a list of them")
    return tuple(items)


def strengths(processes, times):
    """Each process's profile at the step midpoints `times`: an array
    (processes x steps), checked finite and non-negative."""
    out = np.ones((len(processes), len(times)))
    for k, a in enumerate(processes):
        if a.profile is None:
            continue
        out[k] = profile_values(a.profile, times, "acceleration")
    return out


def profile_values(profile, times, name):
    """profile(t) at every time, as floats; ValueError naming `name` for a
    value that is not a finite non-negative number."""
    values = np.empty(len(times))
    for i, t in enumerate(times):
        v = profile(float(t))
        try:
            v = float(v)
        except (TypeError, ValueError, OverflowError):
            raise ValueError(f"{name}: must return a number, got {v!r} at t = {t:.6g} s") from None
        if not (math.isfinite(v) and v >= 0.0):
            raise ValueError(f"{name}: must return a finite non-negative number, got {v!r} at t = {t:.6g} s")
        values[i] = v
    return values


def coefficients(processes, g, strengths_now):
    """Summed (D or None, gdot or None) of the processes at their strengths."""
    din, drift = None, None
    for a, s in zip(processes, strengths_now, strict=False):
        d, r = a.coefficients(g, s)
        if d is not None:
            din = d if din is None else din + d
        if r is not None:
            drift = r if drift is None else drift + r
    return din, drift
