// Face coefficients of the Chang-Cooper discretisation (Chang & Cooper 1970,
// J. Comput. Phys. 6, 1; Park & Petrosian 1996, ApJS 103, 255).
//
// D on a face is the mean of its two neighbours, so C = D/2 there is their
// sum over 4; beyond the last point D is taken as 0.  B on a face is the mean
// of gdot plus half the slope of D across it.  No face lies below the first
// point, so drift_minus[0] is extrapolated by the polynomial through the
// nearest minus faces: all of them on grids of up to 11 points, the first 10
// otherwise.  (A polynomial through every face, of degree n-2, amplifies
// rounding exponentially with n when extrapolated: on a 6-decade grid it is
// off by orders of magnitude from about 1000 points and NaN at 10000, and it
// costs O(n^2).)
//
// Numerical policy: only NaN inputs are refused (when checking); zero
// spacings produce infinities or NaN that reach the result.  Zero diffusion
// is a valid input (pure drift): the step takes the upwind limit there.
#include "distribs/fp_coefficients.hpp"

#include <algorithm>
#include <cmath>

#include "misc/polint.hpp"

namespace tesmir {

namespace {

// Most minus faces that enter the extrapolation of drift_minus[0].
constexpr std::size_t kExtrapolationPoints = 10;

std::size_t count_nan(const Vec& v) {
    std::size_t k = 0;
    for (double x : v) k += (x != x) ? 1 : 0;
    return k;
}

std::size_t count_nan(double x) { return (x != x) ? 1 : 0; }

// v * factor, element by element.
Vec scaled(const Vec& v, double factor) {
    Vec out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * factor;
    return out;
}

// The escape time is scaled only inside (1e-100, 1e100): a huge value stays a
// huge number of tlc (no escape), a non-positive one is used as given.
double escape_time(double tesc_in, double tlc) {
    if (1e-100 < tesc_in && tesc_in < 1e100) return tesc_in / tlc;
    return tesc_in;
}

}  // namespace

FpCoefficients fp_coefficients(double dt_in, const Vec& gamma_bins, const Vec& nin, const Vec& gdot_in,
                               const Vec& din, const Vec& qin, double tesc_in, double tlc,
                               std::optional<bool> check_params) {
    if (check_params.value_or(true)) {
        const std::size_t bad = count_nan(gamma_bins) + count_nan(nin) + count_nan(gdot_in) +
                                count_nan(din) + count_nan(qin) + count_nan(dt_in) +
                                count_nan(tesc_in) + count_nan(tlc);
        if (bad != 0) fail("FP_FinDif_difu: at least one input parameter is not correctly defined");
    }

    const Vec& g = gamma_bins;
    const std::size_t n = g.size();
    if (n < 2) require_entry(g, 1);  // a grid needs two points
    if (gdot_in.size() != n) fail_shape(gdot_in.size(), n);
    if (din.size() != n) fail_shape(din.size(), n);

    const Vec gdot_norm = scaled(gdot_in, tlc);
    Vec qin_norm = scaled(qin, tlc);
    const Vec din_norm = scaled(din, tlc);

    Vec dg_plus(n), dg_minus(n), dg_cell(n);
    for (std::size_t i = 0; i + 1 < n; ++i) dg_plus[i] = g[i + 1] - g[i];
    dg_plus[n - 1] = dg_plus[n - 2];
    for (std::size_t i = 1; i < n; ++i) dg_minus[i] = dg_plus[i - 1];
    dg_minus[0] = dg_minus[1];
    for (std::size_t i = 0; i < n; ++i) dg_cell[i] = (dg_plus[i] + dg_minus[i]) * 0.5;

    Vec diff_plus(n), diff_minus(n);
    for (std::size_t i = 0; i + 1 < n; ++i) diff_plus[i] = (din_norm[i + 1] + din_norm[i]) * 0.25;
    diff_plus[n - 1] = din_norm[n - 1] * 0.25;
    for (std::size_t i = 1; i < n; ++i) diff_minus[i] = diff_plus[i - 1];
    diff_minus[0] = din_norm[0] * 0.25;

    Vec drift_plus(n), drift_minus(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        drift_plus[i] =
            ((din_norm[i + 1] - din_norm[i]) / dg_plus[i] + (gdot_norm[i + 1] + gdot_norm[i])) * 0.5;
    }
    drift_plus[n - 1] = ((gdot_norm[n - 1] + gdot_norm[n - 2]) +
                         (din_norm[n - 1] - din_norm[n - 2]) / dg_plus[n - 1]) * 0.5;
    for (std::size_t i = 1; i < n; ++i) {
        drift_minus[i] =
            ((din_norm[i] - din_norm[i - 1]) / dg_minus[i] + (gdot_norm[i] + gdot_norm[i - 1])) * 0.5;
    }
    const std::size_t m = std::min(n - 1, kExtrapolationPoints);
    drift_minus[0] = polint(g.slice(1, m + 1), drift_minus.slice(1, m + 1), g[0]).expect().y;

    return FpCoefficients{
        dt_in / tlc,
        escape_time(tesc_in, tlc),
        std::move(qin_norm),
        std::move(dg_plus),
        std::move(dg_minus),
        std::move(dg_cell),
        std::move(diff_plus),
        std::move(diff_minus),
        std::move(drift_plus),
        std::move(drift_minus),
    };
}

}  // namespace tesmir
