// Absorption of gamma rays by photon-photon pair production in an isotropic
// photon field.
//
// Physics (Gould & Schreder 1967; Brown, Mikaelian & Gould 1973): averaging
// the Breit-Wheeler cross section over isotropic directions, with s = eps eps'
// (1 - mu)/2 and s0 = eps eps' (energies in m_e c^2),
//     kappa(eps) = int n(eps') (2/s0^2) int_1^s0 s sigma(s) ds deps'
//                = 2 pi r_e^2 int n(eps') Phi(s0)/s0^2 deps',
// Phi tabulated (tables.cpp).  The threshold is s0 = 1; for a line,
// Phi(s0)/s0^2 peaks at s0 = 3.7, i.e. eps ~ 3.7/eps'.
//
// Numerics: on each seed segment, 4-node Gauss rules in w = ln(s0 - 1),
// where Phi ~ (s0 - 1)^(3/2) near threshold is smooth; panels where the
// integrand changes by more than e^1.5; below w = -28 (s0 - 1 < 7e-13) the
// contribution is below 1e-30 of the segment's and is left out.  The
// integrand n Phi (s0 - 1)/s0^2 is formed as one exponential of the sum of
// the logarithms.
#include <algorithm>
#include <cmath>

#include "sed/constants.hpp"
#include "sed/gauss.hpp"
#include "sed/kernels.hpp"
#include "sed/tables.hpp"

namespace tesmir::sed {

namespace {

// Below w = kGradedTop (s0 < 1.05) the integrand is ~ e^(k w).
constexpr double kGradedTop = -3.0;

// The width of a panel whose top lies `depth` (in units of 1/k_lo) below the
// top of the graded range: the 4-node rule errs by ~5.6e-10 (k_hi h)^8 of
// its panel's part, which is e^-depth of the part at the top, so the error
// stays under 1e-9 of that with k_hi h <= (1.8 e^depth)^(1/8), and never
// coarser than needed near the top (k_hi h = 1.5, as the equal panels).
double graded_width(double k_hi, double depth) {
    const double kh = std::fmax(1.5, std::pow(1.8 * std::exp(std::fmin(depth, 200.0)), 0.125));
    return kh / k_hi;
}

// Phi(s0)/s0^2 decreases beyond its peak at s0 = 3.56.
constexpr double kPastPeak = 3.6;

// Segments are left out once all that lie above can add at most this
// fraction of the opacity.
constexpr double kNegligible = 1e-8;

}  // namespace

PairOpacity::PairOpacity(Span nu, SeedField seed) : nu_(nu), seed_(std::move(seed)) {
    // int n deps' over a segment is at most its width in ln eps' times the
    // larger of n eps' at its ends.
    const auto& segs = seed_.segments;
    photons_above_.assign(segs.size() + 1, 0.0);
    for (std::size_t i = segs.size(); i-- > 0;) {
        const Segment& s = segs[i];
        const double ln_ends = std::fmax(s.ly0 + s.lx0, s.ly0 + s.slope * s.dlx + s.lx0 + s.dlx);
        photons_above_[i] = photons_above_[i + 1] + s.dlx * std::exp(ln_ends);
    }
    // The segments' ends in eps', formed once for every frequency.
    eps_lo_.reserve(segs.size());
    eps_hi_.reserve(segs.size());
    for (const Segment& s : segs) {
        eps_lo_.push_back(std::exp(s.lx0));
        eps_hi_.push_back(std::exp(s.lx0 + s.dlx));
    }
}

double PairOpacity::at(std::size_t k, const Halt& halt) const {
    const double eps = kH * nu_.p[k] / kMeC2;
    const double scale = 2.0 * kPi * kRe * kRe;
    if (seed_.line) {
        const double s0 = eps * seed_.eps0;
        return scale * seed_.n0 * pair_phi(s0) / (s0 * s0);
    }
    const double le = std::log(eps);
    const GaussRule rule = gauss_rule<4>();
    double sum = 0.0;
    const auto& segs = seed_.segments;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (Halt::every(i) && halt()) return 0.0;
        const Segment& s = segs[i];
        const double s_lo = eps * eps_lo_[i];
        const double s_hi = eps * eps_hi_[i];
        if (!(s_hi > 1.0)) continue;
        // Past the peak of Phi/s0^2 the rest adds at most Phi(s_lo)/s_lo^2
        // times its photons: stop when that is negligible.
        if (s_lo > kPastPeak && pair_phi(s_lo) / (s_lo * s_lo) * photons_above_[i] <= kNegligible * sum)
            break;
        double w1 = s_lo > 1.0 + 7e-13 ? std::log(s_lo - 1.0) : -28.0;
        const double w2 = std::log(s_hi - 1.0);
        if (!(w2 > w1)) continue;
        // n Phi (s0 - 1) from one exponential of the sum of their logarithms
        const double ln_n0 = s.ly0 - s.slope * (le + s.lx0);
        double part = 0.0;
        auto panels = [&](double lo, int count, double width) {
            for_panel_nodes(rule, count, width, [&](double t, double wq) {
                const double w = lo + t;
                const double sm1 = std::exp(w);
                const double l1p = std::log1p(sm1);
                part += wq * width * std::exp(ln_n0 + s.slope * l1p + pair_ln_phi_at(w, sm1) + w - 2.0 * l1p);
            });
        };
        // Just above threshold (w < kGradedTop) the integrand grows as
        // e^(k w), k = 5/2 + (slope - 2) s'/s0 within k_lo .. k_hi: there the
        // panels widen going down as the part they cover shrinks (see
        // graded_width), instead of the equal panels that resolve the top.
        const double tilt = std::fabs(s.slope - 2.0) * std::exp(std::fmin(w2, kGradedTop));
        if (w1 < kGradedTop && tilt <= 1.5) {
            const double k_hi = 2.5 + tilt, k_lo = 2.5 - tilt;
            const double graded_top = std::fmin(w2, kGradedTop);
            double upper = graded_top;
            while (upper > w1) {
                const double width = std::fmin(upper - w1, graded_width(k_hi, k_lo * (graded_top - upper)));
                panels(upper - width, 1, width);
                upper -= width;
            }
            w1 = graded_top;
        }
        if (w2 > w1) {
            const int m2 = subdivisions((2.5 + std::fabs(s.slope)) * (w2 - w1));
            panels(w1, m2, (w2 - w1) / m2);
        }
        sum += part / eps;
    }
    return scale * sum;
}

RayPairAbsorption::RayPairAbsorption(Span eps1, Span a, Span weight) : eps1_(eps1) {
    // by increasing a: the rays above a gamma ray's threshold, s = eps1 a > 1,
    // are then the last ones
    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < a.n; ++j)
        if (a.p[j] > 0.0 && weight.p[j] != 0.0) order.push_back(j);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return a.p[i] < a.p[j]; });
    for (std::size_t j : order) {
        a_.push_back(a.p[j]);
        log_a_.push_back(std::log(a.p[j]));
        weight_.push_back(weight.p[j]);
    }
}

double RayPairAbsorption::at(std::size_t k, const Halt& halt) const {
    const double e = eps1_.p[k];
    const double log_e = std::log(e);
    const std::size_t first = static_cast<std::size_t>(
        std::partition_point(a_.begin(), a_.end(), [&](double a) { return !(e * a > 1.0); }) - a_.begin());
    double sum = 0.0;
    for (std::size_t j = first; j < a_.size(); ++j) {
        if (Halt::every(j) && halt()) return 0.0;
        sum += weight_[j] * breit_wheeler(e * a_[j], log_e + log_a_[j]);
    }
    return kPi * kRe * kRe * sum;
}

}  // namespace tesmir::sed
