"""The blob's place: fits from inside and outside the broad-line region,
the better minimum in the true regime, read as BLR- or torus-dominated."""
import os

import pytest
from tesmir_sed.inference.regime_fits import explore_regimes
from tesmir_sed.inference.regimes import regime_bounds, regime_start, shape_of
from test_jet_geometry import ec_config, fsrq_points


@pytest.mark.parametrize("gamma, theta, r, gamma_break, regime, reading", [
    (12.0, 3.0, 1.5e18, 1000.0, "torus", "torus-dominated"),
])
def test_the_blob_is_placed_in_its_regime(gamma, theta, r, gamma_break, regime, reading):
    data, truth = fsrq_points(gamma, theta, r, gamma_break)
    cfg = ec_config({"theta": theta})
    cfg.model["blob"].pop("r")
    minima = explore_regimes(cfg, data, max_calls=1000)
    best = minima[0]
    assert best.regime == regime and best.reading.startswith(reading), [m.reading for m in minima]
    assert best.result.chi2 / best.result.dof < 2.0
    assert {m.regime for m in minima} == {"BLR", "torus"}  # the other regime's minimum is listed too
    assert "% at the inverse-Compton peak" in best.reading  # SSC's share beside the external fields


# Gamma, theta (deg) and r drawn inside and outside the broad-line region;
# r free, and nothing else given a start: the fit's global stage searches
# both regimes and the true one comes first
@pytest.mark.parametrize("gamma, theta, r, gamma_break, regime, reading", [
    (20.0, 2.5, 1e17, 330.0, "BLR", "BLR-dominated"),
    (12.0, 3.0, 1.5e18, 1000.0, "torus", "torus-dominated"),
])
def test_the_fit_places_the_blob_and_recovers_the_jet(gamma, theta, r, gamma_break, regime, reading):
    from tesmir_sed.inference.fit import fit

    data, truth = fsrq_points(gamma, theta, r, gamma_break)
    cfg = ec_config({"theta": theta})
    cfg.model["blob"]["r"] = {"free": True}
    start = cfg.blob(data)
    result = fit(start, data, strategy="global", max_calls=1500, workers=1)
    assert [fr["regime"] for fr in result.regimes][0] == regime, [fr["reading"] for fr in result.regimes]
    assert result.regimes[0]["reading"].startswith(reading)
    assert {fr["regime"] for fr in result.regimes} == {"BLR", "torus"}  # the other regime's minimum is listed too
    assert f"1. {regime} regime: {reading}" in result.table()
    assert result.regimes[0]["chi2"] == pytest.approx(result.chi2)  # the best one, polished, is the fit
    assert result.summary()["regimes"] == result.regimes  # and goes to fit.json
    # with r free, r and Gamma trade against B along a curved valley whose
    # linear (HESSE) errors fall short of its width: a 25 % floor
    for name, true in (("blob.gamma_bulk", gamma), ("blob.b", 3.0), ("electrons.gamma_break", gamma_break)):
        got, err = result.values[name], result.errors[name]
        assert abs(got - true) < max(3 * err, 0.25 * true), (name, got, err, true)
    assert result.chi2 / result.dof < 2.0


def test_the_start_outside_the_blr_is_external_compton_on_the_torus():
    """The start moved to the torus' regime (a disk among the targets too):
    r at 0.3 R_DT, the radius of a conical jet (0.1 r), and the torus'
    external Compton, not SSC, making the inverse-Compton peak."""
    import tesmir_sed as ts
    from tesmir_sed import targets as T
    from tesmir_sed.inference.regimes import ic_shares

    data, truth = fsrq_points(20.0, 2.5, 1e17, 330.0)
    blob = ec_config({"theta": 2.5, "radius": {"free": True}}).blob(data)
    blob = ts.Blob(blob.radius, blob.b, blob.electrons, gamma_bulk=blob.gamma_bulk, theta=blob.theta, z=blob.z,
                   r=blob.r, targets=[T.SSDisk(mass_msun=5e8, l_disk=5e45), *blob.targets], accuracy=0.5)
    (regime, lo, hi), = [p for p in regime_bounds(blob) if p[0] == "torus"]
    movable = {"blob.radius", "blob.b", "electrons.u_e", "electrons.gamma_break", "electrons.p1", "electrons.p2"}
    values = regime_start(blob, regime, lo, hi, movable, shape_of(blob, data))
    r_dt = next(t.radius for t in blob.targets if t.name == "dt")
    assert values["blob.r"] == pytest.approx(0.3 * r_dt) and values["blob.radius"] == pytest.approx(0.03 * r_dt)
    assert set(values) <= movable | {"blob.r"}
    # without a shape to guess from, r moves and the radius with it
    assert regime_start(blob, regime, lo, hi, movable, None) == pytest.approx(
        {"blob.r": 0.3 * r_dt, "blob.radius": 0.03 * r_dt})
    blob.set(**values)
    shares = ic_shares(blob)
    assert max(shares, key=shares.get) == "ec_dt", shares
    assert regime_start(blob, regime, lo, hi, movable, None) == {}  # a start in the regime stands


@pytest.mark.parametrize("change, name", [
    (lambda cfg: cfg.model["targets"].pop("dt"), "targets"),
    # r held about the BLR shell (R_BLR 2.2e17 cm), between the two regimes: nothing to explore
    (lambda cfg: cfg.bounds.update(r=(2.0e17, 2.4e17)), "bounds: r within"),
])
def test_exploring_without_a_regime_is_refused(change, name):
    data, truth = fsrq_points(20.0, 2.5, 1e17, 330.0)
    cfg = ec_config({"theta": 2.5}, r=2.3e17)
    change(cfg)
    with pytest.raises(ValueError, match=name):
        explore_regimes(cfg, data, max_calls=10)


@pytest.mark.parametrize("r, edge", [
    (1.0e16, ", at the inner edge of its regime"),
    (1.03e16, ", at the inner edge of its regime"),
    (5e16, ""),
    (1.98e17, ", at the outer edge of its regime"),
])
def test_a_minimum_at_its_regime_s_edge_is_read_so(r, edge):
    """A search bounded to a regime that ends at its edge found no minimum
    inside it: the reading says so beside r."""
    from tesmir_sed.inference.regimes import reading

    text = reading("ec_blr", {"ssc": 0.01, "ec_blr": 0.99}, r, 40.0, 30, (1e16, 1.98e17))
    assert text == f"BLR-dominated (r = {r:.3g} cm{edge}, chi2 = 40.00/30; SSC 1 % at the inverse-Compton peak)"


@pytest.mark.parametrize("sound, code", [((False, False), 1), ((True, False), 0)])
def test_regimes_command_exits_1_when_no_minimum_is_sound(sound, code, tmp_path, monkeypatch):
    """`tesmir-sed regimes` says, as `fit` does, when no fit it made is sound."""
    from types import SimpleNamespace

    from tesmir_sed import cli
    from tesmir_sed.inference import regime_fits as R

    def minimum(regime, ok):
        result = SimpleNamespace(success=ok, table=lambda: "table", plot=lambda path: None,
                                 blob=SimpleNamespace(write=lambda path: None))
        return SimpleNamespace(regime=regime, reading="a reading", result=result)

    monkeypatch.setattr(R, "explore_regimes", lambda *a, **k: [minimum("BLR", sound[0]), minimum("torus", sound[1])])
    config = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "fsrq_fit.toml")
    assert cli.main(["regimes", config, "--out", str(tmp_path / "out")]) == code
