// A smooth positive function tabulated as ln f on a uniform grid of a
// logarithmic variable v, read back by four-point (cubic) Lagrange
// interpolation.  With step h the interpolation error is about
// (3/128) h^4 |d^4 ln f/dv^4|, below 1e-10 for the steps used here.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tesmir::sed {

struct LogTable {
    double v0 = 0.0;      // first abscissa
    double h = 1.0;       // step
    std::vector<double> y;  // ln f at v0 + i h

    double v_last() const { return v0 + h * static_cast<double>(y.size() - 1); }

    // ln f(v) for v inside the table (the caller handles the ends).
    double operator()(double v) const {
        const double s = (v - v0) / h;
        std::size_t i = static_cast<std::size_t>(s);
        if (i < 1) i = 1;
        if (i > y.size() - 3) i = y.size() - 3;
        const double t = s - static_cast<double>(i);
        const double tm = t - 1.0, tp = t + 1.0, t2 = t - 2.0;
        const double wm = -t * tm * t2 / 6.0;
        const double w0 = tp * tm * t2 / 2.0;
        const double w1 = -tp * t * t2 / 2.0;
        const double w2 = tp * t * tm / 6.0;
        return wm * y[i - 1] + w0 * y[i] + w1 * y[i + 1] + w2 * y[i + 2];
    }
};

// Gauss-Legendre nodes and weights on [0, 1].
struct GaussRule {
    const double* x;
    const double* w;
    int n;
};
GaussRule gauss_rule(int n);  // n = 3, 4, 6 or 8

}  // namespace tesmir::sed
