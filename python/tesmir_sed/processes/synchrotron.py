"""Synchrotron emission and self-absorption of the blob's electrons in a
tangled field (pitch-angle averaged; Crusius & Schlickeiser 1986), and the
electrons' synchrotron losses."""
import math

import numpy as np

from .. import kernels
from ..constants import MEC2, NU_B_PER_GAUSS, SIGMA_T, C
from ..model.grids import log_spline_reading_error
from .base import Emission, register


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
    name = "synchrotron"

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
        nu_c = 1.5 * state.gamma[-1] ** 2 * NU_B_PER_GAUSS * state.blob.b
        tail = np.exp(grid / nu_c)
        j, err_j = log_spline_reading_error(grid, j_grid * tail, nu)
        a, err_a = log_spline_reading_error(grid, a_grid * tail, nu)
        inside = nu <= grid[-1]
        untail = np.exp(-np.where(inside, nu, 0.0) / nu_c)
        j *= untail
        a *= untail
        peak = np.max(grid * j_grid)
        with np.errstate(divide="ignore", invalid="ignore"):
            tolerance = (READING_TOLERANCE / state.blob.accuracy**2) * np.maximum(1.0, 1e-3 * peak / (nu * j))
            err = np.maximum(err_j, err_a * np.minimum(1.0, a * state.blob.radius))
        # unread (an infinite error) or off by more than the tolerance
        direct = np.isinf(err_j) | np.isinf(err_a) | ~(err <= tolerance)
        if np.any(direct):
            # the frequencies, electrons and field are the model's, checked
            j[direct], a[direct] = kernels._engine.synchrotron(nu[direct], state.gamma, state.n, state.blob.b)
        return j, a

    def loss_rate(self, state, gamma):
        return synchrotron_loss_rate(gamma, state.blob.b)


@register(10)
def _synchrotron(blob):
    return [Synchrotron()]
