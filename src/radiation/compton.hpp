// Inverse-Compton emissivity of tabulated electrons in an isotropic seed field.
#pragma once

#include <cstdint>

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

// The same with every pair computing its electron bin's index and power
// itself: the straightforward form, which the tests hold the shared one to.
Vec ic_iso_powlaw_full_plain(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n);

// The number of (seed bin, electron bin) pairs that ic_iso_powlaw_full
// integrates for these inputs (computed serially, for benchmarks).
std::uint64_t ic_powlaw_pair_count(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n);

}  // namespace tesmir
