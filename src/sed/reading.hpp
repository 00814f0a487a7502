// Reading a smooth spectrum from a grid: a spectrum (an emissivity, an
// opacity) is computed on an anchored logarithmic grid, refined where it
// bends, and read at the asked frequencies by a not-a-knot cubic spline of
// its logarithm against ln nu; where a spline would not follow it (outside
// the grid, at a kinematic edge) it is computed directly.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "sed/halt.hpp"
#include "sed/kernels.hpp"

namespace tesmir::sed {

// lo, hi and the points 10^(k/ppd) strictly between them.  The inner points
// do not move when lo and hi do, so a model read on such grids changes
// smoothly with its parameters (a minimiser needs that).
std::vector<double> anchored_grid(double lo, double hi, double ppd);

// The not-a-knot cubic spline through (x, y), x increasing (de Boor 1978,
// ch. IV; scipy.interpolate.CubicSpline's default), in Hermite form from its
// knot slopes; 2 or 3 points give the line or the parabola through them.
class NotAKnotSpline {
public:
    NotAKnotSpline(const double* x, const double* y, std::size_t n);
    double operator()(double t) const;

private:
    std::vector<double> x_, y_, m_;
};

// Computes a spectrum at the given frequencies into out; false when the
// call was stopped.
using Evaluate = std::function<bool(const std::vector<double>& nu, std::vector<double>& out)>;

// Intervals are halved where a spline through every other point misses the
// points left out by more than kRefineTolerance x 16 in ln (the spline's
// error falls as h^4, so the full grid then misses by about the tolerance),
// down to kRefineFloor of the largest value and at most kRefineLevels times.
constexpr double kRefineTolerance = 1e-4;
constexpr double kRefineFloor = 1e-6;
constexpr int kRefineLevels = 5;

// (grid, values) on the anchored grid of ppd points per decade over [lo, hi],
// refined where the spectrum bends more sharply than the spline follows
// (the ends and breaks of the electrons, Klein-Nishina turnovers), to
// `tolerance` in ln (kRefineTolerance unless a reading asks for less).  The
// grid depends only on the spectrum, lo, hi, ppd and tolerance.  False when
// stopped.
bool refined_grid(const Evaluate& fn, double lo, double hi, double ppd, std::vector<double>& grid,
                  std::vector<double>& v, double tolerance = kRefineTolerance);

// fn at nu inside (lo, hi), 0 outside: read by spline from the refined grid
// over [grid_lo, grid_hi] where fn > 0 (without end intervals that fall off
// a kinematic edge), directly elsewhere.  A frequency gets the same value
// whatever else is asked.  False when stopped.
bool smooth_or_direct(const Evaluate& fn, Span nu, double lo, double hi, double grid_lo, double grid_hi, double ppd,
                      double* out, double tolerance = kRefineTolerance);

// The spline of ln v against ln grid at nu, over the stretch where v > 0 (as
// smooth_or_direct); read[i] marks the frequencies it covers, out[i] is 0
// elsewhere.
void log_spline_reading(Span grid, Span v, Span nu, double* out, bool* read);

}  // namespace tesmir::sed
