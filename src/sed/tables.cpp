// Tabulation of the engine's special functions.
//
// Synchrotron: R and G from modified Bessel functions scaled by e^y (the
// products K K carry e^-2y = e^-x, which underflows beyond x ~ 700 if formed
// directly, so ln R = ln(scaled form) - x).  K_nu(y) e^y comes from the C++
// special functions below y = 25 and from its asymptotic series (Abramowitz &
// Stegun 9.7.2, summed to its smallest term, < 1e-17 there) above.
//
// Compton losses and pair production: composite Gauss-Legendre quadrature in
// a logarithmic variable, panels of width 0.5 (8 nodes each), accurate to
// rounding for these smooth integrands.
#include "sed/tables.hpp"

#include <cmath>

#include "sed/constants.hpp"

namespace tesmir::sed {

namespace {

// K_nu(y) e^y.
double bessel_k_scaled(double nu, double y) {
    if (y < 25.0) return std::cyl_bessel_k(nu, y) * std::exp(y);
    const double mu = 4.0 * nu * nu;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 60; ++k) {
        const double next = term * (mu - (2.0 * k - 1.0) * (2.0 * k - 1.0)) / (k * 8.0 * y);
        if (std::fabs(next) >= std::fabs(term)) break;  // asymptotic: stop at the smallest term
        term = next;
        sum += term;
        if (std::fabs(term) < 1e-18 * std::fabs(sum)) break;
    }
    return std::sqrt(kPi / (2.0 * y)) * sum;
}

// ln R(x) and ln G(x) from the closed forms, x = 2y.
struct RG {
    double r;
    double g;
};
RG exact_kernels(double x) {
    const double y = 0.5 * x;
    const double k13 = bessel_k_scaled(1.0 / 3.0, y);
    const double k23 = bessel_k_scaled(2.0 / 3.0, y);
    const double k43 = bessel_k_scaled(4.0 / 3.0, y);
    // Derivatives (scaled alike): K'_nu = -K_(nu-1) - (nu/y) K_nu, K_-2/3 = K_2/3.
    const double d43 = -k13 - (4.0 / (3.0 * y)) * k43;
    const double d13 = -k23 - k13 / (3.0 * y);
    const double b = k43 * k13 - 0.6 * y * (k43 * k43 - k13 * k13);
    const double db = d43 * k13 + k43 * d13 - 0.6 * (k43 * k43 - k13 * k13) - 1.2 * y * (k43 * d43 - k13 * d13);
    const double r = 2.0 * y * y * b;           // R e^x
    const double g = -2.0 * y * y * (b + y * db);  // G e^x, G = R - x R'
    return {std::log(r) - x, std::log(g) - x};
}


}  // namespace

const SynchrotronTables& synchrotron_tables() {
    static const SynchrotronTables tables = [] {
        SynchrotronTables t;
        const std::size_t n = static_cast<std::size_t>((kSynV1 - kSynV0) / kSynStep) + 1;
        t.ln_r = {kSynV0, kSynStep, std::vector<double>(n)};
        t.g_over_r.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const RG k = exact_kernels(std::exp(kSynV0 + kSynStep * static_cast<double>(i)));
            t.ln_r.y[i] = k.r;
            t.g_over_r[i] = std::exp(k.g - k.r);
        }
        // Lagrange's weights on points -1, 0, 1, 2 as polynomials in t:
        // c0 = y0, c1 = -y-1/3 - y0/2 + y1 - y2/6, c2 = y-1/2 - y0 + y1/2,
        // c3 = (y2 - y-1)/6 + (y0 - y1)/2.
        t.cubic.resize(8 * (n - 3));
        for (std::size_t i = 1; i + 2 < n; ++i) {
            for (int f = 0; f < 2; ++f) {
                const double* y = (f == 0 ? t.ln_r.y.data() : t.g_over_r.data()) + (i - 1);
                double* c = t.cubic.data() + 8 * (i - 1) + 4 * f;
                c[0] = y[1];
                c[1] = -y[0] / 3.0 - y[1] / 2.0 + y[2] - y[3] / 6.0;
                c[2] = y[0] / 2.0 - y[1] + y[2] / 2.0;
                c[3] = (y[3] - y[0]) / 6.0 + (y[1] - y[2]) / 2.0;
            }
        }
        return t;
    }();
    return tables;
}

namespace {

// F of the Jones kernel at q for Gam.
double jones_f(double q, double gam) {
    const double gq = gam * q;
    return 2.0 * q * std::log(q) + (1.0 + 2.0 * q) * (1.0 - q) + (gq * gq) * (1.0 - q) / (2.0 * (1.0 + gq));
}

constexpr double kLossV0 = -23.0;  // Gam = 1e-10: Thomson to 1e-10
constexpr double kLossV1 = 35.0;   // Gam = 1.6e15
constexpr double kLossStep = 0.01;

LossIntegrals exact_loss_integrals(double gam) {
    // int over y = ln q from ln q_min to 0; below q_min the integrands are
    // their q -> 0 limits (F -> 1): H0/Gam ~ q_min, H1/Gam^2 ~ q_min^2/2.
    const double q_min = 1e-13 / (gam > 1.0 ? gam : 1.0);
    const double y_min = std::log(q_min);
    const int panels = static_cast<int>(std::ceil(-y_min / 0.5));
    const double width = -y_min / panels;
    const GaussRule rule = gauss_rule<8>();
    double h1 = 0.5 * q_min * q_min, h0 = q_min;
    for (int p = 0; p < panels; ++p) {
        for (int k = 0; k < rule.n; ++k) {
            const double y = y_min + width * (p + rule.x[k]);
            const double q = std::exp(y);
            const double f = jones_f(q, gam);
            const double d = 1.0 / (1.0 + gam * q);
            const double w = rule.w[k] * width * q;  // dq = q dy
            h1 += w * q * f * d * d * d;
            h0 += w * f * d * d;
        }
    }
    return {h1, h0};
}

}  // namespace

LossIntegrals compton_loss_integrals(double gam) {
    static const struct {
        LogTable h1, h0;
    } tables = [] {
        const std::size_t n = static_cast<std::size_t>((kLossV1 - kLossV0) / kLossStep) + 1;
        LogTable h1{kLossV0, kLossStep, std::vector<double>(n)};
        LogTable h0{kLossV0, kLossStep, std::vector<double>(n)};
        for (std::size_t i = 0; i < n; ++i) {
            const LossIntegrals l = exact_loss_integrals(std::exp(kLossV0 + kLossStep * static_cast<double>(i)));
            h1.y[i] = std::log(l.h1);
            h0.y[i] = std::log(l.h0);
        }
        return decltype(tables){h1, h0};
    }();
    const double v = std::log(gam);
    if (v < kLossV0) return {1.0 / 9.0, 1.0 / 3.0};
    if (v > tables.h1.v_last()) {
        // Deep Klein-Nishina: continue the last slope in ln-ln.
        const std::size_t n = tables.h1.y.size();
        const double dv = v - tables.h1.v_last();
        const double s1 = (tables.h1.y[n - 1] - tables.h1.y[n - 2]) / kLossStep;
        const double s0 = (tables.h0.y[n - 1] - tables.h0.y[n - 2]) / kLossStep;
        return {std::exp(tables.h1.y[n - 1] + s1 * dv), std::exp(tables.h0.y[n - 1] + s0 * dv)};
    }
    return {std::exp(tables.h1(v)), std::exp(tables.h0(v))};
}

double breit_wheeler(double s) { return breit_wheeler(s, std::log(s)); }

double breit_wheeler(double s, double log_s) {
    // sigma/(pi r_e^2) = (1/2)(1 - b^2)[(3 - b^4) ln((1+b)/(1-b)) - 2b(2 - b^2)],
    // with 1 - b^2 = 1/s and (1+b)/(1-b) = (1+b)^2 s, free of cancellation as b -> 1.
    const double b2 = (s - 1.0) / s;
    const double b = std::sqrt(b2);
    const double log_ratio = 2.0 * std::log1p(b) + log_s;
    return 0.5 / s * ((3.0 - b2 * b2) * log_ratio - 2.0 * b * (2.0 - b2));
}

namespace {

constexpr double kPairV0 = -25.0;  // s0 - 1 = 1.4e-11: Phi = (2/3)(s0-1)^(3/2) to 1e-11 below
constexpr double kPairV1 = 60.0;
constexpr double kPairStep = 0.01;

}  // namespace

namespace {

const LogTable& pair_table() {
    static const LogTable table = [] {
        const std::size_t n = static_cast<std::size_t>((kPairV1 - kPairV0) / kPairStep) + 1;
        LogTable t{kPairV0, kPairStep, std::vector<double>(n)};
        const GaussRule rule = gauss_rule<8>();
        double phi = (2.0 / 3.0) * std::pow(std::exp(kPairV0), 1.5);
        t.y[0] = std::log(phi);
        for (std::size_t i = 1; i < n; ++i) {
            // int s sigma(s) ds over one step in v = ln(s - 1), ds = (s - 1) dv.
            const double va = kPairV0 + kPairStep * static_cast<double>(i - 1);
            for (int k = 0; k < rule.n; ++k) {
                const double sm1 = std::exp(va + kPairStep * rule.x[k]);
                const double s = 1.0 + sm1;
                phi += rule.w[k] * kPairStep * s * breit_wheeler(s) * sm1;
            }
            t.y[i] = std::log(phi);
        }
        return t;
    }();
    return table;
}

}  // namespace

double pair_phi(double s0) {
    if (!(s0 > 1.0)) return 0.0;
    return pair_phi_at(std::log(s0 - 1.0), s0 - 1.0);
}

double pair_phi_at(double v, double sm1) {
    const LogTable& table = pair_table();
    if (v < kPairV0) return (2.0 / 3.0) * sm1 * std::sqrt(sm1);
    if (v > table.v_last()) {
        const std::size_t n = table.y.size();
        const double slope = (table.y[n - 1] - table.y[n - 2]) / kPairStep;
        return std::exp(table.y[n - 1] + slope * (v - table.v_last()));
    }
    return std::exp(table(v));
}

double pair_ln_phi_at(double v, double sm1) {
    const LogTable& table = pair_table();
    (void)sm1;
    if (v < kPairV0) return std::log(2.0 / 3.0) + 1.5 * v;
    if (v > table.v_last()) {
        const std::size_t n = table.y.size();
        const double slope = (table.y[n - 1] - table.y[n - 2]) / kPairStep;
        return table.y[n - 1] + slope * (v - table.v_last());
    }
    return table(v);
}

}  // namespace tesmir::sed
