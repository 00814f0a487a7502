"""Readings of spectra from their grids: the lean not-a-knot spline against
SciPy's."""
import numpy as np
import pytest
from scipy.interpolate import CubicSpline as ScipySpline
from tesmir_sed import _engine


@pytest.mark.parametrize("n", [2, 3, 4, 5, 9, 60])
def test_spline_is_scipys_not_a_knot(n):
    rng = np.random.default_rng(n)
    x = np.sort(rng.uniform(0.0, 10.0, n))
    y = np.sin(x) + 0.3 * x * x
    t = np.linspace(x[0], x[-1], 301)
    np.testing.assert_allclose(_engine.not_a_knot_spline(x, y, t), ScipySpline(x, y)(t), rtol=0, atol=1e-12)


def test_spline_on_a_refined_grid_is_scipys():
    """Intervals halved five times beside coarse ones (what refinement
    makes): the elimination without pivoting stays accurate."""
    x = np.concatenate([np.arange(0.0, 4.0, 0.5), 4.0 + np.arange(32) / 64.0, np.arange(4.5, 9.0, 0.5)])
    y = np.log1p(np.exp(8.0 * (x - 4.2)))  # a sharp bend
    t = np.linspace(x[0], x[-1], 1001)
    np.testing.assert_allclose(_engine.not_a_knot_spline(x, y, t), ScipySpline(x, y)(t), rtol=0, atol=1e-11)
