"""Synchrotron emission and self-absorption of the blob's relativistic
protons: the electrons' kernel under the mass scaling.

For a particle of mass m in a field B, the pitch-angle averaged power per
unit frequency is sqrt(3) e^3 B/(m c^2) R(nu/nu_c), nu_c = (3/2) gamma^2
e B/(2 pi m c) (Rybicki & Lightman 1979, eq. 6.18; Crusius & Schlickeiser
1986).  Both depend on B/m only, so a proton of Lorentz factor gamma in B
radiates exactly as an electron of the same gamma in B m_e/m_p.  The
absorption coefficient (R&L eq. 6.50) carries one more 1/m from the phase
space, E^2 d/dE(N/E^2) with E = gamma m c^2:
alpha_p(nu; B) = (m_e/m_p) alpha_e(nu; B m_e/m_p).  The scaling is exact; the
results carry the electron kernel's accuracy (1e-7).
"""
from .. import kernels
from ..constants import M_E, M_P
from .base import Emission, register
from .proton_state import hadronic_switch, has, proton_grid

MASS_RATIO = M_E / M_P
SWITCH = hadronic_switch("proton_synchrotron", "The protons' synchrotron light (with protons).")


def proton_synchrotron(nu, gamma, n, b):
    """(j', alpha') of protons N(gamma) (cm^-3) in a tangled field b (G) at
    frequencies nu (Hz): erg s^-1 cm^-3 Hz^-1 sr^-1 and cm^-1."""
    j, a = kernels.synchrotron(nu, gamma, n, b * MASS_RATIO)
    return j, a * MASS_RATIO


class ProtonSynchrotron(Emission):
    """The protons' synchrotron emission and self-absorption (component
    "proton_synchrotron", option ``proton_synchrotron``)."""

    name = "proton_synchrotron"
    from_protons = True

    def emissivity(self, state, nu):
        g, n = proton_grid(state)
        return proton_synchrotron(nu, g, n, state.b)


@register(50)
def _proton_synchrotron(model):
    return [ProtonSynchrotron()] if has(model, SWITCH.name) else []
