// Power-law integrals of the inverse-Compton and cooling kernels.
//
// The closed form (S^(k+1) - 1)/(k+1) cancels as k -> -1; the series in
// (k+1) ln S takes over when the first neglected term, (k+1)^2 (ln S)^3/6,
// would exceed the tolerance.  Where S is so close to 1 that the terms of
// the switch tests themselves are below the tolerance, ln S is replaced by
// its first-order value S - 1.
#include "radiation/power_law_integrals.hpp"

#include <cmath>

namespace tesmir {

double pl_integral(double S, double k, double tol, double tol6) {
    const double d = S + (-1.0);
    const double d2 = d * d;
    const double l = (d2 * d2) * 1.5 > tol ? std::log(S) : d;
    const double l3 = (l * l) * l;
    const double w = -1.0 - k;
    if ((w * w) * l3 > tol6) return (1.0 - std::pow(S, k + 1.0)) / w;
    const double l1 = d2 * 0.5 > tol ? std::log(S) : d;
    double l2 = d2;
    if (d * d2 > tol) {
        const double ln = std::log(S);
        l2 = ln * ln;
    }
    return l1 - w * (l2 * 0.5);
}

double pl_rect_integral(double u1, double u2, double x1, double x2, double p, double c) {
    return std::pow(u1, p + 1.0) * std::pow(x1, (c + p) + 2.0) * pl_integral(x2 / x1, 1.0 + (c + p)) *
           pl_integral(u2 / u1, p);
}

double pl_log_integral(double S, double k) {
    constexpr double tol = 1e-6;
    const double d = S - 1.0;
    const double d2 = d * d;
    const double w = -1.0 - k;
    const double l1 = d2 * 0.5 > tol ? std::log(S) : d;
    double l2 = d2;
    if (d * d2 > tol) {
        const double ln = std::log(S);
        l2 = ln * ln;
    }
    const double b3 = (d2 * d2) * 1.5 > tol ? std::log(S) : d;
    const double l3 = (b3 * b3) * b3;
    const double b4 = (d * (d2 * d2)) * 2.0 > tol ? std::log(S) : d;
    const double l4 = (b4 * b4) * (b4 * b4);
    if ((l4 * 0.125) * (w * w) > tol) return (1.0 - (l1 * w + 1.0) * std::pow(S, k + 1.0)) / (w * w);
    return (l3 * w) / (-3.0) + l2 * 0.5;
}

}  // namespace tesmir
