"""Readings of spectra from their grids: the lean not-a-knot spline against
SciPy's, and the observed synchrotron read from the seed-photon grid against
the kernel computed directly."""
import numpy as np
import pytest
import tesmir_sed as ts
from scipy.interpolate import CubicSpline as ScipySpline
from tesmir_sed import _engine, kernels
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


@pytest.mark.parametrize("kind", ["hbl", "lbl"])
def test_synchrotron_from_seed_grid_matches_kernel(kind):
    e = {"hbl": ts.electrons.BrokenPowerLaw("u_e", 3e-2, gamma_min=500.0, gamma_max=1e7, p1=2.2, p2=4.5,
                                            gamma_break=2e5),
         "lbl": ts.electrons.BrokenPowerLaw("u_e", 2e-2, gamma_min=50.0, gamma_max=1e6, p1=2.1, p2=4.2,
                                            gamma_break=4e3)}[kind]
    blob = ts.Blob(3e15 if kind == "hbl" else 3e16, 0.05, e, delta=20.0, z=0.03)
    nu = np.logspace(5, 22, 400)
    state = blob.state()
    j, a = Synchrotron().emissivity(state, nu)
    j0, a0 = kernels.synchrotron(nu, state.gamma, state.n, blob.b)
    bright = nu * j0 > 1e-3 * np.max(nu * j0)
    np.testing.assert_allclose(j[bright], j0[bright], rtol=1e-3)
    np.testing.assert_allclose(a[bright], a0[bright], rtol=1e-3)
