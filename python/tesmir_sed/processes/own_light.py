"""The light of the nucleus's targets themselves in the SED, galaxy frame:
the thermal light of the accretion disk and of the dust torus (the same
targets whose photons the blob scatters, with the same parameters, so a fit
varies them together), and the host galaxy's starlight.  Each target with
light of its own says so (``Target.light``, the component's name) and gives
it (``Target.own_luminosity``); the thermal light is shown unless the
option ``thermal`` is off."""
from .base import GalaxyEmission, register, switch

THERMAL = switch("thermal", True, "The disk's and the torus's own thermal light as components disk and torus "
                                  "of the SED.")


class OwnLight(GalaxyEmission):
    """A target's own light, the component named by the target's ``light``."""

    def __init__(self, target):
        self.target = target
        self.name = target.light
        self.amplitude = target.light_amplitude

    def luminosity(self, state, nu_galaxy):
        return self.target.own_luminosity(nu_galaxy, state.theta)


@register(40)
def _thermal(model):
    if not model.options[THERMAL.name]:
        return []
    return [OwnLight(t) for t in model.targets if t.light is not None and t.thermal_light]


@register(45)
def _starlight(model):
    return [OwnLight(t) for t in model.targets if t.light is not None and not t.thermal_light]
