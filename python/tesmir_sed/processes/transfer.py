"""Radiative transfer through a homogeneous sphere.

For a uniform sphere of radius R with emissivity j and absorption
coefficient alpha, tau = 2 alpha R (a diameter), the fraction of the emitted
photons that escapes is (Osterbrock 1974; the same form as the exact
module's ``rad_trans_blob``)

    P(tau) = 3 u(tau)/tau,  u = 1/2 + e^-tau/tau - (1 - e^-tau)/tau^2,

so the escaping luminosity is L_nu = 4 pi j V P.  P is also the mean of
e^(-alpha l) over the sphere's volume and directions, l the path to the
surface, so the volume-averaged intensity inside is (j/alpha)(1 - P) and the
volume-averaged energy density is u_nu = (4 pi/c)(j/alpha)(1 - P).  In the
thin limit 1 - P = (3/8) tau: u_nu = 3 pi j R/c = (9/4) L_nu/(4 pi R^2 c)
(Gould 1979; Atoyan & Aharonian 1996); in the thick limit u_nu -> 4 pi S/c.
"""
import numpy as np

from .. import _engine
from ..constants import C


def escape_probability(tau):
    """P(tau), the escaping fraction of photons emitted uniformly in a sphere
    of optical depth tau along its diameter."""
    tau = np.asarray(tau, dtype=float)
    return 1.0 - tau * absorbed_per_depth(tau)


def absorbed_per_depth(tau):
    """(1 - P(tau))/tau, free of cancellation for small tau (3/8 at 0): the
    series of u below tau = 1/2, the closed form above (the engine's
    src/sed/sphere_escape.hpp)."""
    tau = np.asarray(tau, dtype=float)
    return _engine.absorbed_per_depth(np.ascontiguousarray(tau.ravel())).reshape(tau.shape)


def mean_energy_density(j, alpha, radius):
    """Volume-averaged energy density per unit frequency, erg cm^-3 Hz^-1, of
    the sphere's own photons: (4 pi/c) j 2R (1 - P)/tau."""
    tau = 2.0 * radius * np.asarray(alpha, dtype=float)
    return 4.0 * np.pi / C * np.asarray(j) * 2.0 * radius * absorbed_per_depth(tau)
