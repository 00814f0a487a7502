"""External Compton: inverse Compton scattering of the photons of the
nucleus's targets (tesmir_sed.model.targets) in the head-on approximation
with the full Klein-Nishina cross section (Dermer & Menon 2009, eq. 6.28;
Finke 2016), and the electrons' losses to each target."""
import math

import numpy as np

from .. import kernels
from ..constants import MEC2, H
from ..model import kinematics
from .base import Emission, register

# Points per decade of the grid the external Compton spectrum is read from
# (accuracy 1): within 0.3 % of the converged model above 1e-2 of its peak.
EC_PPD = 6
# The refinement's tolerance (in ln j) at accuracy 1, divided by the square
# of the reading's accuracy: the rays' images of the electrons' ends and
# break are bands of kinks (one per ray) that a spline follows only on a grid
# refined to them.
EC_TOLERANCE = 5e-5


def reading_accuracy(accuracy):
    """The accuracy the spectrum is read at: the power of two at or above
    `accuracy`, so that the anchored grids of higher accuracies hold those of
    lower ones (10^(k/6), 10^(k/12), ...) and the reading's error falls with
    accuracy where kinks lie between the points (18 points per decade do not
    hold the 12 of accuracy 2)."""
    return 2.0 ** math.ceil(math.log2(accuracy) - 1e-12)


def _boosted_rays(state, target):
    """The target's galaxy-frame rays (eps, mu, phi, du) with their blob-frame
    energies and direction cosines: eps' = Gamma eps (1 - beta mu),
    mu' = (mu - beta)/(1 - beta mu).  The rays' quadrature is as fine as
    the model's accuracy asks."""
    eps, mu, phi, du = target.rays(state.r, state.z, resolution=state.accuracy)
    gam = state.gamma_bulk
    beta = kinematics.beta(gam)
    return eps, phi, du, gam * eps * (1.0 - beta * mu), (mu - beta) / (1.0 - beta * mu)


def external_rays(state, target, mu_s=None):
    """A target's rays as the external-Compton kernel reads them.

    The measure dOmega deps n/eps is invariant, so weight = n/eps from the
    galaxy frame.

    Parameters
    ----------
    state : EvaluationState
        The blob's frame, distance and accuracy.
    target : Target
        A target with a photon field.
    mu_s : float, optional
        Blob-frame cosine of the scattered direction (the observer's by
        default).

    Returns
    -------
    kappa, weight : ndarray
        eps' (1 - cos psi) per ray (units of m_e c^2) and its weight.
    """
    eps, phi, du, eps_p, mu_p = _boosted_rays(state, target)
    mu_s = state.observer_cosine if mu_s is None else mu_s
    cos_psi = mu_p * mu_s + np.sqrt(np.maximum(0.0, 1 - mu_p**2)) * math.sqrt(max(0.0, 1 - mu_s**2)) * np.cos(phi)
    kappa = eps_p * (1.0 - cos_psi)
    weight = du / (eps * MEC2) / eps
    keep = (kappa > 0) & (weight > 0)
    return np.ascontiguousarray(kappa[keep]), np.ascontiguousarray(weight[keep])


def field_in_blob_frame(state, target):
    """A target's photons in the blob frame (the number density of a ray
    grows by eps'/eps).

    Returns
    -------
    nu, u : ndarray
        Hz and erg cm^-3, one entry per distinct blob-frame energy.
    """
    eps, phi, du, eps_p, mu_p = _boosted_rays(state, target)
    u_p = du / (eps * MEC2) * (eps_p / eps) * eps_p * MEC2
    energies, index = np.unique(eps_p, return_inverse=True)
    return energies * MEC2 / H, np.bincount(index, weights=u_p)


class ExternalCompton(Emission):
    """Inverse Compton scattering of one target's photons (component
    "ec_<target>"), and the electrons' losses to them.

    Parameters
    ----------
    target : Target
        A target with a photon field.
    """

    electron_power = 1

    def __init__(self, target):
        self.target = target
        self.name = "ec_" + target.name

    def emissivity(self, state, nu, mu_s=None):
        kappa, weight = external_rays(state, self.target, mu_s)
        g, n = state.gamma, state.n
        top = g[-1] * MEC2 / H
        if kappa.size == 0:
            return np.zeros_like(nu), None
        def kernel(x):
            return kernels._engine.external_compton(np.ascontiguousarray(x, dtype=float), g, n, kappa, weight)

        # Below 1e-2 of the head-on scattering of the softest rays by the
        # slowest electrons, x = eps_s/(gamma^2 kappa) < 1e-2 for every ray
        # and electron: Xi = 2 - 2x + ..., so j = nu (alpha + beta nu) with
        # a relative error O(x^2), taken from the kernel at low/10 and low
        # (within 1e-5 of the kernel for the CMB, the BLR, the torus and the
        # disk: tests/sed/test_external_compton.py).
        low = 1e-2 * g[0] * g[0] * kappa.min() * MEC2 / H
        # The spectrum ends at the hardest ray's edge, where gamma_low reaches
        # gamma_max: eps_s = 2 gamma_max^2 kappa/(1 + 2 gamma_max kappa), far
        # below gamma_max m_e c^2 for de-boosted photons from behind.  In the
        # decade below it the edges of the other rays (each a kink) crowd and
        # the spectrum drops as (edge - eps_s): computed directly there, as
        # the Klein-Nishina end is, and read by spline below.
        k_top = float(kappa.max())
        edge = 2.0 * g[-1] ** 2 * k_top / (1.0 + 2.0 * g[-1] * k_top) * MEC2 / H
        hi = min(top, edge * (1.0 + 1e-9))
        accuracy = reading_accuracy(state.accuracy)
        j = kernels._engine.external_compton_read(nu, g, n, kappa, weight, low, hi, low, hi / 10, EC_PPD * accuracy,
                                                  EC_TOLERANCE / accuracy**2)
        below = (nu > 0) & (nu <= low)
        if np.any(below):
            j1, j2 = kernel(np.array([0.1 * low, low]))
            beta = (j2 / low - j1 / (0.1 * low)) / (0.9 * low)
            alpha = j1 / (0.1 * low) - beta * 0.1 * low
            j[below] = nu[below] * (alpha + beta * nu[below])
        return j, None

    def loss_rate(self, state, gamma):
        # isotropic electrons lose to a beam what they lose to an isotropic
        # field of the same density: the rays' blob-frame lines suffice
        nu_p, u_p = field_in_blob_frame(state, self.target)
        nu_p, u_p = _merged_lines(nu_p, u_p)
        # the engine's line rate called directly: the electrons' Lorentz
        # factors are the blob's checked grid, and the lines lie inside the
        # kernels' range for every allowed field and boost (tesmir_sed.model.targets);
        # the checks per line cost as much as the rate (tens of lines a call)
        g = np.ascontiguousarray(np.asarray(gamma, dtype=float).ravel())
        rate = np.zeros_like(g)
        for a, b in zip(nu_p, u_p, strict=False):
            if b > 0:
                rate += kernels._engine.compton_cooling_line(g, float(a), float(b))
        return rate.reshape(np.shape(gamma))


# Lines per decade of blob-frame energy the losses are summed over: the
# rays' energies (one per ray where a field's rays are laid afresh at each
# azimuth) are merged into bins of this width, each a line at the bin's
# energy-density-weighted mean energy.  Exact in the Thomson regime (the
# rate depends on the energy density alone); in the Klein-Nishina regime
# the bin's spread enters at second order (tests/sed/test_external_compton.py).
LOSS_LINES_PER_DECADE = 24


def _merged_lines(nu, u):
    """(nu, u) of the lines merged into bins of 1/LOSS_LINES_PER_DECADE decade."""
    if nu.size == 0:
        return nu, u
    index = np.floor(np.log10(nu) * LOSS_LINES_PER_DECADE).astype(np.int64)
    _, index = np.unique(index, return_inverse=True)
    total = np.bincount(index, weights=u)
    mean = np.bincount(index, weights=u * nu)
    keep = total > 0
    return mean[keep] / total[keep], total[keep]


@register(30)
def _external_compton(model):
    return [ExternalCompton(t) for t in model.targets if t.photon_field]
