// Bins of tabulated power laws: the walk over the occupied ones, the
// clipped index of a bin, and the NaN-aware minimum and maximum that the
// kernels' range tests use.
//
// A table y_i on increasing x_i is read as a power law between neighbouring
// points, y = y_i (x/x_i)^-q on bin i = [x_i, x_(i+1)].  A bin is occupied
// when both of its end values exceed the kernel's floor; the second end is
// read only when the first passes, so a companion table that is too short
// stops the call (the index-range failure) at the first entry a walk needs.
#pragma once

#include <cmath>
#include <cstddef>

namespace tesmir {

// Which end of a bin is read (and tested against the floor) first.
enum class ReadFirst { lower, upper };

// Calls visit(i, y_i, y_(i+1)) for every occupied bin i in 0 .. bins-1, in
// increasing order, with y_k = value(k).
template <ReadFirst first, class Value, class Visit>
void for_each_occupied_bin(std::size_t bins, double floor, Value&& value, Visit&& visit) {
    for (std::size_t i = 0; i < bins; ++i) {
        double lo, hi;
        if constexpr (first == ReadFirst::lower) {
            lo = value(i);
            if (lo <= floor) continue;
            hi = value(i + 1);
            if (hi <= floor) continue;
        } else {
            hi = value(i + 1);
            if (hi <= floor) continue;
            lo = value(i);
            if (lo <= floor) continue;
        }
        visit(i, lo, hi);
    }
}

// Clip a power-law index to [-8, 8]; NaN stays NaN.  Steeper bins are read
// with slope 8: their contribution is negligible beside their neighbours'.
inline double clip_index(double q) {
    if (q < -8.0) q = -8.0;
    if (q > 8.0) q = 8.0;
    return q;
}

// The clipped index q of a bin with end values y_lo, y_hi whose ends are
// log_ratio = ln(x_hi/x_lo) apart: y = y_lo (x/x_lo)^-q.
inline double bin_index(double y_lo, double y_hi, double log_ratio) {
    return clip_index(-std::log(y_hi / y_lo) / log_ratio);
}

// The smaller (larger) of a and b, or the one that is a number when the
// other is NaN.
inline double min_number(double a, double b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}
inline double max_number(double a, double b) {
    if (a != a) return b;
    if (b != b) return a;
    return b > a ? b : a;
}

}  // namespace tesmir
