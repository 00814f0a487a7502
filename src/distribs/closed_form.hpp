// A closed-form solution of the electron Fokker-Planck equation.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

// The Green's-function solution at time t (in units of the equation's time
// scale) for injection at Lorentz factor 100, one entry per Lorentz factor of
// g, clipped to [1e-100, 1e200].
Vec eq_59_park1995(double t, const Vec& g);

}  // namespace tesmir
