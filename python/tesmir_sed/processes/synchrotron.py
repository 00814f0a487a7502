"""Synchrotron emission and self-absorption of the blob's electrons in a
tangled field (pitch-angle averaged; Crusius & Schlickeiser 1986), and the
electrons' synchrotron losses."""
import math

import numpy as np

from .. import kernels
from ..constants import MEC2, SIGMA_T, C
from ..model.grids import log_spline_reading
from .base import Emission, register


def synchrotron_loss_rate(gamma, b):
    """-dgamma/dt = (4/3) sigma_T c gamma^2 u_B/(m_e c^2), s^-1, for a field of
    b gauss averaged over isotropic pitch angles (Rybicki & Lightman 6.7b)."""
    gamma = np.asarray(gamma, dtype=float)
    return 4.0 / 3.0 * SIGMA_T * C * gamma * gamma * (b * b / (8 * math.pi)) / MEC2


class Synchrotron(Emission):
    name = "synchrotron"
    field_loss = True

    def emissivity(self, state, nu):
        """Read from the seed-photon grid (SEED_PPD points per decade, computed
        once per evaluation for the SSC) by cubic splines of ln j' and ln
        alpha' against ln nu': within 1e-3 of the direct kernel where nu F_nu
        exceeds 1e-3 of its peak (the spline's error grows as x = nu/nu_c
        in the exponential tail, ~1e-4 x).  Outside the grid's range,
        directly."""
        grid, j_grid, a_grid = state.synchrotron_grid
        j, read_j = log_spline_reading(grid, j_grid, nu)
        a, read_a = log_spline_reading(grid, a_grid, nu)
        direct = ~(read_j & read_a)
        if np.any(direct):
            j[direct], a[direct] = kernels.synchrotron(nu[direct], state.gamma, state.n, state.blob.b)
        return j, a

    def loss_rate(self, state, gamma):
        return synchrotron_loss_rate(gamma, state.blob.b)

    def field_loss_rate(self, gamma, b):
        return synchrotron_loss_rate(gamma, b)


@register(10)
def _synchrotron(blob):
    return [Synchrotron()]
