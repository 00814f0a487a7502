"""The blob's place: fits from inside and outside the broad-line region,
the better minimum in the true regime, read as BLR- or torus-dominated."""
import pytest
from tesmir_sed.inference.regimes import explore_regimes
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
    # with r free, r and Gamma trade against B along a curved valley whose
    # linear (HESSE) errors fall short of its width: a 25 % floor
    for name, true in (("blob.gamma_bulk", gamma), ("blob.b", 3.0), ("electrons.gamma_break", gamma_break)):
        got, err = result.values[name], result.errors[name]
        assert abs(got - true) < max(3 * err, 0.25 * true), (name, got, err, true)
    assert result.chi2 / result.dof < 2.0
