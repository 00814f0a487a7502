// Romberg integration of a plain function of two doubles.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

using Integrand = double (*)(double x, double p);

// The integral of f(x, p) over x from a to b (b < a gives the negative), to a
// relative tolerance of 1e-5.  Errors: "qromb: too many steps" after 20
// stages, or a message of polint.
Result<double> qromb(Integrand f, double a, double b, double p);

}  // namespace tesmir
