// Synchrotron emissivity and self-absorption of a tabulated electron
// distribution in a tangled magnetic field.
#pragma once

#include <utility>

#include "runtime/vec.hpp"

namespace tesmir {

// (j_nu in erg s^-1 cm^-3 Hz^-1 sr^-1, a_nu in cm^-1), one entry per
// frequency (Hz), for electrons n_distrib (cm^-3 per unit Lorentz factor) on
// the grid gamma_bins in a field b_field (G).  a_nu is all 0.0 unless
// with_abs.
std::pair<Vec, Vec> syn_emissivity_full(const Vec& freqs, const Vec& gamma_bins, const Vec& n_distrib,
                                        double b_field, bool with_abs);

// R(x): the synchrotron function F(x) averaged over isotropic pitch angles,
// by a piecewise fit, x = nu / nu_c.
double syn_r_approx(double x);

// Integral over ln(gamma) from ln(ga) to ln(gb) of gamma^(1-q) R(x(gamma)):
// the emission of one power-law bin per unit of its normalisation.
double RMA_qromb(double chi, double q, double ga, double gb);

// Integral over ln(gamma) of (gamma^2/(gamma^2-1) + q + 1) gamma^-q R(x):
// the absorption of one power-law bin.
double ARMA_qromb(double chi, double q, double ga, double gb);

}  // namespace tesmir
