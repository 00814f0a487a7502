"""Comparing models: ranked by AIC and BIC, residuals read where a missing
component would sit, and the true model picked on SEDs drawn from each
alternative."""
import math
from types import SimpleNamespace

import numpy as np
import pytest
import tesmir_sed as ts
from synthetic import synthetic_sed, true_blob
from tesmir_sed.inference.compare import alternatives, compare, criteria, optical_excess
from tesmir_sed.io.config import FitConfig
from tesmir_sed.model.targets import planck

FAST = {"accuracy": 0.5}


def fake(chi2, k, n):
    return SimpleNamespace(chi2=chi2, dof=n - k, values={f"p{i}": 1.0 for i in range(k)}, valid=True)


def test_criteria_penalise_parameters_and_rank():
    k, n, aic, bic = criteria(fake(10.0, 6, 30))
    assert (k, n, aic) == (6, 30, 22.0) and bic == pytest.approx(10.0 + 6 * math.log(30))
    # two more parameters buying one unit of chi^2 lose on both criteria
    from tesmir_sed.inference.compare import Candidate, Comparison

    cands = [Candidate(name, r, *criteria(r), 0.0) for name, r in (("rich", fake(9.0, 8, 30)),
                                                                    ("lean", fake(10.0, 6, 30)))]
    cmp = Comparison(sorted(cands, key=lambda c: c.aic))
    assert cmp.best.name == cmp.best_bic.name == "lean"
    w = cmp.weights()
    assert w["lean"] / w["rich"] == pytest.approx(math.exp(1.5)) and sum(w.values()) == pytest.approx(1.0)


def _with_excess(extra):
    """The LBL's points with `extra` (nu F_nu at the points' galaxy-frame
    frequencies) added, and a stand-in fit result of the true blob."""
    data, truth = synthetic_sed("lbl", 1)
    flux = data.e2dnde + (0 if extra is None else extra(data.nu * (1 + truth.z)))
    data = ts.FluxPoints(data.nu, flux, data.errn, data.errp, data.is_ul, data.ul, data.instrument, {})
    return SimpleNamespace(data=data, blob=truth, used=np.ones(len(data), bool))


@pytest.mark.parametrize("extra, named", [
    (None, None),
    # starlight: a 4000 K body peaking near 1 micron, as bright as the jet there
    (lambda nu: 3e-11 * (nu * planck(nu, 4000.0)) / (3.4e14 * planck(3.4e14, 4000.0)), "host galaxy"),
    # a disk's bump peaking in the ultraviolet
    (lambda nu: 3e-11 * (nu * planck(nu, 3e4)) / (2e15 * planck(2e15, 3e4)), "accretion disk"),
])
def test_a_systematic_optical_excess_names_the_missing_component(extra, named):
    note = optical_excess(_with_excess(extra))
    if named is None:
        assert note is None
    else:
        assert note is not None and named in note


def _config(kind, data_kind):
    """The configuration of a synthetic class, its parameters left to the guess."""
    truth = true_blob(data_kind)
    model = {"blob": {"radius": truth.radius, "z": truth.z}, "electrons": {"kind": kind, "norm": "u_e"},
             "options": dict(FAST)}
    if truth.targets:
        model["blob"]["r"] = truth.r
        model["targets"] = {t.name: {p.name: p.value for p in t.parameter_list} for t in truth.targets}
    return FitConfig(path=f"{data_kind}.toml", model=model, data_path="")


def _log_parabola_lbl():
    truth = true_blob("lbl")
    e = ts.electrons.LogParabola("u_e", 2e-2, gamma_min=50.0, gamma_max=1e6, p=2.2, r=1.0, gamma_0=3e3)
    blob = ts.Blob(truth.radius, truth.b, e, delta=truth.delta, z=truth.z)
    data, _ = synthetic_sed("lbl", 4)
    model = blob.sed(data.nu).total
    rel = data.errn / data.e2dnde
    flux = model * np.exp(np.nan_to_num(rel) * np.random.default_rng(4).standard_normal(model.size))
    keep = ~data.is_ul
    return ts.FluxPoints(data.nu[keep], flux[keep], (rel * flux)[keep], (rel * flux)[keep],
                         np.zeros(keep.sum(), bool), np.full(keep.sum(), np.nan), data.instrument[keep], {})


def _lbl_with_host():
    data, truth = synthetic_sed("lbl", 5)
    host = ts.HostGalaxy(l_r=3e44)
    blob = ts.Blob(truth.radius, truth.b, truth.electrons, delta=truth.delta, z=truth.z, targets=[host])
    model = blob.sed(data.nu).total
    rel = np.nan_to_num(data.errn / data.e2dnde)
    flux = model * np.exp(rel * np.random.default_rng(5).standard_normal(model.size))
    keep = ~data.is_ul
    return ts.FluxPoints(data.nu[keep], flux[keep], (rel * flux)[keep], (rel * flux)[keep],
                         np.zeros(keep.sum(), bool), np.full(keep.sum(), np.nan), data.instrument[keep], {})


@pytest.mark.parametrize("data_of, config, pair, truth", [
    (lambda: synthetic_sed("fsrq", 7)[0], ("broken_power_law", "fsrq"),
     ("EC, broken_power_law", "SSC, broken_power_law"), "EC, broken_power_law"),
    (lambda: synthetic_sed("lbl", 2)[0], ("broken_power_law", "lbl"),
     ("SSC, broken_power_law", "SSC, log_parabola"), "SSC, broken_power_law"),
    (_log_parabola_lbl, ("broken_power_law", "lbl"),
     ("SSC, broken_power_law", "SSC, log_parabola"), "SSC, log_parabola"),
    (_lbl_with_host, ("broken_power_law", "lbl"),
     ("SSC, broken_power_law", "SSC + host, broken_power_law"), "SSC + host, broken_power_law"),
])
def test_the_comparison_picks_the_true_model(data_of, config, pair, truth):
    data = data_of()
    alts = alternatives(_config(*config))
    cands = {name: (alts[name].blob(data), alts[name].free) for name in pair}
    result = compare(cands, data, max_calls=700)
    assert result.best.name == truth and result.best_bic.name == truth, result.table()


def test_a_configuration_gives_its_alternatives_with_their_free_parameters():
    cfg = _config("broken_power_law", "fsrq")
    cfg.model["blob"]["theta"] = 2.0
    cfg.free = ["gamma_bulk", "b", "u_e", "p1", "p2", "gamma_break", "r"]
    alts = alternatives(cfg)
    assert set(alts) == {"EC, broken_power_law", "SSC, broken_power_law", "EC + host, broken_power_law",
                         "EC, log_parabola"}
    ssc = alts["SSC, broken_power_law"]
    assert "targets" not in ssc.model and not {"r", "theta", "gamma_bulk"} & set(ssc.model["blob"])
    assert set(ssc.free) == {"b", "u_e", "p1", "p2", "gamma_break", "delta"}
    lp = alts["EC, log_parabola"]
    assert lp.model["electrons"]["kind"] == "log_parabola"
    assert set(lp.free) == {"gamma_bulk", "b", "u_e", "r", "electrons.p", "electrons.r", "electrons.gamma_0"}
    assert alts["EC + host, broken_power_law"].free[-1] == "host_l_r"
    assert cfg.model["blob"]["theta"] == 2.0 and "host" not in cfg.model["targets"]  # the original untouched


def test_the_command_refuses_a_configuration_before_any_fit(tmp_path, capsys):
    from tesmir_sed.cli import main

    path = tmp_path / "c.toml"
    path.write_text('[data]\npath = "none.ecsv"\n[fit]\nfree = ["gamma_bulk"]\n[blob]\nradius = 3e16\nz = 0.3\n'
                    'delta = 10.0\n[electrons]\nkind = "broken_power_law"\nnorm = "u_e"\n')
    assert main(["compare", str(path), "--out", str(tmp_path / "out")]) == 2
    assert "gamma_bulk: the blob's motion is given by delta" in capsys.readouterr().err
