"""Synchrotron emission and self-absorption of the blob's electrons in a
tangled field (pitch-angle averaged; Crusius & Schlickeiser 1986), and the
electrons' synchrotron losses."""
import math

import numpy as np

from .. import kernels
from ..constants import MEC2, NU_B_PER_GAUSS, SIGMA_T, C
from ..model.grids import anchored_grid
from .base import Emission, register

# Points per decade of the seed-photon grid at accuracy 1, chosen with the
# electrons' grid so that every component is within 1 % of its value on
# grids 4 times finer (tested).
SEED_PPD = 8


def seed_grid(gamma, n, b, accuracy):
    """The electrons' synchrotron on the grid of the blob's seed photons:
    SEED_PPD times `accuracy` points per decade (never fewer: the inverse
    Compton and pair-opacity integrals over these photons need their
    exponential cut-off resolved) from 1e-4 nu_c(gamma_min) (at least 30 nu_B) to 50 nu_c(gamma_max),
    clipped to the kernels' range.

    Parameters
    ----------
    gamma, n : ndarray
        Lorentz factors and N(gamma), cm^-3.
    b : float
        Magnetic field, G.
    accuracy : float
        The model's accuracy.

    Returns
    -------
    nu, j, alpha : ndarray
        nu' (Hz), emissivity j' (erg s^-1 cm^-3 Hz^-1 sr^-1) and
        absorption coefficient alpha' (cm^-1).
    """
    nu_b = NU_B_PER_GAUSS * b
    lo = max(1e-4 * 1.5 * gamma[0] ** 2 * nu_b, 30 * nu_b)
    hi = 50 * 1.5 * gamma[-1] ** 2 * nu_b
    # clipped to the kernels' domain: below 1e-10 Hz photons carry nothing
    # that counts; above 1e35 Hz (4e20 eV, beyond any electron's energy:
    # fields B > 4.4e13 G/gamma, where the classical spectrum fails) the
    # field is left out
    lo_k, hi_k = kernels.FREQUENCY_RANGE
    lo, hi = max(lo, lo_k), min(hi, hi_k)
    if not hi > lo * (1 + 1e-9):  # a field wholly below 1e-10 Hz: none
        return np.array([lo_k, 10 * lo_k]), np.zeros(2), np.zeros(2)
    nu = anchored_grid(lo, hi, SEED_PPD * max(1.0, accuracy))
    j, a = kernels.synchrotron(nu, gamma, n, b)
    return nu, j, a


def synchrotron_loss_rate(gamma, b):
    """-dgamma/dt = (4/3) sigma_T c gamma^2 u_B/(m_e c^2), s^-1, for a field of
    b gauss averaged over isotropic pitch angles (Rybicki & Lightman 6.7b)."""
    gamma = np.asarray(gamma, dtype=float)
    return 4.0 / 3.0 * SIGMA_T * C * gamma * gamma * (b * b / (8 * math.pi)) / MEC2


class Synchrotron(Emission):
    """The electrons' synchrotron emission and self-absorption in the
    tangled field (component "synchrotron"), and their synchrotron losses."""

    name = "synchrotron"
    electron_power = 1
    field_loss = True

    def emissivity(self, state, nu):
        """Computed at every frequency by the kernel (within 3e-9 of adaptive
        quadrature, tesmir_sed.kernels.synchrotron): no reading from the seed
        grid, whose spline would be off by up to 1e-5 at the low-energy
        turnover and the exponential cut-off."""
        # the frequencies, electrons and field are the model's, checked
        return kernels._engine.synchrotron(nu, state.gamma, state.n, state.b)

    def loss_rate(self, state, gamma):
        return synchrotron_loss_rate(gamma, state.b)

    def field_loss_rate(self, gamma, b):
        return synchrotron_loss_rate(gamma, b)


@register(10)
def _synchrotron(model):
    return [Synchrotron()]
