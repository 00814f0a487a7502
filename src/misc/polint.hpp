// Polynomial interpolation by Neville's tableau.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

struct Interpolated {
    double y;   // value at x of the polynomial through the points
    double dy;  // the last correction added: an error estimate, may be negative
};

// The polynomial of degree n-1 through (xa[i], ya[i]) evaluated at x.
// Errors: "polint: xa and ya have different sizes", "polint: calculation
// failure" (two equal abscissae).
Result<Interpolated> polint(View xa, View ya, double x);

}  // namespace tesmir
