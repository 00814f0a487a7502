// Radiative transfer through a uniform sphere (the blob) or slab.
//
// Formal solution of dI/ds = j - alpha I for a uniform medium, written as
// I = j R P(tau) with an escape-probability factor P that tends to 1 in the
// optically thin limit.  For the sphere the optical depth is taken along a
// diameter and P = 3 u(tau)/tau with
//     u(tau) = 1/2 + e^-tau/tau - (1 - e^-tau)/tau^2
// (the angle-averaged escape of a uniform sphere); its closed form cancels
// badly for small tau and its exponentials are negligible for large tau, so
// a two-term series and an asymptote take over there.
//
// Numerical policy: a non-positive or NaN optical depth is raised to 1e-100,
// where P = 1 (the thin limit); nothing else is validated, so non-finite
// inputs pass through the formulas.
#include "radiation/transfer.hpp"

#include <cmath>

namespace tesmir {

namespace {

constexpr double kTauFloor = 1e-100;  // raise tau <= this (and NaN) to it
constexpr double kTauThin = 1e-10;    // below: P = 1 exactly

double raise_tau(double tau) { return tau > kTauFloor ? tau : kTauFloor; }

}  // namespace

Vec rad_trans_blob(double blob_radius, const Vec& j_nu, const Vec& a_nu) {
    const double R = blob_radius;
    Vec out(j_nu.size());
    for (std::size_t i = 0; i < j_nu.size(); ++i) {
        const double j = j_nu[i];
        const double tau = raise_tau(a_nu[i] * (R + R));
        double p = 1.0;
        if (tau > kTauThin) {
            double u;
            if (tau > 100.0) {
                u = 0.5 - 1.0 / (tau * tau);  // e^-tau below 4e-44 of the rest
            } else if (tau >= 0.01) {
                double w = std::exp(-tau) * (tau + 1.0);
                w = 1.0 - w;
                w = w + w;
                w = w / (tau * tau);
                u = (1.0 - w) * 0.5;
            } else {
                u = tau / 3.0 + (-0.125 * (tau * tau));  // series of u to tau^2
            }
            p = (u * 3.0) / tau;
        }
        out[i] = ((j * R) * p) / 3.0;
    }
    return out;
}

Vec rad_trans_slab(double blob_radius, const Vec& j_nu, const Vec& a_nu) {
    const double R = blob_radius;
    Vec out(j_nu.size());
    for (std::size_t i = 0; i < j_nu.size(); ++i) {
        const double j = j_nu[i];
        const double tau = raise_tau(a_nu[i] * R);
        const double p = tau <= kTauThin ? 1.0 : (1.0 - std::exp(-tau)) / tau;
        out[i] = (j * R) * p;
    }
    return out;
}

}  // namespace tesmir
