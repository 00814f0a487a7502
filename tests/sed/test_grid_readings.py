"""Readings of spectra from their grids: the lean not-a-knot spline against
SciPy's, and the observed synchrotron read from the seed-photon grid against
the kernel computed directly."""
import numpy as np
import pytest
import tesmir_sed as ts
from scipy.interpolate import CubicSpline as ScipySpline
from tesmir_sed import _engine, kernels
from tesmir_sed.model.grids import anchored_grid
from tesmir_sed.processes.synchrotron import Synchrotron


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


def test_spline_error_estimate_follows_the_error():
    """The estimated error of the spline of ln v (from the splines through
    every other point) against its actual error, decade by decade, for an
    exponential cut-off read from 8 points per decade (analytic v): from
    power-law stretches (1e-7) to the cut-off (1e-3) the estimate is never
    less than 0.7 of the error nor more than 10 times it; where a half does
    not read (the grid's ends) it is infinite."""
    grid = anchored_grid(1e8, 1e14, 8)

    def v(x):
        return x**-0.5 * np.exp(-x / 1e12)

    nu = np.geomspace(1.1e8, 9e13, 500)
    out, err = _engine.log_spline_reading_error(grid, v(grid), nu)
    error = np.abs(out / v(nu) - 1.0)
    for lo in 10.0 ** np.arange(8, 14):
        inside = np.isfinite(err) & (nu >= lo) & (nu < 10 * lo)
        assert 0.7 < np.max(err[inside]) / np.max(error[inside]) < 10.0
    assert np.all(np.isinf(err[nu < grid[1]])) and np.any(nu < grid[1])


# (radius cm, B G, electrons): a high- and a low-peaked BL Lac and a quasar's
# blob, whose cut-offs, breaks and low-energy turnovers the spline cannot
# follow to the reading's tolerance everywhere.
BLOBS = {
    "hbl": (3e15, 0.05, dict(gamma_min=500.0, gamma_max=1e7, p1=2.2, p2=4.5, gamma_break=2e5)),
    "lbl": (3e16, 0.05, dict(gamma_min=50.0, gamma_max=1e6, p1=2.1, p2=4.2, gamma_break=4e3)),
    "fsrq": (3e16, 3.0, dict(gamma_min=5.0, gamma_max=3e4, p1=2.0, p2=3.8, gamma_break=330.0)),
}


@pytest.mark.parametrize("kind", sorted(BLOBS))
def test_synchrotron_from_seed_grid_matches_kernel(kind):
    """Within 3e-6 of the kernel called at the frequencies themselves (its
    own error is below 1e-9) wherever nu j exceeds 1e-3 of its peak: j, and
    alpha where the blob is thick (where thin, alpha's error moves the light
    by tau/2 of it)."""
    radius, b, shape = BLOBS[kind]
    blob = ts.Blob(radius, b, ts.electrons.BrokenPowerLaw("u_e", 2e-2, **shape), delta=20.0, z=0.03)
    nu = np.logspace(5, 22, 1000)
    state = blob.state()
    j, a = Synchrotron().emissivity(state, nu)
    j0, a0 = kernels.synchrotron(nu, state.gamma, state.n, blob.b)
    bright = nu * j0 > 1e-3 * np.max(nu * j0)
    np.testing.assert_allclose(j[bright], j0[bright], rtol=3e-6)
    a, a0 = a[bright], a0[bright]
    assert np.max(np.abs(a / a0 - 1.0) * np.minimum(1.0, a0 * radius)) < 3e-6
