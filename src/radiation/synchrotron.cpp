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

#include <algorithm>
#include <cmath>
#include <vector>

#include "constants.hpp"
#include "radiation/synchrotron_romberg.hpp"
#include "runtime/pool.hpp"

namespace tesmir {

namespace {

// Breakpoints of the piecewise fit of R(x): below kFitLow its small-x
// asymptote, then two quintics in ln x joined at kFitJoin, above kFitHigh
// its large-x asymptote.
constexpr double kFitLow = 0.00032180900500625734;
constexpr double kFitJoin = 0.650532122717873;
constexpr double kFitHigh = 15.579904689804556;

}  // namespace


double syn_r_approx(double x) {
    if (x < kFitLow) {
        // Asymptote for x -> 0: R ~ 1.8084 x^(1/3).
        return 1.808418021102802 * std::pow(x, 0.3333333333333333);
    }
    const double h = std::log(x);
    const double h2 = h * h;
    const double h3 = h2 * h;
    const double h4 = h2 * h2;
    const double h5 = h4 * h;
    if (x >= kFitLow && x <= kFitJoin) {
        return std::exp(-0.7871626401625178 - 0.7050933708504841 * h - 0.35531869295610624 * h2 -
                        0.06503312461868385 * h3 - 0.0060901233982264096 * h4 -
                        0.00022764616638053332 * h5);
    }
    if (x > kFitJoin && x <= kFitHigh) {
        return std::exp(-0.8236455154570651 - 0.831668613094906 * h - 0.525630345887699 * h2 -
                        0.22039314697105414 * h3 + 0.01669179529512499 * h4 -
                        0.028650695862677572 * h5);
    }
    // Asymptote for large x (and NaN): R ~ (pi/2) (1 - 11/(18x)) e^-x.
    return ((1.0 - 11.0 / (18.0 * x)) * 1.5707963267948966) * std::exp(-x);
}

double RMA_qromb(double chi, double q, double ga, double gb) {
    synchrotron_detail::NoCount none;
    synchrotron_detail::RombergScratch scratch;
    double value;
    synchrotron_detail::romberg_block<synchrotron_detail::Emission>(&chi, 1, q, ga, gb, &value, none, scratch);
    return value;
}

double ARMA_qromb(double chi, double q, double ga, double gb) {
    synchrotron_detail::NoCount none;
    synchrotron_detail::RombergScratch scratch;
    double value;
    synchrotron_detail::romberg_block<synchrotron_detail::Absorption>(&chi, 1, q, ga, gb, &value, none, scratch);
    return value;
}

std::pair<Vec, Vec> syn_emissivity_full(const Vec& freqs, const Vec& gamma_bins, const Vec& n_distrib,
                                        double b_field, bool with_abs) {
    const double nu_b = b_field * GYRO_FREQ_PER_GAUSS;
    const std::size_t n = freqs.size();
    // Blocks of frequencies share the Lorentz-factor work of every level;
    // about four blocks per worker keep the load even.
    const std::size_t per_block = std::clamp<std::size_t>(n / (4 * worker_count()), 1, 16);
    const std::size_t blocks = (n + per_block - 1) / per_block;
    std::pair<Vec, Vec> result{Vec(n), Vec(n)};
    double* j = result.first.data();
    double* a = result.second.data();
    auto block = [&](std::size_t b) {
        const std::size_t first = b * per_block;
        const std::size_t count = std::min(per_block, n - first);
        synchrotron_detail::NoCount none;
        synchrotron_detail::block_emissivity(freqs, first, count, nu_b, gamma_bins, n_distrib, with_abs, j + first,
                                             a + first, none);
    };
    parallel_for(blocks, block);
    return result;
}

}  // namespace tesmir
