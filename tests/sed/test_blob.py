"""The SSC blob seen from Earth: analytic limits, energy conservation per
channel, frame transformation, EBL, grid convergence, and its interface."""
import math

import astropy.units as u
import numpy as np
import pytest
import tesmir_sed as ts
from oracles import E_ESU, MEC2, NU_B_PER_G, C
from scipy import integrate, special
from tesmir_sed.processes.transfer import escape_probability, mean_energy_density


def thin_blob(**kw):
    e = ts.electrons.PowerLaw("n_e", 1.0, gamma_min=10.0, gamma_max=1e7, p=2.5)
    args = dict(radius=1e15, b=0.2, electrons=e, delta=10.0, z=0.1, distance=1e27, ebl=None, gamma_gamma=False)
    args.update(kw)
    return ts.Blob(**args)


def test_thin_synchrotron_against_rybicki_lightman():
    """nu F_nu = delta^4 nu' 4 pi V j(nu')/(4 pi d^2), j of a power law from the
    pitch-angle averaged R&L 6.36 (the moment of R in closed form)."""
    blob = thin_blob()
    p, b = 2.5, 0.2
    k = 1.0 / ((10.0 ** (1 - p) - 1e7 ** (1 - p)) / (p - 1))  # n_e = 1
    nu_obs = np.array([1e12, 1e13, 1e14])
    nu = nu_obs * 1.1 / 10.0
    mu = (p - 3) / 2
    f_moment = 2 ** (mu + 1) / (mu + 2) * special.gamma(mu / 2 + 7 / 3) * special.gamma(mu / 2 + 2 / 3)
    r_moment = 0.5 * math.sqrt(math.pi) * special.gamma((mu + 4) / 2) / special.gamma((mu + 5) / 2) * f_moment
    j = math.sqrt(3) * E_ESU**3 * b / MEC2 / (4 * math.pi) * k * 0.5 * (nu / (1.5 * NU_B_PER_G * b)) ** ((1 - p) / 2) * r_moment
    expected = 10.0**4 * nu * 4 * math.pi * (4 / 3 * math.pi * 1e45) * j / (4 * math.pi * 1e54)
    np.testing.assert_allclose(blob.sed(nu_obs)["synchrotron"], expected, rtol=1e-4)


def test_doppler_factor_and_cosmology():
    e = ts.electrons.PowerLaw("n_e", 1.0, gamma_min=10.0, gamma_max=1e5, p=2.0)
    on_axis = ts.Blob(1e16, 0.1, e, gamma_bulk=10.0, theta=0.0, z=0.5)
    beta = math.sqrt(1 - 1e-2)
    assert on_axis.doppler == pytest.approx(10 * (1 + beta), rel=1e-14)
    side = ts.Blob(1e16, 0.1, e, gamma_bulk=10.0, theta=math.degrees(1 / 10), z=0.5)
    assert side.doppler == pytest.approx(1 / (10 * (1 - beta * math.cos(0.1))), rel=1e-14)
    from astropy.cosmology import WMAP9, Planck18

    assert on_axis.luminosity_distance == pytest.approx(Planck18.luminosity_distance(0.5).to_value(u.cm), rel=1e-12)
    other = ts.Blob(1e16, 0.1, e, delta=10.0, z=0.5, cosmology=WMAP9)
    assert other.luminosity_distance == pytest.approx(WMAP9.luminosity_distance(0.5).to_value(u.cm), rel=1e-12)


def test_ebl_optical_depth_is_ebltable():
    from ebltable.tau_from_model import OptDepth

    tau = OptDepth.readmodel(model="dominguez")
    for z, e_tev in [(0.03, 0.5), (0.03, 5.0), (0.3, 0.2), (1.0, 0.1)]:
        nu = (e_tev * u.TeV).to_value(u.Hz, equivalencies=u.spectral())
        assert ts.ebl_optical_depth(nu, z) == pytest.approx(float(np.squeeze(tau.opt_depth(z, e_tev))), rel=1e-10)
    blob = thin_blob(ebl="dominguez", distance=None, z=0.3)
    nu = (np.array([0.1, 1.0]) * u.TeV).to_value(u.Hz, equivalencies=u.spectral())
    s = blob.sed(nu)
    np.testing.assert_allclose(s["ssc"], s.unabsorbed["ssc"] * np.exp(-s.tau_ebl), rtol=1e-12)
    assert np.all(s.tau_ebl > 0.05)


def test_ebl_optical_depth_kept_for_a_fit_is_not_shared():
    """The optical depths kept between evaluations are handed out as copies:
    a caller changing its array (or an SED's tau_ebl) changes no later result,
    and another redshift or model is not served the kept values."""
    nu = np.geomspace(1e25, 1e27, 5)
    expected = ts.ebl_optical_depth(nu, 0.1).copy()
    for _ in range(3):  # computed, then kept
        got = ts.ebl_optical_depth(nu, 0.1)
        np.testing.assert_array_equal(got, expected)
        got[:] = -1.0
    assert np.all(ts.ebl_optical_depth(nu, 0.2) > expected)
    assert not np.array_equal(ts.ebl_optical_depth(nu, 0.1, model="franceschini"), expected)


def chord_average(tau_r):
    """<e^(-alpha l)> over a uniform sphere's volume and directions (radius 1,
    alpha = tau_r), from the distance to the surface l = -r mu + sqrt(1 - r^2 (1 - mu^2))."""
    f = lambda mu, r: 3 * r * r * 0.5 * math.exp(-tau_r * (-r * mu + math.sqrt(1 - r * r * (1 - mu * mu))))
    return integrate.dblquad(f, 0, 1, -1, 1, epsabs=0, epsrel=1e-10)[0]


@pytest.mark.parametrize("tau", [1e-6, 0.3, 2.0, 40.0])
def test_escape_probability_is_the_chord_average(tau):
    assert escape_probability(tau) == pytest.approx(chord_average(tau / 2), rel=1e-8)


def test_volume_averaged_photon_density_limits():
    r, j = 1e16, 2.0
    thin = mean_energy_density(j, 1e-30, r)
    luminosity = 4 * math.pi * j * 4 / 3 * math.pi * r**3
    assert thin == pytest.approx(9 / 4 * luminosity / (4 * math.pi * r * r * C), rel=1e-12)
    thick = mean_energy_density(j, 1e-10, r)  # tau = 2e6: u -> 4 pi S/c
    assert thick == pytest.approx(4 * math.pi * j / 1e-10 / C, rel=1e-6)


def luminosity(blob, key, nu):
    return integrate.simpson(blob.luminosities(nu)[key] * nu, x=np.log(nu))


@pytest.mark.parametrize(
    "electrons, b, radius",
    [
        (ts.electrons.PowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=3e3, p=2.3), 0.01, 1e16),  # Thomson
        (ts.electrons.BrokenPowerLaw("u_e", 0.1, gamma_min=1e2, gamma_max=1e6, p1=2.0, p2=3.2, gamma_break=5e4),
         0.1, 3e15),  # Klein-Nishina
    ],
    ids=["thomson", "klein-nishina"],
)
def test_energy_conservation_per_channel(electrons, b, radius):
    """Each channel radiates what the electrons lose to it: int L_nu dnu =
    V int N m c^2 |gdot| dgamma, with the loss rates of the same fields."""
    blob = ts.Blob(radius, b, electrons, delta=10.0, z=0.05, ebl=None, gamma_gamma=False)
    g, n = blob.electron_grid()
    rates = blob.loss_rates(g, n)
    nu = np.geomspace(1e6, 1e29, 3000)
    for channel in ("synchrotron", "ssc"):
        lost = blob.volume * MEC2 * integrate.simpson(n * g * rates[channel], x=np.log(g))
        assert luminosity(blob, channel + "_emitted", nu) == pytest.approx(lost, rel=1e-2)


def test_ssc_to_synchrotron_ratio_in_thomson_regime():
    """L_ssc/L_syn = U_syn/U_B for a thin source in the Thomson regime."""
    e = ts.electrons.PowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=3e3, p=2.3)
    blob = ts.Blob(1e16, 0.01, e, delta=10.0, z=0.05, ebl=None, gamma_gamma=False)
    seed_nu, seed_u = blob.synchrotron_field()
    u_syn = integrate.simpson(seed_u * seed_nu, x=np.log(seed_nu))
    nu = np.geomspace(1e6, 1e22, 3000)
    ratio = luminosity(blob, "ssc_emitted", nu) / luminosity(blob, "synchrotron_emitted", nu)
    assert ratio == pytest.approx(u_syn / (0.01**2 / (8 * math.pi)), rel=1e-2)


@pytest.mark.parametrize(
    "electrons",
    [
        ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e6, p1=2.0, p2=3.5, gamma_break=3e4),
        ts.electrons.LogParabola("n_e", 10.0, gamma_min=10, gamma_max=1e7, p=2.0, r=0.4, gamma_0=1e3),
        ts.electrons.ExpCutoffPowerLaw("u_e_over_u_b", 10.0, gamma_min=10, gamma_max=1e8, p=2.2, gamma_cut=1e5),
    ],
    ids=["broken", "log-parabola", "cut-off"],
)
def test_default_grids_converge_to_one_percent(electrons):
    nu = np.logspace(8, 28, 200)
    coarse = ts.Blob(1e16, 0.1, electrons, delta=20, z=0.03).sed(nu)
    fine = ts.Blob(1e16, 0.1, electrons, delta=20, z=0.03, accuracy=4.0).sed(nu)
    for name in ("synchrotron", "ssc"):
        shown = fine[name] > 1e-6 * fine.total.max()
        np.testing.assert_allclose(coarse[name][shown], fine[name][shown], rtol=1e-2)


def test_internal_pair_absorption_of_a_compact_blob():
    """A compact, bright blob: its TeV photons meet its own infrared ones."""
    e = ts.electrons.PowerLaw("u_e", 100.0, gamma_min=1e2, gamma_max=1e7, p=2.2)
    blob = ts.Blob(1e13, 5.0, e, delta=5.0, z=0.05, ebl=None)
    s = blob.sed(np.array([1e18, 1e26, 1e27]))
    assert s.tau_internal[0] < 1e-20 and 0.1 < s.tau_internal[1] < s.tau_internal[2]
    np.testing.assert_allclose(s["ssc"] / s.unabsorbed["ssc"], escape_probability(s.tau_internal), rtol=1e-12)
    assert s["ssc"][2] < 0.85 * s.unabsorbed["ssc"][2]


@pytest.mark.parametrize(
    "change, name",
    [
        (dict(radius=-1.0), "radius"), (dict(radius=0.0), "radius"), (dict(b=0.0), "b"),
        (dict(delta=0.5), "delta"), (dict(z=-0.1), "z"), (dict(gamma_min=2e7), "gamma_min"),
        (dict(p="steep"), "p"), (dict(n_e=-1.0), "n_e"), (dict(colour=1.0), "colour"),
    ],
)
def test_bad_parameters_name_themselves(change, name):
    blob = thin_blob()
    before = blob.parameters.value_dict()
    with pytest.raises(ValueError, match=rf"^(\w+\.)?{name}: "):
        blob.set(**change)
    assert blob.parameters.value_dict() == before


@pytest.mark.parametrize(
    "kwargs, name",
    [
        (dict(delta=None), "delta"), (dict(delta=None, gamma_bulk=10.0), "theta"), (dict(ebl="nope"), "ebl"),
        (dict(electrons="pl"), "electrons"), (dict(accuracy=0.1), "accuracy"),
    ],
)
def test_bad_construction_names_the_argument(kwargs, name):
    with pytest.raises(ValueError, match=rf"^(\w+\.)?{name}: "):
        thin_blob(**kwargs)


def test_parameters_by_name_with_units_and_quantities():
    blob = thin_blob(radius=3e13 * u.m, b=2e-5 * u.T)
    assert blob.radius == pytest.approx(3e15) and blob.b == pytest.approx(0.2)
    p = blob.parameters
    assert p["radius"].unit == "cm" and p["radius"].log10 and not p["delta"].log10
    blob.set(b=0.5, p=2.2, gamma_max=1e6)
    assert (blob.b, blob.electrons.p, blob.electrons.gamma_max) == (0.5, 2.2, 1e6)
    nu = np.array([1e9, 1e15, 1e20]) * u.Hz
    np.testing.assert_allclose(blob.sed(nu.to(u.keV, equivalencies=u.spectral())).total, blob.sed(nu).total,
                               rtol=1e-12)


def test_electron_normalisations():
    b = 0.3
    for norm, value, moment in [("n_e", 5.0, 0), ("u_e", 1e-3, 1), ("u_e_over_u_b", 2.0, 1)]:
        e = ts.electrons.LogParabola(norm, value, gamma_min=10, gamma_max=1e6, p=2.1, r=0.3, gamma_0=1e3)
        g = e.grid()
        n = e.density(g, b)
        analytic = integrate.quad(lambda lg: math.exp(lg * (moment + 1)) * e.shape(math.exp(lg)), math.log(10),
                                  math.log(1e6), limit=200)[0]
        scale = n[0] / e.shape(g[0])
        got = scale * analytic * (MEC2 if moment else 1.0)
        want = value * (b * b / (8 * math.pi) if norm == "u_e_over_u_b" else 1.0)
        assert got == pytest.approx(want, rel=1e-3)


def test_toml_round_trip(tmp_path):
    e = ts.electrons.BrokenPowerLaw("u_e_over_u_b", 3.0, gamma_min=50, gamma_max=1e6, p1=1.9, p2=3.4,
                                    gamma_break=2e4)
    blob = ts.Blob(2e16, 0.05, e, gamma_bulk=12.0, theta=2.0, z=0.2, ebl="saldana-lopez")
    blob.write(tmp_path / "blob.toml")
    again = ts.Blob.read(tmp_path / "blob.toml")
    assert again.parameters.value_dict() == blob.parameters.value_dict() and again.ebl == "saldana-lopez"
    nu = np.logspace(9, 27, 20)
    assert np.array_equal(again.sed(nu).total, blob.sed(nu).total)
    tab = ts.electrons.Tabulated(*blob.electron_grid())
    t = ts.Blob(2e16, 0.05, tab, delta=20.0, z=0.2)
    t.write(tmp_path / "tab.toml")
    assert np.array_equal(ts.Blob.read(tmp_path / "tab.toml").sed(nu).total, t.sed(nu).total)


def test_table_and_plot():
    import matplotlib

    matplotlib.use("Agg")
    s = thin_blob().sed(np.logspace(9, 26, 30))
    t = s.to_table()
    assert t["nu"].unit == u.Hz and t["e2dnde"].unit == u.erg / u.cm**2 / u.s and t["energy"].unit == u.eV
    np.testing.assert_allclose(t["e2dnde"].value, s.total)
    ax = s.plot()
    assert "Hz" in ax.get_xlabel() and "erg" in ax.get_ylabel()


@pytest.mark.parametrize("b, gamma_min", [(0.08, 50.0), (0.04, 800.0), (1.5, 10.0)])
def test_ssc_read_from_its_grid_follows_the_kernel_everywhere(b, gamma_min):
    """The spline reading of the SSC spectrum against the kernel evaluated
    directly, from the lowest seed frequency (where the spectrum vanishes
    steeply) to the kinematic end: 1 % above 1e-4 of the peak, and nowhere
    more than 1 % + 1e-6 of the peak above the kernel's value (no overshoot
    where the spectrum falls off an edge)."""
    from tesmir_sed import kernels
    from tesmir_sed.processes.ssc import SSC

    e = ts.electrons.BrokenPowerLaw("u_e", 2e-2, gamma_min=gamma_min, gamma_max=1e6, p1=2.1, p2=4.2,
                                    gamma_break=4e3)
    blob = ts.Blob(3e16, b, e, delta=12.0, z=0.069)
    state = blob.state()
    seed_nu, seed_u = state.seed_field
    nu = np.geomspace(seed_nu[0] * 1.01, 1e26, 400)
    read = SSC().emissivity(state, nu)[0]
    direct = kernels.inverse_compton(nu, state.gamma, state.n, seed_nu, seed_u)
    peak = np.max(direct * nu)
    bright = direct * nu > 1e-4 * peak
    assert np.max(np.abs(read[bright] / direct[bright] - 1)) < 1e-2
    assert np.all(read * nu <= 1.01 * direct * nu + 1e-6 * peak)


@pytest.mark.parametrize("make, match", [
    # a distance whose square underflows gave an infinite flux
    (lambda: thin_blob(distance=1e-300).sed([1e15]), r"^distance: values must lie in"),
    # r whose square underflows divided by zero in the point source's field
    (lambda: thin_blob(r=1e-300, targets=[ts.targets.PointSourceBehindJet(1e46, 10.0)]).sed([1e15]),
     r"^blob.r: .* outside its allowed range"),
    # ties nested too deep for the parser or too deep to walk (was MemoryError, RecursionError)
    (lambda: thin_blob().tie("blob.radius", "-" * 5000 + "1"), r"^tie: .* readable depth"),
    (lambda: thin_blob().tie("blob.radius", "1+" * 5000 + "1"), r"^tie: .* readable depth"),
    (lambda: thin_blob().tie("blob.radius", "(-1) ** 0.5"), r"^tie: .* cannot be evaluated"),
    # the EBL's optical depth took a NaN redshift as no absorption
    (lambda: ts.ebl_optical_depth([1e26], math.nan), r"^z: must be finite"),
    (lambda: ts.ebl_optical_depth([-1e26], 0.1), r"^nu_obs: values must be positive"),
    # a TOML integer beyond the float range (was OverflowError)
    (lambda: ts.Blob.from_dict({**thin_blob().to_dict(), "blob": {"radius": 10**400, "b": 0.2, "delta": 10.0,
                                                                   "z": 0.1}}), r"^blob.radius: .* beyond the range"),
    # a field whose energy density underflows divided by zero in energetics
    (lambda: thin_blob(b=1e-300), r"^blob.b: 1e-300 is outside its allowed range"),
    # a redshift so small that d_L^2 underflows gave infinite fluxes
    (lambda: thin_blob(distance=None, z=6e-194).sed([1e15]), r"^z: must be at least"),
    # frequencies the kernels cannot take in the blob frame, and densities beyond theirs, named as the user gave them
    (lambda: thin_blob(z=1000.0, delta=1.0).sed([1e33]), r"^nu_obs: 1e\+33 Hz is 1.001e\+36 Hz in the blob frame"),
    (lambda: thin_blob(electrons=ts.electrons.PowerLaw("u_e", 1e250, 10.0, 1e7, p=2.5)).sed([1e15]),
     r"^electrons.u_e: 1e\+250 gives electron densities"),
    # tables of a file that are not tables, or lack a needed key (were TypeError: a traceback from the command line)
    (lambda: ts.Blob.from_dict({**thin_blob().to_dict(), "blob": 1.0}), r"^blob: must be a table"),
    (lambda: ts.Blob.from_dict({**thin_blob().to_dict(), "options": [1]}), r"^options: must be a table"),
    (lambda: ts.Blob.from_dict({**thin_blob().to_dict(), "electrons": 5}), r"^electrons: must be a table"),
    (lambda: ts.Blob.from_dict({**thin_blob().to_dict(), "blob": {"b": 0.2, "delta": 10.0, "z": 0.1}}),
     r"^blob.radius: missing"),
    (lambda: ts.Blob.from_dict({**thin_blob().to_dict(), "targets": {"blr": {"l_disk": 1e45, "radius": 1e17}}}),
     r"^targets.blr.xi: missing"),
])
def test_inputs_found_by_fuzzing_are_refused_by_name(make, match):
    with pytest.raises(ValueError, match=match):
        make()


@pytest.mark.parametrize("b, gamma_max", [(1e-20, 1e7), (1e8, 1e12)])
def test_fields_at_the_ends_of_their_domain_give_finite_spectra_and_energetics(b, gamma_max):
    # the blob's own synchrotron field reached below 1e-10 Hz or above 1e35 Hz,
    # outside the kernels' domain: a ValueError about "nu", or a division by zero
    blob = thin_blob(b=b, electrons=ts.electrons.PowerLaw("n_e", 1.0, 10.0, gamma_max, p=2.5), accuracy=0.5)
    sed = blob.sed(np.geomspace(1e8, 1e30, 7))
    assert all(np.all(np.isfinite(v) & (v >= 0)) for v in sed.components.values())
    en = blob.energetics()
    assert np.isfinite(en["P_jet"].value) and en["gamma_cool_synchrotron"].value > 0
