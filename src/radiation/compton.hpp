// Inverse-Compton emissivity of tabulated electrons in an isotropic seed field.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

// Emissivity (erg s^-1 cm^-3 Hz^-1, all directions) at each frequency of
// freqs (Hz) of electrons n (cm^-3 per unit Lorentz factor) on the grid g,
// in a monochromatic field of energy density uext (erg cm^-3) at nuext (Hz).
Vec ic_iso_monochrome_full(const Vec& freqs, double uext, double nuext, const Vec& n, const Vec& g);

// Emissivity (erg s^-1 cm^-3 Hz^-1 sr^-1) at each frequency of freqs of
// electrons n on the grid g, in a seed field of specific intensity inu
// (erg s^-1 cm^-2 Hz^-1 sr^-1) tabulated on the same frequencies.
Vec ic_iso_powlaw_full(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n);

}  // namespace tesmir
