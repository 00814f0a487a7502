// Conversions between a speed (in units of c) and its Lorentz factor.
//
// No guards: IEEE arithmetic decides the edge values (gofb(1) = inf,
// gofb(|b| > 1) = NaN, bofg(g <= 1) = +0, NaN passes through).
#pragma once

#include <cmath>

namespace tesmir {

// Lorentz factor of the speed b: 1 / sqrt(1 - b*b).
inline double gofb(double b) {
    double s = b * b;
    double d = 1.0 - s;
    double r = std::sqrt(d);
    return 1.0 / r;
}

// Speed, in units of c, of the Lorentz factor g: sqrt(1 - 1/(g*g)), and +0 for
// g <= 1 (a NaN fails the comparison and goes on to the formula).
inline double bofg(double g) {
    if (g <= 1.0) return 0.0;
    double s = g * g;
    double q = 1.0 / s;
    double d = 1.0 - q;
    return std::sqrt(d);
}

}  // namespace tesmir
