"""Radiative kernels of the blob frame, compiled, on NumPy arrays.

Conventions (CGS; astropy Quantities are converted):

- ``gamma``: increasing electron Lorentz factors (dimensionless; a Quantity
  must be dimensionless); ``n``: electrons per cm^3 per unit gamma on
  ``gamma``, read as a power law between neighbouring points with its true
  slope (a segment with a zero end contributes nothing; outside the grid there
  are no electrons).
- ``seed_nu`` (Hz), ``seed_u`` (erg cm^-3 Hz^-1): an isotropic photon field,
  read log-log the same way; a scalar ``seed_nu`` with ``seed_u`` in erg cm^-3
  is a monochromatic field.
- ``nu``: output frequencies in Hz, any shape; results have its shape.

Domain (checked; outside it ValueError names the argument).  The bounds are
far beyond any astrophysical source and keep every result finite:

- ``gamma`` in [1, 1e15] (a Lorentz factor; 1e15 m_e c^2 = 5e20 eV);
- ``nu``, ``seed_nu`` in [1e-10, 1e35] Hz;
- ``n`` (cm^-3), ``seed_u`` (erg cm^-3 Hz^-1, or erg cm^-3 for a line) in
  [0, 1e50];
- ``b`` in (0, 1e15] G.

Every call releases the interpreter lock, spreads its output elements over a
pool of worker threads (``TESMIR_NUM_THREADS``, else ``OMP_NUM_THREADS``, else
the processor count; results are identical for any count), and stops within
0.5 s on Ctrl-C (KeyboardInterrupt), however long its elements.  Bad input
raises ValueError naming the argument before any work.

Accuracy (relative; tests compare with mpmath/SciPy nested quadrature of the
same interpolated inputs and with analytic limits): synchrotron j and alpha
1e-7 or better wherever j exceeds 1e-30 of its peak; inverse Compton 1e-6
(2e-6 with one electron grid point per decade on a broken power-law seed:
coarse or steep electron segments are sub-divided), and up to the kinematic
limit (eps1 -> gamma_max, Klein-Nishina) 1e-6 or better wherever j exceeds
1e-15 of its maximum, against 2e-3 .. 10 % formerly;
Compton cooling 1e-6 for photons softer than the electrons (eps << gamma; the
kernel itself holds for gamma >> 1: its Thomson limit is (4/3) sigma_T c
(gamma^2 - 3/4) u/(m_e c^2), 1/(4 gamma^2) from gamma^2 beta^2), zero where
the field would heat the electrons; pair opacity 1e-6.
"""
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from . import _checks, _engine

__all__ = ["synchrotron", "inverse_compton", "compton_cooling", "gamma_gamma_opacity"]

# The domain of the kernels (see above).
GAMMA_RANGE = (1.0, 1e15)
FREQUENCY_RANGE = (1e-10, 1e35)  # Hz
DENSITY_MAX = 1e50  # n in cm^-3; seed_u in erg cm^-3 Hz^-1 or erg cm^-3
B_MAX = 1e15  # G


def _gamma_values(gamma, grid):
    if grid:
        g = _checks.grid(gamma, "gamma", unit="")
    else:
        g = _checks.positive_values(gamma, "gamma", unit="")
    return _checks.within(g, "gamma", *GAMMA_RANGE)


# Pairs of read-only arrays already checked, by identity: a model's electron
# grid and spectrum, and its seed field, made read-only once computed, are
# passed to several kernels in one evaluation and checked once.  The entries
# hold the arrays, so their ids cannot be reused while they are remembered.
_CHECKED: dict = {}


def _recall(kind, a, b):
    hit = _CHECKED.get((kind, id(a), id(b)))
    if (hit is not None and hit[0] is a and hit[1] is b and isinstance(a, np.ndarray) and isinstance(b, np.ndarray)
            and not a.flags.writeable and not b.flags.writeable):
        return hit[2]
    return None


def _remember(kind, a, b, result):
    if isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and not a.flags.writeable and not b.flags.writeable:
        if len(_CHECKED) >= 8:
            _CHECKED.clear()
        _CHECKED[(kind, id(a), id(b))] = (a, b, result)
    return result


def _electrons(gamma, n):
    hit = _recall("electrons", gamma, n)
    if hit is not None:
        return hit
    g = _gamma_values(gamma, grid=True)
    checked = _checks.density(n, "n", g, "gamma", unit="cm-3")
    return _remember("electrons", gamma, n, (g, _checks.within(checked, "n", 0.0, DENSITY_MAX, "cm^-3")))


def _seed(seed_nu, seed_u):
    """('line', nu, u) or ('spectrum', nu array, u array)."""
    hit = _recall("seed", seed_nu, seed_u)
    if hit is not None:
        return hit
    return _remember("seed", seed_nu, seed_u, _seed_checked(seed_nu, seed_u))


def _seed_checked(seed_nu, seed_u):
    nu = _checks.to_cgs(seed_nu, "Hz", "seed_nu")
    if np.ndim(nu) == 0:
        nu = _checks.within(_checks.positive_scalar(nu, "seed_nu"), "seed_nu", *FREQUENCY_RANGE, "Hz")
        u = _checks.non_negative_scalar(seed_u, "seed_u", unit="erg cm-3")
        return "line", nu, _checks.within(u, "seed_u", 0.0, DENSITY_MAX, "erg cm^-3")
    g = _checks.within(_checks.grid(nu, "seed_nu"), "seed_nu", *FREQUENCY_RANGE, "Hz")
    u = _checks.density(seed_u, "seed_u", g, "seed_nu", unit="erg cm-3 Hz-1")
    return "spectrum", g, _checks.within(u, "seed_u", 0.0, DENSITY_MAX, "erg cm^-3 Hz^-1")


def _frequencies(nu, name="nu"):
    a = _checks.within(_checks.positive_values(nu, name, unit="Hz"), name, *FREQUENCY_RANGE, "Hz")
    return a.shape, np.ascontiguousarray(a.ravel())


def synchrotron(nu: ArrayLike, gamma: ArrayLike, n: ArrayLike, b: Any) -> tuple[np.ndarray, np.ndarray]:
    """Synchrotron emissivity and self-absorption coefficient of electrons in a
    tangled magnetic field.

    Uses the exact pitch-angle averaged single-electron spectrum R(x) in
    Bessel functions (Crusius & Schlickeiser 1986; Ghisellini, Guilbert &
    Svensson 1988), tabulated once per process to 1e-10 (6e-12 x above
    x = nu/nu_c = 17, 2e-9 at x = 300), and the absorption
    of Rybicki & Lightman (1979) eq. 6.50 integrated by parts, which needs no
    derivative of n and is exact at a hard edge of the distribution.  Where
    x = nu/nu_c stays below 0.3 on a segment of n, R's ascending series
    (to 7e-13) is integrated exactly.

    Accuracy: within 3e-9 of adaptive quadrature of the same interpolated n
    for model-like distributions (power laws with breaks, gaps and cut-offs,
    Maxwellians); 1e-7 relative or better wherever j > 1e-30 of its peak.

    Parameters
    ----------
    nu : array_like or Quantity
        Frequencies, Hz, any shape.
    gamma, n : array_like
        The electrons' increasing Lorentz factors and N(gamma), cm^-3 per
        unit gamma (see the module's conventions).
    b : float or Quantity
        Field, G (> 0).

    Returns
    -------
    j, alpha : ndarray
        Emissivity, erg s^-1 cm^-3 Hz^-1 sr^-1, and absorption coefficient,
        cm^-1, shaped as `nu`.

    Raises
    ------
    ValueError
        An argument outside the kernels' domain, named.
    """
    shape, x = _frequencies(nu)
    g, dens = _electrons(gamma, n)
    field = _checks.within(_checks.positive_scalar(b, "b", unit="G"), "b", 0.0, B_MAX, "G")
    j, a = _engine.synchrotron(x, g, dens, field)
    return j.reshape(shape), a.reshape(shape)


def inverse_compton(nu: ArrayLike, gamma: ArrayLike, n: ArrayLike, seed_nu: Any, seed_u: Any) -> np.ndarray:
    """Inverse-Compton emissivity of isotropic electrons on an isotropic photon
    field, with the full Klein-Nishina kernel (Jones 1968; Blumenthal & Gould
    1970 eq. 2.48), valid from the Thomson to the deep Klein-Nishina regime.

    The integral over the seed photons is done in closed form on each
    power-law segment of ``seed_u``; the one over electrons by Gauss rules
    clipped at the kinematic limits, in ln(gamma - eps1) near the limit
    gamma -> eps1.  Accuracy: 1e-6 relative (2e-6 on electron grids of one
    point per decade), also up to the kinematic limit.

    Parameters
    ----------
    nu : array_like or Quantity
        Scattered frequencies, Hz, any shape.
    gamma, n : array_like
        The electrons (see the module's conventions).
    seed_nu, seed_u : array_like or float
        The seed photons: a spectrum (Hz; erg cm^-3 Hz^-1), or a line (a
        scalar frequency; erg cm^-3).

    Returns
    -------
    ndarray
        j, erg s^-1 cm^-3 Hz^-1 sr^-1, shaped as `nu`.

    Raises
    ------
    ValueError
        An argument outside the kernels' domain, named.
    """
    shape, x = _frequencies(nu)
    g, dens = _electrons(gamma, n)
    kind, snu, su = _seed(seed_nu, seed_u)
    if kind == "line":
        return _engine.inverse_compton_line(x, g, dens, snu, su).reshape(shape)
    return _engine.inverse_compton(x, g, dens, snu, su).reshape(shape)


def compton_cooling(gamma: ArrayLike, seed_nu: Any, seed_u: Any) -> np.ndarray:
    """Compton energy-loss rate -dgamma/dt (s^-1, >= 0) of electrons of
    Lorentz factors ``gamma`` (any shape, values in [1, 1e15]) in an isotropic
    photon field, with the kernel of :func:`inverse_compton`.

    The rate is the net one: the power scattered minus the energy of the
    photons taken from the field.  Photons harder than the electron (eps >~
    gamma, energies in m_e c^2) heat it; where the net rate would be negative
    (e.g. gamma < 8e3 in a line at 1e24 Hz) the kernel returns zero, so the
    result is always a loss rate that a drift term can use as it is.

    Limits: Thomson, (4/3) sigma_T c gamma^2 u/(m_e c^2) (to 1/(4 gamma^2));
    deep Klein-Nishina, pi r_e^2 c (n/eps)(ln(4 eps gamma) - 11/6) for a line
    of photon density n and energy eps m_e c^2 (Blumenthal & Gould 1970,
    eq. 2.58).  Accuracy: 1e-6 relative where eps << gamma for the photons
    that matter; near the change of sign, where the two terms cancel, 1e-6 of
    the scattered power.

    Parameters
    ----------
    gamma : array_like
        Lorentz factors, any shape.
    seed_nu, seed_u : array_like or float
        The photons, as for :func:`inverse_compton`.

    Returns
    -------
    ndarray
        -dgamma/dt, s^-1, shaped as `gamma`.

    Raises
    ------
    ValueError
        An argument outside the kernels' domain, named.
    """
    g = _gamma_values(gamma, grid=False)
    shape, g = g.shape, np.ascontiguousarray(g.ravel())
    kind, snu, su = _seed(seed_nu, seed_u)
    if kind == "line":
        return _engine.compton_cooling_line(g, snu, su).reshape(shape)
    return _engine.compton_cooling(g, snu, su).reshape(shape)


def gamma_gamma_opacity(nu: ArrayLike, seed_nu: Any, seed_u: Any) -> np.ndarray:
    """Absorption coefficient of photons by pair production on an isotropic
    photon field, with the angle-averaged Breit-Wheeler cross section (Gould
    & Schreder 1967; Brown, Mikaelian & Gould 1973).  Accuracy: 1e-6 relative.

    Parameters
    ----------
    nu : array_like or Quantity
        Frequencies of the absorbed photons, Hz, any shape.
    seed_nu, seed_u : array_like or float
        The target photons, as for :func:`inverse_compton`.

    Returns
    -------
    ndarray
        kappa, cm^-1, shaped as `nu`.

    Raises
    ------
    ValueError
        An argument outside the kernels' domain, named.
    """
    shape, x = _frequencies(nu)
    kind, snu, su = _seed(seed_nu, seed_u)
    if kind == "line":
        return _engine.gamma_gamma_opacity_line(x, snu, su).reshape(shape)
    return _engine.gamma_gamma_opacity(x, snu, su).reshape(shape)
