// Romberg's method (Press et al., Numerical Recipes, sec. 4.3).
//
// Stage j refines the trapezoid estimate s[j] by halving the step; h[j] =
// 0.25^(j-1) is the square of the step relative to b - a, the variable in
// which the trapezoid error is a polynomial.  From stage K on, the last K
// estimates are extrapolated to h = 0 with polint; the extrapolated value is
// returned once its correction is within EPS of it.
//
// Numerical policy: a NaN anywhere never converges (the test fails for NaN)
// and ends with "qromb: too many steps" after 2^19 + 1 integrand calls.
#include "misc/romberg.hpp"

#include <cmath>

#include "misc/polint.hpp"

namespace tesmir {

namespace {

constexpr std::size_t JMAX = 20;  // most stages
constexpr std::size_t K = 5;      // stages in one extrapolation
constexpr double EPS = 1e-5;      // relative tolerance

}  // namespace

Result<double> qromb(Integrand f, double a, double b, double p) {
    Vec h(JMAX + 1, 1.0);
    Vec s(JMAX + 1, 0.0);
    const double half_width = 0.5 * (b - a);
    for (std::size_t j = 1; j <= JMAX; ++j) {
        if (j == 1) {
            const double fa = f(a, p);
            const double fb = f(b, p);
            s[1] = (fa + fb) * half_width;
        } else {
            const std::size_t it = std::size_t{1} << (j - 2);
            const double del = (b - a) / static_cast<double>(it);
            // Abscissae from i, not by repeated addition of del.
            double sum = 0.0;
            for (std::size_t i = 0; i < it; ++i) sum += f((static_cast<double>(i) + 0.5) * del + a, p);
            s[j] = (del * sum + s[j - 1]) * 0.5;
        }
        if (j >= K) {
            const std::size_t first = j + 1 - K;  // the last K stages, oldest first
            Result<Interpolated> r = polint(h.slice(first, j + 1), s.slice(first, j + 1), 0.0);
            if (!r.ok()) return Result<double>::failure(r.error());
            const double ss = r.value().y;
            const double dss = r.value().dy;
            if (EPS * std::fabs(ss) >= std::fabs(dss)) return ss;
        }
        if (j < JMAX) {
            s[j + 1] = s[j];
            h[j + 1] = 0.25 * h[j];
        }
    }
    return Result<double>::failure("qromb: too many steps");
}

}  // namespace tesmir
