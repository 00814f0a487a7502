"""Proton synchrotron: the electron kernel under the mass scaling, checked
against the single-particle spectrum written with the proton's own mass."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from oracles import E_ESU, C, g_closed_mp, r_closed_mp
from tesmir_sed.processes.proton_synchrotron import proton_synchrotron

MP = 1.67262192369e-24  # g, CODATA 2018
P0_PER_G = math.sqrt(3) * E_ESU**3 / (MP * C * C)  # a proton's power / (B R(x))
NU_B_P = E_ESU / (2 * math.pi * MP * C)  # the proton's gyro-frequency per gauss

ONLY_SYNCHROTRON = dict(pp=False, photomeson=False, bethe_heitler=False)


@pytest.mark.parametrize("x", [1e-6, 0.03, 1.0, 30.0])
@pytest.mark.parametrize("b", [1e-2, 30.0])
def test_a_narrow_shell_of_protons_radiates_the_single_particle_spectrum(x, b):
    """Protons in [g0, g0 + dg]: j and alpha are R(x) and G(x) times the
    factors of Rybicki & Lightman 6.18 and 6.50 with m = m_p (to 1e-8)."""
    g0, dg = 1e6, 0.1
    gm = g0 + dg / 2
    nu = x * 1.5 * gm**2 * NU_B_P * b
    j, a = proton_synchrotron(np.array([nu]), np.array([g0, g0 + dg]), np.array([1.0, 1.0]), b)
    assert j[0] / (P0_PER_G * b / (4 * math.pi) * dg) == pytest.approx(float(r_closed_mp(x)), rel=1e-8)
    assert a[0] / (P0_PER_G * b / (8 * math.pi * MP * nu * nu) * dg * 2 / gm) == pytest.approx(g_closed_mp(x),
                                                                                               rel=1e-8)


def test_the_blob_shows_its_protons_synchrotron_as_a_component():
    e = ts.electrons.PowerLaw("n_e", 1.0, gamma_min=1e2, gamma_max=1e4, p=2.0)
    pr = ts.protons.PowerLaw("u_p", 10.0, gamma_min=1.0, gamma_max=1e9, p=2.0)
    blob = ts.Blob(1e16, 30.0, e, delta=20.0, z=0.1, ebl=None, protons=pr, **ONLY_SYNCHROTRON)
    nu = np.geomspace(1e15, 1e24, 30)
    sed = blob.sed(nu)
    # optically thin, well below the top protons' frequency: nu F_nu ~ nu^((3 - p)/2)
    slope = np.diff(np.log(sed.components["proton_synchrotron"][5:15])) / np.diff(np.log(nu[5:15]))
    assert slope == pytest.approx(0.5, abs=1e-3)
    no_protons = ts.Blob(1e16, 30.0, e, delta=20.0, z=0.1, ebl=None)
    assert "proton_synchrotron" not in no_protons.sed(nu).components


def test_the_protons_synchrotron_loss_is_the_power_they_radiate():
    """4 pi int j dnu (the kernel) = int N E_p |dE_p/dt|_syn (the loss rate),
    to the quadrature's 1e-3, for protons of gamma >> 1."""
    from tesmir_sed.model import proton_losses

    e = ts.electrons.PowerLaw("n_e", 1e-6, gamma_min=1e2, gamma_max=1e3, p=2.0)
    pr = ts.protons.PowerLaw("n_p", 1.0, gamma_min=1e3, gamma_max=1e8, p=2.5)
    blob = ts.Blob(1e15, 10.0, e, delta=10.0, z=0.1, ebl=None, gamma_gamma=False, protons=pr, **ONLY_SYNCHROTRON)
    rates = proton_losses.loss_rates(blob)
    g = rates["gamma"]
    n = pr.density(g, 10.0)
    lost = np.trapezoid(n * g * g * rates["synchrotron"], np.log(g)) * 1.50327761598e-3
    nu = np.geomspace(1e3, 1e24, 2000)
    j, _ = proton_synchrotron(nu, g, n, 10.0)
    assert 4 * math.pi * np.trapezoid(j * nu, np.log(nu)) == pytest.approx(lost, rel=1e-3)
