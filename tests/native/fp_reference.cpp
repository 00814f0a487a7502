// The Chang-Cooper step with both faces of every row evaluated on their own,
// each weight and exponential formed where the row uses it: the
// straightforward form against which the step's shared faces are checked.
// Compiled into the test module only.
#include "tests/native/references.hpp"

#include <cmath>

#include "distribs/fp_coefficients.hpp"
#include "misc/tridiagonal.hpp"

namespace tesmir::reference {

namespace {

// Clamps the half-weight to [-200, 200], so that exp(±h) in the row coefficients stays finite
// (e^200 is about 7e86).
double limit(double x) {
    if (x > 200.0) return 200.0;
    if (x < -200.0) return -200.0;
    return x;
}

// This is the series of (w/2)/sinh(w/2) to sixth order, and it equals 1 at w = 0. Both weights use
// it for |w| < 0.1, where their closed forms divide two small quantities.
double weight_series(double w) {
    const double w2 = w * w;
    const double w4 = w2 * w2;
    const double w6 = w2 * w4;
    return ((w2 / (-24.0) + 1.0) + (7.0 * w4) / 5760.0) - (31.0 * w6) / 967680.0;
}

// Both closed forms equal |w| / (2 sinh |h|), which is (|w|/2)/sinh(|w|/2) while h = w/2 is
// unclamped. For w = 1 this gives 1/(2 sinh 0.5) = 0.9595, matching the series.
double weight_plus(double w, double h) {
    if (std::fabs(w) < 0.1) return weight_series(w);
    const double ah = std::fabs(h);
    return (std::exp(-ah) * std::fabs(w)) / (1.0 - std::exp(ah * (-2.0)));
}

double weight_minus(double w, double h) {
    if (std::fabs(w) < 0.1) return weight_series(w);
    const double ah = std::fabs(h);
    return std::fabs(w) / (std::exp(ah) - std::exp(-ah));
}

}  // namespace

Vec fp_step_per_row(double dt_in, const Vec& gamma_bins, const Vec& nin, const Vec& gdot_in, const Vec& din,
                    const Vec& qin, double tesc_in, double tlc) {
    const FpCoefficients c = fp_coefficients(dt_in, gamma_bins, nin, gdot_in, din, qin, tesc_in, tlc, std::nullopt);
    const std::size_t n = gamma_bins.size();
    const double dt = c.dt_norm;
    const double escape = dt / c.tesc_norm;
    Vec lower(n), main(n), upper(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Each face's w is its step times drift over diffusion. Every row forms both of its faces,
        // so a face shared by rows i and i + 1 is computed twice.
        const double w_plus = (c.dg_plus[i] * c.drift_plus[i]) / c.diff_plus[i];
        const double w_minus = (c.dg_minus[i] * c.drift_minus[i]) / c.diff_minus[i];
        const double h_plus = limit(w_plus * 0.5);
        const double h_minus = limit(w_minus * 0.5);
        const double wt_plus = weight_plus(w_plus, h_plus);
        const double wt_minus = weight_minus(w_minus, h_minus);
        // lower and upper are the neighbours' coefficients, taken from the minus and plus faces.
        // main adds 1, the diffusion terms of both faces and the escape term dt / tesc_norm.
        lower[i] = (((c.diff_minus[i] * (-dt)) * wt_minus) * std::exp(-h_minus)) / (c.dg_cell[i] * c.dg_minus[i]);
        double m = ((((c.diff_plus[i] * wt_plus) * std::exp(-h_plus)) / c.dg_plus[i] +
                     ((c.diff_minus[i] * wt_minus) * std::exp(h_minus)) / c.dg_minus[i]) *
                    dt) /
                   c.dg_cell[i];
        m = m + 1.0;
        main[i] = m + escape;
        upper[i] = (((c.diff_plus[i] * (-dt)) * wt_plus) * std::exp(h_plus)) / (c.dg_cell[i] * c.dg_plus[i]);
    }
    Vec rhs(n);
    for (std::size_t i = 0; i < n; ++i) rhs[i] = nin[i] + c.qin_norm[i] * dt;
    // tail(1) drops row 0's lower entry and slice(0, n - 1) drops the last row's upper entry, so
    // the solver gets n - 1 off-diagonal terms on each side.
    return tridag_ser(lower.tail(1), main.view(), upper.slice(0, n - 1), rhs.view());
}

}  // namespace tesmir::reference
