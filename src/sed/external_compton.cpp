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
// Numerics.  Xi = (y + 1/y) - 2 (a/kappa) + (a/kappa)^2 with a = eps_s/(gamma^2 y)
// free of the ray, so over a panel that lies whole above a ray's gamma_low
// the rays enter only through the moments sum_r w_r kappa_r^-i, i = 0, 1, 2:
// each frequency costs one pass over the panels' Gauss points plus, per ray,
// the panel holding its gamma_low from gamma_low up.  The panels are fixed
// 3-node Gauss panels in ln gamma from ln eps_s + kPoleClearance up; below
// (Klein-Nishina regime, where gamma_low nears the pole of 1/y at gamma =
// eps_s) they are laid per frequency in ln(gamma - eps_s), in which the
// integrand is smooth.  Against adaptive quadrature: within 1e-5 from the
// Thomson regime to gamma kappa ~ 1e3 (tests/sed/test_external_compton.py).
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

// Rate (d ln/d ln gamma) the 3-node panels are sized for on a segment of n
// with this slope: n/gamma varies as gamma^(slope - 1) and Xi, near gamma_low,
// has terms in x^2 ~ gamma^-4.  A panel spans at most a factor e^1.5 of it
// (relative error ~6e-6 of a 3-node rule; see subdivisions()).
inline double panel_rate(double slope) { return std::fabs(slope - 1.0) + 4.0; }

// The same in t = ln(gamma - eps_s), where dgamma = (gamma - eps_s) dt adds
// up to one more e-fold per unit t.
inline double pole_panel_rate(double slope) { return std::fabs(slope - 2.0) + 5.0; }

// Gauss points in ln gamma are used from ln eps_s + kPoleClearance up: there
// the pole of 1/y at gamma = eps_s lies at least two panel widths below
// every panel.
constexpr double kPoleClearance = 0.6;

// Neighbouring segments of one power law (a broken power law on a fine grid
// is one between its ends and break; their slopes agree to 1e-10) joined
// (unless `join` is false) and cut into equal panels of at most kMaxPanel,
// each no wider than one Gauss panel may be at its rate.
std::vector<Segment> panels_of_power_laws(const std::vector<Segment>& segs, bool join) {
    std::vector<Segment> joined;
    joined.reserve(segs.size());
    for (const Segment& s : segs) {
        if (join && !joined.empty()) {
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
        const int m = std::max({1, static_cast<int>(std::ceil(s.dlx / kMaxPanel)), subdivisions(panel_rate(s.slope) * s.dlx)});
        const double h = s.dlx / m;
        for (int j = 0; j < m; ++j) out.push_back({s.lx0 + j * h, h, s.ly0 + s.slope * (j * h), s.slope});
    }
    return out;
}

// Xi of the head-on Klein-Nishina kernel at (eps_s, gamma, kappa), from
// 1/gamma, 1/gamma^2 and 1/kappa: one division.
inline double xi(double es, double inv_g, double inv_g2, double inv_kappa) {
    const double y = 1.0 - es * inv_g;
    const double iy = 1.0 / y;
    const double x = es * inv_g2 * inv_kappa * iy;
    return y + iy - 2.0 * x + x * x;
}

// int n/gamma^2 Xi dgamma over ln gamma from u_a to the top of panel s.
double partial_panel(const Segment& s, double u_a, double es, double inv_kappa) {
    const GaussRule rule = gauss_rule(3);
    const double width = s.lx0 + s.dlx - u_a;
    const int m = subdivisions(panel_rate(s.slope) * width);
    const double h = width / m;
    double sum = 0.0;
    for_panel_nodes(rule, m, h, [&](double t, double w) {
        const double u = u_a + t;
        // n/gamma^2 dgamma = n/gamma du
        const double inv_g = std::exp(-u);
        sum += w * h * std::exp(s.ly0 + s.slope * (u - s.lx0) - u) * xi(es, inv_g, inv_g * inv_g, inv_kappa);
    });
    return sum;
}

// The terms of n/gamma^2 Xi dgamma at gamma = eps_s + d, weight w dt (t = ln
// d): Xi d = (y d + gamma) - 2 (eps_s/gamma)/kappa + (eps_s^2/(gamma^2 d))/kappa^2,
// each smooth in t (the pole of 1/y is taken out by d = gamma y).
struct PoleTerms {
    double c0, c1, c2;
};
inline PoleTerms pole_terms(const Segment& s, double d, double es, double w) {
    const double g = es + d;
    const double inv_g = 1.0 / g;
    const double f = w * std::exp(s.ly0 + s.slope * (std::log(g) - s.lx0)) * inv_g * inv_g;
    const double a = es * inv_g;
    return {f * (d * d * inv_g + g), f * (-2.0 * a), f * (a * a / d)};
}

// int n/gamma^2 Xi dgamma on panel s for gamma - eps_s from d_a to d_b, in t.
double partial_pole_panel(const Segment& s, double d_a, double d_b, double es, double inv_kappa) {
    const GaussRule rule = gauss_rule(3);
    const double t_a = std::log(d_a);
    const double width = std::log(d_b) - t_a;
    if (!(width > 0.0)) return 0.0;
    const int m = subdivisions(pole_panel_rate(s.slope) * width);
    const double h = width / m;
    double sum = 0.0;
    for_panel_nodes(rule, m, h, [&](double t, double w) {
        const PoleTerms c = pole_terms(s, std::exp(t_a + t), es, w * h);
        sum += c.c0 + inv_kappa * (c.c1 + inv_kappa * c.c2);
    });
    return sum;
}

}  // namespace

ExternalCompton::ExternalCompton(Span nu, Span gamma, Span n, Span kappa, Span weight, const Halt& halt)
    : nu_(nu), kappa_(kappa), weight_(weight), bins_(occupied_segments(gamma.p, n.p, gamma.n, halt)) {
    // The Gauss points of every panel, formed once: gamma and the weight
    // n/gamma du of the integral of n/gamma^2 dgamma.
    const GaussRule rule = gauss_rule(3);
    bins_ = panels_of_power_laws(bins_, !reference_kernels());
    first_node_.reserve(bins_.size() + 1);
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        first_node_.push_back(g_.size());
        for_panel_nodes(rule, 1, s.dlx, [&](double t, double w) {
            const double u = s.lx0 + t;
            g_.push_back(std::exp(u));
            w_.push_back(w * s.dlx * std::exp(s.ly0 + s.slope * (u - s.lx0) - u));
            inv_g_.push_back(1.0 / g_.back());
            inv_g2_.push_back(inv_g_.back() * inv_g_.back());
        });
    }
    first_node_.push_back(g_.size());
}

double ExternalCompton::at(std::size_t k, const Halt& halt) const {
    const double es = kH * nu_.p[k] / kMeC2;
    if (bins_.empty()) return 0.0;
    const std::size_t nb = bins_.size();
    const double top = bins_.back().lx0 + bins_.back().dlx;
    // Fixed panels from b0 up; rays whose gamma_low lies below them are
    // taken on the panels laid in t below.
    const std::size_t b0 = static_cast<std::size_t>(
        std::partition_point(bins_.begin(), bins_.end(),
                             [&](const Segment& s) { return s.lx0 < std::log(es) + kPoleClearance; }) -
        bins_.begin());
    const double u_b0 = b0 < nb ? bins_[b0].lx0 : top;

    // Rays by the first panel that lies whole above their gamma_low, with
    // the moments w kappa^-i of the rays in each: index p of the panels in t
    // below b0, then np_t + j - b0 for fixed panel j.
    struct Low {
        double d, inv_kappa, weight;
    };
    std::vector<Low> low;                   // rays that start below b0, by gamma_low - eps_s
    std::vector<double> fixed(3 * (nb - b0 + 1), 0.0);  // moments, fixed panels from b0
    double total = 0.0;
    for (std::size_t r = 0; r < kappa_.n; ++r) {
        if (Halt::every(r) && halt()) return 0.0;
        const double kappa = kappa_.p[r];
        const double weight = weight_.p[r];
        if (!(kappa > 0.0) || !(weight > 0.0)) continue;
        const double root = std::sqrt(1.0 + 2.0 / (kappa * es));
        const double u_low = std::log(0.5 * es * (1.0 + root));
        if (u_low >= top) continue;
        const double inv_kappa = 1.0 / kappa;
        if (u_low < u_b0) {
            // gamma_low - eps_s, free of the cancellation in the Klein-Nishina regime
            low.push_back({1.0 / (kappa * (1.0 + root)), inv_kappa, weight});
            continue;
        }
        const std::size_t whole = static_cast<std::size_t>(
            std::partition_point(bins_.begin() + b0, bins_.end(), [&](const Segment& s) { return s.lx0 < u_low; }) -
            bins_.begin());
        if (whole > 0 && bins_[whole - 1].lx0 + bins_[whole - 1].dlx > u_low)
            total += weight * partial_panel(bins_[whole - 1], u_low, es, inv_kappa);
        double* m = &fixed[3 * (whole - b0)];
        m[0] += weight;
        m[1] += weight * inv_kappa;
        m[2] += weight * inv_kappa * inv_kappa;
    }

    // Panels in t = ln(gamma - eps_s) over the fixed panels below b0, from the
    // lowest gamma_low up, each one 3-node Gauss panel at its rate.
    std::vector<double> pole_lo, pole_terms3;  // each panel's lower d; its points' summed terms
    std::vector<double> pole_moments;
    if (!low.empty()) {
        double d_floor = low[0].d;
        for (const Low& l : low) d_floor = std::min(d_floor, l.d);
        std::vector<std::size_t> pole_bin;
        std::vector<double> pole_hi;
        const GaussRule rule = gauss_rule(3);
        for (std::size_t i = 0; i < b0; ++i) {
            const Segment& s = bins_[i];
            const double d_top = std::exp(s.lx0 + s.dlx) - es;
            if (!(d_top > d_floor)) continue;
            const double t_a = std::log(std::max(d_floor, std::exp(s.lx0) - es));
            const double width = std::log(d_top) - t_a;
            const int m = subdivisions(pole_panel_rate(s.slope) * width);
            const double h = width / m;
            for (int j = 0; j < m; ++j) {
                pole_bin.push_back(i);
                pole_lo.push_back(std::exp(t_a + j * h));
                pole_hi.push_back(j + 1 < m ? std::exp(t_a + (j + 1) * h) : d_top);
                double c0 = 0.0, c1 = 0.0, c2 = 0.0;
                for (int q = 0; q < rule.n; ++q) {
                    const PoleTerms c = pole_terms(s, std::exp(t_a + h * (j + rule.x[q])), es, rule.w[q] * h);
                    c0 += c.c0;
                    c1 += c.c1;
                    c2 += c.c2;
                }
                pole_terms3.insert(pole_terms3.end(), {c0, c1, c2});
            }
        }
        const std::size_t np = pole_lo.size();
        pole_moments.assign(3 * (np + 1), 0.0);
        for (const Low& l : low) {
            // the last panel that starts at or below gamma_low: it holds it
            // unless gamma_low falls in a gap of the electrons
            std::size_t p = static_cast<std::size_t>(std::upper_bound(pole_lo.begin(), pole_lo.end(), l.d) -
                                                     pole_lo.begin());
            if (p > 0 && l.d < pole_hi[p - 1])
                total += l.weight * partial_pole_panel(bins_[pole_bin[p - 1]], l.d, pole_hi[p - 1], es, l.inv_kappa);
            // whole from panel p up; past the last pole panel, the fixed ones
            double* m = p < np ? &pole_moments[3 * p] : &fixed[0];
            m[0] += l.weight;
            m[1] += l.weight * l.inv_kappa;
            m[2] += l.weight * l.inv_kappa * l.inv_kappa;
        }
    }

    // The panels lying whole above gamma_low, each with the moments of the
    // rays that reach it.
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, whole_sum = 0.0;
    for (std::size_t p = 0; p < pole_lo.size(); ++p) {
        c0 += pole_moments[3 * p];
        c1 += pole_moments[3 * p + 1];
        c2 += pole_moments[3 * p + 2];
        whole_sum += pole_terms3[3 * p] * c0 + pole_terms3[3 * p + 1] * c1 + pole_terms3[3 * p + 2] * c2;
    }
    for (std::size_t j = b0; j < nb; ++j) {
        c0 += fixed[3 * (j - b0)];
        c1 += fixed[3 * (j - b0) + 1];
        c2 += fixed[3 * (j - b0) + 2];
        if (c0 == 0.0) continue;
        for (std::size_t a = first_node_[j]; a < first_node_[j + 1]; ++a) {
            const double y = 1.0 - es * inv_g_[a];
            const double iy = 1.0 / y;
            const double x = es * inv_g2_[a] * iy;
            whole_sum += w_[a] * ((y + iy) * c0 - 2.0 * x * c1 + x * x * c2);
        }
    }
    total += whole_sum;
    return kH * es * (kRe * kRe * kC / 4.0) * total;
}

}  // namespace tesmir::sed
