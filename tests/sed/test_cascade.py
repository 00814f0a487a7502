"""The secondary pairs' cascade: the cooling steady state against its integral
by quadrature, and the energy of the pairs found again in their light and
their escape."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from scipy import integrate
from tesmir_sed.processes.cascade import cascade, steady_state


@pytest.mark.parametrize("p, t_esc, tolerance", [
    (2.0, 1e30, 1e-3), (2.5, 1e30, 1e-3),  # cooling only: exact at the grid points
    (2.0, 3e4, 1e-2), (1.5, 1e3, 3e-2),    # escape: first order in the cells' 1/20 decade
])
def test_steady_state_against_quadrature(p, t_esc, tolerance):
    """gdot = b gamma^2, Q = gamma^-p on [10, 1e6]: N = (1/(b g^2)) int_g Q
    exp(-(1/(b g t) - 1/(b g' t))) dg' by adaptive quadrature."""
    b = 1e-7
    g = np.geomspace(1.0, 1e6, 121)
    q = np.where(g >= 10, g**-p, 0.0)
    n = steady_state(g, q, b * g * g, t_esc)
    for x in (3.0, 30.0, 1e3, 1e5):
        i = int(np.argmin(np.abs(g - x)))
        gi = g[i]
        f = lambda y, gi=gi: y**-p * math.exp(-(1 / (b * gi * t_esc) - 1 / (b * y * t_esc)))
        lo = max(gi, 10.0)
        ref = integrate.quad(f, lo, 1e6, epsrel=1e-10, limit=400,
                             points=[lo * (1 + k) for k in (1e-4, 1e-3, 1e-2, 1e-1, 1.0)])[0] / (b * gi * gi)
        assert n[i] == pytest.approx(ref, rel=tolerance)


@pytest.fixture(scope="module")
def hadronic_blob():
    e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e5, p1=2.0, p2=3.5, gamma_break=3e3)
    pr = ts.protons.PowerLaw("u_p", 10.0, gamma_min=1.0, gamma_max=3e8, p=2.0, n_target=1e5)
    return ts.Blob(3e15, 3.0, e, delta=20.0, z=0.3365, protons=pr)


def test_the_cascade_converges_and_keeps_the_pairs_energy(hadronic_blob):
    """Each generation's pairs radiate or escape what they were given, and take
    what the blob's pair opacity absorbed of the previous generation."""
    c = cascade(hadronic_blob.state())
    assert 2 <= c["generations"] < 40
    assert c["injected"][-1] < 1e-4 * sum(c["injected"])
    radiated = 4 * math.pi * np.trapezoid(c["j"] * c["nu"], np.log(c["nu"]))
    assert sum(c["injected"]) == pytest.approx(radiated + sum(c["escaped"]), rel=1e-2)  # 0.4 % now
    assert c["injected"][1:] == pytest.approx(c["absorbed"][:len(c["injected"]) - 1], rel=1e-12)
