// Closed-form electron distribution: the Green's function of a Fokker-Planck
// equation with momentum diffusion, systematic energy change and escape,
// Park & Petrosian 1995 (ApJ 446, 699), eq. 59, for the fixed parameters
// q = 3, a = 1, s = -1/2 and injection momentum p0 = sqrt(100^2 - 1):
//
//   N(p, t) = 4 pi e^-t (1/t) p^(-1/2) p0^(-3/2) I_3(2/(t sqrt(p p0)))
//             exp(-(1/p + 1/p0)/t).
//
// Numerical policy: NaN (gamma < 1, t = 0) and tiny values become 1e-100,
// +inf becomes 1e200.  The Bessel routine's leading-term cut makes the
// result drop straight to 1e-100 above gamma of about 650 at t = 1.
#include "distribs/closed_form.hpp"

#include <cmath>

#include "distribs/bessel.hpp"

namespace tesmir {

namespace {

constexpr double Q = 3.0;
constexpr double A = 1.0;
constexpr double S = -0.5;
constexpr double P0 = 99.99499987499375;  // sqrt(100^2 - 1)
constexpr double PI = 3.141592653589793;
constexpr double EQ59_FLOOR = 1e-100;
constexpr double EQ59_CEIL = 1e200;

}  // namespace

Vec eq_59_park1995(double t, const Vec& g) {
    const double nu = std::fabs((Q - 1.0 + A) / (S + S));
    // Gamma(nu + 1) is the same for every entry: one product per call.
    const double gamma_nu1 = gamma_weierstrass(nu + 1.0);
    const double p0_power = std::pow(P0, (1.0 - Q - A) * 0.5);
    const double p0_s = std::pow(P0, S);
    const double p0_2s = std::pow(P0, 2.0 * S);
    const double decay = std::exp(-t);

    Vec out(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
        const double gamma = g[i];
        const double p = std::sqrt(gamma * gamma - 1.0);
        double amplitude = std::pow(p, (1.0 - Q + A) * 0.5);
        amplitude = amplitude * p0_power;
        const double f = 2.0 * (1.0 / (t + t));
        amplitude = amplitude * f;
        const double z = (std::pow(p, S) * p0_s) / ((S * S) * (t + t));
        const double bessel = bessel_i_series(nu, gamma_nu1, z, 0.0).real();
        const double e = std::exp((p0_2s + std::pow(p, 2.0 * S)) / ((S * S * (-4.0)) * t));
        double r = ((((amplitude * bessel) * e) * decay) * 4.0) * PI;
        if (std::isnan(r)) {
            r = EQ59_FLOOR;
        } else if (r > EQ59_CEIL) {
            r = EQ59_CEIL;
        } else if (r < EQ59_FLOOR) {
            r = EQ59_FLOOR;
        }
        out[i] = r;
    }
    return out;
}

}  // namespace tesmir
