"""The host galaxy of the blazar: starlight of a giant elliptical, a part
of the model beside the nucleus's targets (``targets.host``) with one
parameter, its luminosity l_r = nu L_nu at the R band's wavelength
(640 nm, the effective wavelength of Cousins R; Bessell 1990, PASP 102,
1181) in the galaxy frame.  It is seen as the component "host" of the SED
(tesmir_sed.processes.own_light), redshifted with the blob.

The spectrum is the luminous-red-galaxy template of kcorrect (Blanton &
Roweis 2007, AJ 133, 734; kcorrect-lrg1-v4), an old metal-rich population
of Bruzual & Charlot (2003) models fitted to SDSS luminous red galaxies,
averaged over 0.01 dex in wavelength (data/host_elliptical.txt, written by
scripts/make_host_template.py): 0.061 to 157 um, continued longwards as
Rayleigh-Jeans starlight (nu L_nu ~ nu^3; no dust emission, which giant
ellipticals have little of) and nothing shortwards.  Its narrow absorption
lines are smoothed away; the continuum, the 4000 A break and the
near-infrared peak are kept.  Typical BL Lac hosts have M_R = -22.8
(Urry et al. 2000, ApJ 532, 816), l_r ~ 2e44 erg/s; give l_r for the light
within the aperture of the data.

The host's starlight at the blob (~1e-12 erg cm^-3 at the centre of a
galaxy, below the CMB's for any Gamma > 1) is not scattered: the host is
no photon field of the blob.
"""
import functools
import math
from importlib import resources

import numpy as np

from ..constants import C
from .parameters import Declared
from .targets import Target

R_BAND_UM = 0.64
NU_R = C / (R_BAND_UM * 1e-4)


@functools.lru_cache(maxsize=1)
def _template():
    """(ln nu, ln(nu L_nu relative to 640 nm)) of the template, nu rising."""
    with resources.files("tesmir_sed.data").joinpath("host_elliptical.txt").open() as f:
        lam_um, rel = np.loadtxt(f, unpack=True)
    ln_nu = np.log(C / (lam_um * 1e-4))[::-1]
    ln_rel = np.log(rel)[::-1]
    ln_rel -= np.interp(math.log(NU_R), ln_nu, ln_rel)
    return ln_nu, ln_rel


def host_nu_l_nu(nu, l_r):
    """nu L_nu (erg s^-1) of the host at galaxy-frame frequencies nu (Hz), with
    nu L_nu = l_r at 640 nm: the template interpolated in log-log, nu^3
    below its lowest frequency, zero above its highest."""
    nu = np.asarray(nu, dtype=float)
    ln_nu, ln_rel = _template()
    x = np.log(nu)
    out = np.interp(x, ln_nu, ln_rel)
    low = x < ln_nu[0]
    out = np.where(low, ln_rel[0] + 3.0 * (x - ln_nu[0]), out)
    return np.where(x > ln_nu[-1], 0.0, l_r * np.exp(out))


class HostGalaxy(Target):
    """A giant elliptical host galaxy of luminosity `l_r` (nu L_nu at 640 nm,
    erg s^-1, galaxy frame); see the module's docstring for the template."""

    name = "host"
    photon_field = False
    light = "host"
    light_amplitude = "l_r"
    l_r = Declared("erg s-1", (0.0, 1e48), log10=True, doc="nu L_nu at 640 nm (R band), galaxy frame")

    def __init__(self, l_r):
        super().__init__(l_r=l_r)

    def rays(self, r, z=0.0, resolution=1.0):
        empty = np.zeros(0)
        return empty, empty, empty, empty

    def luminosity(self, nu_galaxy):
        """L_nu (erg s^-1 Hz^-1) at galaxy-frame frequencies (Hz), isotropic."""
        nu = np.asarray(nu_galaxy, dtype=float)
        return host_nu_l_nu(nu, self.l_r) / nu

    def own_luminosity(self, nu_galaxy, theta):
        """:meth:`luminosity`: starlight, the same in every direction."""
        return self.luminosity(nu_galaxy)
