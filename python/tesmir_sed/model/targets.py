"""External photon fields of an active nucleus, in the galaxy frame, seen
from a blob at distance r from the black hole on the jet axis.

Each target gives its field as rays: (eps, mu, phi, du) with eps the photon
energy in m_e c^2, mu and phi the direction of propagation (cosine to the
jet axis, azimuth), and du the energy density carried (erg cm^-3).  The
geometries follow Finke (2016, ApJ 830, 94) and Dermer & Schlickeiser (2002,
ApJ 575, 667); thermal fields are monochromatic at the mean photon energy of
a blackbody, 2.70 kT (the approximation of Finke 2016 for the torus and of
Dermer & Schlickeiser 2002 for the disk annuli), or for the torus, as an
option, a blackbody's spectrum.  Further kinds of parts, in their own
modules: a stratified BLR of several lines (tesmir_sed.model.blr_lines) and
the host galaxy (tesmir_sed.model.host).
"""
import functools
import inspect
import math

import numpy as np

from ..constants import A_RAD, EV, G_NEWTON, K_B, M_SUN, MEC2, SIGMA_SB, C, H
from .parameters import Declared, ParameterGroup

LYMAN_ALPHA_EV = 10.2

# Upper ends of the fields' domains, generous by far and keeping every
# blob-frame field inside the kernels' range (1e50 erg cm^-3) at any allowed
# distance (r >= 1 cm) and bulk Lorentz factor (<= 1e4, a boost of 1.3e8):
# a luminosity of 1e52 erg/s is 80 times the Eddington luminosity of a 1e12
# solar-mass black hole; an energy density of 1e30 erg cm^-3 is that of a
# blackbody at 3e9 K.  Beyond them the fields' pair opacities overflowed and
# every component of the SED became NaN.
MAX_LUMINOSITY = 1e52
MAX_ENERGY_DENSITY = 1e30

# the kinds of parts by name (filled as they are defined)
KINDS: dict = {}

# Quadrature nodes of the fields' rays at accuracy 1 (the blob's accuracy
# multiplies them): cosines of an isotropic field, azimuths, points of the
# BLR shell, radii of the disk.
# The azimuths matter most where a field's light comes from a narrow cone
# beside the line of sight (a ring or a disk seen from far, a shell from
# outside): with these, every field is within 0.25 % of four times as many
# nodes above 1e-2 of its peak, for viewing angles of 2 and 6 degrees
# (tests/sed/test_external_compton.py).  Where the cone's light meets the
# blob at many angles to the line of sight, each ray's spectrum ends at its
# own Thomson edge and their sum follows the continuous field only as
# finely as the azimuths space those edges: the ring seen from beyond half
# its radius (a cone within 63 degrees behind; a line, one ray per azimuth,
# cheap) takes 64, and the shell seen from outside three times its azimuths
# inside (tests/sed/test_reading_convergence.py).
_MU_NODES = 40
_PHI_NODES = 6
_SHELL_NODES = 24
_SHELL_PHI_NODES = 12
_SHELL_OUTSIDE_PHI_NODES = 36
_RING_PHI_NODES = 16
_RING_FAR_PHI_NODES = 64
_DISK_RADII = 24
_DISK_PHI_NODES = 16
# points of the shell, radii of the disk and cosines of an isotropic field
# at each distance of the pair-absorption path (on the jet's axis, where
# the azimuths are summed in closed form)
_PATH_SHELL_NODES = 32
_PATH_DISK_RADII = 64
_PATH_DISK_SHIFTS = (-0.5, 0.5)
_PATH_COSINES = 64


@functools.cache
def _legendre(n):
    return np.polynomial.legendre.leggauss(n)


def _gauss(n, lo, hi):
    """Gauss-Legendre nodes and weights on [lo, hi] (the rule on [-1, 1] formed once)."""
    x, w = _legendre(n)
    return lo + (hi - lo) * (x + 1) / 2, w * (hi - lo) / 2


def _staggered(n, lo, hi, rows, shifts=(-0.8, 0.2)):
    """`rows` Gauss-Legendre rules of n nodes on [lo, hi], shape (rows, n):
    row k in its own variable, x = cos(theta + a_k sin theta) for the
    rule's x = cos theta, a_k evenly spread over `shifts` (a map of [-1, 1]
    onto itself, analytic in x, so each row integrates a smooth function as
    a Gauss rule does).  The rows' nodes interleave, at the ends too: the
    gaps at hi scale as (1 + a)^2, those at lo as (1 - a)^2, so negative
    shifts crowd the rows towards hi.  For the rays at one distance, one row
    per azimuth, hi the field's hardest end: every ray's external Compton
    ends at its own Thomson edge as a ramp, and where the azimuths give one
    energy (on the jet's axis) rows on one node set sum to a coarse
    staircase of ramps under the hardest edge (the disk seen on axis: 2 % off
    at 24 radii, in the last tenth of a decade; interleaved, 2e-3)."""
    t, wdt = _staggered_unit(n, rows, shifts)
    return lo + (hi - lo) * (t + 1) / 2, wdt * (hi - lo) / 2


@functools.cache
def _staggered_unit(n, rows, shifts):
    """The staggered rules on [-1, 1]: nodes t and weights w dt/dx, formed
    once per (n, rows) (the rays of every path node and evaluation share
    them; read-only)."""
    x, w = _legendre(n)
    a = (shifts[0] + (shifts[1] - shifts[0]) * (np.arange(rows) + 0.5) / rows)[:, None]
    theta = np.arccos(x)
    sin = np.sqrt(1 - x * x)
    t = np.cos(theta + a * sin)
    wdt = w * (np.sin(theta + a * sin) * (1 + a * x) / sin)
    t.flags.writeable = wdt.flags.writeable = False
    return t, wdt


def _nodes(base, resolution):
    """`base` quadrature nodes scaled by `resolution` (the blob's accuracy), at least 2."""
    return max(2, int(round(base * resolution)))


def _azimuths(resolution=1.0, base=None):
    """Azimuths over [0, pi] with weights of the full circle (fields symmetric in phi)."""
    phi, w = _gauss(_nodes(base or _PHI_NODES, resolution), 0.0, math.pi)
    return phi, 2 * w


SPECTRA = ("line", "blackbody")


def _spectrum(value):
    if not isinstance(value, str) or value not in SPECTRA:
        raise ValueError(f"spectrum: must be one of {', '.join(SPECTRA)}, got {value!r}")
    return value
BLACKBODY_NODES = 8


@functools.cache
def blackbody_energies(nodes=BLACKBODY_NODES):
    """(x_i, f_i): photon energies x = h nu/kT and fractions of the energy
    density of a blackbody, from the Gauss-Laguerre rule for
    int_0^inf x^3/(e^x - 1) dx = int e^-x [x^3/(1 - e^-x)] dx = pi^4/15.
    The fractions are renormalised to sum to 1 (8 nodes leave 6e-7 before
    that), so the rays carry the blackbody's energy density exactly; the
    mean photon energy u/n = 2.701 kT is kept to 3e-7 and the energy-weighted
    mean 3.832 kT to 2e-6."""
    x, w = np.polynomial.laguerre.laggauss(nodes)
    f = w * x**3 / -np.expm1(-x)
    return x, f / f.sum()


def _blackbody_rays(temperature, mu, phi, du):
    """Each ray (of a blackbody of its `temperature`) split into the
    blackbody's energies of blackbody_energies, its energy density shared."""
    x, frac = blackbody_energies()
    eps = np.outer(K_B * np.asarray(temperature) / MEC2, x).ravel()
    return eps, np.repeat(mu, x.size), np.repeat(phi, x.size), np.outer(du, frac).ravel()


def thermal_energy(temperature):
    """The mean photon energy of a blackbody, 2.70 kT, in m_e c^2."""
    return 2.70 * K_B * temperature / MEC2


class Target(ParameterGroup):
    """Base: a part of the model named ``targets.<name>`` whose parameters
    (declared on the class, ``radius = Declared("cm", (1e12, 1e22), ...)``;
    the range is both the physical domain and the default fit bounds) are
    also known by the aliases ``<name>_<parameter>``; it gives its rays at r."""

    name = ""
    # (name, unit, lower, upper, log10, doc) of each declared parameter, for
    # the file readers (derived from the declarations)
    spec: tuple = ()
    # options: constructor arguments that are not parameters (a string or a
    # table), written to and read from files beside the parameters
    options: tuple = ()
    # whether the blob sits in this target's light (external Compton, pair
    # absorption); a part that only shines towards us (a host galaxy) has none
    photon_field = True
    # whether its light, met along the jet, only comes ever more nearly from
    # behind (a field lying wholly behind the path): pair absorption along the
    # jet then stops at the first distance where no photon reaches threshold
    narrows_along_jet = False
    # the component of the SED that the target's own light makes, or None for
    # a target whose own light does not reach us (its photons only meet the
    # blob); `thermal_light`: that light is the nucleus's thermal emission,
    # shown or hidden by the blob's ``thermal`` option
    light: str | None = None
    thermal_light = False
    # the parameter its own light is proportional to, if any (the host's l_r)
    light_amplitude: str | None = None

    def __init_subclass__(cls, **kwargs):
        # every kind of part with a name is known to files and blobs by it,
        # those in their own modules too (blr_lines, host: the model package
        # imports them)
        super().__init_subclass__(**kwargs)
        cls.spec = tuple((d.name, d.unit, *d.domain, d.log10, d.doc) for d in cls.declarations())
        if cls.name:
            KINDS[cls.name] = cls

    def __init__(self, **values):
        self.owner = f"targets.{self.name}"
        for d in self.declarations():
            self._adopt(d.name, aliases=(f"{self.name}_{d.name}",))
        self.set(**values)

    def energy_density(self, r, z=0.0):
        """Total energy density at r (erg cm^-3), galaxy frame."""
        return float(np.sum(self.rays(r, z)[3]))

    def option_values(self) -> dict:
        """{option: value} of the options that differ from their defaults."""
        defaults = self.option_defaults()
        return {k: getattr(self, k) for k in self.options if getattr(self, k) != defaults[k]}

    @classmethod
    def option_defaults(cls) -> dict:
        sig = inspect.signature(cls.__init__)
        return {k: sig.parameters[k].default for k in cls.options}

    def own_luminosity(self, nu_galaxy: np.ndarray, theta: float) -> np.ndarray:
        """The target's own light towards an observer at `theta` degrees from
        the jet's axis: L_nu (erg s^-1 Hz^-1, isotropic equivalent) at
        galaxy-frame frequencies (Hz); for a target whose `light` names a
        component."""
        raise NotImplementedError(f"{type(self).__name__} has no light of its own")


class CMB(Target):
    """The cosmic microwave background at the source's redshift."""

    name = "cmb"
    temperature = Declared("K", (0.1, 100.0), doc="temperature today")

    def __init__(self, temperature=2.72548):
        super().__init__(temperature=temperature)

    def rays(self, r, z=0.0, resolution=1.0):
        t = self.temperature * (1 + z)
        return _isotropic(thermal_energy(t), A_RAD * t**4, resolution)

    def _axis_rays(self, r, z=0.0):
        t = self.temperature * (1 + z)
        return _isotropic_axis(thermal_energy(t), A_RAD * t**4)


class IsotropicField(Target):
    """An isotropic monochromatic field in the galaxy frame (energy density
    u in erg cm^-3 at photon energy `energy_ev`)."""

    name = "iso"
    u = Declared("erg cm-3", (0.0, MAX_ENERGY_DENSITY), log10=True, doc="energy density")
    energy_ev = Declared("eV", (1e-9, 1e9), log10=True, doc="photon energy")

    def __init__(self, u, energy_ev):
        super().__init__(u=u, energy_ev=energy_ev)

    def rays(self, r, z=0.0, resolution=1.0):
        return _isotropic(self.energy_ev * EV / MEC2, self.u, resolution)

    def _axis_rays(self, r, z=0.0):
        return _isotropic_axis(self.energy_ev * EV / MEC2, self.u)


def _isotropic(eps, u, resolution=1.0):
    phi, wphi = _azimuths(resolution)
    # cosines (rows) by azimuths (columns), each azimuth its own cosines,
    # crowded towards the head-on photons (mu = -1), the hardest for a blob
    # moving out
    # (the rows' shifts spread wider than the disk's: on the jet's axis the
    # azimuths coincide and the rows are one rule of 240 cosines whose
    # edges must fill the last tenth of a decade evenly)
    mu, wmu = _staggered(_nodes(_MU_NODES, resolution), 1.0, -1.0, phi.size, shifts=(-0.9, 0.5))
    mu, wmu = mu.T, -wmu.T
    du = u / (4 * math.pi) * wmu * wphi
    phi_g = np.broadcast_to(phi, mu.shape)
    return np.full(mu.size, eps), mu.ravel(), phi_g.ravel(), du.ravel()


def _isotropic_axis(eps, u):
    """The rays of an isotropic field met along the jet's axis, their
    azimuths summed: (eps, mu, u) of shape (1, _PATH_COSINES), one row for
    every distance (the field is the same everywhere), Gauss-Legendre in mu
    (the pair opacity of a gamma ray along the axis depends on 1 - mu alone)."""
    mu, w = _gauss(_PATH_COSINES, -1.0, 1.0)
    return np.full((1, mu.size), eps), mu[None, :], (u / 2 * w)[None, :]


class PointSourceBehindJet(Target):
    """A point source of luminosity L (erg s^-1) at the black hole: photons
    along the jet, u = L/(4 pi r^2 c)."""

    name = "ps"
    luminosity = Declared("erg s-1", (0.0, MAX_LUMINOSITY), log10=True, doc="luminosity")
    energy_ev = Declared("eV", (1e-9, 1e9), log10=True, doc="photon energy")

    def __init__(self, luminosity, energy_ev):
        super().__init__(luminosity=luminosity, energy_ev=energy_ev)

    def rays(self, r, z=0.0, resolution=1.0):
        return (np.array([self.energy_ev * EV / MEC2]), np.array([1.0]), np.array([0.0]),
                np.array([self.luminosity / (4 * math.pi * r * r * C)]))


class BLRShell(Target):
    """The broad-line region as a thin spherical shell of radius `radius`
    re-emitting a fraction `xi` of the disk luminosity in one line (Lyman
    alpha by default), isotropically from every point (Finke 2016, sec. 5):
    u(Omega) from the shell's points, (xi L_d/(16 pi^2 c)) dmu_re dphi_re/x^2."""

    name = "blr"
    l_disk = Declared("erg s-1", (0.0, MAX_LUMINOSITY), log10=True, doc="disk luminosity")
    xi = Declared("", (0.0, 1.0), doc="fraction re-emitted in the line")
    radius = Declared("cm", (1e12, 1e22), log10=True, doc="shell radius")
    energy_ev = Declared("eV", (1e-3, 1e5), log10=True, doc="line energy")

    def __init__(self, l_disk, xi, radius, energy_ev=LYMAN_ALPHA_EV):
        super().__init__(l_disk=l_disk, xi=xi, radius=radius, energy_ev=energy_ev)

    def rays(self, r, z=0.0, resolution=1.0):
        if abs(r - self.radius) < 1e-3 * self.radius:
            raise ValueError("r: too close to the BLR shell (the field diverges on it)")
        return self._rays_at(r, resolution)

    def _rays_at(self, r, resolution=1.0):
        """The rays at any r off the shell (no distance check: the pair
        absorption path crosses the shell).  The shell's points are taken in
        v = ln(a + 1 - mu_re), a = (R - r)^2/(2 r R): since x^2 = 2 r R (a + 1 - mu_re),
        dmu_re/x^2 = dv/(2 r R) is flat in v and the peak of the near side of
        the shell, of width a in mu_re, is resolved at any distance from it."""
        # seen from outside, the shell is a narrow cone behind the blob whose
        # hardest photons come from a few azimuths: three times as many
        phi, wphi = _azimuths(resolution, _SHELL_OUTSIDE_PHI_NODES if r > self.radius else _SHELL_PHI_NODES)
        # points (rows) by azimuths (columns), each azimuth its own points
        mu, w = self._shell_points(r, _nodes(_SHELL_NODES, resolution), phi.size)
        mu, w = mu.T, w.T
        du = self.xi * self.l_disk / (16 * math.pi**2 * C) * w * wphi
        phi_g = np.broadcast_to(phi + math.pi, mu.shape).ravel()
        return np.full(mu.size, self.energy_ev * EV / MEC2), mu.ravel(), phi_g, du.ravel()


    def _shell_points(self, r, nodes, rows=0):
        """(mu, dmu_re/x^2 weights) of the shell's points seen from r (a number,
        or an array of shape (n, 1) for n distances at once), by Gauss-Legendre
        in v = ln(a + 1 - mu_re) (see _rays_at); with `rows`, one staggered
        rule per azimuth (shape (rows, nodes); see _staggered)."""
        R = self.radius
        a = (R - r) ** 2 / (2 * r * R)
        if rows:
            v, wv = _staggered(nodes, np.log(a), np.log(a + 2.0), rows)
        else:
            v, wv = _gauss(nodes, np.log(a), np.log(a + 2.0))
        t = np.exp(v) - a  # 1 - mu_re
        x = np.sqrt(2 * r * R * (a + t))
        return (r - R * (1.0 - t)) / x, wv / (2 * r * R)

    def _axis_rays(self, r, z=0.0):
        """The rays of _rays_at at every distance of the array r along the jet
        axis, their azimuths summed (the field is symmetric about the axis):
        (eps, mu, u) with shape (r.size, _PATH_SHELL_NODES)."""
        mu, w = self._shell_points(np.asarray(r, dtype=float)[:, None], _PATH_SHELL_NODES)
        _, wphi = _azimuths()
        u = self.xi * self.l_disk / (16 * math.pi**2 * C) * w * wphi.sum()
        return np.full(mu.shape, self.energy_ev * EV / MEC2), mu, u


class RingDustTorus(Target):
    """A dust torus as a ring of radius `radius` in the disk's plane emitting
    a fraction `xi` of the disk luminosity as a blackbody of `temperature`,
    isotropically from every point (Finke 2016, sec. 6).

    `spectrum` = "line" gives its rays one energy, the blackbody's mean
    photon energy 2.70 kT (Finke 2016); "blackbody" gives each direction the
    blackbody's spectrum at the nodes of a Gauss-Laguerre rule in x = h nu/kT
    (see blackbody_energies), with the same energy density."""

    name = "dt"
    l_disk = Declared("erg s-1", (0.0, MAX_LUMINOSITY), log10=True, doc="disk luminosity")
    xi = Declared("", (0.0, 1.0), doc="fraction re-emitted")
    temperature = Declared("K", (10.0, 1e5), log10=True, doc="dust temperature")
    radius = Declared("cm", (1e14, 1e22), log10=True, doc="ring radius")

    options = ("spectrum",)
    light = "torus"
    thermal_light = True

    def __init__(self, l_disk, xi, temperature, radius, spectrum="line"):
        self.spectrum = _spectrum(spectrum)
        super().__init__(l_disk=l_disk, xi=xi, temperature=temperature, radius=radius)

    def rays(self, r, z=0.0, resolution=1.0):
        phi, wphi = _azimuths(resolution, _RING_FAR_PHI_NODES if r > 0.5 * self.radius else _RING_PHI_NODES)
        x2 = r * r + self.radius**2
        du = self.xi * self.l_disk / (2 * math.pi) * wphi / (4 * math.pi * x2 * C)
        mu = np.full(phi.size, r / math.sqrt(x2))
        if self.spectrum == "line":
            return np.full(phi.size, thermal_energy(self.temperature)), mu, phi + math.pi, du
        return _blackbody_rays(np.full(phi.size, self.temperature), mu, phi + math.pi, du)


    def own_luminosity(self, nu_galaxy, theta):
        """A blackbody of the dust's temperature re-emitting xi L_d,
        isotropic: L_nu = xi L_d pi B_nu(T)/(sigma T^4)."""
        return self.xi * self.l_disk * math.pi * planck(nu_galaxy, self.temperature) / (SIGMA_SB * self.temperature**4)

    def _axis_rays(self, r, z=0.0):
        """The rays of `rays` at every distance of the array r along the jet
        axis, their azimuths summed (every point of the ring lies at one
        angle to the axis): (eps, mu, u) with shape (r.size, energies)."""
        r = np.asarray(r, dtype=float)[:, None]
        x2 = r * r + self.radius**2
        u = self.xi * self.l_disk / (4 * math.pi * x2 * C)
        mu = r / np.sqrt(x2)
        if self.spectrum == "line":
            return np.full(mu.shape, thermal_energy(self.temperature)), mu, u
        x, frac = blackbody_energies()
        eps = np.broadcast_to(K_B * self.temperature / MEC2 * x, (r.shape[0], x.size))
        return eps, np.broadcast_to(mu, eps.shape), u * frac


class SSDisk(Target):
    """A Shakura-Sunyaev accretion disk around a black hole of mass `mass_msun`
    with luminosity `l_disk` and radiative efficiency `eta`, from `r_in` to
    `r_out` gravitational radii: F(R) = 3 G M mdot/(8 pi R^3) (1 - sqrt(R_in/R)),
    each annulus a Lambertian blackbody (Dermer & Schlickeiser 2002).

    `spectrum` = "line" gives each annulus's rays its blackbody's mean photon
    energy 2.70 kT (Dermer & Schlickeiser 2002); "blackbody" its blackbody's
    spectrum, as for RingDustTorus (eight times the rays)."""

    name = "disk"
    mass_msun = Declared("solMass", (1e3, 1e12), log10=True, doc="black-hole mass")
    l_disk = Declared("erg s-1", (0.0, MAX_LUMINOSITY), log10=True, doc="disk luminosity")
    eta = Declared("", (1e-4, 1.0), doc="radiative efficiency")
    r_in = Declared("", (1.0, 1e6), doc="inner radius, gravitational radii")
    r_out = Declared("", (2.0, 1e8), doc="outer radius, gravitational radii")

    options = ("spectrum",)
    narrows_along_jet = True  # the disk lies behind the whole path
    light = "disk"
    thermal_light = True

    def __init__(self, mass_msun, l_disk, eta=1 / 12, r_in=6.0, r_out=200.0, spectrum="line"):
        self.spectrum = _spectrum(spectrum)
        super().__init__(mass_msun=mass_msun, l_disk=l_disk, eta=eta, r_in=r_in, r_out=r_out)

    def _validate(self, new):
        """An empty disk (r_in >= r_out) is refused before anything changes."""
        if not new["r_in"] < new["r_out"]:
            raise ValueError(f"{self.owner}.r_out: must exceed r_in ({new['r_in']:g} gravitational radii), "
                             f"got {new['r_out']:g}")

    def _annuli(self, lnR, r):
        """The annuli at radii exp(lnR) seen from the distance r on the axis:
        R, the flux F(R) of each face, the temperature, x^2 = R^2 + r^2 and
        the cosine r/x.  Where F = 0 (l_disk = 0: no disk) the rays carry no
        energy and their temperature only has to be a number: 1 K."""
        R = np.exp(lnR)
        flux = shakura_sunyaev_flux(R, self.mass_msun, self.l_disk, self.eta, self.r_in)
        temperature = disk_temperature(flux)
        temperature = np.where(temperature > 0, temperature, 1.0)
        x2 = R * R + r * r
        return R, flux, temperature, x2, r / np.sqrt(x2)

    def rays(self, r, z=0.0, resolution=1.0):
        rg = G_NEWTON * self.mass_msun * M_SUN / C**2
        phi, wphi = _azimuths(resolution, _DISK_PHI_NODES)
        # radii (rows) by azimuths (columns), each azimuth its own radii
        lnR, wl = _staggered(_nodes(_DISK_RADII, resolution), math.log(self.r_in * rg), math.log(self.r_out * rg),
                             phi.size)
        lnR, wl = lnR.T, wl.T
        R, flux, temperature, x2, mu = self._annuli(lnR, r)
        # Lambertian intensity F/pi, seen at cos = r/x, area R dR dphi = R^2 dlnR dphi
        du = (flux / math.pi * mu * R * R * wl / (x2 * C) * wphi).ravel()
        phis = np.broadcast_to(phi + math.pi, R.shape).ravel()
        if self.spectrum == "blackbody":
            return _blackbody_rays(temperature.ravel(), mu.ravel(), phis, du)
        return thermal_energy(temperature).ravel(), mu.ravel(), phis, du

    def own_luminosity(self, nu_galaxy, theta):
        """Each annulus a blackbody of its effective temperature, the face
        turned towards us seen: L_nu = 4 pi |cos i| int 2 pi R B_nu(T(R)) dR
        with sigma T^4 = F(R) per face (Frank, King & Raine 2002, eq. 5.45);
        averaged over all directions it gives the luminosity of the two
        faces, L_d within [r_in, r_out].  The thin, optically thick disk
        radiates F(R) from each face: beyond i = 90 deg (a jet pointing
        away) the far face is seen, as bright, hence |cos i|, zero edge-on."""
        if self.l_disk == 0:
            return np.zeros_like(nu_galaxy)
        rg = G_NEWTON * self.mass_msun * M_SUN / C**2
        ln_r, w = _gauss(_DISK_LIGHT_NODES, math.log(self.r_in * rg), math.log(self.r_out * rg))
        R = np.exp(ln_r)
        flux = shakura_sunyaev_flux(R, self.mass_msun, self.l_disk, self.eta, self.r_in)
        temperature = np.maximum(disk_temperature(flux), 1e-3)
        # 2 pi R dR = 2 pi R^2 dln R
        per_nu = planck(nu_galaxy[:, None], temperature[None, :]) @ (2 * math.pi * R * R * w)
        cos_i = abs(math.cos(math.radians(theta)))
        return 4 * math.pi * cos_i * per_nu

    def _axis_rays(self, r, z=0.0):
        """The rays of `rays` at every distance of the array r along the jet
        axis, their azimuths summed (every point of an annulus lies at one
        angle to the axis): (eps, mu, u) with shape (r.size, radii x
        energies).  The radii are a Gauss-Legendre rule in ln R staggered
        from one distance to the next (see _staggered): each annulus's line
        crosses a gamma ray's pair threshold at its own distance, and the
        path's sum then fills in between the radii (within 2e-3 of a fine
        quadrature, tests/sed/test_target_geometry.py)."""
        rg = G_NEWTON * self.mass_msun * M_SUN / C**2
        r = np.asarray(r, dtype=float)[:, None]
        lnR, wl = _staggered(_PATH_DISK_RADII, math.log(self.r_in * rg), math.log(self.r_out * rg), r.shape[0],
                             shifts=_PATH_DISK_SHIFTS)
        R, flux, temperature, x2, mu = self._annuli(lnR, r)
        u = flux * mu * R * R * wl / (x2 * C) * 2.0
        if self.spectrum == "line":
            return thermal_energy(temperature), mu, u
        x, frac = blackbody_energies()
        eps = (K_B * temperature / MEC2)[:, :, None] * x
        rows = r.shape[0]
        return eps.reshape(rows, -1), np.repeat(mu, x.size, axis=1), (u[:, :, None] * frac).reshape(rows, -1)


# Gauss-Legendre nodes in ln R over the disk for its own light: the integrand
# is smooth in ln R.
_DISK_LIGHT_NODES = 96


def planck(nu, temperature):
    """B_nu(T), erg s^-1 cm^-2 Hz^-1 sr^-1, for arrays nu (Hz) and T (K) that broadcast."""
    x = H * nu / (K_B * temperature)
    with np.errstate(over="ignore"):
        return 2 * H * nu**3 / C**2 / np.expm1(np.minimum(x, 700.0)) * (x < 700.0)


def shakura_sunyaev_flux(R, mass_msun, l_disk, eta, r_in):
    """Flux from each face of a Shakura-Sunyaev disk at radius R (cm), erg
    cm^-2 s^-1: F = 3 G M mdot/(8 pi R^3) (1 - sqrt(R_in/R)) with
    mdot = L_d/(eta c^2) and R_in = r_in G M/c^2 (Shakura & Sunyaev 1973);
    the two faces radiate G M mdot/(2 R_in) = L_d when eta = R_g/(2 R_in)."""
    gm = G_NEWTON * mass_msun * M_SUN
    mdot = l_disk / (eta * C**2)
    R = np.asarray(R, dtype=float)
    return 3 * gm * mdot / (8 * math.pi * R**3) * (1 - np.sqrt(r_in * gm / C**2 / R))


def disk_temperature(flux: np.ndarray) -> np.ndarray:
    """The effective temperature (K) of an optically thick annulus radiating
    `flux` (erg cm^-2 s^-1) from its face: sigma_SB T^4 = F (a negative flux,
    rounding at the inner edge, gives 0)."""
    return (np.maximum(flux, 0.0) / SIGMA_SB) ** 0.25
