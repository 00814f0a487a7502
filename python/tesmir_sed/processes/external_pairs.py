"""Pair production of the gamma rays on the photons of the nucleus's targets
along the jet (Finke 2016, sec. 7; Boettcher & Els 2016)."""
from ..model.targets import gamma_gamma_optical_depth
from .base import ExternalAbsorption, register, switch

EXTERNAL_GAMMA_GAMMA = switch("external_gamma_gamma", False,
                              "Pair absorption on the external targets' photons along the jet.")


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
