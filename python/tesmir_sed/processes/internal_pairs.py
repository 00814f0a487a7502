"""Pair production of the emerging gamma rays on the blob's own synchrotron
photons (angle-averaged opacity, Gould & Schreder 1967), with the uniform
sphere's escape probability (tesmir_sed.processes.transfer)."""
import numpy as np

from .. import kernels
from ..constants import MEC2, H
from .base import InternalAbsorption, register, switch

# The opacity is read from a grid from 2 decades above its threshold against
# the seeds' top up to the highest photon the electrons can make (gamma_max
# m_e c^2; nothing above is there to absorb); elsewhere it is computed
# directly (just above the threshold it rises too steeply for a spline of
# its logarithm).
_GRID_START_DECADES = 2
# Points per decade of that grid at accuracy 1, and the refinement's
# tolerance (in ln kappa): the opacity is smooth, and these keep it within
# 2.4e-3, 3.4e-4 and 1.2e-2 of the converged model's (where tau > 1e-3) for
# the HBL, LBL and FSRQ blobs of the tests, as 4 points per decade refined to
# 1e-4 do: its error comes from the seed grid.
PAIRS_PPD = 2
PAIRS_TOLERANCE = 1e-3

GAMMA_GAMMA = switch("gamma_gamma", True, "Internal pair absorption on the synchrotron photons.")


class InternalPairs(InternalAbsorption):
    """Pair production on the blob's own synchrotron photons: the opacity
    every emission escapes through (option ``gamma_gamma``)."""

    name = "gamma_gamma"

    def opacity(self, state, nu):
        seed_nu, seed_u = state.seed_field
        threshold = (MEC2 / H) ** 2 / seed_nu[-1]
        start = threshold * 10.0**_GRID_START_DECADES
        end = state.gamma[-1] * MEC2 / H
        return kernels._engine.gamma_gamma_opacity_read(nu, seed_nu, seed_u, threshold, np.inf, start, end,
                                                        PAIRS_PPD * state.accuracy, PAIRS_TOLERANCE)


@register(100)
def _internal_pairs(model):
    return [InternalPairs()] if model.options[GAMMA_GAMMA.name] else []
