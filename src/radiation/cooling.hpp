// Inverse-Compton energy-loss rates of electrons in an isotropic photon field.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

// gamma-dot (s^-1) at each Lorentz factor of gg in a monochromatic field of
// energy density u0 (erg cm^-3) at nu0 (Hz), Thomson or with the
// Klein-Nishina factor.
Vec rad_cool_mono(const Vec& gg, double nu0, double u0, bool with_kn);

// gamma-dot (s^-1) at each Lorentz factor of gg in a field of spectral energy
// density uu (erg cm^-3 Hz^-1) tabulated at freqs (Hz).
Vec rad_cool_pwl(const Vec& gg, const Vec& freqs, const Vec& uu, bool with_kn);

// F(b), the Klein-Nishina reduction of the Thomson loss rate, b = 4 gamma h nu/(m_e c^2).


// b^-p F(b) in the fit range, and b^-p (1 + b)^-1.5: integrands for qromb.
double kn_integrand_fit(double b, double p);
double kn_integrand_pow(double b, double p);

}  // namespace tesmir
