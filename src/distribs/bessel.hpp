// Modified Bessel function of the first kind for a complex argument.
#pragma once

#include <complex>

namespace tesmir {

// Gamma(b) by the Weierstrass product, stopped when a factor changes the
// product by less than 1e-12 of it; short of the limit by a relative 4.4e-5
// for b = 4.
double gamma_weierstrass(double b);

// I_nu(x + i y) by its power series, for a real order nu.  Leading terms below
// 1e-8 in modulus give exactly 0; at most 500 terms are summed.
std::complex<double> bessel_i(double nu, double x, double y);

// The same with Gamma(nu + 1) given (gamma_weierstrass(nu + 1)), for callers
// that evaluate many arguments of one order.  nu must not be a negative whole
// number (bessel_i reflects those first).
std::complex<double> bessel_i_series(double nu, double gamma_nu1, double x, double y);

}  // namespace tesmir
