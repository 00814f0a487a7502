// Neville's algorithm (Press et al., Numerical Recipes, sec. 3.1).
//
// C[i] and D[i] are the corrections that take the tableau one column right
// from the entry P(i..i+m-1) to P(i..i+m) going up (C) or down (D).  The
// path starts at the abscissa nearest x and, column by column, adds either
// the C below or the D above so that it stays near the centre of the table;
// the last correction is returned as the error estimate.
//
// Numerical policy: only an exactly zero difference of abscissae fails; NaN
// and infinite distances propagate (a NaN distance is never the nearest).
#include "misc/polint.hpp"

#include <cmath>

namespace tesmir {

Result<Interpolated> polint(View xa, View ya, double x) {
    if (xa.size() != ya.size()) return Result<Interpolated>::failure("polint: xa and ya have different sizes");
    const std::size_t n = xa.size();
    Vec c(n), d(n), dist(n);
    for (std::size_t i = 0; i < n; ++i) {
        c[i] = ya[i];
        d[i] = ya[i];
        dist[i] = xa[i] - x;
    }

    std::size_t ns = 0;
    double best = 1.7976931348623157e308;
    double y = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (best > std::fabs(dist[i])) {
            ns = i;
            y = ya[i];
            best = std::fabs(dist[i]);
        }
    }
    if (n == 1) return Interpolated{y, 0.0};
    if (n == 0) require_entry(ya, 0);  // an empty table is the index-range failure

    double dy = 0.0;
    for (std::size_t m = 1; m < n; ++m) {
        for (std::size_t i = 0; i + m < n; ++i) {
            const double ho = dist[i];
            const double hp = dist[i + m];
            double den = ho - hp;
            if (den == 0.0) return Result<Interpolated>::failure("polint: calculation failure");
            den = (c[i + 1] - d[i]) / den;
            d[i] = hp * den;
            c[i] = ho * den;
        }
        if (2 * ns < n - m) {
            dy = c[ns];
        } else {
            ns = ns - 1;
            dy = d[ns];
        }
        y = y + dy;
    }
    return Interpolated{y, dy};
}

}  // namespace tesmir
