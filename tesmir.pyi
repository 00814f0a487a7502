"""Type stubs for tesmir: fast, exact kernels for the non-thermal emission of
compact sources.  All quantities are in CGS units.

Kernel failures raise tesmir_runtime.AbortException (a BaseException);
argument errors raise TypeError.
"""
from collections.abc import Sequence
from typing import overload

__all__ = [
    "get_c",
    "gofb",
    "bofg",
    "eq_59_park1995",
    "fp_findif_difu",
    "syn_emissivity_full",
    "rad_trans_blob",
    "ic_iso_powlaw_full",
    "rad_cool_pwl",
    "rad_cool_mono",
    "ic_iso_monochrome_full",
    "rad_trans_slab",
]

def get_c() -> float:
    """The speed of light, 29979245800.0 cm/s."""

@overload
def gofb(arg: float) -> float: ...
@overload
def gofb(arg: Sequence[float]) -> list[float]:
    """Lorentz factor 1/sqrt(1 - b^2) of speeds b in units of c, for a float or
    element by element for a sequence."""

@overload
def bofg(arg: float) -> float: ...
@overload
def bofg(arg: Sequence[float]) -> list[float]:
    """Speed sqrt(1 - 1/g^2), in units of c, of Lorentz factors g (0.0 for
    g <= 1), for a float or element by element for a sequence."""

def eq_59_park1995(t: float, g: Sequence[float]) -> list[float]:
    """Closed-form electron distribution (a Fokker-Planck Green's function for
    injection at Lorentz factor 100) at dimensionless time t, one value per
    Lorentz factor of g, clipped to [1e-100, 1e200]."""

def fp_findif_difu(
    dt_in: float,
    gamma_bins: Sequence[float],
    nin: Sequence[float],
    gdot_in: Sequence[float],
    din: Sequence[float],
    qin: Sequence[float],
    tesc_in: float,
    tlc: float,
    check_params: bool | None = None,
) -> list[float]:
    """One implicit Chang-Cooper step of dN/dt = d/dg[gdot N + (1/2) d(D N)/dg] - N/t_esc + Q.

    dt_in: time step, s.  gamma_bins: Lorentz-factor grid (increasing, at
    least 2 points).  nin: N at the start of the step (any unit per unit
    Lorentz factor).  gdot_in: energy-loss rate, 1/s (positive for losses).
    din: diffusion coefficient, 1/s.  qin: injection, unit of nin per s.
    tesc_in: escape time, s.  tlc: light-crossing time, s (the kernel's time
    unit).  check_params: None or True refuses NaN inputs, False skips the
    check.  Returns N after the step on gamma_bins.
    """

def syn_emissivity_full(
    freqs: Sequence[float],
    gamma_bins: Sequence[float],
    n_distrib: Sequence[float],
    b_field: float,
    with_abs: bool,
) -> tuple[list[float], list[float]]:
    """Synchrotron emissivity (erg/s/cm^3/Hz/sr) and self-absorption
    coefficient (1/cm) at frequencies freqs (Hz) of electrons n_distrib
    (1/cm^3 per unit Lorentz factor) on gamma_bins in a tangled field b_field
    (G).  The absorption list is all 0.0 unless with_abs."""

def rad_trans_blob(blob_radius: float, j_nu: Sequence[float], a_nu: Sequence[float]) -> list[float]:
    """Intensity (erg/s/cm^2/Hz/sr) of a uniform sphere of radius blob_radius
    (cm) with emissivity j_nu (erg/s/cm^3/Hz/sr) and absorption a_nu (1/cm);
    j R/3 when thin, j/(4 alpha) when thick, so that L_nu = 16 pi^2 R^2 I_nu."""

def ic_iso_powlaw_full(
    freqs: Sequence[float], inu: Sequence[float], g: Sequence[float], n: Sequence[float]
) -> list[float]:
    """Inverse-Compton emissivity (erg/s/cm^3/Hz/sr) at freqs (Hz) of electrons
    n (1/cm^3 per unit Lorentz factor) on g, scattering an isotropic seed field
    of intensity inu (erg/s/cm^2/Hz/sr) tabulated on the same freqs (Thomson
    regime, Klein-Nishina cut)."""

def rad_cool_pwl(gg: Sequence[float], freqs: Sequence[float], uu: Sequence[float], with_kn: bool) -> list[float]:
    """Compton loss rate (1/s) at Lorentz factors gg in an isotropic field of
    spectral energy density uu (erg/cm^3/Hz) tabulated at freqs (Hz), with the
    Klein-Nishina reduction if with_kn."""

def rad_cool_mono(gg: Sequence[float], nu0: float, u0: float, with_kn: bool) -> list[float]:
    """Compton loss rate (1/s) at Lorentz factors gg in an isotropic
    monochromatic field of energy density u0 (erg/cm^3) at frequency nu0 (Hz),
    with the Klein-Nishina reduction if with_kn."""

def ic_iso_monochrome_full(
    freqs: Sequence[float], uext: float, nuext: float, n: Sequence[float], g: Sequence[float]
) -> list[float]:
    """Inverse-Compton emissivity (erg/s/cm^3/Hz, summed over all directions)
    at freqs (Hz) of electrons n (1/cm^3 per unit Lorentz factor) on g in an
    isotropic monochromatic field of energy density uext (erg/cm^3) at nuext
    (Hz) (Thomson regime, Klein-Nishina cut)."""

def rad_trans_slab(blob_radius: float, j_nu: Sequence[float], a_nu: Sequence[float]) -> list[float]:
    """Intensity (erg/s/cm^2/Hz/sr) of a uniform slab of thickness blob_radius
    (cm) viewed along its normal: (j/alpha)(1 - exp(-alpha R)), j R when thin."""
