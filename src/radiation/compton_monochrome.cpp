// Inverse Compton scattering of an isotropic monochromatic field.
//
// Thomson regime with the single-electron spectrum proportional to (1 - y),
// y = nu/(4 gamma^2 nu_ext), for nu_ext <= nu <= 4 gamma^2 nu_ext (the
// head-on approximation of the isotropic kernel of Blumenthal & Gould 1970,
// eq. 2.42); electrons above gamma_KN = m_e c^2/(4 h nu_ext) are left out:
//   j(nu) = (u_ext c sigma_T nu/(2 nu_ext^2)) Int n(gamma) gamma^-2 (1 - x/gamma^2) dgamma,
// x = nu/(4 nu_ext), over sqrt(x) <= gamma <= gamma_KN.  Each bin of the
// electron grid is a power law n = n_lo (gamma/gamma_lo)^-q, integrated in
// closed form in s = gamma_max^2/gamma^2.
//
// Numerical policy: bins with an end density <= 1e-200 are skipped; indices
// are clipped to [-8, 8] with NaN kept.  The bins' frequency-independent
// values are formed once per call, before the frequencies are spread over
// the workers.
#include <cmath>
#include <vector>

#include "constants.hpp"
#include "radiation/compton.hpp"
#include "radiation/occupied_bins.hpp"
#include "radiation/power_law_integrals.hpp"
#include "runtime/pool.hpp"

namespace tesmir {

namespace {

constexpr double kDensityFloor = 1e-200;

// What a bin contributes that does not depend on the frequency, formed once
// per call: its ends, lower density, clipped indices, gamma_lo^q and the
// top of its range, min(gamma_KN, gamma_hi).
struct MonoBin {
    double g_lo, n_lo, q, p1, p2, g_lo_q, g_max;
};

std::vector<MonoBin> occupied_bins(const Vec& n, const Vec& g, double gamma_kn) {
    require_entry(g, 0);  // no grid: the index-range failure
    std::vector<MonoBin> bins;
    for_each_occupied_bin<ReadFirst::lower>(
        g.size() - 1, kDensityFloor, [&](std::size_t i) { return n[i]; },
        [&](std::size_t i, double n_lo, double n_hi) {
            const double g_lo = g[i];
            const double g_hi = g[i + 1];
            const double q = bin_index(n_lo, n_hi, std::log(g_hi / g_lo));
            bins.push_back({g_lo, n_lo, q, clip_index((q + 1.0) * 0.5), clip_index((q - 1.0) * 0.5),
                            std::pow(g_lo, q), min_number(gamma_kn, g_hi)});
        });
    return bins;
}

double at_frequency(double nu, double uext, double nuext, const std::vector<MonoBin>& bins) {
    const double x = nu / (4.0 * nuext);
    double sum = 0.0;
    for (const MonoBin& bin : bins) {
        const double g_lo = bin.g_lo;
        const double g_max = bin.g_max;
        // S: the range of s = gamma_max^2/gamma^2 over the part of the bin
        // where sqrt(x) <= gamma <= gamma_max.
        double G = 0.0;
        double S = 0.0;
        bool in_range = true;
        if (g_max >= g_lo && x >= 0.25 && x <= g_lo * g_lo) {
            S = (g_max / g_lo) * (g_max / g_lo);
        } else if (x > g_lo * g_lo && x <= g_max * g_max) {
            S = (g_max * g_max) / x;
        } else {
            in_range = false;
        }
        if (in_range) {
            const double b = x / (g_max * g_max);
            G = std::pow(b, bin.p1) * (pl_integral(S, bin.p2) - b * pl_integral(S, bin.p1));
        }
        sum = sum + std::pow(x, -bin.p2) * (bin.g_lo_q * (bin.n_lo * G));
    }
    return (uext * ((sum * C_LIGHT) * SIGMA_T)) / nuext;
}

}  // namespace

Vec ic_iso_monochrome_full(const Vec& freqs, double uext, double nuext, const Vec& n, const Vec& g) {
    // The grid is read (and a short one fails) only when a frequency needs it.
    const std::vector<MonoBin> bins =
        freqs.empty() ? std::vector<MonoBin>{} : occupied_bins(n, g, MEC2_QUARTER / (H_PLANCK * nuext));
    return parallel_map(freqs.size(), [&](std::size_t k) { return at_frequency(freqs[k], uext, nuext, bins); });
}

}  // namespace tesmir
