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
// free of the ray, so a ray's integral from gamma_low is
//     sum_i kappa^-i int_{gamma_low} f_i dgamma,  f_i = n/gamma^2 {y + 1/y, -2a, a^2}.
// The f_i are interpolated on panels (their ends and 8 Gauss-Legendre points
// between) and the interpolants integrated: a panel lying whole above
// gamma_low takes the rays through their moments sum_r w_r kappa_r^-i, and
// the panel holding gamma_low through the integral of the same interpolants
// from gamma_low up.  A frequency costs one pass over the panels plus, per
// ray, a square root, a logarithm and three polynomials.  The panels lie in
// ln gamma from ln eps_s + kPoleClearance up, fixed; below (Klein-Nishina
// regime, where gamma_low nears the pole of 1/y at gamma = eps_s:
// gamma_low - eps_s ~ eps_s/(2 gamma kappa)) they are laid per frequency in
// t = ln(gamma - eps_s), in which the f_i (times dgamma/dt) are smooth.
// Against adaptive quadrature: within 1e-7 from the Thomson regime to gamma
// kappa ~ 1e3 (tests/sed/test_external_compton.py).
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "sed/constants.hpp"
#include "sed/kernels.hpp"
#include "sed/gauss.hpp"

namespace tesmir::sed {

namespace {

// Points of a panel: its two ends and the 8 Gauss-Legendre points between.
constexpr int kGauss = 8;
constexpr int kNodes = kGauss + 2;

// Panels of at most this width in ln gamma.
constexpr double kMaxPanel = 0.3;

// Across a panel the f_i vary by at most a factor e^kPanelSpan, at the rate
// panel_rate (d ln / d ln gamma): n/gamma goes as gamma^(slope - 1) and,
// near gamma_low, a^2 as gamma^-4.  The degree-9 interpolation of such a
// panel's exponentials errs by < 1e-8 of its values.
constexpr double kPanelSpan = 2.0;
inline double panel_rate(double slope) { return std::fabs(slope - 1.0) + 4.0; }

// Panels in ln gamma start from ln eps_s + kPoleClearance: the pole of 1/y
// lies at least two panel widths below each.
constexpr double kPoleClearance = 2.0 * kMaxPanel;

// A panel's points on [0, 1], the interpolatory weights w_q of the degree-9
// polynomial through them (exact to degree 9), and the integrals from s to 1
// of its Lagrange polynomials, L_q(s) = sum_k c[q][k] (2s - 1)^k, L_q(0) = w_q.
// With the ends among the points the interpolant is exact there, so a ray
// starting near a panel's top (near its kinematic limit) keeps the accuracy
// of the rest.
struct Rule {
    std::array<double, kNodes> x, w;
    std::array<std::array<double, kNodes + 1>, kNodes> c;
};

Rule make_rule() {
    Rule r{};
    const GaussRule g = gauss_rule<kGauss>();
    r.x[0] = 0.0;
    for (int q = 0; q < kGauss; ++q) r.x[q + 1] = g.x[q];
    r.x[kNodes - 1] = 1.0;
    for (int q = 0; q < kNodes; ++q) {
        // l_q(v), v = 2s - 1, in powers of v
        long double p[kNodes] = {1.0L};
        int deg = 0;
        const long double vq = 2.0L * r.x[q] - 1.0L;
        for (int m = 0; m < kNodes; ++m) {
            if (m == q) continue;
            const long double vm = 2.0L * r.x[m] - 1.0L;
            const long double inv = 1.0L / (vq - vm);
            for (int k = deg + 1; k > 0; --k) p[k] = (p[k - 1] - vm * p[k]) * inv;
            p[0] = -vm * p[0] * inv;
            ++deg;
        }
        // int_s^1 l_q ds' = (1/2) int_v^1 l_q dv' = (1/2) (P(1) - P(v)), P' = l_q
        long double at_one = 0.0L, at_minus_one = 0.0L;
        for (int k = 0; k < kNodes; ++k) {
            const long double a = p[k] / (k + 1);
            at_one += a;
            at_minus_one += (k % 2 == 0 ? -a : a);  // P(-1) = sum a (-1)^(k+1)
            r.c[q][k + 1] = static_cast<double>(-0.5L * a);
        }
        r.c[q][0] = static_cast<double>(0.5L * at_one);
        r.w[q] = static_cast<double>(0.5L * (at_one - at_minus_one));
    }
    return r;
}

const Rule& rule() {
    static const Rule r = make_rule();
    return r;
}

// One panel's f_i at its points and what is read from them: the whole
// integrals and, once a ray starts inside, the polynomial coefficients of
// the integral from s to 1.
struct Panel {
    double lo, width;                        // in its variable (ln gamma or t)
    std::array<std::array<double, kNodes>, 3> f;
    std::array<double, 3> whole;
    std::array<std::array<double, kNodes + 1>, 3> tail;
    bool has_tail;

    void finish() {
        const Rule& r = rule();
        for (int i = 0; i < 3; ++i) {
            double s = 0.0;
            for (int q = 0; q < kNodes; ++q) s += r.w[q] * f[i][q];
            whole[i] = width * s;
        }
        has_tail = false;
    }
    // sum_i kappa^-i int from `at` (inside the panel) to its top
    double from(double at, double inv_kappa) {
        const Rule& r = rule();
        if (!has_tail) {
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k <= kNodes; ++k) {
                    double s = 0.0;
                    for (int q = 0; q < kNodes; ++q) s += f[i][q] * r.c[q][k];
                    tail[i][k] = width * s;
                }
            }
            has_tail = true;
        }
        const double v = std::min(1.0, std::max(-1.0, 2.0 * (at - lo) / width - 1.0));
        double part[3];
        for (int i = 0; i < 3; ++i) {
            double s = tail[i][kNodes];
            for (int k = kNodes; k-- > 0;) s = s * v + tail[i][k];
            part[i] = s;
        }
        return part[0] + inv_kappa * (part[1] + inv_kappa * part[2]);
    }
};

// Neighbouring segments of one power law (a broken power law on a fine grid
// is one between its ends and break; their slopes agree to 1e-10) joined.
std::vector<Segment> power_laws(const std::vector<Segment>& segs) {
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
    return joined;
}

// The f_i dgamma/dt at gamma = eps_s + d, t = ln d, of power law s:
//     n/gamma^2 {(d^2/gamma + gamma), -2 eps_s/gamma, eps_s^2/(gamma^2 d)},
// Xi (gamma - eps_s) term by term (the pole of 1/y is taken out by d = gamma y).
void pole_point(const Segment& s, double d, double es, double* f0, double* f1, double* f2) {
    const double g = es + d;
    const double inv_g = 1.0 / g;
    const double nf = std::exp(s.ly0 + s.slope * (std::log(g) - s.lx0)) * inv_g * inv_g;
    const double a = es * inv_g;
    *f0 = nf * (d * d * inv_g + g);
    *f1 = nf * (-2.0 * a);
    *f2 = nf * (a * a / d);
}

// Width in t of the next panel from t_lo on power law s: in t the f_i vary
// at a rate of about 1 near the pole (gamma ~ eps_s) and far above it at
// panel_rate's plus the e-fold of dgamma/dt: at most 1 + k d/gamma, k =
// |slope - 2| + 5, which grows with t.
double pole_panel_width(const Segment& s, double t_lo, double es) {
    const double k = panel_rate(s.slope - 1.0) + 1.0;
    auto rate = [&](double t) {
        const double d = std::exp(t);
        return 1.0 + k * d / (es + d);
    };
    double h = kPanelSpan / rate(t_lo + kPanelSpan);
    h = kPanelSpan / rate(t_lo + h);
    if (rate(t_lo + h) * h > kPanelSpan * (1.0 + 1e-12)) h = kPanelSpan / (1.0 + k);
    return h;
}

// The panels in t = ln(gamma - eps_s) over the power laws of n below u_top,
// from gamma - eps_s = d_floor up, each as wide as pole_panel_width allows
// (a remainder under 1e-3 of a panel is taken into the last).
std::vector<Panel> pole_panels(const std::vector<Segment>& laws, double d_floor, double u_top, double es) {
    const Rule& r = rule();
    std::vector<Panel> out;
    for (const Segment& s : laws) {
        if (s.lx0 >= u_top) break;
        const double d_top = std::exp(std::min(s.lx0 + s.dlx, u_top)) - es;
        if (!(d_top > d_floor)) continue;
        double t = std::log(std::max(d_floor, std::exp(s.lx0) - es));
        const double t_top = std::log(d_top);
        while (t < t_top) {
            double h = pole_panel_width(s, t, es);
            if (t + h >= t_top || t_top - (t + h) < 1e-3 * h) h = t_top - t;
            Panel p;
            p.lo = t;
            p.width = h;
            for (int q = 0; q < kNodes; ++q)
                pole_point(s, std::exp(t + h * r.x[q]), es, &p.f[0][q], &p.f[1][q], &p.f[2][q]);
            p.finish();
            out.push_back(p);
            t += h;
        }
    }
    return out;
}

void add_moments(double* m, double weight, double inv_kappa) {
    m[0] += weight;
    m[1] += weight * inv_kappa;
    m[2] += weight * inv_kappa * inv_kappa;
}

}  // namespace

ExternalCompton::ExternalCompton(Span nu, Span gamma, Span n, Span kappa, Span weight, const Halt& halt) : nu_(nu) {
    // The rays that carry photons, hardest first: their gamma_low then rise
    // in order at every frequency, and each ray's panel is found next to
    // the last one's.
    std::vector<std::size_t> order;
    for (std::size_t r = 0; r < kappa.n; ++r)
        if (kappa.p[r] > 0.0 && weight.p[r] > 0.0) order.push_back(r);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return kappa.p[a] > kappa.p[b]; });
    double running[3] = {0.0, 0.0, 0.0};
    ray_moments_.assign(running, running + 3);
    for (std::size_t r : order) {
        two_over_kappa_.push_back(2.0 / kappa.p[r]);
        inv_kappa_.push_back(1.0 / kappa.p[r]);
        weight_.push_back(weight.p[r]);
        add_moments(running, weight_.back(), inv_kappa_.back());
        ray_moments_.insert(ray_moments_.end(), running, running + 3);
    }
    laws_ = power_laws(occupied_segments(gamma.p, n.p, gamma.n, halt));
    // The fixed panels and their points: 1/gamma, 1/gamma^2 and n/gamma.
    const Rule& r = rule();
    for (std::size_t i = 0; i < laws_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = laws_[i];
        const int m = std::max({1, static_cast<int>(std::ceil(s.dlx / kMaxPanel)),
                                static_cast<int>(std::ceil(panel_rate(s.slope) * s.dlx / kPanelSpan))});
        const double h = s.dlx / m;
        for (int j = 0; j < m; ++j) {
            panels_.push_back({s.lx0 + j * h, h, s.ly0 + s.slope * (j * h), s.slope});
            for (int q = 0; q < kNodes; ++q) {
                const double t = h * (j + r.x[q]);
                const double u = s.lx0 + t;
                const double inv_g = std::exp(-u);
                inv_g_.push_back(inv_g);
                inv_g2_.push_back(inv_g * inv_g);
                n_over_g_.push_back(std::exp(s.ly0 + s.slope * t - u));
            }
        }
    }
    if (!panels_.empty()) gamma_first_ = std::exp(panels_.front().lx0);
}

double ExternalCompton::at(std::size_t k, const Halt& halt) const {
    const double es = kH * nu_.p[k] / kMeC2;
    if (panels_.empty() || weight_.empty()) return 0.0;
    const std::size_t nb = panels_.size();
    const double top = panels_.back().lx0 + panels_.back().dlx;
    const double l_es = std::log(es);
    // fixed panels from b0 up
    const std::size_t b0 = static_cast<std::size_t>(
        std::partition_point(panels_.begin(), panels_.end(),
                             [&](const Segment& s) { return s.lx0 < l_es + kPoleClearance; }) -
        panels_.begin());
    const double u_b0 = b0 < nb ? panels_[b0].lx0 : top;

    // The fixed panels' f_i, formed for those that some ray reaches (default-
    // initialised storage: a frequency fills only what it reads).
    const std::size_t nf = nb - b0;
    std::unique_ptr<Panel[]> fixed(new Panel[nf]);
    std::unique_ptr<bool[]> formed(new bool[nf]());
    auto fixed_panel = [&](std::size_t i) -> Panel& {
        Panel& p = fixed[i];
        if (formed[i]) return p;
        const std::size_t j = b0 + i;
        p.lo = panels_[j].lx0;
        p.width = panels_[j].dlx;
        for (int q = 0; q < kNodes; ++q) {
            const std::size_t a = j * kNodes + static_cast<std::size_t>(q);
            const double y = 1.0 - es * inv_g_[a];
            const double iy = 1.0 / y;
            const double x = es * inv_g2_[a] * iy;
            p.f[0][q] = n_over_g_[a] * (y + iy);
            p.f[1][q] = n_over_g_[a] * (-2.0 * x);
            p.f[2][q] = n_over_g_[a] * (x * x);
        }
        p.finish();
        formed[i] = true;
        return p;
    };

    // Moments of the rays by the first panel lying whole above their
    // gamma_low: fixed panel j at j - b0 (nb - b0: none).
    std::vector<double> fixed_moments(3 * (nf + 1), 0.0);
    struct Low {
        double d;  // gamma_low - eps_s
        std::size_t r;
    };
    std::vector<Low> low;  // rays whose gamma_low lies below the fixed panels
    low.reserve(weight_.size());
    // Rays whose gamma_low lies below the electrons' lowest energy gamma_1
    // take every panel whole.  With the rays hardest first they are the first
    // `skip`, those with kappa > eps_s/(2 gamma_1 (gamma_1 - eps_s)) (kept clear
    // of rounding), taken at once from the running moments.
    std::size_t skip = 0;
    if (es < gamma_first_) {
        const double bound = (1.0 - 1e-12) * 4.0 * gamma_first_ * (gamma_first_ - es) / es;  // of 2/kappa
        skip = static_cast<std::size_t>(
            std::partition_point(two_over_kappa_.begin(), two_over_kappa_.end(), [&](double x) { return x < bound; }) -
            two_over_kappa_.begin());
    }
    double total = 0.0;
    std::size_t whole = b0;
    for (std::size_t r = skip; r < weight_.size(); ++r) {
        if (Halt::every(r) && halt()) return 0.0;
        const double root = std::sqrt(1.0 + two_over_kappa_[r] / es);
        const double u_low = std::log(0.5 * es * (1.0 + root));
        if (u_low >= top) continue;
        if (u_low < u_b0) {
            // without the cancellation of gamma_low - eps_s in the Klein-Nishina regime
            low.push_back({inv_kappa_[r] / (1.0 + root), r});
            continue;
        }
        // the first fixed panel starting at or above gamma_low
        while (whole < nb && panels_[whole].lx0 < u_low) ++whole;
        while (whole > b0 && panels_[whole - 1].lx0 >= u_low) --whole;
        if (whole > b0 && panels_[whole - 1].lx0 + panels_[whole - 1].dlx > u_low)
            total += weight_[r] * fixed_panel(whole - 1 - b0).from(u_low, inv_kappa_[r]);
        add_moments(&fixed_moments[3 * (whole - b0)], weight_[r], inv_kappa_[r]);
    }

    // Below the fixed panels: panels in t from the lowest gamma_low up to
    // u_b0, on each power law of n.
    std::vector<Panel> pole;
    std::vector<double> pole_moments;
    if (!low.empty() || (skip > 0 && b0 > 0)) {
        // from the lowest gamma_low, or from gamma_1 for the rays taken at once
        double d_floor = skip > 0 ? gamma_first_ - es : INFINITY;
        for (const Low& l : low) d_floor = std::min(d_floor, l.d);
        pole = pole_panels(laws_, d_floor, u_b0, es);
        pole_moments.assign(3 * (pole.size() + 1), 0.0);
        std::size_t p = 0;
        for (const Low& l : low) {
            const double t_low = std::log(l.d);
            // the last panel starting at or below gamma_low holds it, unless
            // gamma_low falls in a gap of the electrons
            while (p < pole.size() && pole[p].lo <= t_low) ++p;
            while (p > 0 && pole[p - 1].lo > t_low) --p;
            if (p > 0 && t_low < pole[p - 1].lo + pole[p - 1].width)
                total += weight_[l.r] * pole[p - 1].from(t_low, inv_kappa_[l.r]);
            // whole from pole panel p up; past the last, all the fixed ones
            double* m = p < pole.size() ? &pole_moments[3 * p] : &fixed_moments[0];
            add_moments(m, weight_[l.r], inv_kappa_[l.r]);
        }
    }
    if (skip > 0) {
        double* m = pole.empty() ? &fixed_moments[0] : &pole_moments[0];
        for (int i = 0; i < 3; ++i) m[i] += ray_moments_[3 * skip + static_cast<std::size_t>(i)];
    }

    // The panels lying whole above gamma_low, each with the moments of the
    // rays that reach it.
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, whole_sum = 0.0;
    auto add = [&](const double* m, const Panel& p) {
        c0 += m[0];
        c1 += m[1];
        c2 += m[2];
        whole_sum += p.whole[0] * c0 + p.whole[1] * c1 + p.whole[2] * c2;
    };
    for (std::size_t p = 0; p < pole.size(); ++p) add(&pole_moments[3 * p], pole[p]);
    for (std::size_t i = 0; i < nf; ++i) {
        if (c0 == 0.0 && fixed_moments[3 * i] == 0.0) continue;  // no ray reaches it
        add(&fixed_moments[3 * i], fixed_panel(i));
    }
    total += whole_sum;
    return kH * es * (kRe * kRe * kC / 4.0) * total;
}

}  // namespace tesmir::sed
