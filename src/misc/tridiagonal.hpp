// Solution of a tridiagonal linear system (Thomas algorithm, no pivoting).
//
//   | d0  u0                 |   | x0 |   | r0 |
//   | s0  d1  u1             |   | x1 |   | r1 |
//   |     s1  d2  u2         | . | x2 | = | r2 |
//   |         ..  ..  ..     |   | .. |   | .. |
//   |             s(n-2) d(n-1)| |x(n-1)| |r(n-1)|
//
// sub = s (row k+1, column k), diag = d, super = u (row k, column k+1), both
// off-diagonals starting at index 0; entries past n-1 (or n for rhs) are
// ignored.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

// x with n = diag.size() entries.  Aborts with "tridag_ser: error at code
// stage 1" (diag[0] = 0) or "... stage 2" (a later pivot exactly 0).
Vec tridag_ser(View sub, View diag, View super, View rhs);

}  // namespace tesmir
