// Thomas algorithm: forward elimination, then back substitution.
//
// Numerical policy: only an exactly zero pivot fails; NaN or infinite pivots
// are carried into the solution.  Without pivoting the method is stable for
// the diagonally dominant matrices of the Fokker-Planck step.
#include "misc/tridiagonal.hpp"

namespace tesmir {

Vec tridag_ser(View sub, View diag, View super, View rhs) {
    const std::size_t n = diag.size();
    Vec gam(n);
    Vec u(n);
    double bet = diag[0];
    if (bet == 0.0) fail("tridag_ser: error at code stage 1");
    u[0] = rhs[0] / bet;
    for (std::size_t i = 1; i < n; ++i) {
        gam[i] = super[i - 1] / bet;
        bet = diag[i] - gam[i] * sub[i - 1];
        if (bet == 0.0) fail("tridag_ser: error at code stage 2");
        u[i] = (rhs[i] - sub[i - 1] * u[i - 1]) / bet;
    }
    for (std::size_t i = n - 1; i >= 1; --i) u[i - 1] = u[i - 1] - gam[i] * u[i];
    return u;
}

}  // namespace tesmir
