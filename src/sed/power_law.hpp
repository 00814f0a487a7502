// Tabulated spectra read as power laws between neighbouring points: on the
// segment [x_i, x_(i+1)] the function is y_i (x/x_i)^s_i with the segment's
// true slope s_i = ln(y_(i+1)/y_i)/ln(x_(i+1)/x_i).  A segment with a zero end
// carries nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "sed/halt.hpp"

namespace tesmir::sed {

struct Segment {
    double lx0;    // ln x at the lower end
    double dlx;    // ln(x1/x0) > 0
    double ly0;    // ln y at the lower end
    double slope;  // d ln y / d ln x
};

// The occupied segments of (x, y), in increasing x.  x increasing and y >= 0
// are the caller's checks.  Stops early (the result unused) on halt.
inline std::vector<Segment> occupied_segments(const double* x, const double* y, std::size_t n,
                                              const Halt& halt) {
    std::vector<Segment> out;
    out.reserve(n > 0 ? n - 1 : 0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (Halt::every(i) && halt()) break;
        if (!(y[i] > 0.0) || !(y[i + 1] > 0.0)) continue;
        const double lx0 = std::log(x[i]);
        // ln(x1/x0) from the difference of the ends (exact where x1 < 2 x0),
        // not from that of the logarithms, which is ~1e-16 ln x off: 1e-6 of
        // a segment 1e-9 wide, and 0 for neighbours a few 1e-16 apart.
        const double dlx = std::log1p((x[i + 1] - x[i]) / x[i]);
        const double ly0 = std::log(y[i]);
        out.push_back({lx0, dlx, ly0, (std::log(y[i + 1]) - ly0) / dlx});
    }
    return out;
}

// Number of equal sub-intervals of a segment so that the integrand varies by
// at most a factor e^1.5 across each (at most 512): there a 4-node Gauss
// rule errs by ~1e-9 and a 3-node one by ~6e-6 relative, and much less on
// the gentle segments of the model's grids.
inline int subdivisions(double rate) {
    const double m = std::ceil(rate / 1.5);
    if (!(m > 1.0)) return 1;
    return m > 512.0 ? 512 : static_cast<int>(m);
}

}  // namespace tesmir::sed
