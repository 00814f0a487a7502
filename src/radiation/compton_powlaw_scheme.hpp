// The pair walk of ic_iso_powlaw_full (see compton_powlaw.cpp), shared by
// the kernel and the test build, which counts the pairs it integrates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "constants.hpp"
#include "radiation/occupied_bins.hpp"
#include "radiation/power_law_integrals.hpp"
#include "runtime/vec.hpp"

namespace tesmir {

namespace compton_powlaw_detail {

inline constexpr double kFloor = 1e-200;

// What depends on the electron bin alone, computed once per call instead of
// once per (frequency, seed bin, electron bin): the clipped index q of each
// occupied bin and gamma_lo^q.  Only bins inside both tables are filled; a
// bin past the end of n is never reached, because the pair loop reads its
// densities (and fails there) first.
struct ElectronBins {
    Vec index;
    Vec lower_power;
};

inline ElectronBins electron_bins(const Vec& g, const Vec& n) {
    const std::size_t bins = std::min(g.size(), n.size()) > 0 ? std::min(g.size(), n.size()) - 1 : 0;
    ElectronBins e{Vec(bins), Vec(bins)};
    for_each_occupied_bin<ReadFirst::lower>(
        bins, kFloor, [&](std::size_t M) { return n[M]; },
        [&](std::size_t M, double n_lo, double n_hi) {
            const double q = bin_index(n_lo, n_hi, std::log(g[M + 1] / g[M]));
            e.index[M] = q;
            e.lower_power[M] = std::pow(g[M], q);
        });
    return e;
}


// The emissivity at nu; counts the (seed bin, electron bin) pairs integrated
// with `counter` (a policy of the test build; empty otherwise).
struct NoCount {
    void add(std::uint64_t) {}
};

struct Count {
    std::uint64_t pairs = 0;
    void add(std::uint64_t n) { pairs += n; }
};

template <class Counter>
double at_frequency(double nu, const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n,
                    const ElectronBins& shared, Counter& counter) {
    const std::size_t N = freqs.size();
    if (N == 1) return 0.0;
    double sum = 0.0;
    // The seed bins: occupied ones in increasing frequency.
    for_each_occupied_bin<ReadFirst::lower>(N > 0 ? N - 1 : 0, kFloor, [&](std::size_t t) { return inu[t]; },
                                            [&](std::size_t t, double i_lo, double i_hi) {
        const double nu_lo = freqs[t];
        const double nu_hi = freqs[t + 1];
        const double alpha = bin_index(i_lo, i_hi, std::log(nu_hi / nu_lo));
        require_entry(g, 0);  // no grid: the index-range failure
        const std::size_t L = g.size();
        if (L == 1) return;

        const double gamma_kn = MEC2_QUARTER / (nu_hi * H_PLANCK);
        const double E = min_number(gamma_kn, g[L - 1]);
        const double x_hi = nu / (nu_lo * 4.0);
        const double x_lo = nu / (nu_hi * 4.0);
        const double F = max_number(g[0], std::sqrt(x_hi));
        if (!(E > F)) return;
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
            if (!(b3 > b2)) continue;
            const double q = shared.index[M];
            const double V = (q + (-1.0)) * 0.5;
            const double U = ((2.0 * alpha - q) + (-1.0)) * 0.5;  // U + V + 1 = alpha
            const double G2 = g_lo * g_lo;
            double Z = 0.0;
            if (x_hi > 0.25 && G2 >= x_hi) {
                const double u1 = 1.0 / Q;
                const double u2 = 1.0 / G2;
                Z = pl_rect_integral(u1, u2, b2, b3, V, U) - pl_rect_integral(u1, u2, b2, b3, V + 1.0, U);
                counter.add(1);
            }
            const double g_lo_q = shared.lower_power[M];
            sum = sum + ((((g_lo_q * (n_lo * Z)) * i_lo) * SIGMA_T) * J);
        }
    });
    return sum;
}

}  // namespace compton_powlaw_detail

}  // namespace tesmir
