"""Synchrotron self-Compton: inverse Compton scattering (full Klein-Nishina,
Jones 1968) of the blob's own synchrotron photons, volume averaged
(see tesmir_sed.processes.transfer), and the electrons' losses to them."""
from .. import kernels
from ..constants import MEC2, H
from .base import Emission, register

# Points per decade of the grid the SSC spectrum (and the hadronic cascade's
# inverse Compton) is read from at accuracy 1, and the refinement's tolerance
# (in ln j): the refinement adds points where the spectrum bends (the
# electrons' ends and breaks, Klein-Nishina kinks).  4 and 6 points give the
# same SSC within 5e-4 on the HBL, LBL and FSRQ blobs of the tests: its error
# against the converged model comes from the seed grid
# (bench/bench_model_evaluation.py).
SSC_PPD = 4
SSC_TOLERANCE = 1e-4


class SSC(Emission):
    """Inverse Compton scattering of the blob's own synchrotron photons
    (component "ssc"), and the electrons' losses to them."""

    name = "ssc"
    electron_power = 2
    own_light_loss = True

    def emissivity(self, state, nu):
        """Below a tenth of the kinematic end (eps1 < gamma_max) the spectrum is
        smooth: computed on a fixed log grid of SSC_PPD points per decade and
        read by a cubic spline in log-log; nearer the end, directly."""
        seed_nu, seed_u = state.seed_field
        g, n = state.gamma, state.n
        top = g[-1] * MEC2 / H
        j = kernels._engine.inverse_compton_read(nu, g, n, seed_nu, seed_u, seed_nu[0], top, seed_nu[0], top / 10,
                                                 SSC_PPD * state.accuracy, SSC_TOLERANCE)
        return j, None

    def loss_rate(self, state, gamma):
        seed_nu, seed_u = state.seed_field
        return kernels.compton_cooling(gamma, seed_nu, seed_u)


@register(20)
def _ssc(model):
    return [SSC()]
