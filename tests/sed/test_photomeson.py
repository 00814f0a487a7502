"""Photomeson production (Kelner & Aharonian 2008): the protons' loss against
its published value on the CMB, the scaling of the secondaries of power
laws, the energy carried away, and the blob's pion gamma rays."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed.constants import EV, K_B, C, H
from tesmir_sed.processes import photomeson as pm
from tesmir_sed.processes.external_compton import field_in_blob_frame

MPC = 3.0856775814913673e24  # cm
ONLY_PHOTOMESON = dict(proton_synchrotron=False, pp=False, bethe_heitler=False)


def blackbody(t, lo=1e6, hi=1e20):
    nu = np.geomspace(lo, hi, 600)
    with np.errstate(over="ignore"):
        return nu, 8 * math.pi * H * nu**3 / C**3 / np.expm1(H * nu / (K_B * t))


def power_law_field(beta, lo=1e10, hi=1e22):
    """u_nu ~ nu^(1 - beta): n(eps) ~ eps^-beta."""
    nu = np.geomspace(lo, hi, 400)
    return nu, 1e-10 * (nu / 1e15) ** (1 - beta)


def test_loss_length_on_the_cmb_is_the_published_one():
    """c t at 1e21 eV: about 15 Mpc (Stanev et al. 2000, ApJ 543, 363, from
    SOPHIA), within the fits' 10 % plus reading a curve."""
    nu, u = blackbody(2.7255, 1e8, 1e13)
    rate = pm.loss_rate(1e21 * EV / pm.MPC2, nu, u)
    assert C / rate[0] / MPC == pytest.approx(15.0, rel=0.2)


@pytest.mark.parametrize("field, gamma_range, p", [
    (blackbody(2.7255, 1e8, 1e13), (1e9, 1e13), 2.0),
    (blackbody(1e4), (1e4, 1e9), 2.5),
    (power_law_field(1.5), (1e2, 1e8), 2.0),
    (power_law_field(2.5), (3e4, 3e5), 1.0),
])
def test_the_secondaries_carry_the_energy_the_protons_lose(field, gamma_range, p):
    gp = np.geomspace(*gamma_range, 2000)
    n = gp**-p
    lattice, spectra = pm.secondaries(gp, n, *field)
    emitted = sum(v.sum() for v in spectra.values()) * math.log(10) / pm.PPD
    lost = np.trapezoid(n * gp * gp * pm.loss_rate(gp, *field), np.log(gp)) * pm.MPC2
    assert emitted == pytest.approx(lost, rel=1e-3)


@pytest.mark.parametrize("species", ["gamma", "positron", "nu_mu", "anti_nu_e"])
def test_power_laws_make_power_laws(species):
    """Protons ~ E^-a on photons ~ eps^-b (both scale free over the range
    that counts): dN/dE ~ E^-(a + 1 - b) (KA08 eq. 70 with E_p = E/x), so
    E^2 dN/dE has slope 1 - a + b."""
    a, b = 2.0, 1.5
    gp = np.geomspace(1e2, 1e10, 50)
    lattice, spectra = pm.secondaries(gp, gp**-a, *power_law_field(b, 1e4, 1e26))
    middle = (lattice > 1e4 * pm.MPC2) & (lattice < 1e6 * pm.MPC2)
    slope = np.diff(np.log(spectra[species][middle])) / np.diff(np.log(lattice[middle]))
    assert slope == pytest.approx(1 - a + b, abs=2e-3)


def test_the_blob_radiates_photomeson_gamma_rays():
    e = ts.electrons.PowerLaw("n_e", 1e3, gamma_min=1e2, gamma_max=1e4, p=2.0)
    pr = ts.protons.PowerLaw("u_p", 10.0, gamma_min=1.0, gamma_max=1e9, p=2.0)
    blob = ts.Blob(1e15, 1.0, e, delta=10.0, z=0.1, ebl=None, gamma_gamma=False, protons=pr, **ONLY_PHOTOMESON)
    pion = blob.sed(np.geomspace(1e24, 1e30, 7)).components["pion"]
    assert np.all(pion > 0) and np.all(np.isfinite(pion))
    blob.protons.set(u_p=20.0)
    assert blob.sed(np.geomspace(1e24, 1e30, 7)).components["pion"] == pytest.approx(2 * pion, rel=1e-12)


def test_the_protons_meet_the_external_photons_too():
    """A CMB target adds its photons to the protons' field (its energy density
    kept by the grid it is laid on) and its photomeson losses to theirs."""
    from tesmir_sed import targets as T
    from tesmir_sed.model import proton_losses
    from tesmir_sed.processes.proton_state import target_field

    e = ts.electrons.PowerLaw("n_e", 1e-3, gamma_min=1e2, gamma_max=1e3, p=2.0)
    pr = ts.protons.PowerLaw("n_p", 1.0, gamma_min=1e6, gamma_max=1e12, p=2.0)
    alone = ts.Blob(1e16, 1e-3, e, gamma_bulk=10.0, theta=1.0, z=0.1, ebl=None, protons=pr, r=1e18, **ONLY_PHOTOMESON)
    with_cmb = ts.Blob(1e16, 1e-3, e, gamma_bulk=10.0, theta=1.0, z=0.1, ebl=None, protons=pr, r=1e18,
                       targets=[T.CMB()], **ONLY_PHOTOMESON)
    nu, u = target_field(with_cmb.state())
    nu0, u0 = target_field(alone.state())
    _, u_cmb = field_in_blob_frame(with_cmb.state(), with_cmb.targets[0])
    added = np.trapezoid(u * nu, np.log(nu)) - np.trapezoid(u0 * nu0, np.log(nu0))
    assert added == pytest.approx(u_cmb.sum(), rel=2e-2)  # the cells' trapezoid against their sum
    rate = proton_losses.loss_rates(with_cmb)["photomeson"]
    assert np.all(rate >= proton_losses.loss_rates(alone)["photomeson"])
    assert rate[-1] > 10 * proton_losses.loss_rates(alone)["photomeson"][-1]


def _count(species, rho):
    """int Phi dx: the secondaries made per proton and unit photon density."""
    x = np.geomspace(1e-7, 1.0, 4001)
    return np.trapezoid(pm.phi(species, rho * pm.ETA_0, x) * x, np.log(x))


@pytest.mark.parametrize("rho", pm.TABLES["positron"][0])
def test_the_tables_keep_the_pion_decay_chains(rho):
    """Each pi+ decays to e+ nu_e anti-nu_mu nu_mu and each pi- to e- anti-nu_e
    nu_mu anti-nu_mu: the leptons' numbers at every tabulated eta (KA08
    Tables II-III) agree within 5 % of the charged pions, the fits'
    accuracy (14 % at the two entries nearest the threshold, where the fits
    are rougher); a mistyped entry breaks it."""
    n = {s: _count(s, rho) if rho in pm.TABLES[s][0] else 0.0 for s in pm.SPECIES}
    pions = n["positron"] + n["electron"]
    for got, want in ((n["nu_e"], n["positron"]), (n["anti_nu_e"], n["electron"]),
                      (n["nu_mu"], pions), (n["anti_nu_mu"], pions)):
        assert abs(got - want) < (0.14 if rho < 1.25 else 0.05) * pions
