"""Flux points and fits: reading the field's formats, synthetic data fitted
back, upper limits, rejected parameter sets, the command line and Mrk 421."""
import json
import math
import os
import subprocess
import sys
import warnings

import astropy.units as u
import numpy as np
import pytest
import tesmir_sed as ts
from astropy.table import Table
from tesmir_sed.inference.fit import REJECTED_CHI2, chi2_terms

FLUX = u.erg / u.cm**2 / u.s


def truth():
    e = ts.electrons.PowerLaw("u_e", 2e-3, gamma_min=1e2, gamma_max=3e5, p=2.4)
    return ts.Blob(1e16, 0.1, e, delta=15.0, z=0.05, ebl=None)


def synthetic(seed, blob, nu, frac=0.05):
    """Points drawn around the true model with 5 % errors."""
    rng = np.random.default_rng(seed)
    y = blob.sed(nu).total
    err = frac * np.where(y > 0, y, 1e-13)
    t = Table()
    t["e_ref"] = (nu * u.Hz).to(u.eV, equivalencies=u.spectral())
    t["e2dnde"] = (y + rng.normal(0, 1, y.size) * err) * FLUX
    t["e2dnde_err"] = err * FLUX
    return ts.FluxPoints.from_table(t)


NU = np.concatenate([np.logspace(11, 17, 14), np.logspace(22, 26.3, 10)])


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_synthetic_data_are_fitted_back(seed):
    blob = truth()
    data = synthetic(seed, blob, NU)
    start = truth()
    start.set(u_e=4e-3, b=0.05, p=2.2)
    r = ts.fit(start, data, ["u_e", "b", "p"])
    assert r.valid and r.dof == NU.size - 3
    for name, true in (("u_e", 2e-3), ("b", 0.1), ("p", 2.4)):
        assert abs(r.values[name] - true) < 4 * r.errors[name], name  # pulls of a few sigma at most
    assert r.chi2 / r.dof < 2.5
    assert start.b == 0.05  # the blob passed in is left as it was


def test_upper_limits_penalise_a_model_above_them():
    data = synthetic(1, truth(), NU)
    model = truth().sed(data.nu).total
    used = np.ones(len(data), bool)
    base = chi2_terms(model, data, used)
    # a limit at half the model at the highest point, one far above at another
    ul = data.as_upper_limits(above=1e26)
    ul.ul[-1] = model[-1] / 2
    ul.ul[-2] = model[-2] * 10
    detections_only = chi2_terms(model, data, ~ul.is_ul)
    assert chi2_terms(model, ul, used) == pytest.approx(detections_only + ((model[-1] / 2) / (model[-1] / 4)) ** 2)
    assert base != detections_only
    # and in a fit: a limit below the true TeV flux pulls the model down there
    free = ts.fit(truth(), data, ["u_e", "b", "p"])
    limited = ts.fit(truth(), ul, ["u_e", "b", "p"])
    top = data.nu[-1]
    assert limited.blob.sed([top]).total[0] < free.blob.sed([top]).total[0]


def test_rejected_parameter_sets_count_as_a_large_chi2():
    data = synthetic(1, truth(), NU)
    blob = truth()
    blob.set(gamma_min=2.5e5)  # just below gamma_max: MIGRAD's first steps cross it
    with pytest.warns(UserWarning, match="rejected a trial parameter set"):
        r = ts.fit(blob, data, ["gamma_min", "u_e"], bounds={"gamma_min": (10.0, 1e7)})
    assert math.isfinite(r.chi2) and r.chi2 < REJECTED_CHI2


def test_trials_outside_the_bounds_count_as_rejected_without_a_warning():
    """The search's and MIGRAD's steps beyond the fit's bounds are the fit's
    own business: rejected, but no warning to the user (every fit with r
    free once printed one)."""
    from tesmir_sed.inference.fit import _Cost
    from tesmir_sed.inference.variables import Variables

    data = synthetic(1, truth(), NU)
    variables = Variables(truth(), ["b"], {"b": (0.01, 1.0)})
    cost = _Cost(truth(), variables, data, np.ones(len(data), bool))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert cost([math.log10(5.0)]) == REJECTED_CHI2
        assert cost([math.log10(0.1)]) < REJECTED_CHI2
    assert cost.calls == 2


@pytest.mark.parametrize("p1, d, read_as", [
    (2.4, 1.5, (2.4, 0.9)),     # p2 = 3.9 beyond its range [3.0, 3.3]: read at 3.3
    (1.6, 0.5, (1.6, 1.4)),     # p2 = 2.1 below it: read at 3.0
    (2.0, 1.2, (2.0, 1.2)),     # p2 = 3.2 within it: as it is
    (2.6, 0.5, None),           # p1 beyond its own limits: refused
])
def test_an_ordered_parameter_beyond_its_range_reads_at_its_bound(standard_blob, p1, d, read_as):
    """p2 is fitted as the offset d = p2 - p1 >= 0, whose limits cannot also
    keep p1 + d within p2's own range.  A trial beyond it reads as the
    nearest point within it, as at a variable's own limit: refused, it was a
    wall of chi^2 = 1e12 that MIGRAD cannot step along (on an archival
    quasar SED with p2 at its bound, half of 25 000 models were refused and
    MIGRAD ended invalid)."""
    from tesmir_sed.inference.fit import _Cost
    from tesmir_sed.inference.variables import Variables

    standard_blob.set(p2=3.2)
    data = synthetic(1, standard_blob, NU)
    variables = Variables(standard_blob, ["p1", "p2"], {"p1": (1.5, 2.5), "p2": (3.0, 3.3)})
    assert variables.names == ["electrons.p1", "electrons.p2 - electrons.p1"]
    cost = _Cost(standard_blob, variables, data, np.ones(len(data), bool))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        chi2 = cost([p1, d])
        assert chi2 == (REJECTED_CHI2 if read_as is None else cost(list(read_as)))
    assert chi2 < REJECTED_CHI2 or read_as is None


def test_a_rejected_parameter_set_is_not_listed_as_a_minimum():
    """A search from far off the data (the model's chi^2 above the
    rejections' own) can end on a rejected set: not a minimum found."""
    from tesmir_sed.inference.fit import _distinct_minima

    minima = [{"chi2": c} for c in (6e15, REJECTED_CHI2, 5.0, 5.5, 9.0)]
    assert [m["chi2"] for m in _distinct_minima(minima)] == [5.0, 9.0, 6e15]


def test_a_profile_marks_refused_points_instead_of_reporting_a_chi2():
    """R tied to p so that the model has no radius beyond p = 2.45: those
    points of the profile have no chi^2 (NaN), the others a Delta chi^2 >= 0."""
    data = synthetic(1, truth(), NU)
    blob = truth()
    blob.tie("blob.radius", "1e16 * (2.45 - electrons.p) / 0.05")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = ts.fit(blob, data, ["p"])
        x, dchi2 = r.profile("p", size=11, bound=0.5 / r.errors["p"])
    refused = x >= 2.45
    assert refused.any() and np.all(np.isnan(dchi2[refused]))
    assert np.all(dchi2[~refused] >= 0) and np.nanmin(dchi2) == 0.0


def test_points_beyond_the_model_are_reported():
    data = synthetic(1, truth(), np.array([1e12, 1e14, 1e16, 1e23, 1e25, 1e33]))
    with pytest.warns(UserWarning, match="beyond any model's reach"):
        r = ts.fit(truth(), data, ["u_e"])
    assert [e["nu_Hz"] for e in r.excluded] == [1e33] and r.dof == 5 - 1


def test_a_point_the_start_cannot_reach_still_counts():
    """At gamma_max = 3e3 the start emits nothing at 1e25 Hz (delta gamma_max
    m_e c^2/h(1 + z) = 5.3e24 Hz), but a free gamma_max reaches it: the
    point is fitted, and pulls gamma_max up to where the model reaches it."""
    data = synthetic(1, truth(), np.array([1e12, 1e14, 1e16, 1e23, 1e25]))
    start = truth()
    start.set(gamma_max=3e3)
    assert start.sed([1e25]).total[0] == 0
    r = ts.fit(start, data, ["u_e", "gamma_max"], bounds={"gamma_max": (1e3, 1e7)})
    assert r.used.all() and not r.excluded and r.dof == 5 - 2
    assert r.values["gamma_max"] > 1e25 / 5.3e24 * 3e3


def gammapy_table(**drop):
    t = Table()
    t["e_min"] = [1.0, 10.0, 100.0] * u.keV
    t["e_max"] = [2.0, 20.0, 200.0] * u.keV
    t["e2dnde"] = [1e-11, 2e-11, 3e-11] * FLUX
    t["e2dnde_errn"] = [1e-12, 2e-12, 3e-12] * FLUX
    t["e2dnde_errp"] = [2e-12, 3e-12, 4e-12] * FLUX
    t["is_ul"] = [False, False, True]
    t["e2dnde_ul"] = [np.nan, np.nan, 5e-11] * FLUX
    t["instrument"] = ["XRT", "XRT", "BAT"]
    for name in drop:
        del t[name]
    return t


def test_reads_gammapy_and_plain_tables(tmp_path):
    path = tmp_path / "points.ecsv"
    gammapy_table().write(path)
    fp = ts.FluxPoints.read(path)
    np.testing.assert_allclose(fp.nu, (np.sqrt(2.0) * np.array([1, 10, 100]) * u.keV).to_value(
        u.Hz, equivalencies=u.spectral()), rtol=1e-12)
    assert list(fp.is_ul) == [False, False, True] and fp.ul[2] == 5e-11 and fp.errp[0] == 2e-12
    plain = Table({"nu": [1e15, 1e18], "nufnu": [1e-11, 2e-11], "nufnu_err": [1e-12, 1e-12]})
    plain.write(tmp_path / "plain.csv")
    assert list(ts.FluxPoints.read(tmp_path / "plain.csv").nu) == [1e15, 1e18]
    shipped = ts.FluxPoints.read("package:mrk421_2011.ecsv")
    assert len(shipped) == 105 and "Abdo" in shipped.meta["reference"]


@pytest.mark.parametrize(
    "drop, unit_change, column",
    [
        (("e_min", "e_max"), None, "e_ref"),
        (("e2dnde",), None, "e2dnde"),
        (("e2dnde_errn", "e2dnde_errp"), None, "e2dnde_err"),
        (("e2dnde_ul",), None, "e2dnde_ul"),
        ((), ("e2dnde", u.m), "e2dnde"),
        ((), ("e_min", u.kg), "e_min"),
    ],
)
def test_malformed_tables_name_the_column(drop, unit_change, column):
    t = gammapy_table(**{d: None for d in drop})
    if unit_change:
        t[unit_change[0]].unit = unit_change[1]
    with pytest.raises(ValueError, match=rf"^{column}: "):
        ts.FluxPoints.from_table(t)


def test_systematics_add_in_quadrature():
    fp = ts.FluxPoints.from_table(gammapy_table())
    s = fp.with_systematics({"default": 0.1, "BAT": 0.3})
    assert s.errn[0] == pytest.approx(math.hypot(1e-12, 1e-12)) and s.errp[1] == pytest.approx(math.hypot(3e-12, 2e-12))


def test_command_line_and_results(tmp_path):
    data = synthetic(2, truth(), NU)
    t = Table()
    t["nu"], t["nufnu"], t["nufnu_err"] = data.nu, data.e2dnde, data.errp
    t.write(tmp_path / "points.ecsv")
    truth().write(tmp_path / "blob.toml")
    config = (tmp_path / "blob.toml").read_text()
    (tmp_path / "fit.toml").write_text('[data]\npath = "points.ecsv"\n\n[fit]\nfree = ["u_e", "b"]\n\n' + config)
    out = tmp_path / "out"
    p = subprocess.run([sys.executable, "-m", "tesmir_sed", "fit", str(tmp_path / "fit.toml"), "--out", str(out),
                        "--quiet"], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    assert "chi2/dof" in p.stdout and "u_e" in p.stdout
    assert {"fit.png", "fit.json", "sed.ecsv", "blob.toml", "report.html"} <= set(os.listdir(out))
    result = json.loads((out / "fit.json").read_text())
    assert result["valid"] and result["values"]["blob.b"] == pytest.approx(0.1, rel=0.2)
    sed = Table.read(out / "sed.ecsv")
    assert sed["e2dnde"].unit == FLUX and "fit" in sed.meta
    assert ts.Blob.read(out / "blob.toml").b == pytest.approx(result["values"]["blob.b"])


def test_mrk421_fit_converges():
    root = os.path.dirname(os.path.dirname(os.path.dirname(__file__)))
    from tesmir_sed.io.config import read_fit_config

    cfg = read_fit_config(os.path.join(root, "examples", "mrk421.toml"))
    r = ts.fit(cfg.blob(), cfg.read_data(), cfg.free, systematics=cfg.systematics, strategy="local")
    assert r.valid and not r.excluded
    assert r.chi2 / r.dof < 5 and 10 < r.values["delta"] < 50 and 0.005 < r.values["b"] < 0.2


def _count_calls(monkeypatch):
    calls = []
    original = ts.Blob.sed
    monkeypatch.setattr(ts.Blob, "sed", lambda self, nu: calls.append(1) or original(self, nu))
    return calls


@pytest.mark.parametrize("kwargs, message", [
    (dict(free="delta"), "^free: must be a list"),
    (dict(free=["b", "blob.b"]), "^free: blob.b is named twice"),
    (dict(free=["bb"]), "^free: bb: not a parameter.*did you mean 'b'"),
    (dict(free=["b"], bounds={"b": (1.0, 0.5)}), "^bounds: blob.b: fit bounds must have lower < upper"),
    (dict(free=["b"], bounds={"b": (float("nan"), 1.0)}), "^bounds: blob.b: fit bounds must be numbers"),
    (dict(free=["b"], bounds={"b": (-1.0, 1.0)}), "^bounds: blob.b: fit bounds .* leave its domain"),
    (dict(free=["b"], bounds={"b": (0.5, 1.0)}), r"^blob.b: its start 0.1 is outside its fit bounds"),
    (dict(free=["b"], max_calls=0), "^max_calls: must be a positive integer"),
    (dict(free=["b"], strategy="best"), "^strategy: must be 'local' or 'global'"),
])
def test_fit_arguments_are_checked_before_any_model(monkeypatch, kwargs, message):
    data = synthetic(1, truth(), NU)
    calls = _count_calls(monkeypatch)
    with pytest.raises(ValueError, match=message):
        ts.fit(truth(), data, **kwargs)
    assert not calls


def _points(nu, y, err, is_ul=None):
    t = Table({"nu": nu, "nufnu": y, "nufnu_err": err})
    if is_ul is not None:
        t["is_ul"] = is_ul
    return ts.FluxPoints.from_table(t)


@pytest.mark.parametrize("data, message", [
    (lambda: _points([1e15, 1e16], [1e-11, 1e-11], [1e-12, 1e-12], [True, True]), "^data: 0 detections"),
    (lambda: _points([1e15], [1e-11], [1e-12]), "^data: 1 detections cannot constrain 2"),
    (lambda: _points([1e15, 1e16, 1e17], [1e-11, 1e-11, 1e-11], [1e-300, 1e-300, 1e-300]), "^e2dnde_err: errors so small"),
    (lambda: Table({"nu": [1e15]}), "^data: must be tesmir_sed.FluxPoints"),
])
def test_data_that_cannot_constrain_the_fit_are_refused(monkeypatch, data, message):
    d = data()
    calls = _count_calls(monkeypatch)
    with pytest.raises(ValueError, match=message):
        ts.fit(truth(), d, ["u_e", "b"])
    assert not calls


def test_results_are_strict_json_with_every_flag(tmp_path):
    data = synthetic(3, truth(), NU)
    start = truth()
    start.set(b=0.2)
    r = ts.fit(start, data, ["b"], bounds={"b": (0.15, 1.0)})  # the truth, 0.1, is below the bound
    assert r.at_bound == ["blob.b"]
    r.write(tmp_path / "fit.json")
    text = (tmp_path / "fit.json").read_text()
    out = json.loads(text, parse_constant=lambda c: pytest.fail(f"{c} in JSON"))
    assert out["at_bound"] == ["blob.b"] and out["blob"]["blob"]["b"]["max"] == 1.0
    assert r.values["b"] == r.values["blob.b"]  # short names read the qualified entries


def test_profile_shows_the_minimum():
    data = synthetic(1, truth(), NU)
    start = truth()
    start.set(b=0.07)
    r = ts.fit(start, data, ["u_e", "b", "p"])
    values, dchi2 = r.profile("b", size=9, bound=2.0)
    assert values[0] < r.values["b"] < values[-1]
    assert dchi2.min() == pytest.approx(0.0, abs=0.05) and dchi2[0] > 1 and dchi2[-1] > 1


def test_a_global_fit_of_the_normalisation_alone_is_solved():
    """Every free variable an amplitude: the search has nothing to explore,
    the normalisation is solved and polished (it crashed on the missing
    validity of that one candidate)."""
    from synthetic import synthetic_sed

    data, blob = synthetic_sed("hbl", 2)
    u_e = blob.electrons.u_e
    blob.set(u_e=3 * u_e)
    r = ts.fit(blob, data, ["u_e"], strategy="global")
    assert r.values["u_e"] == pytest.approx(u_e, rel=0.1)


@pytest.mark.parametrize("kind, host", [("hbl", None), ("hbl_host", True)])
def test_a_high_peaked_bl_lac_is_found_from_no_starting_values(kind, host):
    """Synthetic points of a known SSC blob (optical, X-ray, GeV and TeV
    coverage with gaps and noise; in the second case its optical light 5
    times outshone by its host): the shape gives the start, the search and
    MIGRAD find the blob again, each parameter within 3 sigma, two
    independent starts agreeing."""
    import copy

    from synthetic import synthetic_sed
    from tesmir_sed.inference.guess import guess_blob

    data, truth = synthetic_sed(kind, 3)
    fixed = {"radius": truth.radius, "gamma_min": truth.electrons.gamma_min, "gamma_max": truth.electrons.gamma_max}
    start = guess_blob(data, truth.z, kind="ssc", fixed=fixed, host=host)
    free = ["b", "delta", "u_e", "p1", "p2", "gamma_break"]
    if host:  # the host's luminosity from the shape's starlight, fitted with the rest
        shape = data.shape(z=truth.z, host=True)
        start = ts.Blob(start.radius, start.b, start.electrons, delta=start.delta, z=start.z,
                        targets=[ts.HostGalaxy(shape.host_l_r(start.luminosity_distance))])
        free.append("l_r")
    r = ts.fit(copy.deepcopy(start), data, free, strategy="global", search_evaluations=400, workers=2)
    assert r.valid and r.chi2 / r.dof < 2.0 and r.starts_agreeing >= 2 and r.success, r.problems
    for name in free:
        assert abs(r.values[name] - truth.parameters[name].value) < 3 * r.errors[name], name


@pytest.mark.parametrize("kwargs, message", [
    (dict(blob="blob"), "^blob: must be a tesmir_sed.Blob"),
    (dict(seed=-1, strategy="global"), r"^seed: must be an integer in \[0, 2\*\*32\)"),
    (dict(migrad_strategy=7), "^migrad_strategy: must be 0, 1 or 2"),
    (dict(minos="yes"), "^minos: must be True or False"),
    (dict(workers=0), "^workers: must be a positive integer"),
])
def test_fit_options_are_checked(kwargs, message):
    args = dict(blob=truth(), data=synthetic(1, truth(), NU), free=["b"])
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        ts.fit(**args)


@pytest.mark.parametrize("kind, scaling", [
    ("hbl", {"synchrotron": 1, "ssc": 2}),
    # B = 3 G: the SSC's seed photons are self-absorbed, so only these scale exactly
    ("fsrq", {"synchrotron": 1, "ec_blr": 1, "ec_dt": 1}),
])
def test_solved_amplitudes_match_the_model_and_the_direct_minimum(kind, scaling):
    """The profile's scaling, as the processes declare it (synchrotron and
    external Compton ~ u_e, SSC ~ u_e^2), is exact where the blob is thin to its own photons: the model at
    3 u_e before pair absorption and above self-absorption (1e13 Hz) equals
    the components scaled (to 0.2 %: the self-absorbed seed photons of the
    SSC do not scale); and the solved u_e is where the chi^2 of the full
    model is least (bounded scalar minimisation of the model itself)."""
    from scipy.optimize import minimize_scalar
    from synthetic import synthetic_sed
    from tesmir_sed.inference.amplitudes import AmplitudeProblem, scalings, split_components
    from tesmir_sed.inference.fit import _Cost
    from tesmir_sed.inference.search import ProfiledCost
    from tesmir_sed.inference.variables import Variables

    data, blob = synthetic_sed(kind, 2)
    nu = data.nu
    thin = nu > 1e13
    before = blob.sed(nu).unabsorbed
    declared = scalings(blob.processes)  # as the processes declare it
    assert split_components(before, declared) is not None
    scaled = copy_blob(blob)
    scaled.set(u_e=3 * blob.electrons.u_e)
    after = scaled.sed(nu).unabsorbed
    total = scaled.sed(nu).total_unabsorbed[thin]
    for name, power in scaling.items():  # within 0.2 % of the whole model
        assert declared[name] == power, name
        assert np.all(np.abs(after[name][thin] - 3**power * before[name][thin]) <= 2e-3 * total), name
    if "ssc" not in scaling:
        return  # the profile is a first step only; the fit polishes it with u_e free
    # the solver against a direct minimisation of the model's chi^2 over log10 u_e
    used = np.ones(len(data), bool)
    start = copy_blob(blob)
    start.set(u_e=0.2 * blob.electrons.u_e, b=1.3 * blob.b)
    variables = Variables(start, ["u_e", "b"])
    cost = _Cost(start, variables, data, used)
    pc = ProfiledCost(cost, variables, data, used, variables.start)
    assert list(pc.amps) == ["electrons"]
    chi2, x = pc.solve(np.array([variables.start[1]]))
    direct = minimize_scalar(lambda lu: cost([lu, variables.start[1]]), bounds=(x[0] - 1, x[0] + 1),
                             method="bounded", options={"xatol": 1e-7})
    assert x[0] == pytest.approx(direct.x, abs=1e-3) and chi2 == pytest.approx(direct.fun, rel=1e-3)
    assert AmplitudeProblem(data, used).det.sum() == np.count_nonzero(~data.is_ul)


def copy_blob(blob):
    import copy

    return copy.deepcopy(blob)


@pytest.mark.parametrize("kind, change, checked", [
    ("hbl", dict(u_e=0.3), True),   # both peaks between detections: the ratio is measured
    ("fsrq", dict(b=0.6), False),   # synchrotron peak above upper limits only, Compton peak in the MeV gap
])
def test_compton_dominance_is_judged_only_where_the_data_sample_both_peaks(kind, change, checked):
    """A model whose peaks' ratio is far (more than 5 times) from the shape's:
    flagged where the data measure the ratio, not where the shape's peaks
    are its extrapolation into gaps (a hump of the model in a gap is judged
    by unobserved_peak against the detections)."""
    from synthetic import synthetic_sed
    from tesmir_sed.inference.sanity import physics_problems

    data, blob = synthetic_sed(kind, 2)
    blob.set(**change)
    shape = data.shape(z=blob.z)
    sed = blob.sed(np.geomspace(1e9, 1e28, 400)).unabsorbed
    model_cd = max(sed.get("ssc", 0) + sum(v for k, v in sed.items() if k.startswith("ec_"))) / max(sed["synchrotron"])
    assert not 0.2 < model_cd / shape.compton_dominance < 5
    flags = {p["flag"] for p in physics_problems(blob, data, np.ones(len(data), bool), shape)}
    assert ("compton_dominance" in flags) == checked, flags


@pytest.mark.parametrize("kind, change, flag", [
    ("hbl", {}, None),
    ("lbl", {}, None),
    ("fsrq", {}, None),
    ("hbl", dict(gamma_break=2e7), "break_outside"),
    ("lbl", dict(p1=3.2, p2=4.5), "hard_index"),
    ("hbl", dict(u_e=0.3), "compton_dominance"),
    ("lbl", dict(b=0.008, u_e=0.6), "unobserved_peak"),
    ("fsrq", dict(radius=3e17), "larger_than_distance"),  # r = 1e17 cm
])
def test_sanity_flags_fire_on_bad_models_and_stay_quiet_on_the_truth(kind, change, flag):
    """The true blob behind each synthetic SED is sound; each constructed
    fault raises its flag (among others it may bring)."""
    from synthetic import synthetic_sed
    from tesmir_sed.inference.sanity import parameter_problems, physics_problems

    data, blob = synthetic_sed(kind, 2)
    blob.set(**change)
    flags = {p["flag"] for p in physics_problems(blob, data, np.ones(len(data), bool), data.shape(z=blob.z))}
    assert flags == set() if flag is None else flag in flags, flags
    if flag is None:
        values = {"blob.b": 0.1, "blob.delta": 20.0}
        problems = parameter_problems(["blob.delta"], values, {"blob.b": 0.2, "blob.delta": 1.0})
        assert [p["flag"] for p in problems] == ["at_bound", "unconstrained"] and "blob.b" in problems[1]["message"]
