// Escape of photons emitted uniformly in a homogeneous sphere (Osterbrock
// 1974): with tau = 2 alpha R along a diameter, the escaping fraction is
//     P(tau) = 3 u(tau)/tau,  u = 1/2 + e^-tau/tau - (1 - e^-tau)/tau^2.
// NaN gives NaN; tau = inf gives 0 (all absorbed).
#pragma once

#include <cmath>

namespace tesmir::sed {

// (1 - P(tau))/tau, 3/8 at tau = 0: below tau = 1/2 from the series
// 3 sum_(n>=2) (-1)^n (n+1)/(n+2)! tau^(n-2) of u (20 terms by Horner's
// rule, the last under 1e-25 of the sum), free of the closed form's
// cancellation; above it the closed form.
inline double absorbed_per_depth(double tau) {
    if (tau < 0.5) {
        constexpr int kTerms = 20;
        struct Series {
            double c[kTerms];
            constexpr Series() : c() {
                double factorial = 24.0;  // (n + 2)! at n = 2
                for (int n = 2; n < kTerms + 2; ++n) {
                    if (n > 2) factorial *= n + 2;
                    c[n - 2] = 3.0 * (n % 2 == 0 ? 1.0 : -1.0) * (n + 1) / factorial;
                }
            }
        };
        static constexpr Series series;
        double sum = series.c[kTerms - 1];
        for (int k = kTerms - 2; k >= 0; --k) sum = sum * tau + series.c[k];
        return sum;
    }
    const double e = std::exp(-tau);
    const double u = 0.5 + e / tau - (1.0 - e) / (tau * tau);
    return (1.0 - 3.0 * u / tau) / tau;
}

}  // namespace tesmir::sed
