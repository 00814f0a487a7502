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
    const std::size_t seed_points = freqs.size();
    if (seed_points == 1) return 0.0;
    double sum = 0.0;
    // The seed bins: occupied ones in increasing frequency.
    const std::size_t seed_bins = seed_points > 0 ? seed_points - 1 : 0;
    for_each_occupied_bin<ReadFirst::lower>(seed_bins, kFloor, [&](std::size_t seed) { return inu[seed]; },
                                            [&](std::size_t seed, double i_lo, double i_hi) {
        const double nu_lo = freqs[seed];
        const double nu_hi = freqs[seed + 1];
        const double alpha = bin_index(i_lo, i_hi, std::log(nu_hi / nu_lo));
        require_entry(g, 0);  // no grid: the index-range failure
        const std::size_t grid_points = g.size();
        if (grid_points == 1) return;

        const double gamma_kn = MEC2_QUARTER / (nu_hi * H_PLANCK);
        // Electrons from g_lower (those that can lift every photon of the seed
        // bin to nu) up to g_upper (the grid's top or gamma_KN) enter.
        const double g_upper = min_number(gamma_kn, g[grid_points - 1]);
        const double x_hi = nu / (nu_lo * 4.0);
        const double x_lo = nu / (nu_hi * 4.0);
        const double g_lower = max_number(g[0], std::sqrt(x_hi));
        if (!(g_upper > g_lower)) return;
        const double x_hi_power = std::pow(x_hi, -alpha);
        const double x_from = x_lo > 0.25 ? x_lo : 0.25;  // nu_s <= nu

        for (std::size_t e = 0; e + 1 < grid_points; ++e) {
            const double g_lo = g[e];
            if (!(g_lower <= g_lo && g_lo <= g_upper)) continue;
            const double n_lo = n[e];
            if (n_lo <= kFloor) continue;
            const double n_hi = n[e + 1];
            if (n_hi <= kFloor) continue;
            const double g_hi = g[e + 1];
            const double g_top = min_number(gamma_kn, g_hi);
            const double g_top2 = g_top * g_top;
            const double x_to = min_number(g_top2, x_hi);
            if (!(x_to > x_from)) continue;
            const double q = shared.index[e];
            const double u_power = (q + (-1.0)) * 0.5;
            const double x_power = ((2.0 * alpha - q) + (-1.0)) * 0.5;  // x_power + u_power + 1 = alpha
            const double g_lo2 = g_lo * g_lo;
            // The pair's integral of u^u_power x^x_power (1 - x u) over the rectangle in
            // u = 1/gamma^2 and x = nu/(4 nu_s).
            double rect = 0.0;
            if (x_hi > 0.25 && g_lo2 >= x_hi) {
                const double u1 = 1.0 / g_top2;
                const double u2 = 1.0 / g_lo2;
                rect = pl_rect_integral(u1, u2, x_from, x_to, u_power, x_power) - pl_rect_integral(u1, u2, x_from, x_to, u_power + 1.0, x_power);
                counter.add(1);
            }
            const double g_lo_q = shared.lower_power[e];
            sum = sum + ((((g_lo_q * (n_lo * rect)) * i_lo) * SIGMA_T) * x_hi_power);
        }
    });
    return sum;
}

}  // namespace compton_powlaw_detail

}  // namespace tesmir
