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
// Sign: the second term is the energy of the photons taken from the field.
// Photons harder than the electron (eps >~ gamma) give it energy on average,
// and a field of such photons makes the integral negative (Compton heating;
// there the head-on kernel, made for eps << gamma, is itself approximate).
// The kernel returns the net loss rate clipped at zero: "loss rate, zero
// where scattering heats the electron", which is what a drift term
// -dgamma/dt >= 0 needs.
//
// Numerics: 6-node Gauss rule in ln eps on each seed segment (sub-divided
// where the integrand changes by more than e^1.5), tables accurate to 1e-9.
#include <cmath>

#include "sed/constants.hpp"
#include "sed/gauss.hpp"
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

double ComptonCooling::at(std::size_t k, const Halt& halt) const {
    const double g = gamma_.p[k];
    const double scale = 2.0 * kPi * kRe * kRe * kC;
    if (seed_.line) {
        const double bracket = loss_bracket(g, seed_.eps0);
        return bracket > 0.0 ? scale * seed_.n0 * seed_.eps0 * bracket : 0.0;
    }
    const GaussRule rule = gauss_rule<6>();
    const auto& segs = seed_.segments;
    double sum = 0.0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (Halt::every(i) && halt()) return 0.0;
        const Segment& s = segs[i];
        const int m = subdivisions(std::fmax(std::fabs(s.slope + 2.0), 1.0) * s.dlx);
        const double h = s.dlx / m;
        for_panel_nodes(rule, m, h, [&](double t, double w) {
            const double le = s.lx0 + t;
            sum += w * h * std::exp(s.ly0 + s.slope * t + 2.0 * le) * loss_bracket(g, std::exp(le));
        });
    }
    return sum > 0.0 ? scale * sum : 0.0;
}

}  // namespace tesmir::sed
