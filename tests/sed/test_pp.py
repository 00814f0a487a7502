"""Proton-proton collisions: the gamma rays beside naima's (a test reference
only), and the energy the protons lose found again in their secondaries."""
import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed.processes import pp

GEV = pp.GEV


def _power_law_protons(p, gamma_max, points=400):
    g = np.geomspace(1.0, gamma_max, points)
    return g, g**-p


@pytest.mark.parametrize("gamma_max, p", [(1e7, 2.2), (50.0, 2.0), (1e4, 1.5)])
def test_the_secondaries_carry_the_energy_the_protons_lose(gamma_max, p):
    """Power in gamma + e + nu = int N E_p |dE_p/dt| (to 1e-3; the delta-
    functional range, the fits and both together)."""
    g, n = _power_law_protons(p, gamma_max)
    e = np.geomspace(1e-4, 2 * gamma_max * pp.M_P_GEV, 6000) * GEV
    q = pp.emissivity(e, g, n, 1.0)
    emitted = sum(np.trapezoid(e * e * v, np.log(e)) for v in q.values())
    lost = np.trapezoid(n * g * g * pp.loss_rate(g, 1.0), np.log(g)) * pp.MPC2
    assert emitted == pytest.approx(lost, rel=1e-3)


def test_inelasticity_and_channel_shares_are_those_of_the_fits():
    """At 1 TeV the secondaries take ~0.4 of the proton's energy (KAB06:
    inelasticity ~0.4-0.5), gamma rays about 1/6, and neutrinos twice the
    pairs' share (pi -> mu nu_mu, mu -> e nu_e nu_mu)."""
    s = {k: float(v[0]) for k, v in pp.energy_shares(1e3).items()}
    assert 0.35 < sum(s.values()) < 0.5
    assert s["gamma"] == pytest.approx(1 / 6, rel=0.05)
    assert (s["nu_mu"] + s["nu_e"]) / s["electron"] == pytest.approx(2.8, rel=0.1)


@pytest.mark.parametrize("e_lo, e_hi, tolerance", [
    (100.0, 1e4, 0.02),  # the fits (KAB06 eq. 58): naima's reading of the same formula
    (0.05, 0.2, 0.05),   # the delta-functional range, far from the joint
    (0.2, 100.0, 0.25),  # around the joint at 100 GeV protons: the approximation's own 10-20 %
])
def test_gamma_rays_beside_naimas_kelner_2006(e_lo, e_hi, tolerance):
    naima = pytest.importorskip("naima")
    import astropy.units as u
    from naima.radiative import PionDecayKelner06

    protons = naima.models.PowerLaw(1 / u.eV, 1 * u.TeV, 2.2)
    ref = PionDecayKelner06(protons, nh=1 * u.cm**-3)
    e = np.geomspace(e_lo, e_hi, 8) * u.GeV
    m_p_ev = pp.M_P_GEV * 1e9
    g = np.geomspace(1.0001, 1e7, 600)
    n = (g * m_p_ev / 1e12) ** -2.2 * m_p_ev  # naima's protons per eV, per unit gamma
    ours = e.to_value("erg") ** 2 * pp.emissivity(e.to_value("erg"), g, n, 1.0)["gamma"]
    theirs = ref.sed(e, distance=0).to_value("erg/s")
    assert ours == pytest.approx(theirs, rel=tolerance)


def test_the_blob_shows_pion_gamma_rays_only_with_a_target():
    e = ts.electrons.PowerLaw("n_e", 1.0, gamma_min=1e2, gamma_max=1e4, p=2.0)
    nu = np.geomspace(1e22, 1e27, 6)

    def sed(n_target):
        pr = ts.protons.PowerLaw("u_p", 1.0, gamma_min=1.0, gamma_max=1e6, p=2.0, n_target=n_target)
        return ts.Blob(1e16, 0.1, e, delta=10.0, z=0.1, ebl=None, gamma_gamma=False, protons=pr,
                       proton_synchrotron=False, photomeson=False, bethe_heitler=False).sed(nu)

    ratio = sed(1e4).components["pion"] / sed(1e2).components["pion"]
    assert ratio == pytest.approx(100.0, rel=1e-12)
    assert not np.any(sed(0.0).components["pion"])
