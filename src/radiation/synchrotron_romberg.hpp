// The Romberg scheme of the synchrotron bin integrals, run for a block of
// frequencies in lockstep so that what depends only on the Lorentz factor is
// computed once per level and shared by every frequency of the block.
//
// For one bin (a power law of index q between ga and gb) each level j >= 1
// of the trapezoid rule in t = ln(gamma) adds the 2^(j-1) abscissae
// t_k = a + delta/2 + k delta (formed by repeated addition of delta).  At
// each of them gamma = e^t, the power of gamma and the frequency-independent
// factor of the integrand are the same for every frequency, so they are
// formed once (in chunks of kChunk abscissae) and each frequency pays only
// for R(x), x = 2 chi/(3 gamma^2).  Every frequency keeps its own tableau,
// convergence test and diagnostics, with each operation as in the scheme for
// one frequency: the results do not depend on the block a frequency is in.
//
// A level evaluates the integrand at every abscissa for every frequency
// still running; frequencies stop at convergence or at an estimate that is
// not finite.  `Counter` counts integrand evaluations in the test build and
// is empty otherwise.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "constants.hpp"
#include "misc/polint.hpp"
#include "radiation/occupied_bins.hpp"
#include "radiation/synchrotron.hpp"
#include "runtime/output.hpp"

namespace tesmir::synchrotron_detail {

constexpr int kLevels = 60;                      // Romberg levels 0 .. 59
constexpr int kPoints = 10;                      // estimates in one extrapolation
constexpr int kLastLevel = kLevels - 1;
constexpr double kTolerance = 1e-5;              // relative, on the extrapolation's correction
constexpr double kGuardedLowerEnd = 1.0000000001;  // gamma at the lower end of level 0 near gamma = 1
constexpr std::size_t kChunk = 1024;             // abscissae formed at once
constexpr double kDensityFloor = 1e-100;         // bins with an end at or below are empty
constexpr double kTotalFloor = 1e-200;           // totals below become 0.0

// The emission integrand gamma^(1-q) R(x): its frequency-independent factor.
struct Emission {
    static constexpr const char* name = "RMA_qromb";
    static constexpr int first_extrapolation = 9;  // ten estimates available
    static constexpr bool guard_lower_end = false;
    static constexpr int values_fd = 1;        // the labelled values go to stdout,
    static constexpr const char* ending = "";  // "too many steps" to stderr, unterminated
    static double weight(double g, double q) { return std::pow(g, 1.0 - q); }
};

// The absorption integrand (gamma^2/(gamma^2-1) + q + 1) gamma^-q R(x): the
// bracket is -(gamma^2 p/n) d/dgamma[n/(gamma p)] for the bin's power law.
struct Absorption {
    static constexpr const char* name = "ARMA_qromb";
    static constexpr int first_extrapolation = 10;  // eleven estimates available
    static constexpr bool guard_lower_end = true;   // gamma^2/(gamma^2-1) is infinite at gamma = 1
    static constexpr int values_fd = 2;             // everything to stderr, line by line
    static constexpr const char* ending = "\n";
    static double weight(double g, double q) {
        const double g2 = g * g;
        return (g2 / (g2 - 1.0) + (q + 1.0)) * std::pow(g, -q);
    }
};

// phi(gamma) = weight R(x), x = (2 chi)/(3 gamma^2), from the frequency's
// 2 chi and the abscissa's 3 gamma^2.  The kernel is cut where chi <=
// 0.75/gamma, i.e. nu <= 0.75 nu_B/gamma, far below where the synchrotron
// description holds.
inline double integrand(double chi, double two_chi, double weight, double three_g2, double cut) {
    if (!(chi > cut)) return 0.0;
    return weight * syn_r_approx(two_chi / three_g2);
}

template <class Kind>
double integrand_at(double chi, double q, double g) {
    return integrand(chi, 2.0 * chi, Kind::weight(g, q), 3.0 * (g * g), 0.75 / g);
}

struct NoCount {
    void add(std::uint64_t) {}
};

struct Count {
    std::uint64_t evaluations = 0;
    void add(std::uint64_t n) { evaluations += n; }
};

inline void report_non_convergence(const char* name, int fd, double chi, double q, double ga, double gb, double ss,
                                   double dss) {
    write_fd(fd, std::string(name) + " error\n");
    write_fd(fd, "chi    = " + plain_decimal(chi) + "\n");
    write_fd(fd, "q      = " + plain_decimal(q) + "\n");
    write_fd(fd, "ga     = " + plain_decimal(ga) + "\n");
    write_fd(fd, "gb     = " + plain_decimal(gb) + "\n");
    write_fd(fd, "qromb  = " + plain_decimal(ss) + "\n");
    write_fd(fd, "dqromb = " + plain_decimal(dss) + "\n");
}

// One frequency's tableau: level-h ratios are shared (h_j = 0.25^j).
struct Tableau {
    double chi = 0.0;
    double two_chi = 0.0;
    double s[kLevels + 1] = {};
    double ss = 0.0, dss = 0.0;
    double sum = 0.0;  // the running trapezoid sum of the current level
    bool running = true;
    double value = 0.0;
};

// Working storage of romberg_block, kept across the bins of a block.
struct RombergScratch {
    std::vector<Tableau> tab;
    std::vector<double> weight = std::vector<double>(kChunk), three_g2 = std::vector<double>(kChunk),
                        cut = std::vector<double>(kChunk);
};

// The bin integral over t = ln(gamma) in [ln ga, ln gb] for every chi in
// `chis`, written to `out` (same order).
template <class Kind, class Counter>
void romberg_block(const double* chis, std::size_t count, double q, double ga, double gb, double* out,
                   Counter& counter, RombergScratch& scratch) {
    const double a = std::log(ga);
    const double b = std::log(gb);
    const double g_lo = std::exp(a);
    const double g_hi = std::exp(b);
    double g_first = g_lo;
    if (Kind::guard_lower_end && g_lo - 1.0 <= 1e-10) g_first = kGuardedLowerEnd;

    double h[kLevels + 1];
    h[0] = 1.0;
    std::vector<Tableau>& tab = scratch.tab;
    tab.assign(count, Tableau{});
    std::size_t running = count;

    auto finish = [&](Tableau& f, double value) {
        f.value = value;
        f.running = false;
        --running;
    };
    auto fail_report = [&](Tableau& f) {
        report_non_convergence(Kind::name, Kind::values_fd, f.chi, q, g_lo, g_hi, f.ss, f.dss);
        write_fd(2, std::string(Kind::name) + ": too many steps" + Kind::ending);
    };
    // After level j's estimate: the non-finite stop, the extrapolation and
    // its convergence test.
    auto close_level = [&](Tableau& f, int j) {
        if (!std::isfinite(f.s[j])) {
            // Every later estimate and extrapolation is NaN or infinite: none
            // can pass the convergence test.
            f.ss = f.dss = std::nan("");
            fail_report(f);
            finish(f, f.ss);
            return;
        }
        if (j >= Kind::first_extrapolation) {
            const int first = j - (kPoints - 1);
            const Interpolated r = polint(View(h + first, kPoints), View(f.s + first, kPoints), 0.0).expect();
            f.ss = r.y;
            f.dss = r.dy;
            if (std::fabs(f.dss) <= kTolerance * std::fabs(f.ss)) finish(f, f.ss);
        }
    };

    for (std::size_t i = 0; i < count; ++i) {
        Tableau& f = tab[i];
        f.chi = chis[i];
        f.two_chi = 2.0 * f.chi;
        f.s[0] = (integrand_at<Kind>(f.chi, q, g_first) + integrand_at<Kind>(f.chi, q, g_hi)) * ((b - a) * 0.5);
        counter.add(2);
        close_level(f, 0);
    }
    h[1] = 0.25 * h[0];

    double* weight = scratch.weight.data();
    double* three_g2 = scratch.three_g2.data();
    double* cut = scratch.cut.data();
    for (int j = 1; j < kLevels && running > 0; ++j) {
        const std::uint64_t m = std::uint64_t{1} << (j - 1);
        const double delta = (b - a) / static_cast<double>(m);
        double t = a + delta * 0.5;
        for (Tableau& f : tab) f.sum = 0.0;
        for (std::uint64_t k0 = 0; k0 < m; k0 += kChunk) {
            const std::size_t len = static_cast<std::size_t>(m - k0 < kChunk ? m - k0 : kChunk);
            for (std::size_t k = 0; k < len; ++k) {
                const double g = std::exp(t);
                weight[k] = Kind::weight(g, q);
                three_g2[k] = 3.0 * (g * g);
                cut[k] = 0.75 / g;
                t += delta;
            }
            for (Tableau& f : tab) {
                if (!f.running) continue;
                double sum = f.sum;
                for (std::size_t k = 0; k < len; ++k) {
                    sum += integrand(f.chi, f.two_chi, weight[k], three_g2[k], cut[k]);
                }
                f.sum = sum;
                counter.add(len);
            }
        }
        for (Tableau& f : tab) {
            if (!f.running) continue;
            f.s[j] = (delta * f.sum + f.s[j - 1]) * 0.5;
            close_level(f, j);
        }
        if (j < kLastLevel) h[j + 1] = 0.25 * h[j];
    }
    for (std::size_t i = 0; i < count; ++i) {
        Tableau& f = tab[i];
        if (f.running) {
            // 60 levels without convergence: the last extrapolation stands.
            fail_report(f);
            f.value = f.ss;
        }
        out[i] = f.value;
    }
}

// Calls visit(g0, g1, n0, q) for every occupied bin in increasing order: both
// end densities above the floor (the upper one is read only when the lower
// one passes), q the clipped index of the bin's power law.
template <class Visit>
void for_each_bin(const Vec& gamma_bins, const Vec& n_distrib, Visit&& visit) {
    require_entry(gamma_bins, 0);  // no grid: the index-range failure
    for_each_occupied_bin<ReadFirst::lower>(
        gamma_bins.size() - 1, kDensityFloor, [&](std::size_t i) { return n_distrib[i]; },
        [&](std::size_t i, double n0, double n1) {
            const double g0 = gamma_bins[i];
            const double g1 = gamma_bins[i + 1];
            visit(g0, g1, n0, bin_index(n0, n1, std::log(g1 / g0)));
        });
}

// The emission (j) and absorption (a) of the frequencies freqs[first ..
// first+count) into j_out, a_out: both passes over the occupied bins, the
// absorption pass after the emission pass.
template <class Counter>
void block_emissivity(const Vec& freqs, std::size_t first, std::size_t count, double nu_b, const Vec& gamma_bins,
                      const Vec& n_distrib, bool with_abs, double* j_out, double* a_out, Counter& counter) {
    std::vector<double> chi(count), integral(count), j(count, 0.0);
    RombergScratch scratch;
    for (std::size_t k = 0; k < count; ++k) chi[k] = freqs[first + k] / nu_b;

    for_each_bin(gamma_bins, n_distrib, [&](double g0, double g1, double n0, double q) {
        romberg_block<Emission>(chi.data(), count, q, g0, g1, integral.data(), counter, scratch);
        const double lower = std::pow(g0, q);
        for (std::size_t k = 0; k < count; ++k) j[k] = j[k] + lower * ((n0 * (nu_b * SYN_EMIS_COEF)) * integral[k]);
    });
    for (std::size_t k = 0; k < count; ++k) j_out[k] = j[k] < kTotalFloor ? 0.0 : j[k];
    if (!with_abs) {
        for (std::size_t k = 0; k < count; ++k) a_out[k] = 0.0;
        return;
    }

    // The absorption pass starts after the emission pass has ended.
    std::vector<double> a(count, 0.0);
    for_each_bin(gamma_bins, n_distrib, [&](double g0, double g1, double n0, double q) {
        romberg_block<Absorption>(chi.data(), count, q, g0, g1, integral.data(), counter, scratch);
        const double lower = std::pow(g0, q);
        for (std::size_t k = 0; k < count; ++k) {
            const double nu = freqs[first + k];
            a[k] = a[k] + ((lower * (n0 * (nu_b * SYN_ABS_COEF))) * integral[k]) / (nu * nu);
        }
    });
    for (std::size_t k = 0; k < count; ++k) a_out[k] = a[k] < kTotalFloor ? 0.0 : a[k];
}

}  // namespace tesmir::synchrotron_detail
