"""The jet's geometry in configurations and fits: delta alone (SSC), Gamma
with a given viewing angle, Gamma and theta together; what the user gives
is kept, what the model cannot take is refused before any work."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from synthetic import COVERAGE, synthetic_sed
from tesmir_sed import targets as T
from tesmir_sed.inference.fit import fit
from tesmir_sed.io.config import FitConfig
from tesmir_sed.model import geometry

BLR = dict(l_disk=5e45, xi=0.05, radius=2.2e17)
TORUS = dict(l_disk=5e45, xi=0.2, temperature=1000.0, radius=5.6e18)
ELECTRONS = {"kind": "broken_power_law", "norm": "u_e", "gamma_min": 5.0, "gamma_max": 3e4}
FAST = {"accuracy": 0.5}


def fsrq_points(gamma, theta, r, gamma_break=330.0, seed=3):
    """Flux points of an external-Compton blob moving with Gamma at theta
    (deg), at r from the black hole, with the synthetic FSRQ's coverage."""
    e = ts.electrons.BrokenPowerLaw("u_e", 1.5e-2, gamma_min=5.0, gamma_max=3e4, p1=2.0, p2=3.8,
                                    gamma_break=gamma_break)
    blob = ts.Blob(3e16, 3.0, e, gamma_bulk=gamma, theta=theta, z=0.36, r=r,
                   targets=[T.BLRShell(**BLR), T.RingDustTorus(**TORUS)], accuracy=0.5)
    rng = np.random.default_rng(seed)
    bands = [b for b in COVERAGE["fsrq"] if b[2] != "ul"]
    nu = np.concatenate([b[1] for b in bands])
    rel = np.concatenate([np.full(b[1].size, b[2]) for b in bands])
    names = np.concatenate([[b[0]] * b[1].size for b in bands])
    model = blob.sed(nu).total
    k = model > 1e-3 * model.max()
    flux = model * np.exp(rel * rng.standard_normal(nu.size))
    err = rel * flux
    points = ts.FluxPoints(nu[k], flux[k], err[k], err[k], np.zeros(k.sum(), bool), np.full(k.sum(), np.nan),
                           names[k], {})
    return points, blob


def ec_config(blob, free=None, r=1e17):
    model = {"blob": {"radius": 3e16, "z": 0.36, "r": r, **blob}, "electrons": dict(ELECTRONS),
             "targets": {"blr": dict(BLR), "dt": dict(TORUS)}, "options": dict(FAST)}
    return FitConfig(path="quasar.toml", model=model, data_path="", free=free)


@pytest.fixture(scope="module")
def fsrq():
    return synthetic_sed("fsrq", 7)


@pytest.mark.parametrize("blob, free, names, kept, tied", [
    # theta given, Gamma guessed at that angle and fitted
    ({"theta": 2.0}, ["gamma_bulk", "b"], ("gamma_bulk", "theta"), {"theta": 2.0}, False),
    # neither: Gamma guessed, theta = 1/Gamma as an undoable tie
    ({}, None, ("gamma_bulk", "theta"), {}, True),
    # both asked to be free
    ({"theta": {"free": True}}, None, ("gamma_bulk", "theta"), {}, False),
    # Gamma given, theta guessed
    ({"gamma_bulk": 18.0}, ["b"], ("gamma_bulk", "theta"), {"gamma_bulk": 18.0}, True),
    # delta with the angle, as before
    ({"delta": 20.0, "theta": 2.0}, ["b"], ("delta", "theta"), {"delta": 20.0, "theta": 2.0}, False),
])
def test_the_guess_keeps_the_configured_geometry(fsrq, blob, free, names, kept, tied):
    data, truth = fsrq
    start = ec_config(blob, free).blob(data)
    params = start.parameters
    assert all(f"blob.{n}" in params for n in names)
    assert ("blob.delta" in params) == ("delta" in names)
    for k, v in kept.items():
        assert params[f"blob.{k}"].value == v
    assert (params["blob.theta"].tie is not None) == tied
    if tied:  # theta = 1/Gamma: delta = Gamma to 1/(6 Gamma^2)
        assert start.delta == pytest.approx(start.gamma_bulk, rel=0.5 / start.gamma_bulk**2)
    if "theta" in kept and "gamma_bulk" in names:  # Gamma at the given angle gives the guessed delta
        assert geometry.doppler(start.gamma_bulk, 2.0) == pytest.approx(start.delta, rel=1e-9)
    if free is None:
        assert params["blob.gamma_bulk"].frozen is False
        assert params["blob.theta"].frozen is tied


def test_ssc_keeps_delta_alone():
    data, truth = synthetic_sed("hbl", 1)
    model = {"blob": {"radius": truth.radius, "z": truth.z}, "electrons": {"kind": "broken_power_law", "norm": "u_e"},
             "options": dict(FAST)}
    start = FitConfig(path="bl.toml", model=model, data_path="").blob(data)
    assert "blob.delta" in start.parameters and "blob.gamma_bulk" not in start.parameters
    assert "blob.theta" not in start.parameters


@pytest.mark.parametrize("blob, free, targets, message", [
    ({"delta": 20.0}, ["gamma_bulk"], True, "gamma_bulk: the blob's motion is given by delta"),
    ({"gamma_bulk": 20.0, "delta": 20.0}, ["b"], True, "delta and gamma_bulk both named"),
    ({"gamma_bulk": 20.0}, ["delta"], True, "delta: the blob's motion is given by gamma_bulk and theta"),
    ({"delta": 20.0}, ["theta"], True, "theta: the blob is given by delta alone"),
    ({"delta": 20.0}, ["r"], False, "r: the blob's distance from the black hole matters only"),
    ({"delta": 20.0}, ["gamma_0"], True, "gamma_0: not a parameter of the broken_power_law electrons"),
    ({"delta": 20.0}, ["blr_xi"], False, "blr_xi: not a parameter of this model"),
])
def test_requests_the_model_cannot_take_are_refused(tmp_path, blob, free, targets, message):
    if targets:
        blob = dict(blob, r=1e17)
    lines = ['[data]\npath = "points.ecsv"\n[fit]\nfree = [' + ", ".join(f'"{f}"' for f in free) + "]",
             "[blob]\nradius = 3e16\nz = 0.36\n" + "\n".join(f"{k} = {v}" for k, v in blob.items()),
             '[electrons]\nkind = "broken_power_law"\nnorm = "u_e"']
    if targets:
        lines.append("[targets.blr]\nl_disk = 5e45\nxi = 0.05\nradius = 2.2e17")
    path = tmp_path / "c.toml"
    path.write_text("\n".join(lines) + "\n")
    from tesmir_sed.io.config import read_fit_config

    with pytest.raises(ValueError, match=message):  # the data file does not exist: nothing was read
        read_fit_config(path)


@pytest.mark.parametrize("delta, theta", [(20.0, None), (20.0, 2.0), (10.0, 5.0), (1.0, 30.0)])
def test_gamma_from_delta_and_angle(delta, theta):
    gamma, th, notes = geometry.bulk_from_doppler(delta, theta)
    assert not notes and gamma >= 1
    assert geometry.doppler(gamma, th) == pytest.approx(delta, rel=1e-9)
    assert gamma <= (1 / math.sin(math.radians(th)) if th else math.inf) + 1e-9  # the smaller root


def test_a_delta_beyond_the_angle_is_lowered_and_noted():
    gamma, th, notes = geometry.bulk_from_doppler(40.0, 5.0)
    assert th == 5.0 and geometry.doppler(gamma, th) == pytest.approx(1 / math.sin(math.radians(5.0)), rel=1e-6)
    assert "exceeds 1/sin(theta)" in notes[0]


def test_a_blob_in_delta_turns_to_gamma_and_theta_from_python(fsrq):
    data, truth = fsrq
    bulk, _ = geometry.with_bulk_motion(truth)  # theta = 1/Gamma, tied
    assert bulk.gamma_bulk == pytest.approx(truth.delta, rel=1e-3)
    assert bulk.delta == pytest.approx(truth.delta, rel=1e-12)
    nu = np.geomspace(1e10, 1e26, 30)
    np.testing.assert_allclose(bulk.sed(nu).total, truth.sed(nu).total, rtol=1e-9)
    bulk.set(gamma_bulk=10.0)  # the tie follows
    assert bulk.theta == pytest.approx(geometry.RAD_TO_DEG / 10.0)
    with pytest.raises(ValueError, match="already described by gamma_bulk"):
        geometry.with_bulk_motion(bulk)


def _twin(gamma, theta):
    """The other Lorentz factor with gamma's Doppler factor at theta (deg)."""
    from scipy.optimize import brentq

    delta, edge = geometry.doppler(gamma, theta), 1 / math.sin(math.radians(theta))
    lo, hi = (edge, 1e4) if gamma < edge else (1.0, edge)
    return brentq(lambda g: geometry.doppler(g, theta) - delta, lo, hi, xtol=1e-10)


# Gamma, theta (deg; None: 1/Gamma, tied) and r drawn inside and outside the
# broad-line region (the break placing the synchrotron peak inside the
# data); the fit starts from the guess alone
@pytest.mark.parametrize("gamma, theta, r, gamma_break", [(20.0, None, 1e17, 330.0), (12.0, 3.0, 1.5e18, 1000.0)])
def test_quasars_are_recovered_from_no_starting_values(gamma, theta, r, gamma_break):
    data, truth = fsrq_points(gamma, theta if theta is not None else geometry.RAD_TO_DEG / gamma, r, gamma_break)
    blob = {} if theta is None else {"theta": theta}
    start = ec_config(blob, r=r).blob(data)
    result = fit(start, data, max_calls=1500)
    fitted = result.blob
    # At a fixed angle one Doppler factor has two Lorentz factors, either side
    # of 1/sin(theta); seen from 1.5e18 cm the two fit these data within
    # 0.01 in chi^2, so either is a recovery (the fit may end at either)
    gammas = [gamma] + ([_twin(gamma, theta)] if theta is not None else [])
    got, err = result.values["blob.gamma_bulk"], result.errors["blob.gamma_bulk"]
    assert min(abs(got - g) - max(3 * err, 0.1 * g) for g in gammas) < 0, (got, err, gammas)
    for name, true in (("blob.b", 3.0), ("electrons.gamma_break", gamma_break)):
        got, err = result.values[name], result.errors[name]
        assert abs(got - true) < max(3 * err, 0.1 * true), (name, got, err, true)
    assert result.chi2 / result.dof < 2.0
    assert fitted.parameters["blob.theta"].value == pytest.approx(theta or geometry.RAD_TO_DEG / fitted.gamma_bulk)
