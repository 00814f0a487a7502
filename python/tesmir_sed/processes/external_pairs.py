"""Pair production of the gamma rays on the photons of the nucleus's targets
along the jet (Finke 2016, sec. 7; Boettcher & Els 2016): the optical depth
integrated along the path from the blob outwards over the targets' rays
(each target gives its own, at any distance, or all along the axis at
once), with the Breit-Wheeler cross section of the engine."""
import math

import numpy as np

from .. import _checks, _engine
from ..constants import MEC2, H
from ..model.targets import BLRShell, _gauss
from .base import ExternalAbsorption, register, switch

EXTERNAL_GAMMA_GAMMA = switch("external_gamma_gamma", False,
                              "Pair absorption on the external targets' photons along the jet.")


def breit_wheeler(s):
    """sigma_gg/(pi r_e^2) at squared centre-of-momentum energy s (in (m_e c^2)^2;
    Gould & Schreder 1967), the engine's; 0 below threshold."""
    s = np.asarray(s, dtype=float)
    return _engine.breit_wheeler(np.ascontiguousarray(s.ravel())).reshape(s.shape)


def _path_nodes(r, end, shell, points):
    """Nodes l and weights dl of the path from r to end along the jet.  On a
    path through a shell of radius `shell` (where the field has a log
    singularity) the path is split there and each side mapped so that its
    nodes crowd quadratically onto the shell and never reach it:
    l = shell - (shell - r) s^2 inside, l = shell (end/shell)^(u^2) outside,
    s, u in (0, 1) (Gauss-Legendre), so that the integrand goes as s ln s
    there.  A path starting outside a shell is mapped the second way from
    r, which resolves the near-shell field of a blob just outside it.
    Without a shell: Gauss-Legendre in ln l."""
    if shell is None:
        ln_l, w = _gauss(points, math.log(r), math.log(end))
        l = np.exp(ln_l)
        return l, w * l
    parts = []
    start = r
    if r < shell < end:
        s, ws = _gauss(points, 0.0, 1.0)
        parts.append((shell - (shell - r) * s * s, ws * 2 * (shell - r) * s))
        start = shell
    u, wu = _gauss(points, 0.0, 1.0)
    span = math.log(end / start)
    l = start * np.exp(span * u * u)
    parts.append((l, wu * l * span * 2 * u))
    return np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts])


def _rays_on_path(target, l, z):
    """A target's rays at l on the absorption path: no distance check (the
    blob's own r is checked where its rays are formed)."""
    unchecked = getattr(target, "_rays_at", None)
    return unchecked(l) if unchecked is not None else target.rays(l, z)


def gamma_gamma_optical_depth(target, nu_galaxy, r, z=0.0, extent=1e3, points=64):
    """Optical depth to pair production on `target` of photons of galaxy-frame
    frequency nu_galaxy (Hz) emitted at r and travelling out along the jet
    axis, integrated to extent * max(r, the target's size) (Finke 2016,
    sec. 7; Boettcher & Els 2016)::

        tau = int dl sum_rays n_ray (1 - mu_ray) sigma_gg(eps1 eps (1 - mu_ray)/2)

    A path through a BLR shell is split on it (see _path_nodes).  Against an
    adaptive quadrature, 64 points a side are within 5e-4 (the floor set by
    the shell's 32-point angle rule, where the line's pair threshold cuts
    through its angles; tests/sed/test_target_geometry.py)."""
    r = _checks.positive_scalar(r, "r", unit="cm")
    extent = _checks.positive_scalar(extent, "extent")
    if not extent > 1:
        raise ValueError(f"extent: must exceed 1 (the path ends at extent times the target's size), got {extent!r}")
    if isinstance(points, bool) or not isinstance(points, (int, np.integer)) or points < 2:
        raise ValueError(f"points: must be an integer of at least 2, got {points!r}")
    shells = getattr(target, "shells", None)
    if shells is not None:  # a field of several shells: the sum of theirs (tau is linear in the field)
        return sum(gamma_gamma_optical_depth(s, nu_galaxy, r, z, extent, points) for s in shells())
    eps1 = H * np.atleast_1d(_checks.positive_values(nu_galaxy, "nu_galaxy", unit="Hz")) / MEC2
    size = max(getattr(target, "radius", 0.0) or 0.0, r)
    shell = target.radius if isinstance(target, BLRShell) else None
    nodes, weights = _path_nodes(r, extent * size, shell, int(points))
    tau = np.zeros_like(eps1)
    if hasattr(target, "_axis_rays"):
        # all distances at once: the field's rays along the axis in closed form
        # (one row for a field the same at every distance: the path's length)
        eps, mu, u = target._axis_rays(nodes, z)
        dl = weights[:, None] if eps.shape[0] > 1 else np.sum(weights, keepdims=True)[:, None]
        one_minus = np.maximum(1.0 - mu, 0.0)
        a = (eps * one_minus / 2.0).ravel()
        rows = np.flatnonzero(eps1 * a.max(initial=0.0) > 1.0)
        if rows.size:
            # rays below every gamma ray's threshold (most of the disk's far
            # along the path) meet no cross section
            live = eps1[rows].max() * a > 1.0
            weight = (dl * u / (eps * MEC2) * one_minus).ravel()[live]
            tau[rows] = _engine.pair_absorption_on_rays(eps1[rows], np.ascontiguousarray(a[live]), weight)
        return tau
    # A target's photon energies in the galaxy frame are the same wherever
    # along the path they are met (lines, the CMB, blackbodies of fixed
    # temperatures, the disk's annuli): when even head-on (s = eps1 eps)
    # the hardest photon leaves every gamma ray below threshold, tau is 0.
    if not eps1.max() * float(np.max(_rays_on_path(target, float(nodes[0]), z)[0], initial=0.0)) > 1.0:
        return tau
    parts = []
    for l, wl in zip(nodes, weights, strict=False):
        eps, mu, phi, du = _rays_on_path(target, float(l), z)
        one_minus = np.maximum(1.0 - mu, 0.0)
        # only photons above the pair threshold of the hardest ray, s > 1
        # for some ray, meet any cross section
        if not eps1.max() * float(np.max(eps * one_minus, initial=0.0)) > 2.0:
            if target.narrows_along_jet:  # no farther node reaches threshold either
                break
            continue
        parts.append((eps, one_minus, wl * du / (eps * MEC2) * one_minus))
    if not parts:
        return tau
    # the gamma rays travel along the axis: rays of one energy and one angle
    # to it (the azimuths of an axisymmetric field) share a cross section,
    # so they are summed first, over all the path's nodes at once
    eps_c, x_c, weight = _same_angle_sums(*(np.concatenate(p) for p in zip(*parts, strict=False)))
    a = eps_c * x_c / 2.0
    rows = np.flatnonzero(eps1 * a.max() > 1.0)
    if rows.size:
        tau[rows] = _engine.pair_absorption_on_rays(eps1[rows], a, weight)
    return tau


def _same_angle_sums(eps, one_minus, weight):
    """(eps, 1 - mu, summed weight) of the distinct (eps, 1 - mu) pairs."""
    order = np.lexsort((one_minus, eps))
    e, x, w = eps[order], one_minus[order], weight[order]
    starts = np.flatnonzero(np.concatenate([[True], (e[1:] != e[:-1]) | (x[1:] != x[:-1])]))
    return e[starts], x[starts], np.add.reduceat(w, starts)


class ExternalPairs(ExternalAbsorption):
    """Pair production on one target's photons along the jet, from the blob
    outwards (option ``external_gamma_gamma``).

    Parameters
    ----------
    target : Target
        A target with a photon field.
    """

    def __init__(self, target):
        self.target = target
        self.name = "gamma_gamma_" + target.name

    def optical_depth(self, state, nu_obs):
        z = state.z
        return gamma_gamma_optical_depth(self.target, nu_obs * (1.0 + z), state.r, z)


@register(110)
def _external_pairs(model):
    if not model.options[EXTERNAL_GAMMA_GAMMA.name]:
        return []
    return [ExternalPairs(t) for t in model.targets if t.photon_field]
