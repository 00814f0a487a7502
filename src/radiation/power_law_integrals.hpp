// Closed-form integrals of power laws, with series where the closed forms
// lose precision (exponent near -1, or range near a single point).
#pragma once

namespace tesmir {

// Int_1^S s^k ds = (S^(k+1) - 1)/(k+1); near k = -1 the two-term series
// ln S + (k+1)(ln S)^2/2 is used, and near S = 1 ln S is replaced by S - 1.
// `tol` decides the switches (1e-9 for emission, 1e-6 for cooling); `tol6`
// is that tolerance times 6, passed as its own rounded constant (the switch
// compares (k+1)^2 (ln S)^3 with it: 6 tol rounded, not 6 * tol formed here).
double pl_integral(double S, double k, double tol = 1e-9, double tol6 = 6.000000000000001e-9);

// [Int_u1^u2 u^p du] x [Int_x1^x2 x^(c+p+1) dx].
double pl_rect_integral(double u1, double u2, double x1, double x2, double p, double c);

// Int_1^S s^k ln(s) ds, with the series L^2/2 + (k+1) L^3/3 (L = ln S) near
// k = -1.
double pl_log_integral(double S, double k);

}  // namespace tesmir
