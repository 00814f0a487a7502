// One implicit Chang-Cooper step of the electron Fokker-Planck equation.
#pragma once

#include <optional>

#include "runtime/vec.hpp"

namespace tesmir {

// N on gamma_bins after a step dt_in (s), from nin, with loss rate gdot_in
// (s^-1, positive for losses), diffusion din (s^-1), injection qin (per s),
// escape time tesc_in (s) and light-crossing time tlc (s).  check_params:
// absent or true checks the inputs for NaN.
Vec FP_FinDif_difu(double dt_in, const Vec& gamma_bins, const Vec& nin, const Vec& gdot_in, const Vec& din,
                   const Vec& qin, double tesc_in, double tlc, std::optional<bool> check_params);

// The same step with every row assembled on its own, both faces evaluated
// afresh (8 exponentials per row): the straightforward form, which the tests
// hold FP_FinDif_difu to, bit for bit.
}  // namespace tesmir
