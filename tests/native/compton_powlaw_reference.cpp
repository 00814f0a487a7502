// The power-law Compton kernel with every pair computing its electron bin's
// index and power itself: the straightforward form of ic_iso_powlaw_full.
// Compiled into the test module only.
#include <cmath>

#include "radiation/compton_powlaw_scheme.hpp"
#include "runtime/pool.hpp"
#include "tests/native/references.hpp"

namespace tesmir::reference {

namespace {

using namespace compton_powlaw_detail;

// Sums the contribution at output frequency nu over each adjacent seed-frequency pair (t, t + 1)
// whose two intensities are above kFloor, times each electron bin whose lower edge lies in [F, E]
// and whose two densities are above kFloor. Fewer than two frequencies give 0.
double plain_at_frequency(double nu, const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n) {
    const std::size_t N = freqs.size();
    if (N == 1) return 0.0;
    double sum = 0.0;
    for (std::size_t t = 0; t + 1 < N; ++t) {
        const double i_lo = inu[t];
        if (i_lo <= kFloor) continue;
        const double i_hi = inu[t + 1];
        if (i_hi <= kFloor) continue;
        const double nu_lo = freqs[t];
        const double nu_hi = freqs[t + 1];
        // The seed index is the negative log-slope between the two points: i_lo = 8 and i_hi = 2
        // over a frequency ratio of 4 give -ln(1/4)/ln 4 = 1.
        const double alpha_raw = -std::log(i_hi / i_lo) / std::log(nu_hi / nu_lo);
        if (g.empty()) (void)g[0];  // no grid: the index-range failure
        const std::size_t L = g.size();
        // A grid of one Lorentz factor has no bins, so this pair adds nothing.
        if (L == 1) continue;

        // E is MEC2_QUARTER over the photon energy at nu_hi, capped by the top of the grid. F is
        // sqrt(nu / (4 nu_lo)), raised to the bottom of the grid.
        const double gamma_kn = MEC2_QUARTER / (nu_hi * H_PLANCK);
        const double E = min_number(gamma_kn, g[L - 1]);
        const double x_hi = nu / (nu_lo * 4.0);
        const double x_lo = nu / (nu_hi * 4.0);
        const double F = max_number(g[0], std::sqrt(x_hi));
        // The negated test also skips the pair when either bound is NaN.
        if (!(E > F)) continue;
        const double alpha = clip_index(alpha_raw);
        const double J = std::pow(x_hi, -alpha);
        const double b2 = x_lo > 0.25 ? x_lo : 0.25;  // nu_s <= nu

        for (std::size_t M = 0; M + 1 < L; ++M) {
            const double g_lo = g[M];
            if (!(F <= g_lo && g_lo <= E)) continue;
            const double n_lo = n[M];
            if (n_lo <= kFloor) continue;
            const double n_hi = n[M + 1];
            if (n_hi <= kFloor) continue;
            const double g_hi = g[M + 1];
            const double g_top = min_number(gamma_kn, g_hi);
            const double Q = g_top * g_top;
            const double b3 = min_number(Q, x_hi);
            // b3 caps the outer variable at both x_hi and the bin's squared top, which is itself
            // limited by gamma_kn. An empty or inverted range leaves the pair out.
            if (!(b3 > b2)) continue;
            const double q = bin_index(n_lo, n_hi, std::log(g_hi / g_lo));
            const double V = (q + (-1.0)) * 0.5;
            const double U = ((2.0 * alpha - q) + (-1.0)) * 0.5;  // U + V + 1 = alpha
            const double G2 = g_lo * g_lo;
            double Z = 0.0;
            // Z stays zero unless x_hi exceeds 0.25 and g_lo^2 reaches x_hi. Otherwise it is the
            // difference of two rectangle integrals over u from 1/Q to 1/G2, with exponents V and
            // V + 1.
            if (x_hi > 0.25 && G2 >= x_hi) {
                const double u1 = 1.0 / Q;
                const double u2 = 1.0 / G2;
                Z = pl_rect_integral(u1, u2, b2, b3, V, U) - pl_rect_integral(u1, u2, b2, b3, V + 1.0, U);
            }
            const double g_lo_q = std::pow(g_lo, q);
            sum = sum + ((((g_lo_q * (n_lo * Z)) * i_lo) * SIGMA_T) * J);
        }
    }
    return sum;
}


}  // namespace

Vec ic_iso_powlaw_full_plain(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n) {
    // One task runs per output frequency; each task reads all of the input and returns only its
    // own element.
    return parallel_map(freqs.size(), [&](std::size_t k) { return plain_at_frequency(freqs[k], freqs, inu, g, n); });
}

std::uint64_t ic_powlaw_pair_count(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n) {
    // Runs the library's own at_frequency serially over every frequency, with one shared
    // ElectronBins and one Count. The spectrum is discarded and only the tally of integrated pairs
    // is kept.
    const ElectronBins shared = electron_bins(g, n);
    Count count;
    for (std::size_t k = 0; k < freqs.size(); ++k) at_frequency(freqs[k], freqs, inu, g, n, shared, count);
    return count.pairs;
}

}  // namespace tesmir::reference
