// Synchrotron emission and self-absorption of an isotropic electron
// population in a tangled magnetic field.
//
// Physics: with nu_B = eB/(2 pi m_e c), x = nu/nu_c, nu_c = (3/2) gamma^2 nu_B,
// the pitch-angle averaged power per unit frequency of one electron is
//     P(nu, gamma) = sqrt(3) e^3 B R(x)/(m_e c^2)
// (Crusius & Schlickeiser 1986; Ghisellini, Guilbert & Svensson 1988), and
//     j_nu  = (1/4pi) int N(gamma) P dgamma,
//     alpha = -(1/(8 pi m_e nu^2)) int P gamma^2 d/dgamma[N/gamma^2] dgamma
// (Rybicki & Lightman 1979, eq. 6.50).  Integrated by parts, with N = 0
// outside the grid,
//     alpha = (1/(8 pi m_e nu^2)) int N(gamma) (2/gamma) P0 G(x) dgamma,
// G = R - x R': no derivative of N is needed, and a hard edge of N (its
// jump to zero) is included exactly.
//
// Numerics: N is a power law on each grid segment; each segment is
// integrated over u = ln gamma by a 3- or 4-node Gauss rule, on equal
// sub-intervals where the integrand changes by more than e^1.5 across the
// segment (steep N, or the e^-x tail of R), else 6-node rules on panels.
// R and G come from tables accurate to 1e-10 (G as R times a table of
// G/R, which is smooth: one exponential per point).  Parts where x exceeds the
// distribution's smallest x by more than 50 (or x > 812) are left out.
#include <cmath>

#include "sed/constants.hpp"
#include "sed/gauss.hpp"
#include "sed/kernels.hpp"
#include "sed/tables.hpp"

namespace tesmir::sed {

namespace {

constexpr double kXCut = 812.0;  // R(x) < e^-800 beyond: zero in double precision

}  // namespace

Synchrotron::Synchrotron(Span nu, Span gamma, Span n, double b, const Halt& halt)
    : nu_(nu), b_(b), nu_b_(b * kNuBPerGauss), bins_(occupied_segments(gamma.p, n.p, gamma.n, halt)) {
    tables_ = &synchrotron_tables();  // built once per process, before the workers start
    // Per segment: the points of the rule for gentle segments, then those
    // of the rule for moderate ones (gentle_nodes, moderate_nodes).
    u_.reserve(kNodesPerBin * bins_.size());
    wj_.reserve(kNodesPerBin * bins_.size());
    wa_.reserve(kNodesPerBin * bins_.size());
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        for (const GaussRule rule : {gauss_rule<kGentleNodes>(), gauss_rule<kModerateNodes>()}) {
            for (int k = 0; k < rule.n; ++k) {
                const double t = s.dlx * rule.x[k];
                const double u = s.lx0 + t;
                const double nw = std::exp(s.ly0 + s.slope * t) * rule.w[k] * s.dlx;
                u_.push_back(u);
                wj_.push_back(nw * std::exp(u));
                wa_.push_back(2.0 * nw);
            }
        }
    }
}

void Synchrotron::at(std::size_t k, double* j_out, double* alpha_out, const Halt& halt) const {
    const double nu = nu_.p[k];
    *j_out = *alpha_out = 0.0;
    if (bins_.empty()) return;
    // ln x = v_base - 2 ln gamma.
    const double v_base = std::log(nu / (1.5 * nu_b_));
    // Where x exceeds the smallest x of the distribution by 50, R is e^-50
    // below its value there, far under the accuracy (the weights N gamma
    // grow at most as a power of x): such parts are left out.
    const double x_least = std::exp(v_base - 2.0 * (bins_.back().lx0 + bins_.back().dlx));
    const double lx_cut = std::log(std::fmin(kXCut, x_least + 50.0));
    double j = 0.0, a = 0.0;
    const GaussRule rule = gauss_rule<6>();
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        const double v_top = v_base - 2.0 * (s.lx0 + s.dlx);  // smallest x of the segment
        if (v_top > lx_cut) continue;
        // Only the part below the cut: u from where ln x = lx_cut.
        const double u_cut = 0.5 * (v_base - lx_cut);
        const double u_start = u_cut > s.lx0 ? u_cut : s.lx0;
        const double x_max = std::exp(v_base - 2.0 * u_start);
        const double rate = (std::fabs(s.slope) + 2.0 * x_max) * (s.lx0 + s.dlx - u_start);
        if (u_start == s.lx0 && rate <= 1.5) {
            // 3 points where the integrand changes by less than e^0.6 across
            // the segment (error ~5e-7 rate^6), else 4 (5.6e-10 rate^8).
            const bool gentle = rate <= 0.6;
            const std::size_t first = gentle ? gentle_nodes(i) : moderate_nodes(i);
            const std::size_t count = gentle ? kGentleNodes : kModerateNodes;
            for (std::size_t idx = first; idx < first + count; ++idx) {
                const RRatio kern = synchrotron_r_ratio(*tables_, v_base - 2.0 * u_[idx]);
                const double r = std::exp(kern.r);
                j += wj_[idx] * r;
                a += wa_[idx] * (r * kern.g_over_r);
            }
            continue;
        }
        // Steep parts: 6-node rules on panels across which the integrand
        // changes by at most e^4 (error ~1e-9).
        const double width = s.lx0 + s.dlx - u_start;
        const int m = rate <= 4.0 ? 1 : static_cast<int>(std::fmin(512.0, std::ceil(rate / 4.0)));
        const double h = width / m;
        for_panel_nodes(rule, m, h, [&](double t, double w) {
            const double u = u_start + t;
            const double ln_nw = s.ly0 + s.slope * (u - s.lx0) + std::log(w * h);
            const RG kern = synchrotron_kernels(*tables_, v_base - 2.0 * u);
            j += std::exp(ln_nw + u + kern.r);
            a += 2.0 * std::exp(ln_nw + kern.g);
        });
    }
    const double p0 = std::sqrt(3.0) * kE * kE * kE * b_ / kMeC2;
    *j_out = p0 / (4.0 * kPi) * j;
    *alpha_out = p0 / (8.0 * kPi * kMe * nu * nu) * a;
}

}  // namespace tesmir::sed
