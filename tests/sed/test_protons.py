"""Relativistic protons as a second particle species: the electrons' shapes
with the protons' normalisations, their parameters in the model's tree and
its files, and their energy in the jet's power."""
import math
import re

import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed.model import _powerlaw

MPC2 = 1.50327761598e-3  # erg, CODATA 2018


def _blob(protons, **kw):
    e = ts.electrons.PowerLaw("n_e", 10.0, gamma_min=1e2, gamma_max=1e4, p=2.0)
    return ts.Blob(1e16, 0.5, e, gamma_bulk=10.0, theta=3.0, z=0.1, ebl=None, protons=protons, **kw)


@pytest.mark.parametrize("norm, value, k, scale", [
    ("n_p", 3.0, 0.0, 1.0),                           # int N dgamma
    ("u_p", 0.2, 1.0, MPC2),                          # m_p c^2 int gamma N dgamma
    ("u_p_over_u_b", 5.0, 1.0, MPC2 * 8 * math.pi / 0.25),  # in units of B^2/(8 pi), B = 0.5 G
])
def test_normalisations_hold_on_the_grid_the_kernels_read(norm, value, k, scale):
    p = ts.protons.BrokenPowerLaw(norm, value, gamma_min=2.0, gamma_max=1e7, p1=1.8, p2=2.6, gamma_break=1e4)
    g = p.grid(16)
    n = p.density(g, 0.5)
    assert scale * _powerlaw.integral(g, n, k=k) == pytest.approx(value, rel=1e-10)  # MPC2 to 12 digits


def test_relativistic_protons_add_to_the_jet_power():
    pr = ts.protons.PowerLaw("u_p", 0.3, gamma_min=1.0, gamma_max=1e8, p=2.0)
    with_p, without = _blob(pr).energetics(protons_per_electron=0.5), _blob(None).energetics(protons_per_electron=0.5)
    assert with_p["u_p_relativistic"].value == pytest.approx(0.3, rel=1e-12)
    assert with_p["u_p"].value == pytest.approx(without["u_p"].value + 0.3, rel=1e-12)
    assert with_p["P_jet"].value - without["P_jet"].value == pytest.approx(
        with_p["P_p"].value - without["P_p"].value, rel=1e-9)
    assert "u_p_relativistic" not in without


def test_proton_parameters_are_named_set_and_round_trip_through_a_file(tmp_path):
    pr = ts.protons.BrokenPowerLaw("n_p", 1.0, gamma_min=1.0, gamma_max=1e8, p1=2.0, p2=2.5, gamma_break=1e5,
                                   n_target=10.0)
    blob = _blob(pr, photomeson=False, bethe_heitler=False)
    params = blob.parameters
    assert {"protons.n_p", "protons.p1", "protons.gamma_break", "protons.n_target"} <= set(params)
    with pytest.raises(ValueError, match="ambiguous"):
        blob.set(gamma_max=1e9)  # the electrons' or the protons'
    blob.set(**{"protons.gamma_break": 3e5})
    assert "protons.p2 >= protons.p1" in blob.constraints
    blob.parameters["protons.n_p"].frozen = False
    blob.write(tmp_path / "m.toml")
    back = ts.Blob.read(tmp_path / "m.toml")
    assert back.protons.to_dict() == blob.protons.to_dict()
    assert back.options == blob.options and not back.photomeson and back.pp
    assert back.parameters["protons.n_p"].free


@pytest.mark.parametrize("table, message", [
    ({"kind": "power_law", "norm": "n_p", "n_p": 1.0, "p": 2.0, "gama_max": 1e6}, "protons.gama_max: unknown key"),
    ({"kind": "tabulated", "norm": "n_p", "n_p": 1.0}, "protons.kind: unknown proton spectrum"),
    ({"kind": "power_law", "norm": "n_e", "n_e": 1.0, "p": 2.0}, "protons.norm: unknown normalisation"),
    ({"kind": "power_law", "norm": "n_p", "n_p": 1.0, "p": 2.0, "processes": ["pγ"]}, "unknown hadronic process"),
])
def test_a_protons_table_is_read_strictly(table, message):
    d = _blob(None).to_dict()
    d["protons"] = table
    with pytest.raises(ValueError, match=message):
        ts.Blob.from_dict(d)


def test_a_fit_recovers_the_protons_energy_density():
    """Flux points drawn from a proton-synchrotron blob; the fit, started at
    half the proton energy density, finds it again."""
    from tesmir_sed.observations.fluxpoints import FluxPoints

    e = ts.electrons.PowerLaw("n_e", 1e-3, gamma_min=1e2, gamma_max=1e4, p=2.0)
    pr = ts.protons.ExpCutoffPowerLaw("u_p", 100.0, gamma_min=1.0, gamma_max=1e11, p=1.9, gamma_cut=3e9)
    blob = ts.Blob(1e15, 50.0, e, delta=30.0, z=0.031, ebl=None, gamma_gamma=False, protons=pr, pp=False,
                   photomeson=False, bethe_heitler=False)
    nu = np.geomspace(1e22, 1e26, 8)
    flux = blob.sed(nu).total
    n = len(nu)
    data = FluxPoints(nu, flux, 0.05 * flux, 0.05 * flux, np.zeros(n, bool), np.zeros(n), np.array([""] * n), {})
    blob.set(**{"protons.u_p": 50.0})
    result = ts.fit(blob, data, free=["protons.u_p"])
    assert result.blob.protons.u_p == pytest.approx(100.0, rel=1e-3)


@pytest.mark.parametrize("table, message", [
    ('[protons]\nkind = "power_law"\nnorm = "u_p"\nu_p = 1.0\np = 2.0\nn_target = 1e3\n', None),
    ('[protons]\nkind = "power_law"\nnorm = "u_p"\nu_p = 1.0\np = 2.0\nntarget = 1e3\n',
     "protons.ntarget: unknown key (did you mean 'n_target'?)"),
])
def test_a_fit_configuration_takes_a_protons_table(tmp_path, table, message):
    import pathlib

    from tesmir_sed.io.config import read_fit_config

    example = pathlib.Path(__file__).parents[2] / "examples" / "mrk421.toml"
    path = tmp_path / "c.toml"
    path.write_text(example.read_text() + "\n" + table)
    if message is None:
        assert read_fit_config(path).model["protons"]["n_target"] == 1e3
    else:
        with pytest.raises(ValueError, match=re.escape(message)):
            read_fit_config(path)
