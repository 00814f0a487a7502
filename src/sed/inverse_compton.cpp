// Inverse-Compton emission of isotropic electrons on an isotropic photon
// field, full Klein-Nishina cross section.
//
// Physics (Jones 1968; Blumenthal & Gould 1970, eq. 2.48): in units of
// m_e c^2, an electron gamma scatters photons eps into eps1 at the rate
//     dN/(dt deps1) = (2 pi r_e^2 c/(gamma^2 eps)) F(q),
//     F = 2q ln q + (1 + 2q)(1 - q) + (Gam q)^2 (1 - q)/(2 (1 + Gam q)),
// Gam = 4 eps gamma, q = eps1/(Gam (gamma - eps1)), 1/(4 gamma^2) <= q <= 1.
// With a = eps1/(4 gamma (gamma - eps1)) one has q = a/eps and Gam q =
// eps1/(gamma - eps1) =: b independent of eps, so with c = b^2/(2 (1 + b))
//     F = (1 + c) + (1 - c) q - 2 q^2 + 2 q ln q,
// and the seed integral I = int n(eps) F deps/eps over a <= eps <= 4 gamma^2 a
// is a sum of power-law moments of n: exact, in closed form, on every
// segment of the seed spectrum.  Then
//     j_nu = (h eps1/(4 pi)) 2 pi r_e^2 c int N(gamma)/gamma^2 I dgamma.
//
// Numerics: the gamma integral runs over u = ln gamma from the kinematic
// threshold (a = eps_max of the seed) to the electrons' top (or to where
// 4 gamma^2 a falls below the seed, for eps1 under the seed's band), by a
// 3-node Gauss rule on each segment of N, clipped at both limits so that no
// kink of the integrand lies inside a rule, on panels of at most 0.15 in u
// and across which N/gamma changes by at most e^1.5 (the model's grids, 16
// points per decade, are integrated segment by segment).  Near the
// kinematic limit, gamma < 2 eps1, the integrand changes on the scale of
// gamma - eps1, which falls to 1/(4 eps_max) at the threshold: there the
// variable is w = ln(gamma - eps1), on panels of at most 0.2.  Accuracy
// against nested quadrature: 2e-6 with one grid point per decade on a
// broken power-law seed, 1e-8 .. 1e-6 up to the kinematic limit.
#include <algorithm>
#include <cmath>

#include "sed/constants.hpp"
#include "sed/kernels.hpp"
#include "sed/gauss.hpp"

namespace tesmir::sed {

namespace {

// Gauss nodes per panel: the gamma integrand is smooth between the clipped
// limits and the kinks where a crosses a seed grid point.
constexpr int kNodes = 3;

// Near the kinematic limit, gamma < kNearLimit eps1, the gamma integral runs
// in ln(gamma - eps1) on panels of at most kLimitPanel.
constexpr double kNearLimit = 2.0;
constexpr double kLimitPanel = 0.2;

// Panels of at most kMaxPanel in ln gamma: the 3-node rule then errs by
// ~2e-6 relative at most (the model's grids, 16 points per decade, have
// segments of 0.144 and are integrated whole); coarser grids are sub-divided.
constexpr double kMaxPanel = 0.15;
int panels_for_width(double width) {
    const double m = std::ceil(width / kMaxPanel);
    return m > 1.0 ? (m > 512.0 ? 512 : static_cast<int>(m)) : 1;
}

// int_l1^l2 e^(m l) dl, stable as m -> 0.
// phi1 = int_0^d e^(m u) du from em1 = expm1(m d), stable as m -> 0.
double phi1(double m, double d, double em1) { return m == 0.0 ? d : em1 / m; }

// phi2 = int_0^d u e^(m u) du from em1 = expm1(m d); its series
// d^2 sum_k (md)^k/(k! (k + 2)) where the closed form cancels.
// With `horner`, the closed form from |m d| > 0.1 (it loses a factor ~2/|m d|
// of its precision to the cancellation: 1e-13 at most) and below it the
// series' first 11 terms by Horner's rule (the next is under 3e-18 of the
// sum): the same to rounding, without the divisions of the term loop.
constexpr double kPhi2Series[11] = {
    1.0 / 2,       1.0 / 3,        1.0 / 8,         1.0 / 30,         1.0 / 144,        1.0 / 840,
    1.0 / 5760,    1.0 / 45360,    1.0 / 403200,    1.0 / 3991680,    1.0 / 43545600};
double phi2(double m, double d, double em1, bool horner = false) {
    const double md = m * d;
    if (std::fabs(md) > (horner ? 0.1 : 0.5)) return (d * (em1 + 1.0) - phi1(m, d, em1)) / m;
    double sum;
    if (horner) {
        sum = kPhi2Series[10];
        for (int k = 9; k >= 0; --k) sum = sum * md + kPhi2Series[k];
    } else {
        double term = 1.0;
        sum = 0.5;
        for (int k = 1; k < 25; ++k) {
            term *= md / k;
            sum += term / (k + 2);
        }
    }
    return d * d * sum;
}

// int_l1^l2 e^(m l) dl.
double exp_moment(double m, double l1, double l2) {
    const double d = l2 - l1;
    return std::exp(m * l1) * phi1(m, d, std::expm1(m * d));
}

// int_l1^l2 l e^(m l) dl = e^(m l1) [l1 phi1 + phi2].
double log_moment(double m, double l1, double l2) {
    const double d = l2 - l1;
    const double em1 = std::expm1(m * d);
    return std::exp(m * l1) * (l1 * phi1(m, d, em1) + phi2(m, d, em1));
}

// Beyond this rise (ln) across a segment part, the moments are formed from
// its upper end: e^700 is near the largest double.
constexpr double kSteep = 700.0;

// Below this |m d| the factor e^(m d) - 1 is formed by expm1: a difference
// of exponentials formed as ratios (rounding ~1e-15) would lose
// 1e-15/|m d| of its precision.
constexpr double kSmallExponent = 1e-2;

// The moments from the upper end of [0, d]: with v = d - u,
//   int_0^d e^(m u) du   = e^(m d) phi1(-m, d),
//   int_0^d u e^(m u) du = e^(m d) (d phi1(-m, d) - phi2(-m, d));
// p1 and p2 are phi1(-m, d) and phi2(-m, d), the factor e^(m d) the caller's.
struct UpperMoments {
    double p1, p2;
};
UpperMoments upper_moments(double m, double d) {
    const double em1 = std::expm1(-m * d);
    return {phi1(-m, d, em1), phi2(-m, d, em1)};
}

}  // namespace

InverseCompton::InverseCompton(Span nu, Span gamma, Span n, SeedField seed, const Halt& halt)
    : nu_(nu), bins_(occupied_segments(gamma.p, n.p, gamma.n, halt)), seed_(std::move(seed)) {
    const GaussRule rule = gauss_rule<kNodes>();
    g_.reserve(kNodes * bins_.size());
    lg_.reserve(kNodes * bins_.size());
    w_.reserve(kNodes * bins_.size());
    first_node_.reserve(bins_.size() + 1);
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        const int m = std::max(subdivisions(std::fabs(s.slope - 1.0) * s.dlx), panels_for_width(s.dlx));
        const double h = s.dlx / m;
        first_node_.push_back(g_.size());
        for_panel_nodes(rule, m, h, [&](double t, double w) {
            g_.push_back(std::exp(s.lx0 + t));
            lg_.push_back(s.lx0 + t);
            w_.push_back(std::exp(s.ly0 + s.slope * t - (s.lx0 + t)) * w * h);
        });
    }
    first_node_.push_back(g_.size());
    // Prefix and suffix sums of the whole-segment moments
    //   A0 = int n deps/eps, A1 = int n eps^-2 deps, A2 = int n eps^-3 deps,
    //   B = int n eps^-2 ln(eps) deps = ln(eps_i) A1 + int n eps^-2 ln(eps/eps_i) deps.
    const std::size_t k = seed_.segments.size();
    std::vector<double> v0(k), v1(k), v2(k), vb(k);
    seg_n_.reserve(k);
    seg_e_.reserve(k);
    seg_n_top_.reserve(k);
    seg_e_top_.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = seed_.segments[i];
        const double ni = std::exp(s.ly0);
        const double ei = std::exp(s.lx0);
        seg_n_.push_back(ni);
        seg_e_.push_back(ei);
        seg_n_top_.push_back(std::exp(s.ly0 + s.slope * s.dlx));
        seg_e_top_.push_back(std::exp(s.lx0 + s.dlx));
        if (s.slope * s.dlx > kSteep) {
            // n rises by more than e^700 across the segment: the forms from
            // the lower end would overflow, so from the upper end (see
            // upper_moments).
            const UpperMoments m1 = upper_moments(s.slope - 1.0, s.dlx);
            const double n_top = std::exp(s.ly0 + s.slope * s.dlx);
            const double e_top = std::exp(s.lx0 + s.dlx);
            v0[i] = n_top * upper_moments(s.slope, s.dlx).p1;
            v1[i] = n_top / e_top * m1.p1;
            v2[i] = n_top / (e_top * e_top) * upper_moments(s.slope - 2.0, s.dlx).p1;
            vb[i] = s.lx0 * v1[i] + n_top / e_top * (s.dlx * m1.p1 - m1.p2);
            continue;
        }
        v0[i] = ni * exp_moment(s.slope, 0.0, s.dlx);
        v1[i] = ni / ei * exp_moment(s.slope - 1.0, 0.0, s.dlx);
        v2[i] = ni / (ei * ei) * exp_moment(s.slope - 2.0, 0.0, s.dlx);
        vb[i] = s.lx0 * v1[i] + ni / ei * log_moment(s.slope - 1.0, 0.0, s.dlx);
    }
    auto running = [k](const std::vector<double>& v, std::vector<double>& pre, std::vector<double>& suf) {
        pre.assign(k + 1, 0.0);
        suf.assign(k + 1, 0.0);
        for (std::size_t i = 0; i < k; ++i) pre[i + 1] = pre[i] + v[i];
        for (std::size_t i = k; i-- > 0;) suf[i] = suf[i + 1] + v[i];
    };
    running(v0, pre0_, suf0_);
    running(v1, pre1_, suf1_);
    running(v2, pre2_, suf2_);
    running(vb, preb_, sufb_);
}

namespace {

// Sum of v over the whole segments first .. last-1 from the prefix sums
// (pre[i] = v_0 + .. + v_(i-1)) or the suffix sums (suf[i] = v_i + ..), whichever
// subtracts the smaller part: the outside of the window is then never much
// larger than the window, and the difference keeps its precision.
double window_sum(const std::vector<double>& pre, const std::vector<double>& suf, std::size_t first,
                  std::size_t last) {
    if (std::fabs(pre[first]) <= std::fabs(suf[last])) return pre[last] - pre[first];
    return suf[first] - suf[last];
}

}  // namespace

namespace {

// The first index at which pred (true on a leading run of segs) fails,
// walking from `hint`.
template <class Pred>
std::size_t seek(const std::vector<Segment>& segs, std::size_t hint, Pred pred) {
    std::size_t i = std::min(hint, segs.size());
    while (i > 0 && !pred(segs[i - 1])) --i;
    while (i < segs.size() && pred(segs[i])) ++i;
    return i;
}

}  // namespace

double InverseCompton::seed_integral(double a, double c, double la, double lh, double e_hi, std::size_t& lo,
                                     std::size_t& hi) const {
    const auto& segs = seed_.segments;
    // Segments i_lo .. i_hi-1 meet the window (a, e_hi); the inner ones lie whole inside.
    const auto below = [&](const Segment& s) { return s.lx0 + s.dlx <= la; };
    const auto starts_below = [&](const Segment& s) { return s.lx0 < lh; };
    const std::size_t i_lo = lo = seek(segs, lo, below);
    const std::size_t i_hi = hi = seek(segs, hi, starts_below);
    if (i_lo >= i_hi) return 0.0;

    double m0 = 0.0, m1 = 0.0, m2 = 0.0, lambda = 0.0;  // lambda = int n eps^-2 ln(a/eps) deps
    auto add_part = [&](std::size_t i) {
        const Segment& s = segs[i];
        // (comparisons, not fmax/fmin: those are library calls here)
        const double from = la - s.lx0, to = lh - s.lx0;
        const double l1 = from > 0.0 ? from : 0.0;
        const double l2 = to < s.dlx ? to : s.dlx;
        if (!(l2 > l1)) return;
        const double d = l2 - l1;
        const double m0_ = s.slope, m1_ = s.slope - 1.0, m2_ = s.slope - 2.0;
        if (s.slope * l2 > kSteep) {
            // Steeply rising: the same from the upper end l2 (upper_moments).
            const double base = std::exp(s.ly0 + s.slope * l2);
            const double down = std::exp(-l2) / seg_e_[i];
            const UpperMoments u1 = upper_moments(m1_, d);
            const double p1 = base * down * u1.p1;
            m0 += base * upper_moments(m0_, d).p1;
            m1 += p1;
            m2 += base * down * down * upper_moments(m2_, d).p1;
            lambda += (la - s.lx0) * p1 - base * down * (l2 * u1.p1 - u1.p2);
            return;
        }
        // The moments of orders slope, slope-1, slope-2 share e^(slope l1) and e^-l1.
        // The shared factors at the part's ends from values already at
        // hand: e^-l1/eps_i is 1/a where the window cuts the segment
        // (l1 = ln a - ln eps_i), and the part's top is the segment's
        // top or the window's end e_hi.  So e^(-d) and e^(slope d) are
        // ratios, and one exponential per part remains; expm1 directly
        // only where |m d| is small (the difference would cancel): the
        // same to 1e-13.
        const bool whole_top = l2 == s.dlx;
        const double base = l1 == 0.0 ? seg_n_[i] : std::exp(s.ly0 + s.slope * l1);
        const double down = l1 == 0.0 ? 1.0 / seg_e_[i] : 1.0 / a;
        double e0 = whole_top ? seg_n_top_[i] / base : std::exp(s.slope * d);
        double ed = 1.0 / (down * (whole_top ? seg_e_top_[i] : e_hi));
        if (!(e0 > 0.0 && e0 < INFINITY)) {  // n under- or overflows at an end
            e0 = std::exp(m0_ * d);
            ed = std::exp(-d);
        }
        const double e1 = e0 * ed, e2 = e1 * ed;
        const double em1_0 = std::fabs(m0_ * d) < kSmallExponent ? std::expm1(m0_ * d) : e0 - 1.0;
        const double em1_1 = std::fabs(m1_ * d) < kSmallExponent ? std::expm1(m1_ * d) : e1 - 1.0;
        const double em1_2 = std::fabs(m2_ * d) < kSmallExponent ? std::expm1(m2_ * d) : e2 - 1.0;
        const double p1 = base * down * phi1(m1_, d, em1_1);
        m0 += base * phi1(m0_, d, em1_0);
        m1 += p1;
        m2 += base * down * down * phi1(m2_, d, em1_2);
        // int l e^(m l) over [l1, l2] = e^(m l1) (l1 phi1 + phi2), m = slope - 1
        const double ml = base * down * (l1 * phi1(m1_, d, em1_1) + phi2(m1_, d, em1_1, true));
        lambda += (la - s.lx0) * p1 - ml;
    };
    // The end segments, cut by the window, in closed form; the whole ones
    // from the running sums of their moments.
    std::size_t first = i_lo, last = i_hi;
    if (la > segs[i_lo].lx0) add_part(first++);
    if (last > first && lh < segs[i_hi - 1].lx0 + segs[i_hi - 1].dlx) add_part(--last);
    if (last > first) {
        m0 += window_sum(pre0_, suf0_, first, last);
        const double s1 = window_sum(pre1_, suf1_, first, last);
        m1 += s1;
        m2 += window_sum(pre2_, suf2_, first, last);
        lambda += la * s1 - window_sum(preb_, sufb_, first, last);
    }
    const double sum = (1.0 + c) * m0 + (1.0 - c) * a * m1 - 2.0 * a * a * m2 + 2.0 * a * lambda;
    return sum > 0.0 ? sum : 0.0;  // F >= 0: a negative sum is rounding at q -> 1
}

double InverseCompton::at(std::size_t k, const Halt& halt) const {
    const double e1 = kH * nu_.p[k] / kMeC2;
    if (bins_.empty() || !(seed_.eps_max > 0.0)) return 0.0;
    // Kinematic threshold: a(gamma) = eps_max.
    const double g_th = 0.5 * (e1 + std::sqrt(e1 * e1 + e1 / seed_.eps_max));
    double u_lo = std::log(g_th);
    // Below the seed's band, 4 gamma^2 a = gamma eps1/(gamma - eps1) must reach eps_min.
    double u_hi = INFINITY;
    if (seed_.eps_min > e1) u_hi = std::log(e1 * seed_.eps_min / (seed_.eps_min - e1));
    if (!(u_hi > u_lo)) return 0.0;

    // gm = gamma - eps1, lg = ln gamma
    const double le1 = std::log(e1);
    std::size_t lo = seed_.segments.size(), hi = seed_.segments.size();
    auto integrand_at = [&](double g, double gm, double lg) {
        const double a = e1 / (4.0 * g * gm);
        const double b = e1 / gm;
        const double c = b * b / (2.0 * (1.0 + b));
        if (seed_.line) {  // 4 gamma^2 a = gamma b
            if (seed_.eps0 < a || seed_.eps0 > g * b) return 0.0;
            const double q = a / seed_.eps0;
            return seed_.n0 / seed_.eps0 * ((1.0 + c) + (1.0 - c) * q - 2.0 * q * q + 2.0 * q * std::log(q));
        }
        // ln a = ln eps1 - ln 4 - ln gamma - ln gm, ln(gamma b) = ln gamma + ln eps1 - ln gm
        const double lgm = std::log(gm);
        return seed_integral(a, c, le1 - std::log(4.0) - lg - lgm, lg + le1 - lgm, g * b, lo, hi);
    };
    auto integrand = [&](double g, double lg) { return integrand_at(g, g - e1, lg); };
    // Below gamma = kNearLimit eps1 the integrand changes on the scale of
    // gamma - eps1 (down to 1/(4 eps_max) at the threshold), far faster than
    // ln gamma: there it is integrated in w = ln(gamma - eps1).
    const double u_near = std::log(kNearLimit * e1);
    const double gm_th = 0.5 * (e1 / seed_.eps_max) / (std::sqrt(e1 * e1 + e1 / seed_.eps_max) + e1);

    const GaussRule rule = gauss_rule<kNodes>();
    double sum = 0.0;
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return 0.0;
        const Segment& s = bins_[i];
        const double top = s.lx0 + s.dlx;
        if (top <= u_lo || s.lx0 >= u_hi) continue;
        if (s.lx0 >= u_lo && top <= u_hi && s.lx0 >= u_near) {
            for (std::size_t a = first_node_[i]; a < first_node_[i + 1]; ++a) sum += w_[a] * integrand(g_[a], lg_[a]);
            continue;
        }
        const double u1 = std::fmax(s.lx0, u_lo), u2 = std::fmin(top, u_hi);
        if (u1 < u_near) {
            // dgamma/gamma = (gm/gamma) dw, on panels of at most kLimitPanel in w.
            const double w1 = std::log(s.lx0 > u_lo ? std::exp(s.lx0) - e1 : gm_th);
            const double w2 = std::log(std::exp(u2) - e1);
            const double rate = std::fmax((w2 - w1) / kLimitPanel, std::fabs(s.slope - 1.0) * (u2 - u1) / 1.5);
            const int m = rate > 512.0 ? 512 : std::max(1, static_cast<int>(std::ceil(rate)));
            const double h = (w2 - w1) / m;
            for_panel_nodes(rule, m, h, [&](double t, double wq) {
                const double gm = std::exp(w1 + t);
                const double g = e1 + gm;
                const double u = std::log(g);
                const double w = std::exp(s.ly0 + s.slope * (u - s.lx0) - u) * (gm / g) * wq * h;
                sum += w * integrand_at(g, gm, u);
            });
            continue;
        }
        const int m = std::max(subdivisions(std::fabs(s.slope - 1.0) * (u2 - u1)), panels_for_width(u2 - u1));
        const double h = (u2 - u1) / m;
        for_panel_nodes(rule, m, h, [&](double t, double wq) {
            const double u = u1 + t;
            const double w = std::exp(s.ly0 + s.slope * (u - s.lx0) - u) * wq * h;
            sum += w * integrand(std::exp(u), u);
        });
    }
    return kH * e1 * kRe * kRe * kC * 0.5 * sum;
}

}  // namespace tesmir::sed
