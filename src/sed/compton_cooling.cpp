// Compton energy-loss rate of an electron in an isotropic photon field, full
// Klein-Nishina cross section (the kernel of inverse_compton.cpp).
//
// Physics: integrating (eps1 - eps) dN/(dt deps1) over eps1 (Jones 1968;
// Blumenthal & Gould 1970) gives, for gamma >> 1 and Gam = 4 eps gamma,
//     -dgamma/dt = 2 pi r_e^2 c int n(eps) eps [16 gamma^2 H1(Gam)/Gam^2
//                                               - 4 H0(Gam)/Gam] deps,
// with H1, H0 tabulated (tables.cpp).  Limits: Thomson, (4/3) sigma_T c
// (gamma^2 - 3/4) u/(m_e c^2), within 1/(4 gamma^2) of the exact
// (4/3) sigma_T c gamma^2 beta^2 u/(m_e c^2); deep Klein-Nishina, pi r_e^2 c
// (n/eps)(ln Gam - 11/6) for a line (Blumenthal & Gould 1970, eq. 2.58).
// The part q < 1/(4 gamma^2) of the kernel, where it does not hold, is left
// out: a relative O(gamma^-4) effect.
//
// Numerics: 6-node Gauss rule in ln eps on each seed segment (sub-divided
// where the integrand changes by more than e^1.5), tables accurate to 1e-9.
#include <cmath>

#include "sed/constants.hpp"
#include "sed/kernels.hpp"
#include "sed/tables.hpp"

namespace tesmir::sed {

namespace {

// 16 gamma^2 H1/Gam^2 - 4 H0/Gam at Gam = 4 eps gamma.
double loss_bracket(double gamma, double eps) {
    const LossIntegrals h = compton_loss_integrals(4.0 * eps * gamma);
    return 16.0 * gamma * gamma * h.h1 - 4.0 * h.h0;
}

}  // namespace

double ComptonCooling::at(std::size_t k) const {
    const double g = gamma_.p[k];
    const double scale = 2.0 * kPi * kRe * kRe * kC;
    if (seed_.line) return scale * seed_.n0 * seed_.eps0 * loss_bracket(g, seed_.eps0);
    const GaussRule rule = gauss_rule(6);
    double sum = 0.0;
    for (const Segment& s : seed_.segments) {
        const int m = subdivisions(std::fmax(std::fabs(s.slope + 2.0), 1.0) * s.dlx);
        const double h = s.dlx / m;
        for (int p = 0; p < m; ++p) {
            for (int q = 0; q < rule.n; ++q) {
                const double t = h * (p + rule.x[q]);
                const double le = s.lx0 + t;
                const double eps = std::exp(le);
                sum += rule.w[q] * h * std::exp(s.ly0 + s.slope * t + 2.0 * le) * loss_bracket(g, eps);
            }
        }
    }
    return scale * sum;
}

}  // namespace tesmir::sed
