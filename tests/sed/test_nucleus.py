"""The nucleus as one system: one disk luminosity for the disk, the BLR and
the torus, their radii following it (Ghisellini & Tavecchio 2009), and the
luminosity guessed from the big blue bump and fitted with the jet."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed import targets as T
from tesmir_sed.io.config import FitConfig
from tesmir_sed.model import nucleus

ELECTRONS = {"kind": "broken_power_law", "norm": "u_e", "gamma_min": 5.0, "gamma_max": 3e4}


def quasar(l_disk=5e45, mass=5e8):
    e = ts.electrons.BrokenPowerLaw("u_e", 1.5e-2, gamma_min=5.0, gamma_max=3e4, p1=2.0, p2=3.8, gamma_break=330.0)
    return ts.Blob(3e16, 3.0, e, gamma_bulk=20.0, theta=math.degrees(1 / 20), z=0.36, r=1e17, accuracy=0.5,
                   targets=[T.SSDisk(mass_msun=mass, l_disk=l_disk),
                            T.BLRShell(l_disk=l_disk, xi=0.05, radius=nucleus.radius_for("blr", l_disk)),
                            T.RingDustTorus(l_disk=l_disk, xi=0.2, temperature=1000.0,
                                            radius=nucleus.radius_for("dt", l_disk))])


def test_one_luminosity_drives_the_nucleus_until_untied():
    blob = quasar()
    nucleus.tie_nucleus(blob)
    blob.set(disk_l_disk=4e46)
    p = blob.parameters
    assert p["targets.blr.l_disk"].value == p["targets.dt.l_disk"].value == 4e46
    assert p["targets.blr.radius"].value == pytest.approx(1e17 * math.sqrt(40.0), rel=1e-12)
    assert p["targets.dt.radius"].value == pytest.approx(2.5e18 * math.sqrt(40.0), rel=1e-12)
    blob.tie("targets.dt.radius", None)
    blob.set(dt_radius=3e18, disk_l_disk=1e45)
    assert p["targets.dt.radius"].value == 3e18 and p["targets.blr.radius"].value == pytest.approx(1e17)


@pytest.mark.parametrize("targets, tied, kept", [
    # the disk owns the luminosity; what is left out follows it
    ({"disk": {"mass_msun": 5e8, "l_disk": 4e45}, "blr": {"xi": 0.05}, "dt": {"xi": 0.2, "temperature": 1e3}},
     {"targets.blr.l_disk": 4e45, "targets.blr.radius": 2e17, "targets.dt.radius": 5e18}, {}),
    # no disk: the BLR's luminosity feeds the torus; a radius given stands, untied
    ({"blr": {"l_disk": 9e45, "xi": 0.05, "radius": 1e17}, "dt": {"xi": 0.2, "temperature": 1e3}},
     {"targets.dt.l_disk": 9e45, "targets.dt.radius": 7.5e18}, {"targets.blr.radius": 1e17}),
])
def test_a_configured_nucleus_ties_what_is_left_out(targets, tied, kept):
    model = {"blob": {"radius": 3e16, "b": 3.0, "gamma_bulk": 20.0, "theta": 2.0, "z": 0.36, "r": 1e17},
             "electrons": dict(ELECTRONS, u_e=1e-2, p1=2.0, p2=3.8, gamma_break=300.0), "targets": targets}
    cfg = FitConfig(path="n.toml", model=model, data_path="")
    blob = cfg.blob()
    p = blob.parameters
    for q, v in tied.items():
        assert p[q].value == pytest.approx(v, rel=1e-12) and p[q].tie is not None
    for q, v in kept.items():
        assert p[q].value == v and p[q].tie is None


def test_a_nucleus_without_a_luminosity_or_a_bump_is_refused():
    model = {"blob": {"radius": 3e16, "b": 3.0, "delta": 20.0, "z": 0.36, "r": 1e17},
             "electrons": dict(ELECTRONS, u_e=1e-2, p1=2.0, p2=3.8, gamma_break=300.0),
             "targets": {"blr": {"xi": 0.05}}}
    nu = np.array([1e22, 1e23, 1e24])
    data = ts.FluxPoints(nu, np.full(3, 1e-12), np.full(3, 1e-13), np.full(3, 1e-13), np.zeros(3, bool),
                         np.full(3, np.nan), np.array(["LAT"] * 3), {})
    with pytest.raises(ValueError, match="targets.blr.l_disk: missing, and the data show no optical-ultraviolet"):
        FitConfig(path="n.toml", model=model, data_path="").blob(data)


@pytest.mark.parametrize("mass, given_mass", [(3e8, None), (3e9, None), (3e8, 3e8)])
def test_the_big_blue_bump_gives_the_disk(mass, given_mass):
    """A bare disk seen through the optical-ultraviolet bands: its luminosity
    back within 5 %, its mass within a factor 1.5 where the peak is seen."""
    z, l_disk = 0.5, 2e46
    disk = T.SSDisk(mass_msun=mass, l_disk=l_disk)
    nu_obs = np.geomspace(1e14, 1.5e16, 12)
    d_l = 1e28
    nu_gal = nu_obs * (1 + z)
    flux = nu_gal * disk.own_luminosity(nu_gal, 0.0) \
        / (4 * math.pi * d_l**2)
    data = ts.FluxPoints(nu_obs, flux, 0.05 * flux, 0.05 * flux, np.zeros(12, bool), np.full(12, np.nan),
                         np.array(["UV"] * 12), {})
    l_got, m_got, notes = nucleus.disk_from_bump(data, z, mass_msun=given_mass, distance=d_l)
    assert l_got == pytest.approx(l_disk, rel=0.05)
    assert 1 / 1.5 < m_got / mass < 1.5


def bare_disk_points(z, l_disk, mass, d_l):
    """A bare disk at luminosity distance d_l seen through the optical-ultraviolet bands."""
    disk = T.SSDisk(mass_msun=mass, l_disk=l_disk)
    nu_obs = np.geomspace(1e14, 1.5e16, 12)
    nu_gal = nu_obs * (1 + z)
    flux = nu_gal * disk.own_luminosity(nu_gal, 0.0) \
        / (4 * math.pi * d_l**2)
    return ts.FluxPoints(nu_obs, flux, 0.05 * flux, 0.05 * flux, np.zeros(12, bool), np.full(12, np.nan),
                         np.array(["UV"] * 12), {})


@pytest.mark.parametrize("blob, options, d_l", [
    ({"distance": 3e28}, {}, 3e28),                          # the distance given (Planck18's is 9e27)
    ({}, {"cosmology": "WMAP9"}, "WMAP9"),                   # the configured cosmology's at z
    ({}, {}, "Planck18"),                                    # the default cosmology's
])
def test_the_bump_is_read_at_the_configured_distance(blob, options, d_l):
    from astropy.cosmology import realizations

    z, l_disk = 0.5, 2e46
    d_l = d_l if isinstance(d_l, float) else getattr(realizations, d_l).luminosity_distance(z).to_value("cm")
    data = bare_disk_points(z, l_disk, 3e8, d_l)
    model = {"blob": {"radius": 3e16, "b": 3.0, "delta": 20.0, "z": z, "r": 1e17, **blob},
             "electrons": dict(ELECTRONS, u_e=1e-2, p1=2.0, p2=3.8, gamma_break=300.0),
             "targets": {"disk": {"mass_msun": 3e8}, "blr": {"xi": 0.05}}, "options": options}
    got = FitConfig(path="n.toml", model=model, data_path="").blob(data).parameters["targets.disk.l_disk"].value
    assert got == pytest.approx(l_disk, rel=0.05)
    assert got == pytest.approx(nucleus.disk_from_bump(data, z, mass_msun=3e8, distance=d_l)[0], rel=1e-12)


def test_the_disk_is_fitted_with_the_jet():
    """From no starting values (the disk's luminosity from the bump, the jet
    from the shape), the nucleus's luminosity and the jet come back."""
    from synthetic import COVERAGE
    from tesmir_sed.inference.fit import fit

    truth = quasar()
    nucleus.tie_nucleus(truth)
    bands = [b for b in COVERAGE["fsrq"] if b[2] != "ul"]
    nu = np.concatenate([b[1] for b in bands])
    rel = np.concatenate([np.full(b[1].size, b[2]) for b in bands])
    model = truth.sed(nu).total
    flux = model * np.exp(rel * np.random.default_rng(2).standard_normal(nu.size))
    keep = model > 1e-3 * model.max()
    data = ts.FluxPoints(nu[keep], flux[keep], (rel * flux)[keep], (rel * flux)[keep], np.zeros(keep.sum(), bool),
                         np.full(keep.sum(), np.nan), np.array(["x"] * keep.sum()), {})
    cfg = FitConfig(path="n.toml", data_path="", model={
        "blob": {"radius": 3e16, "z": 0.36, "r": 1e17}, "electrons": dict(ELECTRONS), "options": {"accuracy": 0.5},
        "targets": {"disk": {"mass_msun": 5e8}, "blr": {"xi": 0.05}, "dt": {"xi": 0.2, "temperature": 1000.0}}})
    result = fit(cfg.blob(data), data, max_calls=3000)
    for name, true in (("targets.disk.l_disk", 5e45), ("blob.gamma_bulk", 20.0), ("blob.b", 3.0),
                       ("electrons.gamma_break", 330.0)):
        assert abs(result.values[name] - true) < max(3 * result.errors[name], 0.1 * true), name
    p = result.blob.parameters
    assert p["targets.blr.radius"].value == pytest.approx(nucleus.radius_for("blr", p["targets.disk.l_disk"].value))
