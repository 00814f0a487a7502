"""The secondary pairs of the hadronic processes and their cascade: pairs
from photomeson production, Bethe-Heitler and pp collisions, in the steady
state of cooling and escape, radiate synchrotron and inverse-Compton light;
what of it the blob's pair opacity absorbs makes pairs again, generation
after generation, until a generation carries less than CONVERGED of the
power injected so far.  The SED component "cascade" is the sum of the
generations' emissivities.

Steady state (blob frame, escape on t_esc = R/c): 0 = d/dgamma(|gdot| N) -
N/t_esc + Q, whose solution is

    N(gamma) = (1/|gdot(gamma)|) int_gamma^inf Q(g') exp(-(T(g') - T(gamma))) dg',
    T(gamma) = int^gamma dg/(|gdot| t_esc)

(e.g. Inoue & Takahara 1996, eq. 2.9 without the acceleration), taken exactly
on each grid cell with Q and 1/|gdot| read as power laws.  |gdot| is the sum
of the blob's electron loss rates (synchrotron, Compton on its own and the
external photons).

Each absorbed photon of energy eps m_e c^2 makes an electron and a positron
of Lorentz factor eps/2 each (the pair shares the photon's energy, most
often evenly); the pairs take exactly the absorbed power.

Approximations, with their size: the pairs Compton-scatter the blob's
synchrotron field and the external fields (the latter's light, beamed in
the blob frame, is taken in the observer's direction for the pairs it
makes as well: exact for the light we see, approximate for the absorbed
part), not their own synchrotron light (a second-order field in blobs
where the primaries dominate the photons); the protons' and the cascade's
own photons are not targets of the pair opacity (the primaries'
synchrotron is).
"""
import math

import numpy as np

from .. import kernels
from ..constants import MEC2, NU_B_PER_GAUSS, C, H
from ..model.grids import anchored_grid
from . import bethe_heitler, photomeson, pp
from .base import Emission, InternalAbsorption, register
from .external_compton import ExternalCompton
from .pion import photomeson_secondaries
from .proton_state import MPC2, has, proton_grid, read_lattice, target_field
from .ssc import SSC_PPD, SSC_TOLERANCE
from .transfer import escape_probability

PAIR_PPD = 8  # pair Lorentz factors per decade
NU_PPD = 6  # the cascade's photon grid, per decade
CONVERGED = 1e-4
MAX_GENERATIONS = 40
GAMMA_TOP = 1e14


def steady_state(gamma, q, loss, t_esc):
    """N(gamma) (cm^-3 per unit gamma) of the cooling and escape steady state for
    an injection q (cm^-3 s^-1 per unit gamma) and losses -dgamma/dt = loss
    (s^-1) on a grid gamma, escape time t_esc (s).  Q/|gdot| and 1/|gdot| are
    read as power laws in each cell."""
    g = np.asarray(gamma, float)
    inv = 1.0 / np.maximum(loss, 1e-300)
    # T between neighbours: int dg/(|gdot| t_esc) with 1/|gdot| ~ g^s
    dt = _power_law_cells(g, inv) / t_esc
    # S_i = int_{g_i}^inf Q exp(-(T - T_i)) dg, backwards; in a cell Q's integral is
    # weighted by the mean of exp(-(T - T_i)) over it, (1 - e^-dT)/dT (exact for T
    # linear across the cell; where escape dominates, N -> Q t_esc)
    cells_q = _power_law_cells(g, q)
    with np.errstate(divide="ignore", invalid="ignore"):
        mean = np.where(dt > 1e-12, -np.expm1(-dt) / dt, 1.0)
    s = np.zeros_like(g)
    for i in range(g.size - 2, -1, -1):
        s[i] = s[i + 1] * math.exp(-dt[i]) + cells_q[i] * mean[i]
    return s * inv


def _power_law_cells(g, f):
    """int f dg over each cell [g_i, g_i+1], f read as a power law (0 where an
    end is 0: the edge of an injection is the grid point where it starts)."""
    out = np.zeros(g.size - 1)
    a, b = f[:-1], f[1:]
    ok = (a > 0) & (b > 0)
    r = g[1:] / g[:-1]
    s = np.log(b[ok] / a[ok]) / np.log(r[ok])
    k = s + 1
    close = np.abs(k) < 1e-8
    val = np.where(close, a[ok] * g[:-1][ok] * np.log(r[ok]),
                   a[ok] * g[:-1][ok] * np.expm1(np.where(close, 0.0, k) * np.log(r[ok])) / np.where(close, 1.0, k))
    out[ok] = val
    return out


def power(g, q):
    """m_e c^2 int gamma Q dgamma, erg cm^-3 s^-1, as the steady state reads Q."""
    return float(np.sum(_power_law_cells(g, q * g))) * MEC2


def pair_grid(top):
    """Lorentz factors of the pairs, PAIR_PPD per decade from 1 to `top`."""
    return anchored_grid(1.0, min(max(top, 10.0), GAMMA_TOP), PAIR_PPD)


def hadronic_pairs(state, g):
    """Q(gamma) (cm^-3 s^-1 per unit gamma) on the grid g: e+ and e- of
    photomeson production, Bethe-Heitler and pp collisions."""
    q = np.zeros_like(g)
    energy = g * MEC2
    if has(state, photomeson.SWITCH.name):
        lattice, spectra = photomeson_secondaries(state)
        e2 = read_lattice(lattice, spectra["positron"] + spectra["electron"], energy)
        q += e2 / (energy * energy) * MEC2
    gp, n_p = proton_grid(state)
    if has(state, pp.SWITCH.name) and state.protons.n_target > 0:
        q += pp.emissivity(energy, gp, n_p, state.protons.n_target, ("electron",))["electron"] * MEC2
    if has(state, bethe_heitler.SWITCH.name):
        nu, u = target_field(state)
        loss = bethe_heitler.loss_rate(gp, nu, u)
        q_bh = bethe_heitler.pair_density(g, gp, n_p, nu, u, loss)
        read = power(g, q_bh)
        if read > 0:  # the steady state reads Q as power laws: the protons' loss sets the energy
            lost = float(np.sum(n_p * gp * gp * bethe_heitler.trapezoid_weights(np.log(gp)) * loss)) * MPC2
            q_bh *= lost / read
        q += q_bh
    return q


def cascade(state):
    """{"nu", "j", "generations", "injected", "absorbed", "escaped",
    "primary_absorbed"}: the cascade's photon grid (Hz), its summed
    emissivity (erg s^-1 cm^-3 Hz^-1 sr^-1), the number of generations, per
    generation the pair power injected, the photon power absorbed in the
    blob and the pairs' power escaping it, and the power absorbed from the
    pion and proton-synchrotron photons (erg s^-1 cm^-3); once per
    evaluation."""
    def compute():
        gp, _ = proton_grid(state)
        top = gp[-1] * (state.protons.rest_energy / MEC2)
        g = pair_grid(top)
        nu_b = NU_B_PER_GAUSS * state.b
        lo, hi = max(30 * nu_b, kernels.FREQUENCY_RANGE[0]), min(4 * g[-1] * MEC2 / H, kernels.FREQUENCY_RANGE[1])
        nu = anchored_grid(lo, hi, NU_PPD)
        kappa = np.zeros_like(nu)
        for p in state.processes:
            if isinstance(p, InternalAbsorption):
                kappa = kappa + p.opacity(state, nu)
        loss = np.zeros_like(g)
        for p in state.processes:
            if isinstance(p, Emission):
                rate = p.loss_rate(state, g)
                if rate is not None:
                    loss = loss + rate
        seed_nu, seed_u = state.seed_field
        # the pairs scatter the external fields too, seen in the observer's direction
        external = [p for p in state.processes if isinstance(p, ExternalCompton)]
        t_esc = state.radius / C
        two_r, vol = 2 * state.radius, state.volume

        def absorbed_pairs(j, alpha):
            """(pairs per unit gamma, absorbed power per cm^3) of an emissivity j
            with its own absorption alpha, from the photons the pair opacity takes."""
            tau = two_r * (alpha + kappa)
            with np.errstate(invalid="ignore", divide="ignore"):
                share = np.where(tau > 0, two_r * kappa / tau, 0.0)
            l_abs = 4 * math.pi * vol * j * (1 - escape_probability(tau)) * share  # erg s^-1 Hz^-1
            p_abs = float(np.trapezoid(l_abs * nu, np.log(nu))) / vol
            # a photon of h nu makes two leptons of gamma = h nu/(2 m_e c^2)
            per_ln = np.interp(np.log(g), np.log(nu * H / (2 * MEC2)), l_abs * nu / vol, left=0.0, right=0.0)
            pairs = per_ln / (g * MEC2) / g  # energy per ln gamma -> pairs per unit gamma
            made = power(g, pairs)
            return (pairs * (p_abs / made) if made > 0 else pairs), p_abs  # the pairs take the absorbed power

        # the first generation: the hadronic pairs, and the pairs of the absorbed
        # pion gamma rays and proton-synchrotron photons
        q = hadronic_pairs(state, g)
        primary_absorbed = 0.0
        for p in state.processes:
            if isinstance(p, Emission) and p.from_protons:
                j, alpha = p.emissivity(state, nu)
                extra, p_abs = absorbed_pairs(j, np.zeros_like(nu) if alpha is None else alpha)
                q = q + extra
                primary_absorbed += p_abs
        j_total = np.zeros_like(nu)
        injected, absorbed, escaped = [], [], []
        for _ in range(MAX_GENERATIONS):
            p_in = power(g, q)
            injected.append(p_in)
            if p_in <= 0 or p_in < CONVERGED * sum(injected):
                break
            n = steady_state(g, q, loss, t_esc)
            escaped.append(power(g, n) / t_esc)
            j_s, a_s = kernels.synchrotron(nu, g, n, state.b)
            j = j_s
            if np.any(seed_u > 0) and np.any(n > 0):
                # read from a grid of SSC_PPD points per decade as the SSC is
                top = g[-1] * MEC2 / H
                j = j + kernels._engine.inverse_compton_read(nu, g, n, seed_nu, seed_u, seed_nu[0], top, seed_nu[0],
                                                             top / 10, SSC_PPD * state.accuracy, SSC_TOLERANCE)
            if external and np.any(n > 0):
                n.setflags(write=False)
                pairs = state.with_electrons(g, n)
                for p in external:
                    j = j + p.emissivity(pairs, nu)[0]
            j_total += j
            # the synchrotron part absorbs itself too; the pair opacity takes its share
            alpha = np.where(j > 0, a_s * j_s / np.where(j > 0, j, 1.0), 0.0)
            q, p_abs = absorbed_pairs(j, alpha)
            absorbed.append(p_abs)
        return {"nu": nu, "j": j_total, "generations": len(absorbed), "injected": injected, "absorbed": absorbed,
                "primary_absorbed": primary_absorbed, "escaped": escaped}

    return state.cached("cascade", compute)


class Cascade(Emission):
    """The light of the hadronic processes' secondary pairs and of the
    generations their absorbed photons make (component "cascade")."""

    name = "cascade"

    def emissivity(self, state, nu):
        c = cascade(state)
        j = np.exp(np.interp(np.log(nu), np.log(c["nu"]), np.log(np.maximum(c["j"], 1e-300)),
                             left=-700.0, right=-700.0))
        return np.where(j > 1e-299, j, 0.0), None


@register(60)
def _cascade(model):
    return [Cascade()] if model.protons is not None and any(
        has(model, m.SWITCH.name) for m in (photomeson, bethe_heitler, pp)) else []
