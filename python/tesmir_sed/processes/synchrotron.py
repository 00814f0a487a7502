"""Synchrotron emission and self-absorption of the blob's electrons in a
tangled field (pitch-angle averaged; Crusius & Schlickeiser 1986), and the
electrons' synchrotron losses."""
import math

import numpy as np

from .. import kernels
from ..constants import MEC2, NU_B_PER_GAUSS, SIGMA_T, C
from ..model.grids import anchored_grid, log_spline_reading_error
from .base import Emission, register

# Points per decade of the seed-photon grid at accuracy 1, chosen with the
# electrons' grid so that every component is within 1 % of its value on
# grids 4 times finer (tested).
SEED_PPD = 8


def seed_grid(gamma, n, b, accuracy):
    """The electrons' synchrotron on the grid of the blob's seed photons:
    SEED_PPD times `accuracy` points per decade (never fewer: the observed
    synchrotron is read from this grid, and its exponential cut-off needs
    them) from 1e-4 nu_c(gamma_min) (at least 30 nu_B) to 50 nu_c(gamma_max),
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


# The largest error the reading from the seed grid may have at accuracy 1,
# divided by the square of the accuracy: relative, in j' and in alpha' R
# (alpha's share of the light's error: tau/2 where the blob is thin), where
# nu j' exceeds 1e-3 of its peak, and 1e-3 READING_TOLERANCE of that peak
# below.  Where the spline's estimated error is larger, the kernel is called
# directly (its own error is below 1e-9).
READING_TOLERANCE = 1e-6


class Synchrotron(Emission):
    """The electrons' synchrotron emission and self-absorption in the
    tangled field (component "synchrotron"), and their synchrotron losses."""

    name = "synchrotron"
    electron_power = 1
    field_loss = True

    def emissivity(self, state, nu):
        """Read from the seed-photon grid (SEED_PPD points per decade, computed
        once per evaluation for the SSC) by cubic splines of ln j' and ln
        alpha' against ln nu', where the spline's estimated error is within
        READING_TOLERANCE / accuracy^2 (1e-6 at accuracy 1, see there);
        elsewhere, and outside the grid's range, directly (within 1e-9).
        The spline alone is off by up to 2e-6 near the exponential cut-off
        (read as e^-x times a slower function) and 1.5e-5 at the low-energy
        turnover (0 on power-law stretches);
        the estimate is not a bound, and the reading is within 1.5e-6 of the
        direct kernel for the tests' BL Lacs and quasar at accuracy 1."""
        grid, j_grid, a_grid = state.synchrotron_grid
        # Above nu_c(gamma_max) j' and alpha' fall as e^-x, x = nu/nu_c,
        # whose derivatives in ln nu are x: read with that factor taken out,
        # the spline follows the cut-off 15 to 50 times closer.
        nu_c = 1.5 * state.gamma[-1] ** 2 * NU_B_PER_GAUSS * state.b
        tail = np.exp(grid / nu_c)
        j, err_j = log_spline_reading_error(grid, j_grid * tail, nu)
        a, err_a = log_spline_reading_error(grid, a_grid * tail, nu)
        inside = nu <= grid[-1]
        untail = np.exp(-np.where(inside, nu, 0.0) / nu_c)
        j *= untail
        a *= untail
        peak = np.max(grid * j_grid)
        with np.errstate(divide="ignore", invalid="ignore"):
            tolerance = (READING_TOLERANCE / state.accuracy**2) * np.maximum(1.0, 1e-3 * peak / (nu * j))
            err = np.maximum(err_j, err_a * np.minimum(1.0, a * state.radius))
        # unread (an infinite error) or off by more than the tolerance
        direct = np.isinf(err_j) | np.isinf(err_a) | ~(err <= tolerance)
        if np.any(direct):
            # the frequencies, electrons and field are the model's, checked
            j[direct], a[direct] = kernels._engine.synchrotron(nu[direct], state.gamma, state.n, state.b)
        return j, a

    def loss_rate(self, state, gamma):
        return synchrotron_loss_rate(gamma, state.b)

    def field_loss_rate(self, gamma, b):
        return synchrotron_loss_rate(gamma, b)


@register(10)
def _synchrotron(model):
    return [Synchrotron()]
