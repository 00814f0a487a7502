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
// 4-node Gauss rule on each segment of N, clipped at both limits so that no
// kink of the integrand lies inside a rule.  Accuracy 1e-6 or better.
#include <algorithm>
#include <cmath>

#include "sed/constants.hpp"
#include "sed/kernels.hpp"
#include "sed/log_table.hpp"

namespace tesmir::sed {

namespace {

// int_l1^l2 e^(m l) dl, stable as m -> 0.
double exp_moment(double m, double l1, double l2) {
    const double d = l2 - l1;
    if (m == 0.0) return d;
    return std::exp(m * l1) * (std::expm1(m * d) / m);
}

// int_l1^l2 l e^(m l) dl = e^(m l1) [l1 phi1 + phi2], phi1 = int_0^d e^(mu) du,
// phi2 = int_0^d u e^(mu) du (its series where the closed form cancels).
double log_moment(double m, double l1, double l2) {
    const double d = l2 - l1;
    const double md = m * d;
    const double phi1 = m == 0.0 ? d : std::expm1(md) / m;
    double phi2;
    if (std::fabs(md) > 0.5) {
        phi2 = (d * std::exp(md) - phi1) / m;
    } else {
        // d^2 sum_k (md)^k/(k! (k + 2))
        double term = 1.0, sum = 0.5;
        for (int k = 1; k < 25; ++k) {
            term *= md / k;
            sum += term / (k + 2);
        }
        phi2 = d * d * sum;
    }
    return std::exp(m * l1) * (l1 * phi1 + phi2);
}

}  // namespace

InverseCompton::InverseCompton(Span nu, Span gamma, Span n, SeedField seed)
    : nu_(nu), bins_(occupied_segments(gamma.p, n.p, gamma.n)), seed_(std::move(seed)) {
    const GaussRule rule = gauss_rule(4);
    for (const Segment& s : bins_) {
        for (int k = 0; k < rule.n; ++k) {
            const double t = s.dlx * rule.x[k];
            u_.push_back(s.lx0 + t);
            w_.push_back(std::exp(s.ly0 + s.slope * t - (s.lx0 + t)) * rule.w[k] * s.dlx);
        }
    }
    for (const Segment& s : seed_.segments) {
        const double ni = std::exp(s.ly0);
        const double ei = std::exp(s.lx0);
        a0_.push_back(ni * exp_moment(s.slope, 0.0, s.dlx));
        a1_.push_back(ni / ei * exp_moment(s.slope - 1.0, 0.0, s.dlx));
        a2_.push_back(ni / (ei * ei) * exp_moment(s.slope - 2.0, 0.0, s.dlx));
        al_.push_back(ni / ei * log_moment(s.slope - 1.0, 0.0, s.dlx));
    }
}

double InverseCompton::seed_integral(double a, double e_hi, double c) const {
    if (seed_.line) {
        if (seed_.eps0 < a || seed_.eps0 > e_hi) return 0.0;
        const double q = a / seed_.eps0;
        return seed_.n0 / seed_.eps0 * ((1.0 + c) + (1.0 - c) * q - 2.0 * q * q + 2.0 * q * std::log(q));
    }
    const double la = std::log(a);
    const double lh = std::log(e_hi);
    const auto& segs = seed_.segments;
    // First segment reaching above a.
    std::size_t i = static_cast<std::size_t>(
        std::partition_point(segs.begin(), segs.end(), [&](const Segment& s) { return s.lx0 + s.dlx <= la; }) -
        segs.begin());
    double sum = 0.0;
    for (; i < segs.size() && segs[i].lx0 < lh; ++i) {
        const Segment& s = segs[i];
        const double l1 = std::fmax(0.0, la - s.lx0);
        const double l2 = std::fmin(s.dlx, lh - s.lx0);
        if (!(l2 > l1)) continue;
        double m0, m1, m2, ml;
        if (l1 == 0.0 && l2 == s.dlx) {
            m0 = a0_[i], m1 = a1_[i], m2 = a2_[i], ml = al_[i];
        } else {
            const double ni = std::exp(s.ly0);
            const double ei = std::exp(s.lx0);
            m0 = ni * exp_moment(s.slope, l1, l2);
            m1 = ni / ei * exp_moment(s.slope - 1.0, l1, l2);
            m2 = ni / (ei * ei) * exp_moment(s.slope - 2.0, l1, l2);
            ml = ni / ei * log_moment(s.slope - 1.0, l1, l2);
        }
        sum += (1.0 + c) * m0 + (1.0 - c) * a * m1 - 2.0 * a * a * m2 + 2.0 * a * ((la - s.lx0) * m1 - ml);
    }
    return sum > 0.0 ? sum : 0.0;  // F >= 0: a negative sum is rounding at q -> 1
}

double InverseCompton::at(std::size_t k) const {
    const double e1 = kH * nu_.p[k] / kMeC2;
    if (bins_.empty() || !(seed_.eps_max > 0.0)) return 0.0;
    // Kinematic threshold: a(gamma) = eps_max.
    const double g_th = 0.5 * (e1 + std::sqrt(e1 * e1 + e1 / seed_.eps_max));
    double u_lo = std::log(g_th);
    // Below the seed's band, 4 gamma^2 a = gamma eps1/(gamma - eps1) must reach eps_min.
    double u_hi = INFINITY;
    if (seed_.eps_min > e1) u_hi = std::log(e1 * seed_.eps_min / (seed_.eps_min - e1));
    if (!(u_hi > u_lo)) return 0.0;

    auto integrand = [&](double u) {
        const double g = std::exp(u);
        const double gm = g - e1;
        const double a = e1 / (4.0 * g * gm);
        const double b = e1 / gm;
        const double c = b * b / (2.0 * (1.0 + b));
        return seed_integral(a, g * b, c);  // 4 gamma^2 a = gamma b
    };

    const GaussRule rule = gauss_rule(4);
    double sum = 0.0;
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        const Segment& s = bins_[i];
        const double top = s.lx0 + s.dlx;
        if (top <= u_lo || s.lx0 >= u_hi) continue;
        if (s.lx0 >= u_lo && top <= u_hi) {
            for (int q = 0; q < 4; ++q) {
                const std::size_t idx = 4 * i + static_cast<std::size_t>(q);
                sum += w_[idx] * integrand(u_[idx]);
            }
            continue;
        }
        const double u1 = std::fmax(s.lx0, u_lo), u2 = std::fmin(top, u_hi);
        const int m = subdivisions(std::fabs(s.slope - 1.0) * (u2 - u1));
        const double h = (u2 - u1) / m;
        for (int p = 0; p < m; ++p) {
            for (int q = 0; q < rule.n; ++q) {
                const double u = u1 + h * (p + rule.x[q]);
                const double w = std::exp(s.ly0 + s.slope * (u - s.lx0) - u) * rule.w[q] * h;
                sum += w * integrand(u);
            }
        }
    }
    return kH * e1 * kRe * kRe * kC * 0.5 * sum;
}

}  // namespace tesmir::sed
