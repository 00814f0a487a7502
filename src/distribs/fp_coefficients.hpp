// Inputs, checks and face coefficients of the Fokker-Planck step.
//
// The equation, with time in units of the light-crossing time tlc:
//   dN/dt = d/dg [ C dN/dg + B N ] - N/t_esc + Q,   C = D/2,  B = gdot + D'/2.
// Grid point i has cell width dg_cell[i]; its plus face lies between g_i and
// g_(i+1), its minus face between g_(i-1) and g_i.  C and B are given on
// both faces of every point:
//
//      g_(i-1)        g_i         g_(i+1)
//   ------+------|------+------|------+------
//                ^ minus face  ^ plus face
//                (diff_minus,  (diff_plus,
//                 drift_minus)  drift_plus)
#pragma once

#include <optional>

#include "runtime/vec.hpp"

namespace tesmir {

struct FpCoefficients {
    double dt_norm;    // time step, in tlc
    double tesc_norm;  // escape time as used by the step
    Vec qin_norm;      // injection per tlc
    Vec dg_plus;       // g_(i+1) - g_i
    Vec dg_minus;      // g_i - g_(i-1)
    Vec dg_cell;       // cell width
    Vec diff_plus, diff_minus;    // C on the faces
    Vec drift_plus, drift_minus;  // B on the faces
};

// Checks the inputs (unless check_params is false) and builds the face
// coefficients.  Aborts with "FP_FinDif_difu: at least one input parameter
// is not correctly defined" on a NaN input, with the vector layer's failures
// on wrong lengths, and with polint's error when it cannot extrapolate.
FpCoefficients fp_coefficients(double dt_in, const Vec& gamma_bins, const Vec& nin, const Vec& gdot_in,
                               const Vec& din, const Vec& qin, double tesc_in, double tlc,
                               std::optional<bool> check_params);

}  // namespace tesmir
