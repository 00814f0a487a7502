// Inverse-Compton scattering of an anisotropic photon field by isotropic
// electrons, seen in one direction: external Compton in the blob frame.
//
// Physics (head-on approximation, full Klein-Nishina cross section; Dermer &
// Menon 2009, ch. 6; Dermer et al. 2009; Finke 2016): an electron gamma >> 1
// scatters a photon eps met at angle psi (between the photon's and the
// electron's directions) into its own direction with
//     dsigma/deps_s = (pi r_e^2/(gamma ebar)) Xi,  ebar = gamma eps (1 - cos psi),
//     Xi = y + 1/y - 2 x + x^2,  y = 1 - eps_s/gamma,  x = eps_s/(gamma ebar y),
// for eps_s <= 2 gamma ebar/(1 + 2 ebar), i.e. gamma >= gamma_low =
// (eps_s/2)(1 + sqrt(1 + 2/(kappa eps_s))), kappa = eps (1 - cos psi).  With
// isotropic electrons n(gamma) and the rate c (1 - cos psi) per photon, the
// photons emitted per unit volume, time, eps_s and steradian towards the
// direction for which kappa_r is formed are
//     ndot(eps_s) = (r_e^2 c/4) sum_r w_r int n(gamma)/gamma^2 Xi dgamma,
// w_r = (photon number density of ray r)/eps_r, and j = h eps_s ndot.
//
// Numerics: the gamma integral of each ray runs from gamma_low over the
// power-law segments of n, 3-node Gauss rules per segment (clipped at
// gamma_low), sub-divided where the segment is steep.
#include <algorithm>
#include <cmath>

#include "sed/constants.hpp"
#include "sed/kernels.hpp"
#include "sed/gauss.hpp"

namespace tesmir::sed {

namespace {

// Panels of at most this width in ln gamma where neighbouring grid segments
// of one power law are joined.
constexpr double kMaxPanel = 0.3;

// Neighbouring segments of one power law (a broken power law on a fine grid
// is one between its ends and break; their slopes agree to 1e-10) joined and
// cut again into equal panels of at most kMaxPanel: the panels and not the
// grid then set the Gauss points.
std::vector<Segment> panels_of_power_laws(const std::vector<Segment>& segs) {
    std::vector<Segment> joined;
    joined.reserve(segs.size());
    for (const Segment& s : segs) {
        if (!joined.empty()) {
            Segment& last = joined.back();
            const bool touching = std::fabs(last.lx0 + last.dlx - s.lx0) <= 1e-12 * (1.0 + std::fabs(s.lx0));
            if (touching && std::fabs(s.slope - last.slope) <= 1e-10 * (1.0 + std::fabs(s.slope))) {
                last.dlx = s.lx0 + s.dlx - last.lx0;
                continue;
            }
        }
        joined.push_back(s);
    }
    std::vector<Segment> out;
    for (const Segment& s : joined) {
        const int m = std::max(1, static_cast<int>(std::ceil(s.dlx / kMaxPanel)));
        const double h = s.dlx / m;
        for (int j = 0; j < m; ++j) out.push_back({s.lx0 + j * h, h, s.ly0 + s.slope * (j * h), s.slope});
    }
    return out;
}

}  // namespace

ExternalCompton::ExternalCompton(Span nu, Span gamma, Span n, Span kappa, Span weight, const Halt& halt)
    : nu_(nu), kappa_(kappa), weight_(weight), bins_(occupied_segments(gamma.p, n.p, gamma.n, halt)) {
    // The Gauss points of every whole segment, formed once: gamma and the
    // weight n/gamma du of the integral of n/gamma^2 dgamma.
    const GaussRule rule = gauss_rule(3);
    if (!reference_kernels()) bins_ = panels_of_power_laws(bins_);
    first_node_.reserve(bins_.size() + 1);
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        const int m = subdivisions((std::fabs(s.slope - 1.0) + 2.0) * s.dlx);
        const double h = s.dlx / m;
        first_node_.push_back(g_.size());
        for_panel_nodes(rule, m, h, [&](double t, double w) {
            const double u = s.lx0 + t;
            g_.push_back(std::exp(u));
            w_.push_back(w * h * std::exp(s.ly0 + s.slope * (u - s.lx0) - u));
            inv_g_.push_back(1.0 / g_.back());
            inv_g2_.push_back(inv_g_.back() * inv_g_.back());
        });
    }
    first_node_.push_back(g_.size());
}

namespace {

// Xi of the head-on Klein-Nishina kernel at (eps_s, gamma, kappa), from
// 1/gamma, 1/gamma^2 and 1/kappa: one division.
inline double xi(double es, double inv_g, double inv_g2, double inv_kappa) {
    const double y = 1.0 - es * inv_g;
    const double iy = 1.0 / y;
    const double x = es * inv_g2 * inv_kappa * iy;
    return y + iy - 2.0 * x + x * x;
}

// Sum of w Xi over the Gauss points [first, last) of whole segments, in four
// running sums that the compiler can keep side by side.
double whole_segments(const double* w, const double* inv_g, const double* inv_g2, std::size_t first,
                      std::size_t last, double es, double inv_kappa) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t a = first;
    for (; a + 4 <= last; a += 4) {
        for (int q = 0; q < 4; ++q) s[q] += w[a + q] * xi(es, inv_g[a + q], inv_g2[a + q], inv_kappa);
    }
    for (; a < last; ++a) s[0] += w[a] * xi(es, inv_g[a], inv_g2[a], inv_kappa);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

double ExternalCompton::at(std::size_t k, const Halt& halt) const {
    const double es = kH * nu_.p[k] / kMeC2;
    if (bins_.empty()) return 0.0;
    const GaussRule rule = gauss_rule(3);
    const double top = bins_.back().lx0 + bins_.back().dlx;
    double total = 0.0;
    for (std::size_t r = 0; r < kappa_.n; ++r) {
        const double kappa = kappa_.p[r];
        if (!(kappa > 0.0) || !(weight_.p[r] > 0.0)) continue;
        const double g_low = 0.5 * es * (1.0 + std::sqrt(1.0 + 2.0 / (kappa * es)));
        const double u_low = std::log(g_low);
        if (u_low >= top) continue;
        double sum = 0.0;
        const double inv_kappa = 1.0 / kappa;
        // the whole segments above gamma_low, all at once
        const std::size_t whole = static_cast<std::size_t>(
            std::partition_point(bins_.begin(), bins_.end(), [&](const Segment& s) { return s.lx0 < u_low; }) -
            bins_.begin());
        if (whole < bins_.size())
            sum += whole_segments(w_.data(), inv_g_.data(), inv_g2_.data(), first_node_[whole], first_node_.back(), es,
                                  inv_kappa);
        for (std::size_t i = 0; i < whole; ++i) {
            if (Halt::every(i) && halt()) return 0.0;
            const Segment& s = bins_[i];
            const double u_top = s.lx0 + s.dlx;
            if (u_top <= u_low) continue;
            // The segment holding the kinematic limit: from gamma_low up.
            const double width = u_top - u_low;
            const int m = subdivisions((std::fabs(s.slope - 1.0) + 2.0) * width);
            const double h = width / m;
            for_panel_nodes(rule, m, h, [&](double t, double w) {
                const double u = u_low + t;
                // n/gamma^2 dgamma = n/gamma du
                const double inv_g = std::exp(-u);
                sum += w * h * std::exp(s.ly0 + s.slope * (u - s.lx0) - u) * xi(es, inv_g, inv_g * inv_g, inv_kappa);
            });
        }
        total += weight_.p[r] * sum;
    }
    return kH * es * (kRe * kRe * kC / 4.0) * total;
}

}  // namespace tesmir::sed
