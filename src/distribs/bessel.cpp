// I_nu(w) = sum_k (w/2)^(2k+nu) / (k! Gamma(nu+k+1)), w = x + i y.
//
// Gamma(nu+1) comes from the Weierstrass product
//     1/Gamma(b) = b e^(gamma_E b) prod_n (1 + b/n) e^(-b/n),
// truncated by a relative stopping rule; the truncation leaves every value of
// the series short by the same relative amount (4.4e-5 for nu = 3).  Each
// power (w/2)^lambda is formed afresh in polar form.
//
// Numerical policy: negative whole orders use I_-n = I_n; a leading term
// below 1e-8 in modulus is taken as a zero result (this cuts small arguments
// off); a NaN ratio never converges and runs all 500 terms.
#include "distribs/bessel.hpp"

#include <cmath>

namespace tesmir {

namespace {

constexpr double EULER_GAMMA = 0.5772156649015329;
constexpr double kProductTolerance = 1e-12;
constexpr double kLeadingTermCut = 1e-8;
constexpr double kSeriesTolerance = 1e-8;
constexpr int kMaxTerms = 500;

// (u + i v)^lambda for a real exponent; exactly 1 for lambda = 0.
std::complex<double> cpow(double u, double v, double lambda) {
    if (lambda == 0.0) return {1.0, 0.0};
    const double rho = std::hypot(u, v);
    const double theta = std::atan2(v, u);
    const double m = std::pow(rho, lambda);
    return {m * std::cos(theta * lambda), m * std::sin(theta * lambda)};
}

}  // namespace

double gamma_weierstrass(double b) {
    double product = 1.0;
    for (double n = 1.0;; n += 1.0) {
        const double r = b / n;
        const double d = std::exp(r) / (r + 1.0);
        product = product * d;
        if (std::fabs((d - 1.0) / product) < kProductTolerance) break;
    }
    return (std::exp(-EULER_GAMMA * b) * product) / b;
}

std::complex<double> bessel_i_series(double nu, double gamma_nu1, double x, double y) {
    const double u = x * 0.5;
    const double v = y * 0.5;
    const std::complex<double> first = cpow(u, v, nu);
    double tr = first.real() / gamma_nu1;
    double ti = first.imag() / gamma_nu1;
    if (std::hypot(tr, ti) < kLeadingTermCut) return {0.0, 0.0};

    double sr = 0.0, si = 0.0;
    double kfact = 1.0;
    double gk = gamma_nu1;
    for (int pass = 0; pass < kMaxTerms; ++pass) {
        sr = sr + tr;
        si = si + ti;
        // |T/S| by explicit complex division.
        const double s2 = sr * sr + si * si;
        const double qr = (tr * sr + ti * si) / s2;
        const double qi = (ti * sr - tr * si) / s2;
        if (std::hypot(qr, qi) < kSeriesTolerance) return {sr, si};
        const double k = static_cast<double>(pass + 1);
        const double lambda = std::fma(k, 2.0, nu);
        const std::complex<double> power = cpow(u, v, lambda);
        kfact = kfact * k;
        gk = gk * (k + nu);
        const double denominator = kfact * gk;
        tr = power.real() / denominator;
        ti = power.imag() / denominator;
    }
    return {sr, si};
}

std::complex<double> bessel_i(double nu, double x, double y) {
    if (std::signbit(nu) && nu - std::trunc(nu) == 0.0) return bessel_i(std::fabs(nu), x, y);
    return bessel_i_series(nu, gamma_weierstrass(nu + 1.0), x, y);
}

}  // namespace tesmir
