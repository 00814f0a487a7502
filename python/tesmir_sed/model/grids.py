"""Frequency and Lorentz-factor grids, and the reading of a smooth spectrum
from its grid.

The readings are the engine's (src/sed/reading.cpp): a spectrum is computed
on an anchored logarithmic grid, refined where a not-a-knot cubic spline of
its logarithm against ln nu would miss the points by more than about 1e-4
(intervals halved at most 5 times, down to 1e-6 of its largest value; external
Compton to 5e-5/accuracy^2, see tesmir_sed.processes.external_compton), and
read by that spline; outside the grid, and in end intervals where the
spectrum falls off a kinematic edge (a step of more than 30 in ln per unit
of ln nu), it is computed directly.  The grid depends only on the spectrum
and the grid's range, never on which frequencies are asked for.
"""
import math

import numpy as np


def anchored_grid(lo, hi, ppd):
    """lo, hi and the points 10^(k/ppd) between them.  The inner points do not
    move when lo and hi do, so a model computed on such grids changes
    smoothly with its parameters (a fit's minimiser needs that); points only
    come and go at the ends."""
    k0 = math.floor(math.log10(lo) * ppd) + 1
    k1 = math.ceil(math.log10(hi) * ppd) - 1
    inner = 10.0 ** (np.arange(k0, k1 + 1) / ppd)
    inner = inner[(inner > lo * (1 + 1e-9)) & (inner < hi * (1 - 1e-9))]
    return np.concatenate([[lo], inner, [hi]])
