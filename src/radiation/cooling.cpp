// Compton cooling: gamma-dot = (4/3) sigma_T c gamma^2 u / (m_e c^2) in the
// Thomson regime, reduced by a factor F(b) of b = 4 gamma h nu/(m_e c^2)
// (Blumenthal & Gould 1970, eqs. 2.50-2.57; Moderski et al. 2005):
//   b >= 100:        F = (9/2) (ln b - 11/6) / b^2     (extreme Klein-Nishina)
//   1 <= b < 100:    F = exp(c0 + c1 L + c2 L^2 + c3 L^3), L = ln b  (a fit)
//   0.001 < b < 1:   F = (1 + b)^-1.5
//   otherwise:       F = 1
// F is not continuous at the joins (about 2 % at b = 1 and b = 100).
//
// For a tabulated field u_nu is a power law in each frequency bin and
// gamma-dot = THOMSON_COOL_COEF gamma^2 Int u_nu F(b(nu)) dnu: in closed form
// in the Thomson and asymptotic ranges, by Romberg integration in between.
// The range of a bin is decided by its lower end alone.
//
// Numerical policy: bins with u_nu K_b gamma <= 1e-100 at either end are
// skipped; indices are clipped to [-8, 8] with NaN kept; a failed Romberg
// integration ends the call.
#include "radiation/cooling.hpp"

#include <cmath>

#include "constants.hpp"
#include "misc/romberg.hpp"
#include "radiation/occupied_bins.hpp"
#include "radiation/power_law_integrals.hpp"
#include "runtime/pool.hpp"

namespace tesmir {

namespace {

constexpr double C0 = -1.01819432;
constexpr double C1 = -0.67980349;
constexpr double C2 = -0.14948459;
constexpr double C3 = 0.00627589;
constexpr double ASYMPTOTIC_SHIFT = -1.8333333333333333;  // -11/6
constexpr double kFloor = 1e-100;
constexpr double kTol = 1e-6;   // pl_integral switches of this kernel
constexpr double kTol6 = 6e-06;

// K_b = 4h/(m_e c^2): b = K_b gamma nu.
constexpr double K_B = H_PLANCK / MEC2_QUARTER;

double fit_exponent(double L) { return C3 * ((L * L) * L) + (C2 * (L * L) + (C1 * L + C0)); }

double mono_rate(double gamma, double b, double u0, bool with_kn) {
    const double r = (gamma * gamma - 1.0) * (THOMSON_COOL_COEF * u0);  // gamma^2 beta^2
    if (!with_kn) return r;
    if (b >= 100.0) return ((r * 4.5) * (std::log(b) + ASYMPTOTIC_SHIFT)) / (b * b);
    if (b >= 1.0 && b < 100.0) return r * std::exp(fit_exponent(std::log(b)));
    if (b > 0.001 && b < 1.0) return r * std::pow(b + 1.0, -1.5);
    return r;
}

double pwl_rate(double gamma, const Vec& freqs, const Vec& uu, bool with_kn) {
    const std::size_t N = freqs.size();
    if (N == 1) return 0.0;
    // Rows of the tables b = (K_b gamma) nu_k and X = (gamma u_k) K_b.
    const double kg = K_B * gamma;
    double d = 0.0;
    // The upper end of each bin is read and tested first.
    auto x = [&](std::size_t k) { return (gamma * uu[k]) * K_B; };
    for_each_occupied_bin<ReadFirst::upper>(N > 0 ? N - 1 : 0, kFloor, x, [&](std::size_t i, double x1, double x2) {
        const double b_lo = kg * freqs[i];
        const double b_hi = kg * freqs[i + 1];
        const double v = b_hi / b_lo;  // nu_(i+1) / nu_i
        const double lv = std::log(v);
        const double p = bin_index(x1, x2, lv);

        if (!with_kn || b_lo < 0.001 || b_lo != b_lo) {
            d = d + (x1 * b_lo) * pl_integral(v, -p, kTol, kTol6);
        } else if (b_lo >= 100.0) {
            const double P = p + 2.0;
            const double E = pl_integral(v, -P, kTol, kTol6);
            const double J = pl_log_integral(v, -P);
            d = d + ((J + (std::log(b_lo) + ASYMPTOTIC_SHIFT) * E) * (x1 * 4.5)) / b_lo;
        } else if (b_lo >= 1.0) {
            const double J = qromb(kn_integrand_fit, b_lo, b_hi, p).expect();
            d = d + std::pow(b_lo, p) * (x1 * J);
        } else {
            const double J = qromb(kn_integrand_pow, b_lo, b_hi, p).expect();
            d = d + std::pow(b_lo, p) * (x1 * J);
        }
    });
    return (d * THOMSON_COOL_COEF) / (K_B * K_B);
}

}  // namespace

double kn_integrand_fit(double b, double p) { return std::pow(b, -p) * std::exp(fit_exponent(std::log(b))); }

double kn_integrand_pow(double b, double p) { return std::pow(b + 1.0, -1.5) * std::pow(b, -p); }

Vec rad_cool_mono(const Vec& gg, double nu0, double u0, bool with_kn) {
    Vec b(gg.size());
    for (std::size_t a = 0; a < gg.size(); ++a) b[a] = ((gg[a] * 4.0) * nu0) * (H_PLANCK / (4.0 * MEC2_QUARTER));
    return parallel_map(gg.size(), [&](std::size_t a) { return mono_rate(gg[a], b[a], u0, with_kn); });
}

Vec rad_cool_pwl(const Vec& gg, const Vec& freqs, const Vec& uu, bool with_kn) {
    // The seed table must cover the frequency grid; this is checked here, on
    // the calling thread, before any rate is computed.
    if (!gg.empty()) {
        if (uu.size() < freqs.size()) require_entry(uu, uu.size());  // the first entry uu lacks
        require_entry(freqs, 0);
    }
    return parallel_map(gg.size(), [&](std::size_t a) { return pwl_rate(gg[a], freqs, uu, with_kn); });
}

}  // namespace tesmir
