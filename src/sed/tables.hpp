// Special functions of the engine, each tabulated once per process at its
// first use (thread-safe: function-local statics) and read by interpolation.
#pragma once

#include <cmath>
#include <cstddef>

#include "sed/gauss.hpp"
#include "sed/log_table.hpp"

namespace tesmir::sed {

// Pitch-angle averaged synchrotron kernel of an isotropic electron in a
// tangled field (Crusius & Schlickeiser 1986; Ghisellini, Guilbert &
// Svensson 1988), with y = x/2:
//   R(x) = (x^2/2) [K_4/3(y) K_1/3(y) - (3/5) y (K_4/3(y)^2 - K_1/3(y)^2)],
// and the absorption kernel G(x) = R(x) - x R'(x), which is what the
// self-absorption integral needs after integration by parts.  Both as ln of
// the function against v = ln x.
struct SynchrotronTables {
    LogTable ln_r;
    // G/R at the same points (1 - x R'/R: 2/3 as x -> 0, ~x for large x),
    // smooth in v, so that the kernel forms G from R without a second
    // exponential.
    std::vector<double> g_over_r;
    // The four-point Lagrange interpolant of each interval (points i - 1 ..
    // i + 2 for the interval from point i, i = 1 .. size - 3) as a cubic in
    // the fraction t of the step: ln R's four coefficients, then G/R's, one
    // cache line an interval, read by Horner's rule.
    std::vector<double> cubic;
};
const SynchrotronTables& synchrotron_tables();

// The grid of the tables: v = ln x from kSynV0 in steps of kSynStep.
constexpr double kSynV0 = -32.5;  // x = 7.7e-15: the x^(1/3) asymptote holds to 1e-9 below
constexpr double kSynV1 = 6.7;    // x = 812: R ~ e^-812, zero in double precision
constexpr double kSynStep = 0.004;

// ln R(x) and G/R at v = ln x, from tables at hand: one set of Lagrange
// weights for the two.  Below the table R ~ x^(1/3) and G/R = 2/3; above
// it R = 0 (ln R = -inf).
struct RRatio {
    double r;
    double g_over_r;
};
inline RRatio synchrotron_r_ratio(const SynchrotronTables& t, double v) {
    constexpr double kInvStep = 1.0 / kSynStep;
    const std::size_t size = t.ln_r.y.size();
    if (v < kSynV0) return {t.ln_r.y[0] + (v - kSynV0) / 3.0, t.g_over_r[0]};
    if (v > kSynV0 + kSynStep * static_cast<double>(size - 1)) return {-INFINITY, t.g_over_r[size - 1]};
    const double sc = (v - kSynV0) * kInvStep;
    std::size_t i = static_cast<std::size_t>(sc);
    if (i < 1) i = 1;
    if (i > size - 3) i = size - 3;
    const double f = sc - static_cast<double>(i);
    const double* c = t.cubic.data() + 8 * (i - 1);
    return {c[0] + f * (c[1] + f * (c[2] + f * c[3])), c[4] + f * (c[5] + f * (c[6] + f * c[7]))};
}

// Energy-loss integrals of the Klein-Nishina kernel of Jones (1968) for a
// photon of energy eps on an electron of Lorentz factor gamma, Gam = 4 eps gamma:
//   H1(Gam) = int_0^1 Gam^2 q F(q) / (1 + Gam q)^3 dq,
//   H0(Gam) = int_0^1 Gam   F(q) / (1 + Gam q)^2 dq,
// F = 2q ln q + (1 + 2q)(1 - q) + (Gam q)^2 (1 - q) / (2 (1 + Gam q)).
// Returns H1/Gam^2 and H0/Gam (1/9 and 1/3 in the Thomson limit).
struct LossIntegrals {
    double h1;
    double h0;
};
LossIntegrals compton_loss_integrals(double gam);

// Pair production: Phi(s0) = int_1^s0 s sigma_gg(s) ds / (pi r_e^2), with
// sigma_gg the Breit-Wheeler cross section (Gould & Schreder 1967) and s the
// squared centre-of-momentum energy in units of (m_e c^2)^2; 0 for s0 <= 1.
double pair_phi(double s0);
// The same at s0 = 1 + e^w (w = ln(s0 - 1)), without forming the logarithm.
double pair_phi_at(double w, double s0_minus_1);
// ln Phi at w = ln(s0 - 1) (the same reading as pair_phi_at, as a logarithm).
double pair_ln_phi_at(double w, double s0_minus_1);

// The Breit-Wheeler cross section in units of pi r_e^2 at s (s > 1).
double breit_wheeler(double s);
// The same with ln s given (a sum of logarithms known beforehand).
double breit_wheeler(double s, double log_s);

}  // namespace tesmir::sed
