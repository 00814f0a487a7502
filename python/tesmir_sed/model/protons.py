"""Relativistic proton distributions N_p(gamma) of the blob (blob frame, per
cm^3 per unit Lorentz factor), the second particle species.

The shapes are the electrons' (tesmir_sed.model.electrons); only the
normalisations and the rest energy differ:

- ``n_p``: number density, int N dgamma = n_p (cm^-3);
- ``u_p``: energy density, m_p c^2 int gamma N dgamma = u_p (erg cm^-3);
- ``u_p_over_u_b``: u_p as a multiple of the field's energy density.

Besides its shape a proton spectrum carries ``n_target`` (cm^-3), the density
of cold protons the relativistic ones collide with (proton-proton pion
production; 0 switches it off).  The hadronic processes are switched on
and off on the blob, each by its own option (``Blob(..., pp=False)``;
``proton_synchrotron``, ``pp``, ``photomeson``, ``bethe_heitler``, all on by
default).
"""
from __future__ import annotations

import math

from ..constants import M_P, C
from . import electrons as _e
from .parameters import Declared

NORMS = {
    "n_p": ("cm-3", "relativistic proton number density"),
    "u_p": ("erg cm-3", "relativistic proton energy density"),
    "u_p_over_u_b": ("", "proton to magnetic energy density ratio"),
}
MPC2 = M_P * C * C  # erg


class ProtonSpectrum(_e.ElectronSpectrum):
    """Base of the proton spectra: an electron shape with the protons'
    normalisations, their rest energy and the pp target density."""

    owner = "protons"
    norms = NORMS
    rest_energy = MPC2
    extra_parameters = ("n_target",)
    n_p = Declared("cm-3", (0.0, math.inf), (1e-30, 1e30), log10=True, doc=NORMS["n_p"][1], positive=True)
    u_p = Declared("erg cm-3", (0.0, math.inf), (1e-30, 1e30), log10=True, doc=NORMS["u_p"][1], positive=True)
    u_p_over_u_b = Declared("", (0.0, math.inf), (1e-30, 1e30), log10=True, doc=NORMS["u_p_over_u_b"][1],
                            positive=True)
    # cold protons per cm^3, from none to a stellar interior's
    n_target = Declared("cm-3", (0.0, 1e30), (1e-6, 1e16), log10=True,
                        doc="cold target proton density for proton-proton collisions")

    def __init__(self, norm="n_p", value=1.0, gamma_min=1.0, gamma_max=1e8, n_target=0.0, **shape):
        if "processes" in shape:
            raise ValueError("processes: the hadronic processes are switched on and off on the blob, each by its "
                             "own option (Blob(..., proton_synchrotron=..., pp=..., photomeson=..., "
                             "bethe_heitler=...))")
        super().__init__(norm, value, gamma_min, gamma_max, n_target=n_target, **shape)


class PowerLaw(ProtonSpectrum, _e.PowerLaw):
    """N_p = K gamma^-p on [gamma_min, gamma_max]."""


class BrokenPowerLaw(ProtonSpectrum, _e.BrokenPowerLaw):
    """N_p = K (gamma/gamma_break)^-p1 below gamma_break, ^-p2 above."""


class LogParabola(ProtonSpectrum, _e.LogParabola):
    """N_p = K (gamma/gamma_0)^-(p + r log10(gamma/gamma_0))."""


class ExpCutoffPowerLaw(ProtonSpectrum, _e.ExpCutoffPowerLaw):
    """N_p = K gamma^-p exp(-gamma/gamma_cut)."""


KINDS = {c.kind: c for c in (PowerLaw, BrokenPowerLaw, LogParabola, ExpCutoffPowerLaw)}
