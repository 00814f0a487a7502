// Fully implicit (backward Euler) step of
//   dN/dt = d/dg [ C dN/dg + B N ] - N/t_esc + Q
// in the exponential-fitting form of the Chang-Cooper scheme (Chang & Cooper
// 1970; Park & Petrosian 1996, sec. 3): the flux through a face is
//   F = (C/dg) W(w) [ e^h N_(i+1) - e^-h N_i ],  w = dg B / C,  h = w/2,
// with W(w) = (w/2)/sinh(w/2), centred where diffusion dominates and upwind
// where drift dominates.  With N = 0 outside the grid, particles carried
// past either end are lost.
//
// Row i of the tridiagonal system, all N at the end of the step:
//   lower[i] N_(i-1) + main[i] N_i + upper[i] N_(i+1) = N_i^old + Q_i dt.
//
// Each inner face is shared by two rows (the plus face of row i is the minus
// face of row i+1, with bit-identical coefficients), so its exponentials are
// computed once: 2 or 3 calls of exp per face instead of 8 per row.
//
// Numerical policy: h is held to [-200, 200] so that the weights times e^(+-h)
// stay finite and tend to the pure upwind values; for |w| < 0.1 the weight
// is its Taylor series (the closed forms cancel there).  A face without
// diffusion (C = 0, or C so small that w overflows) takes the limit of the
// same flux as C -> 0, pure upwind differencing of the drift:
//   C W e^h -> dg max(B, 0),   C W e^-h -> dg max(-B, 0),
// so that pure cooling needs no artificial diffusion; with C = 0 and B = 0
// the face carries nothing.  NaN passes through.
#include "distribs/fokker_planck.hpp"

#include <cmath>

#include "distribs/fp_coefficients.hpp"
#include "misc/tridiagonal.hpp"

namespace tesmir {

namespace {

constexpr double kMaxHalfRatio = 200.0;
constexpr double kSeriesBelow = 0.1;

// Clip to [-200, 200]; NaN stays NaN.
double limit(double x) {
    if (x > kMaxHalfRatio) return kMaxHalfRatio;
    if (x < -kMaxHalfRatio) return -kMaxHalfRatio;
    return x;
}

// (w/2)/sinh(w/2) to w^6, for |w| < 0.1.
double weight_series(double w) {
    const double w2 = w * w;
    const double w4 = w2 * w2;
    const double w6 = w2 * w4;
    return ((w2 / (-24.0) + 1.0) + (7.0 * w4) / 5760.0) - (31.0 * w6) / 967680.0;
}

// nin + qin_norm dt, with a single value on either side repeated.
Vec right_hand_side(const Vec& nin, const Vec& qin_norm, double dt_norm) {
    const std::size_t a = nin.size();
    const std::size_t b = qin_norm.size();
    if (a != b && a != 1 && b != 1) fail_shape(b, a);
    const std::size_t m = a == 1 ? b : a;
    Vec rhs(m);
    for (std::size_t i = 0; i < m; ++i) {
        rhs[i] = nin[a == 1 ? 0 : i] + qin_norm[b == 1 ? 0 : i] * dt_norm;
    }
    return rhs;
}

// What the two rows meeting at a face take from it: the weight in its plus
// and minus forms and e^(+h), e^(-h).  exp(|h|) and exp(-|h|) serve for both
// e^(+-h) and the weights, since -|h| and |h| are h and -h to the bit.
struct Face {
    double weight_plus;   // as the plus face of the row below
    double weight_minus;  // as the minus face of the row above
    double e_up;          // e^h
    double e_down;        // e^-h
    // Set on a face without diffusion: the limits of C W e^(+-h) as C -> 0.
    bool upwind = false;
    double carry_up = 0.0;    // dg max(B, 0): takes N from the point above
    double carry_down = 0.0;  // dg max(-B, 0): takes N from the point below
};

// The face of spacing dg, drift B and diffusion C.
Face face(double dg, double drift, double diff) {
    const double w = (dg * drift) / diff;
    if ((diff == 0.0 || std::isinf(w)) && !std::isnan(dg * drift)) {
        Face f{0.0, 0.0, 0.0, 0.0};
        f.upwind = true;
        f.carry_up = drift > 0.0 ? dg * drift : 0.0;
        f.carry_down = drift < 0.0 ? -(dg * drift) : 0.0;
        return f;
    }
    const double h = limit(w * 0.5);
    const double ah = std::fabs(h);
    const double e_pos = std::exp(ah);
    const double e_neg = std::exp(-ah);
    Face f;
    f.e_up = h < 0.0 ? e_neg : e_pos;
    f.e_down = h < 0.0 ? e_pos : e_neg;
    if (std::fabs(w) < kSeriesBelow) {
        f.weight_plus = f.weight_minus = weight_series(w);
    } else {
        f.weight_plus = (e_neg * std::fabs(w)) / (1.0 - std::exp(ah * (-2.0)));
        f.weight_minus = std::fabs(w) / (e_pos - e_neg);
    }
    return f;
}

struct Rows {
    Vec lower, main, upper;
};

// Row i from its two faces.  Each entry is formed factor by factor from the
// diffusion coefficient outwards (C, then -dt, the weight, e^(+-h), over the
// widths), so that equal faces give equal bits in the two rows sharing them.
void fill_row(Rows& r, const FpCoefficients& c, std::size_t i, double wt_minus, double e_minus_up,
              double e_minus_down, double wt_plus, double e_plus_up, double e_plus_down, double escape) {
    const double dt = c.dt_norm;
    r.lower[i] = (((c.diff_minus[i] * (-dt)) * wt_minus) * e_minus_down) / (c.dg_cell[i] * c.dg_minus[i]);
    double m = ((((c.diff_plus[i] * wt_plus) * e_plus_down) / c.dg_plus[i] +
                 ((c.diff_minus[i] * wt_minus) * e_minus_up) / c.dg_minus[i]) *
                dt) /
               c.dg_cell[i];
    m = m + 1.0;
    r.main[i] = m + escape;
    r.upper[i] = (((c.diff_plus[i] * (-dt)) * wt_plus) * e_plus_up) / (c.dg_cell[i] * c.dg_plus[i]);
}

// Row i when one of its faces has no diffusion: each face's flux
// coefficients C W e^(+-h) are either formed as in fill_row or are the
// upwind limits of the face.
void fill_row_upwind(Rows& r, const FpCoefficients& c, std::size_t i, const Face& below, const Face& above,
                     double escape) {
    const double dt = c.dt_norm;
    const double minus_up = below.upwind ? below.carry_up : (c.diff_minus[i] * below.weight_minus) * below.e_up;
    const double minus_down =
        below.upwind ? below.carry_down : (c.diff_minus[i] * below.weight_minus) * below.e_down;
    const double plus_up = above.upwind ? above.carry_up : (c.diff_plus[i] * above.weight_plus) * above.e_up;
    const double plus_down =
        above.upwind ? above.carry_down : (c.diff_plus[i] * above.weight_plus) * above.e_down;
    r.lower[i] = (minus_down * (-dt)) / (c.dg_cell[i] * c.dg_minus[i]);
    const double m = ((plus_down / c.dg_plus[i] + minus_up / c.dg_minus[i]) * dt) / c.dg_cell[i];
    r.main[i] = (m + 1.0) + escape;
    r.upper[i] = (plus_up * (-dt)) / (c.dg_cell[i] * c.dg_plus[i]);
}

// Rows with each face evaluated once.
Rows assemble(const FpCoefficients& c, std::size_t n, double escape) {
    Rows r{Vec(n), Vec(n), Vec(n)};
    Face below = face(c.dg_minus[0], c.drift_minus[0], c.diff_minus[0]);
    for (std::size_t i = 0; i < n; ++i) {
        const Face above = face(c.dg_plus[i], c.drift_plus[i], c.diff_plus[i]);
        if (below.upwind || above.upwind) {
            fill_row_upwind(r, c, i, below, above, escape);
        } else {
            fill_row(r, c, i, below.weight_minus, below.e_up, below.e_down, above.weight_plus, above.e_up,
                     above.e_down, escape);
        }
        below = above;
    }
    return r;
}

}  // namespace

Vec FP_FinDif_difu(double dt_in, const Vec& gamma_bins, const Vec& nin, const Vec& gdot_in, const Vec& din,
                   const Vec& qin, double tesc_in, double tlc, std::optional<bool> check_params) {
    const FpCoefficients c =
        fp_coefficients(dt_in, gamma_bins, nin, gdot_in, din, qin, tesc_in, tlc, check_params);
    const std::size_t n = gamma_bins.size();
    const double escape = c.dt_norm / c.tesc_norm;
    const Rows r = assemble(c, n, escape);
    const Vec rhs = right_hand_side(nin, c.qin_norm, c.dt_norm);
    return tridag_ser(r.lower.tail(1), r.main.view(), r.upper.slice(0, n - 1), rhs.view());
}

}  // namespace tesmir
