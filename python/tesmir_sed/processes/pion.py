"""The gamma rays of neutral-pion decays in the blob, from proton-proton
collisions (tesmir_sed.processes.pp) and photomeson production
(tesmir_sed.processes.photomeson), as the component "pion".  The blob's
own pair opacity absorbs them as any other emission."""
import math

import numpy as np

from ..constants import H
from . import photomeson, pp
from .base import Emission, register
from .proton_state import has, proton_grid, read_lattice, target_field


def _gamma_rays(state, energy):
    """q(E), photons per erg per cm^3 per s, from every pion source of the blob."""
    g, n = proton_grid(state)
    q = np.zeros_like(energy)
    if has(state, pp.SWITCH.name) and state.protons.n_target > 0:
        q += pp.emissivity(energy, g, n, state.protons.n_target, ("gamma",))["gamma"]
    if has(state, photomeson.SWITCH.name):
        lattice, spectra = photomeson_secondaries(state)
        q += read_lattice(lattice, spectra["gamma"], energy) / (energy * energy)
    return q


def photomeson_secondaries(state):
    """(E, {species: E^2 dN/dE}) of photomeson production on the blob's target
    photons, once per evaluation."""
    def compute():
        g, n = proton_grid(state)
        nu, u = target_field(state)
        return photomeson.secondaries(g, n, nu, u)

    return state.cached("photomeson_secondaries", compute)


class PionDecay(Emission):
    """The gamma rays of neutral pions from pp collisions and photomeson
    production (component "pion")."""

    name = "pion"
    from_protons = True

    def emissivity(self, state, nu):
        """j' = h E q(E)/(4 pi) at E = h nu'."""
        energy = H * np.asarray(nu, dtype=float)
        return H * energy * _gamma_rays(state, energy) / (4 * math.pi), None


@register(55)
def _pion(model):
    return [PionDecay()] if has(model, pp.SWITCH.name) or has(model, photomeson.SWITCH.name) else []
