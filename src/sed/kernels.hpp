// The radiative kernels of the modelling engine: blob frame, CGS units.
//
// Each kernel is an object prepared once per call from its inputs (grids
// already checked by the caller: increasing, positive, finite, densities
// >= 0, all inside the domain of tesmir_sed.kernels) and evaluated output
// element by output element, so that the driver can spread the elements over
// workers.  Every element depends only on its index and the prepared inputs:
// results are identical for any worker count.  Preparation and elements look
// at a Halt in their long loops and give up early (the result then unused)
// when the call is interrupted.
#pragma once

#include <cstddef>
#include <vector>

#include "sed/halt.hpp"
#include "sed/power_law.hpp"

namespace tesmir::sed {

struct SynchrotronTables;

struct Span {
    const double* p;
    std::size_t n;
};

// A seed photon field as a number density per unit dimensionless energy
// eps = h nu/(m_e c^2), n(eps) = u_nu/(h eps), on power-law segments; or a
// single line (monochromatic) of number density n0 at eps0.
struct SeedField {
    std::vector<Segment> segments;  // in ln eps, ln n
    bool line = false;
    double eps0 = 0.0;
    double n0 = 0.0;  // cm^-3 (line)
    double eps_min = 0.0, eps_max = 0.0;  // occupied range
};
SeedField seed_spectrum(Span seed_nu, Span seed_u, const Halt& halt);  // u_nu in erg cm^-3 Hz^-1
SeedField seed_line(double seed_nu, double seed_u);    // u in erg cm^-3

// Synchrotron emissivity j (erg s^-1 cm^-3 Hz^-1 sr^-1) and absorption
// coefficient alpha (cm^-1) of electrons n(gamma) (cm^-3) in a tangled field b (G).
class Synchrotron {
public:
    Synchrotron(Span nu, Span gamma, Span n, double b, const Halt& halt);
    std::size_t size() const { return nu_.n; }
    void at(std::size_t k, double* j, double* alpha, const Halt& halt) const;

private:
    // The Gauss points of every bin (the 4-node rule of its moderate parts).
    static constexpr std::size_t kNodesPerBin = 4;
    static std::size_t nodes(std::size_t bin) { return kNodesPerBin * bin; }
    // Steep parts: this rule on panels, with ln of its weights.
    static constexpr int kSteepNodes = 6;
    double log_w_[kSteepNodes] = {};

    Span nu_;
    double b_;     // G
    double nu_b_;  // Hz, the gyro-frequency e b/(2 pi m_e c)
    const SynchrotronTables* tables_ = nullptr;
    std::vector<Segment> bins_;
    // At each Gauss point (bin by bin, see nodes): ln gamma and the
    // weights of the emission (N gamma w du) and absorption (2 N w du) sums.
    std::vector<double> u_, wj_, wa_;
    // Per bin, the largest ln x at which its 4-node rule holds.
    std::vector<double> moderate_v_;
    // Per bin, ln of bounds on int N gamma R du and int 2 N G du over it and
    // all bins below it in gamma, with R at its smallest x taken out (see
    // the constructor).
    std::vector<double> rest_j_, rest_a_;

    // Bins whose x = nu/nu_c stay below kSeriesX, summed from R's ascending
    // series (see lay_series): per bin the coefficients of x_lo^(1/3) times
    // a polynomial in x_lo^(2/3), x_lo the bin's largest x, for j and alpha,
    // of that bin and all bins above it; and each bin's gamma_lo.
    void lay_series(const Halt& halt);
    static constexpr int kSeriesTerms = 15;
    std::vector<double> series_j_, series_a_, bin_g0_;

    // Frequencies and bins on a common lattice in ln x (see lay_lattice):
    // each one's step on it (kOffLattice if none), and R and R G/R at the
    // Gauss points of every lattice offset (frequency's step minus bin's
    // step, from step_min_), kNodesPerBin to an offset.
    void lay_lattice(const Halt& halt);
    static constexpr long long kOffLattice = -(1LL << 62);
    std::vector<long long> nu_step_, bin_step_;
    long long step_min_ = 0;
    std::vector<double> lattice_r_, lattice_ra_;
    // The steep parts on the lattice (see lay_steep_lattice): per offset its
    // panels (0: off the lattice) and where its R and R G/R start; per bin
    // the weights for 1 .. kLatticePanels panels, kSteepWeights a bin.
    void lay_steep_lattice(std::size_t rows, double v_ref, double h, double width,
                           const std::vector<long long>& bin_step, const Halt& halt);
    static constexpr int kLatticePanels = 4;
    static constexpr std::size_t kSteepWeights = kSteepNodes * kLatticePanels * (kLatticePanels + 1) / 2;
    static std::size_t steep_weight_offset(int panels) {
        return static_cast<std::size_t>(kSteepNodes * panels * (panels - 1) / 2);
    }
    std::vector<int> steep_panels_;
    std::vector<std::size_t> steep_first_;
    std::vector<double> steep_r_, steep_ra_, steep_wj_, steep_wa_;
};

// Inverse-Compton emissivity (erg s^-1 cm^-3 Hz^-1 sr^-1), full Klein-Nishina
// kernel for isotropic electrons and photons.
class InverseCompton {
public:
    InverseCompton(Span nu, Span gamma, Span n, SeedField seed, const Halt& halt);
    // The same kernel at other frequencies (nothing prepared depends on them).
    void set_frequencies(Span nu) { nu_ = nu; }
    std::size_t size() const { return nu_.n; }
    double at(std::size_t k, const Halt& halt) const;

private:
    // The seed integral over (a, e_hi), la = ln a, lh = ln e_hi; lo and hi
    // are where the search for the window's segments starts (and they
    // return where it ended: successive Gauss points move the window little).
    double seed_integral(double a, double c, double la, double lh, double e_hi, std::size_t& lo,
                         std::size_t& hi) const;
    Span nu_;
    std::vector<Segment> bins_;
    std::vector<double> g_, w_, lg_;       // Gauss points: gamma, N/gamma w du, ln gamma
    std::vector<std::size_t> first_node_;  // each segment's first point, and the end
    SeedField seed_;
    // Running sums of the whole-segment seed moments (see inverse_compton.cpp).
    std::vector<double> pre0_, pre1_, pre2_, preb_, suf0_, suf1_, suf2_, sufb_;
    std::vector<double> seg_n_, seg_e_;          // n and eps at each seed segment's lower end
    std::vector<double> seg_n_top_, seg_e_top_;  // and at its upper end
};

// Emissivity (erg s^-1 cm^-3 Hz^-1 sr^-1) in one direction of isotropic
// electrons scattering an anisotropic field given as rays: kappa_r =
// eps_r (1 - cos psi_r) (eps in m_e c^2, psi the angle between the ray and
// the direction) and weight_r = (photon number density of the ray, cm^-3) / eps_r.
// Head-on approximation, full Klein-Nishina cross section.
class ExternalCompton {
public:
    ExternalCompton(Span nu, Span gamma, Span n, Span kappa, Span weight, const Halt& halt);
    // The same kernel at other frequencies (nothing prepared depends on them).
    void set_frequencies(Span nu) { nu_ = nu; }
    std::size_t size() const { return nu_.n; }
    double at(std::size_t k, const Halt& halt) const;

private:
    Span nu_;
    std::vector<double> two_over_kappa_, inv_kappa_, weight_;  // the rays that carry photons
    std::vector<double> ray_moments_;      // running sums of weight kappa^-i, i = 0, 1, 2, over them
    double gamma_first_ = 0.0;             // the electrons' lowest energy
    std::vector<Segment> laws_;            // power laws of n (neighbouring segments joined)
    std::vector<Segment> panels_;          // laws_ cut into Gauss panels in ln gamma
    std::vector<double> inv_g_, inv_g2_;   // 1/gamma and 1/gamma^2 at the panels' points
    std::vector<double> n_over_g_;         // n/gamma there (the integrand's n dgamma/gamma^2 per du)
};

// Compton cooling rate -dgamma/dt (s^-1), same kernel: the net loss rate,
// zero where the field would heat the electron (see compton_cooling.cpp).
class ComptonCooling {
public:
    ComptonCooling(Span gamma, SeedField seed) : gamma_(gamma), seed_(std::move(seed)) {}
    std::size_t size() const { return gamma_.n; }
    double at(std::size_t k, const Halt& halt) const;

private:
    Span gamma_;
    SeedField seed_;
};

// Pair-production absorption coefficient (cm^-1) of photons at nu in the field.
class PairOpacity {
public:
    PairOpacity(Span nu, SeedField seed);
    // The same kernel at other frequencies (nothing prepared depends on them).
    void set_frequencies(Span nu) { nu_ = nu; }
    std::size_t size() const { return nu_.n; }
    double at(std::size_t k, const Halt& halt) const;

private:
    Span nu_;
    SeedField seed_;
    // An upper bound on the photons (cm^-3) of the seed segments from each
    // one to the top: past the cross section's peak it bounds what they add.
    std::vector<double> photons_above_;
    std::vector<double> eps_lo_, eps_hi_;  // each segment's ends, eps'
};

// Optical depth per unit path of photons eps1 (m_e c^2) on rays met at
// angle mu to their direction, pi r_e^2 sum_j weight_j sigma(eps1 a_j)/(pi
// r_e^2) with a_j = eps_j (1 - mu_j)/2 and weight_j the ray's photon density
// times (1 - mu_j) (and any path weight): the sum of the jet's pair
// absorption (Gould & Schreder 1967).
class RayPairAbsorption {
public:
    RayPairAbsorption(Span eps1, Span a, Span weight);
    std::size_t size() const { return eps1_.n; }
    double at(std::size_t k, const Halt& halt) const;

private:
    Span eps1_;
    std::vector<double> a_, log_a_, weight_;  // the rays that carry photons, by increasing a
};

}  // namespace tesmir::sed
