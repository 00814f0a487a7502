// Synchrotron emissivity and self-absorption coefficient.
//
// Physics (Rybicki & Lightman 1979, eqs. 6.17, 6.36, 6.50; the pitch-angle
// averaged kernel R(x) of Crusius & Schlickeiser 1986): with nu_B = eB/(2 pi
// m_e c), nu_c = (3/2) gamma^2 nu_B and x = nu/nu_c,
//     j_nu  = (1/4pi) Int n(gamma) P(nu, gamma) dgamma,
//     a_nu  = -(1/(8 pi m_e nu^2)) Int P gamma p d/dgamma[n/(gamma p)] dgamma,
// P = sqrt(3) e^3 B R(x)/(m_e c^2).  Between grid points n is the power law
// through its two tabulated values, n = n_i (gamma/gamma_i)^-q, and each bin
// is integrated over t = ln(gamma) by a Romberg scheme of its own: trapezoid
// levels with the step halved each time, extrapolated to zero step with
// polint over ten levels.
//
// Numerical policy: bins whose end densities are <= 1e-100 are skipped; the
// index q is clipped to [-8, 8] with NaN kept.  Non-convergence after 60
// levels prints diagnostics and uses the last extrapolation.  A running
// estimate that is not finite (NaN, or infinite where the integrand diverges
// at gamma = 1) can never converge, since every later level and extrapolation
// inherits it: the integration stops there with the same diagnostics and a
// NaN result, after at most a few integrand calls instead of 2^59.  Totals
// below 1e-200 (negative ones too) become 0.0.
#include "radiation/synchrotron.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "constants.hpp"
#include "misc/polint.hpp"
#include "radiation/power_law_integrals.hpp"
#include "runtime/output.hpp"
#include "runtime/pool.hpp"

namespace tesmir {

namespace {

constexpr double kDensityFloor = 1e-100;  // bins with an end at or below are empty
constexpr double kTotalFloor = 1e-200;    // totals below become 0.0
constexpr int kLevels = 60;               // Romberg levels 0 .. 59
constexpr double kTolerance = 1e-5;       // relative, on the extrapolation's correction

// x(gamma) = nu / nu_c = (2 chi) / (3 gamma^2), chi = nu / nu_B.
double critical_ratio(double chi, double g) { return (2.0 * chi) / (3.0 * (g * g)); }

// Emission integrand in t = ln(gamma): gamma^(1-q) R(x).  The kernel is cut
// where chi <= 0.75/gamma, i.e. nu <= 0.75 nu_B/gamma, far below the
// frequencies where the synchrotron description holds.
struct Emission {
    static constexpr const char* name = "RMA_qromb";
    static constexpr int first_extrapolation = 9;
    static constexpr bool guard_lower_end = false;
    static constexpr int values_fd = 1;        // the labelled values go to stdout,
    static constexpr const char* ending = "";  // "too many steps" to stderr, unterminated
    double operator()(double chi, double q, double g) const {
        if (!(chi > 0.75 / g)) return 0.0;
        return std::pow(g, 1.0 - q) * syn_r_approx(critical_ratio(chi, g));
    }
};

// Absorption integrand: (gamma^2/(gamma^2-1) + q + 1) gamma^-q R(x), where the
// bracket is -(gamma^2 p/n) d/dgamma[n/(gamma p)] for the bin's power law.
struct Absorption {
    static constexpr const char* name = "ARMA_qromb";
    static constexpr int first_extrapolation = 10;
    static constexpr bool guard_lower_end = true;
    static constexpr int values_fd = 2;  // everything to stderr, line by line
    static constexpr const char* ending = "\n";
    double operator()(double chi, double q, double g) const {
        if (!(chi > 0.75 / g)) return 0.0;
        const double g2 = g * g;
        return (g2 / (g2 - 1.0) + (q + 1.0)) * std::pow(g, -q) * syn_r_approx(critical_ratio(chi, g));
    }
};

void report_non_convergence(const char* name, int fd_values, double chi, double q, double ga, double gb,
                            double ss, double dss) {
    write_fd(fd_values, std::string(name) + " error\n");
    write_fd(fd_values, "chi    = " + plain_decimal(chi) + "\n");
    write_fd(fd_values, "q      = " + plain_decimal(q) + "\n");
    write_fd(fd_values, "ga     = " + plain_decimal(ga) + "\n");
    write_fd(fd_values, "gb     = " + plain_decimal(gb) + "\n");
    write_fd(fd_values, "qromb  = " + plain_decimal(ss) + "\n");
    write_fd(fd_values, "dqromb = " + plain_decimal(dss) + "\n");
}

struct BinIntegral {
    double value;
    std::uint64_t evaluations;  // integrand calls made
};

// The Romberg scheme shared by RMA_qromb and ARMA_qromb, in t = ln(gamma).
template <class Integrand>
BinIntegral romberg_ln_gamma(const Integrand& phi, double chi, double q, double ga, double gb) {
    const double a = std::log(ga);
    const double b = std::log(gb);
    const double g_lo = std::exp(a);
    const double g_hi = std::exp(b);

    // Level-h ratios h_j = 0.25^j and trapezoid estimates s_j.
    double h[kLevels + 1];
    double s[kLevels + 1];
    h[0] = 1.0;
    double g_first = g_lo;
    // gamma^2/(gamma^2-1) is infinite at gamma = 1: a grid that starts there is
    // evaluated just above it at the lower end of level 0.
    if (Integrand::guard_lower_end && g_lo - 1.0 <= 1e-10) g_first = 1.0000000001;
    s[0] = (phi(chi, q, g_first) + phi(chi, q, g_hi)) * ((b - a) * 0.5);

    double ss = 0.0;
    double dss = 0.0;
    std::uint64_t evaluations = 2;
    for (int j = 0; j < kLevels; ++j) {
        if (j >= 1) {
            const std::uint64_t m = std::uint64_t{1} << (j - 1);
            const double delta = (b - a) / static_cast<double>(m);
            double t = a + delta * 0.5;
            double sum = 0.0;
            for (std::uint64_t k = 0; k < m; ++k) {
                sum += phi(chi, q, std::exp(t));
                t += delta;
            }
            s[j] = (delta * sum + s[j - 1]) * 0.5;
            evaluations += m;
        }
        if (!std::isfinite(s[j])) {
            // Every later estimate and extrapolation is NaN or infinite: none
            // can pass the convergence test, so the 60 levels would end in the
            // same diagnostics after 2^59 calls.
            ss = dss = std::nan("");
            break;
        }
        if (j >= Integrand::first_extrapolation) {
            const Interpolated r = polint(View(h + j - 9, 10), View(s + j - 9, 10), 0.0).expect();
            ss = r.y;
            dss = r.dy;
            if (std::fabs(dss) <= kTolerance * std::fabs(ss)) return {ss, evaluations};
        }
        if (j <= 58) {
            s[j + 1] = s[j];
            h[j + 1] = 0.25 * h[j];
        }
    }

    report_non_convergence(Integrand::name, Integrand::values_fd, chi, q, g_lo, g_hi, ss, dss);
    write_fd(2, std::string(Integrand::name) + ": too many steps" + Integrand::ending);
    return {ss, evaluations};
}

// Calls visit(g0, g1, n0, q) for every occupied bin in increasing order: both
// end densities above the floor (the upper one is read only when the lower
// one passes), q the clipped index of the bin's power law.
template <class Visit>
void for_each_bin(const Vec& gamma_bins, const Vec& n_distrib, Visit&& visit) {
    if (gamma_bins.empty()) (void)gamma_bins[0];  // no grid: the index-range failure
    for (std::size_t i = 0; i + 1 < gamma_bins.size(); ++i) {
        const double n0 = n_distrib[i];
        if (n0 <= kDensityFloor) continue;
        const double n1 = n_distrib[i + 1];
        if (n1 <= kDensityFloor) continue;
        const double g0 = gamma_bins[i];
        const double g1 = gamma_bins[i + 1];
        visit(g0, g1, n0, clip_index(-std::log(n1 / n0) / std::log(g1 / g0)));
    }
}

// Both passes over the bins for one frequency; adds the integrand calls made
// to *evaluations.
std::pair<double, double> at_frequency(double nu, double nu_b, const Vec& gamma_bins, const Vec& n_distrib,
                                       bool with_abs, std::uint64_t* evaluations) {
    const double chi = nu / nu_b;

    double j = 0.0;
    for_each_bin(gamma_bins, n_distrib, [&](double g0, double g1, double n0, double q) {
        const BinIntegral integral = romberg_ln_gamma(Emission{}, chi, q, g0, g1);
        *evaluations += integral.evaluations;
        j = j + std::pow(g0, q) * ((n0 * (nu_b * SYN_EMIS_COEF)) * integral.value);
    });
    const double j_out = j < kTotalFloor ? 0.0 : j;
    if (!with_abs) return {j_out, 0.0};

    // The absorption pass starts after the emission pass has ended.
    double a = 0.0;
    for_each_bin(gamma_bins, n_distrib, [&](double g0, double g1, double n0, double q) {
        const BinIntegral integral = romberg_ln_gamma(Absorption{}, chi, q, g0, g1);
        *evaluations += integral.evaluations;
        a = a + ((std::pow(g0, q) * (n0 * (nu_b * SYN_ABS_COEF))) * integral.value) / (nu * nu);
    });
    const double a_out = a < kTotalFloor ? 0.0 : a;
    return {j_out, a_out};
}

}  // namespace

double syn_r_approx(double x) {
    if (x < 0.00032180900500625734) {
        // Asymptote for x -> 0: R ~ 1.8084 x^(1/3).
        return 1.808418021102802 * std::pow(x, 0.3333333333333333);
    }
    const double h = std::log(x);
    const double h2 = h * h;
    const double h3 = h2 * h;
    const double h4 = h2 * h2;
    const double h5 = h4 * h;
    if (x >= 0.00032180900500625734 && x <= 0.650532122717873) {
        return std::exp(-0.7871626401625178 - 0.7050933708504841 * h - 0.35531869295610624 * h2 -
                        0.06503312461868385 * h3 - 0.0060901233982264096 * h4 -
                        0.00022764616638053332 * h5);
    }
    if (x > 0.650532122717873 && x <= 15.579904689804556) {
        return std::exp(-0.8236455154570651 - 0.831668613094906 * h - 0.525630345887699 * h2 -
                        0.22039314697105414 * h3 + 0.01669179529512499 * h4 -
                        0.028650695862677572 * h5);
    }
    // Asymptote for large x (and NaN): R ~ (pi/2) (1 - 11/(18x)) e^-x.
    return ((1.0 - 11.0 / (18.0 * x)) * 1.5707963267948966) * std::exp(-x);
}

double RMA_qromb(double chi, double q, double ga, double gb) {
    return romberg_ln_gamma(Emission{}, chi, q, ga, gb).value;
}

double ARMA_qromb(double chi, double q, double ga, double gb) {
    return romberg_ln_gamma(Absorption{}, chi, q, ga, gb).value;
}

std::pair<Vec, Vec> syn_emissivity_full(const Vec& freqs, const Vec& gamma_bins, const Vec& n_distrib,
                                        double b_field, bool with_abs) {
    const double nu_b = b_field * GYRO_FREQ_PER_GAUSS;
    std::pair<Vec, Vec> result = parallel_map_pairs(freqs.size(), [&](std::size_t k) {
        std::uint64_t evaluations = 0;
        return at_frequency(freqs[k], nu_b, gamma_bins, n_distrib, with_abs, &evaluations);
    });
    if (!with_abs) result.second = Vec(freqs.size(), 0.0);
    return result;
}

}  // namespace tesmir

namespace tesmir {

std::uint64_t syn_integrand_evaluations(const Vec& freqs, const Vec& gamma_bins, const Vec& n_distrib,
                                        double b_field, bool with_abs) {
    const double nu_b = b_field * GYRO_FREQ_PER_GAUSS;
    std::uint64_t evaluations = 0;
    for (std::size_t k = 0; k < freqs.size(); ++k) {
        at_frequency(freqs[k], nu_b, gamma_bins, n_distrib, with_abs, &evaluations);
    }
    return evaluations;
}

}  // namespace tesmir
