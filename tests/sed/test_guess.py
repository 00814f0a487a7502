"""Starting blobs from an SED's shape: the closed forms of Tavecchio,
Maraschi & Ghisellini (1998) in the Thomson regime, known blobs found again
from their synthetic points, fixed values kept with the rest derived
around them, the variability radius and the clamps."""
import functools
import math

import numpy as np
import pytest
import synthetic
from synthetic import synthetic_sed
from tesmir_sed import targets as T
from tesmir_sed.constants import NU_B_PER_GAUSS, C
from tesmir_sed.inference.guess import guess_blob, guess_details
from tesmir_sed.inference.shape import Hump, SEDShape, remeasure


@functools.cache
def shaped(kind):
    points, blob = synthetic_sed(kind)
    return points.shape(z=blob.z), blob


def ec_targets():
    return [T.BLRShell(**synthetic.BLR), T.RingDustTorus(**synthetic.TORUS)]


def guess_for(kind, **kw):
    shape, blob = shaped(kind)
    if kind == "fsrq":
        kw = dict(kind="ec", targets=ec_targets(), r=blob.r, **kw)
    return guess_details(shape, blob.z, **kw), blob, shape


def hand_shape(log_nus, log_fs, log_nuc, log_fc, z, b=0.2):
    """An SEDShape of two log-parabola humps, each seen over +-2 decades."""
    def hump(x, y):
        return Hump("log-parabola", x, 0.05, y, 0.02, b, 0.01, n_points=10, nu_range=(10 ** (x - 2), 10 ** (x + 2)),
                    params=(x, y, b))

    s, c = hump(log_nus, log_fs), hump(log_nuc, log_fc)
    return SEDShape(z, None, s, c, 10 ** (log_fc - log_fs), 0.03, math.sqrt(10 ** (log_nus + log_nuc)), 0.0, 1, {},
                    None)


def test_thomson_ssc_closed_forms():
    """Tavecchio et al. 1998, B delta = (1 + z) nu_s^2/(nu_B nu_c), and
    the peak ratio L_c/L_s = U'_syn/U_B with U'_syn = (9/4) L_s/(4 pi R^2 c
    delta^4), for peaks deep in the Thomson regime (closed forms, no refinement)."""
    z, R = 0.05, 1e16
    log_nus, log_nuc, log_fs, log_fc = 14.2, 22.0, -11.0, -11.3
    blob = guess_blob(hand_shape(log_nus, log_fs, log_nuc, log_fc, z), z, radius=R, refine=0, ebl=None)
    b, d = blob.b, blob.delta
    nus, nuc = 10.0**log_nus, 10.0**log_nuc
    assert b * d == pytest.approx((1 + z) * nus**2 / (NU_B_PER_GAUSS * nuc), rel=1e-2)
    d_l = blob.luminosity_distance
    l_s, l_c = 4 * math.pi * d_l**2 * 10.0**log_fs, 4 * math.pi * d_l**2 * 10.0**log_fc
    assert b * d * d == pytest.approx(l_s / R * math.sqrt(4.5 / (C * l_c)), rel=1e-2)
    assert blob.electrons.gamma_break == pytest.approx(math.sqrt(3 * nuc / (4 * nus)), rel=1e-2)


@pytest.mark.parametrize("kind", ["hbl", "lbl", "fsrq"])
def test_known_blob_found_again(kind):
    """Given what the peaks cannot tell (the radius; for external Compton
    also delta), B, delta, gamma_break and u_e within a factor 2.5
    (measured: 1.8 at worst for this draw, 2.3 over three)."""
    truth = shaped(kind)[1]
    fixed = {"delta": truth.delta} if kind == "fsrq" else None
    (guess, notes), truth, shape = guess_for(kind, radius=truth.radius, fixed=fixed)
    ratios = {"b": guess.b / truth.b, "delta": guess.delta / truth.delta,
              "gamma_break": guess.electrons.gamma_break / truth.electrons.gamma_break,
              "u_e": guess.electrons.u_e / truth.electrons.u_e}
    for name, ratio in ratios.items():
        assert 1 / 2.5 < ratio < 2.5, (name, ratio)
    # and its synchrotron peak, read as the data are, is the data's
    assert model_peaks(guess, shape)[1] == pytest.approx(shape.synchrotron.log_peak_flux, abs=0.03)


def model_peaks(blob, shape, read=True, ic_in_gap=False):
    """log10 (nu_s, its nu F_nu, nu_c, its nu F_nu) of the blob's SED: read
    by the shaper at the data's frequencies, as the data were read (the
    inverse-Compton frequency at the model's maximum where the data's peak
    lies in a gap), or (read=False) at the model's maxima."""
    (ns, fs), (nc, fc) = synthetic.true_peaks(blob, lo=1e10, hi=1e28, n=400)
    true = np.log10([ns, fs, nc, fc])
    if not read:
        return true

    def nu_f_nu(nu):
        sed = blob.sed(nu)
        return sed.components["synchrotron"] + (sed.total - sed.components["synchrotron"]) * np.exp(sed.tau_ebl)

    r = remeasure(shape, nu_f_nu)
    return np.array([r.synchrotron.log_nu_peak, r.synchrotron.log_peak_flux,
                     true[2] if ic_in_gap else r.ic.log_nu_peak, r.ic.log_peak_flux])


@pytest.mark.parametrize("kind", ["hbl", "lbl"])
@pytest.mark.parametrize("spectrum", ["broken_power_law", "log_parabola", "exp_cutoff_power_law"])
def test_every_spectrum_reproduces_the_peaks(kind, spectrum):
    """The guess's own SED peaks where the shape says, whatever the
    electrons' shape: frequencies within 0.1 (synchrotron) and 0.3 dex
    (IC), fluxes within 0.02 and 0.1 dex; with a broken power law (whose
    humps take the data's slopes) read as the data are, the LBL's
    inverse-Compton peak (in the X-ray to LAT gap) at the model's maximum."""
    shape, truth = shaped(kind)
    blob = guess_blob(shape, truth.z, radius=truth.radius, spectrum=spectrum)
    got = model_peaks(blob, shape, read=spectrum == "broken_power_law", ic_in_gap=kind == "lbl")
    want = [shape.synchrotron.log_nu_peak, shape.synchrotron.log_peak_flux, shape.ic.log_nu_peak,
            shape.ic.log_peak_flux]
    assert np.all(np.abs(got - want) < [0.1, 0.02, 0.3, 0.1]), got - want


def test_external_compton_fixes_b_over_delta_and_gamma_delta():
    """Without delta, the EC peaks still give B/delta and gamma_break delta
    (Ghisellini & Tavecchio 2009): those within 1.5 of the truth, delta the default."""
    (guess, notes), truth, shape = guess_for("fsrq", radius=shaped("fsrq")[1].radius)
    assert guess.delta == 15.0 and any(n.startswith("delta:") for n in notes)
    assert 1 / 1.5 < (guess.b / guess.delta) / (truth.b / truth.delta) < 1.5
    g, t = guess.electrons.gamma_break * guess.delta, truth.electrons.gamma_break * truth.delta
    assert 1 / 1.5 < g / t < 1.5


@pytest.mark.parametrize("kind, fixed, derived, factor", [
    ("hbl", {"delta": 40.0, "p1": 2.3, "gamma_min": 100.0}, None, None),
    ("hbl", {"b": 0.05, "delta": 25.0}, "radius", 2.5),
    ("lbl", {"gamma_break": 4e3, "u_e": 0.02}, "b", 3.0),
    ("fsrq", {"b": 3.0, "radius": 3e16}, "delta", 1.5),
])
def test_fixed_values_are_kept_and_the_rest_follows(kind, fixed, derived, factor):
    (guess, notes), truth, shape = guess_for(kind, fixed=fixed)
    params = {"radius": guess.radius, "b": guess.b, "delta": guess.delta, **guess.electrons.to_dict()}
    for k, v in fixed.items():
        assert params[k] == v
    if derived is not None:
        true_params = {"radius": truth.radius, "b": truth.b, "delta": truth.delta}
        assert 1 / factor < params[derived] / true_params[derived] < factor


def test_radius_from_the_variability_time():
    shape, truth = shaped("hbl")
    t_var = truth.radius * (1 + truth.z) / (C * truth.delta)
    blob = guess_blob(shape, truth.z, t_var=t_var)
    assert blob.radius == pytest.approx(C * t_var * blob.delta / (1 + truth.z), rel=1e-3)
    assert 1 / 2.5 < blob.delta / truth.delta < 2.5


def test_derived_values_are_clamped_and_said_so():
    """A tiny blob would need delta far above 100 (or B beyond 1e3 G)."""
    shape, truth = shaped("hbl")
    blob, notes = guess_details(shape, truth.z, radius=1e13)
    assert 1.5 <= blob.delta <= 100 and 1e-4 <= blob.b <= 1e3
    assert any(n.startswith(("delta:", "B:")) and "held at" in n for n in notes)


def test_no_gamma_rays_falls_back_on_defaults_and_says_so():
    points, truth = synthetic_sed("hbl", without=("Fermi-LAT", "IACT"))
    blob, notes = guess_details(points, truth.z)
    assert any("no inverse-Compton hump" in n for n in notes)
    nu = np.logspace(15, 19, 41)
    peak = np.log10(nu[np.argmax(blob.sed(nu).components["synchrotron"])])
    assert peak == pytest.approx(math.log10(true_sync_peak(truth)), abs=0.4)


def true_sync_peak(blob):
    return synthetic.true_peaks(blob)[0][0]


@pytest.mark.parametrize("kwargs, name", [
    (dict(kind="xyz"), "kind"),
    (dict(kind="ec"), "targets"),
    (dict(fixed={"foo": 1.0}), "fixed"),
    (dict(fixed={"b": float("nan")}), "b"),
    (dict(t_var=-1.0), "t_var"),
    (dict(spectrum="kappa"), "spectrum"),
    (dict(radius=1e16, fixed={"radius": 1e16}), "radius"),
])
def test_bad_input_is_named(kwargs, name):
    shape, truth = shaped("hbl")
    with pytest.raises(ValueError, match=name):
        guess_blob(shape, truth.z, **kwargs)


def test_bad_data_is_named():
    with pytest.raises(ValueError, match="data_or_shape"):
        guess_blob(np.ones(3), 0.1)


def _config_points(path):
    """The synthetic HBL's points as a plain table file."""
    from astropy.table import Table

    d, _ = synthetic_sed("hbl", 3)
    Table({"nu": d.nu, "nufnu": np.where(d.is_ul, d.ul, d.e2dnde), "nufnu_err": np.where(d.is_ul, 1e-13, d.errp),
           "is_ul": d.is_ul}).write(path)


def _tabulated():
    e = synthetic.true_blob("hbl").electrons
    g = e.grid()
    return (f"gamma = {[float(x) for x in g]}\n"
            f"n = {[float(x) for x in e.density(g, synthetic.true_blob('hbl').b)]}\n")


BLOB = '[blob]\nz = 0.031\nradius = 3e15\n'
ELECTRONS = '[electrons]\nkind = "broken_power_law"\nnorm = "u_e"\n'


@pytest.mark.parametrize("body, check", [
    # a parameter given only bounds is guessed inside them
    (BLOB + "b = {min = 0.2, max = 1.0}\n" + ELECTRONS, lambda b: 0.2 <= b.b <= 1.0),
    (BLOB + ELECTRONS + '[fit]\nbounds = {delta = [40.0, 60.0]}\n', lambda b: 40 <= b.delta <= 60),
    # the kind alone is enough
    (BLOB + '[electrons]\nkind = "power_law"\nnorm = "u_e"\n', lambda b: 1.5 < b.electrons.p < 3),
    (BLOB + '[electrons]\nkind = "tabulated"\nnorm = "u_e"\n' + "TABLE",
     lambda b: b.electrons.kind == "tabulated" and b.electrons.gamma_min == 500.0),
    (BLOB + '[electrons]\nkind = "broken_power_law"\nnorm = "n_e"\n', lambda b: b.electrons.n_e > 0),
    # a given distance is the one used, so z may be 0
    ('[blob]\nz = 0.0\ndistance = 4.3e26\nradius = 3e15\n' + ELECTRONS,
     lambda b: b.luminosity_distance == 4.3e26 and 0.01 < b.b < 0.3),
])
def test_configurations_the_guess_completes(tmp_path, body, check):
    from tesmir_sed.io.config import read_fit_config

    _config_points(tmp_path / "p.ecsv")
    (tmp_path / "c.toml").write_text('[data]\npath = "p.ecsv"\n' + body.replace("TABLE", _tabulated()))
    cfg = read_fit_config(tmp_path / "c.toml")
    blob = cfg.blob(cfg.read_data())
    assert check(blob), blob
    assert isinstance(cfg.shape, SEDShape)  # the shape the guess read, for the fit's search and checks


def test_a_bad_given_value_is_named_as_the_users(tmp_path):
    from tesmir_sed.io.config import read_fit_config

    _config_points(tmp_path / "p.ecsv")
    (tmp_path / "c.toml").write_text('[data]\npath = "p.ecsv"\n' + BLOB + "b = -1\n" + ELECTRONS)
    cfg = read_fit_config(tmp_path / "c.toml")
    with pytest.raises(ValueError, match=r"c.toml: blob.b: must be positive, got -1.0$"):
        cfg.blob(cfg.read_data())


def test_a_quasar_configuration_without_a_distance_gets_the_guess_s_fixed(tmp_path):
    """With targets and no blob.r, the guess places the blob (half the BLR's
    radius) and holds it fixed, as its note says."""
    from astropy.table import Table
    from tesmir_sed.io.config import read_fit_config

    d, _ = synthetic_sed("fsrq", 3)
    Table({"nu": d.nu, "nufnu": np.where(d.is_ul, d.ul, d.e2dnde), "nufnu_err": np.where(d.is_ul, 1e-13, d.errp),
           "is_ul": d.is_ul}).write(tmp_path / "p.ecsv")
    blr = synthetic.BLR
    (tmp_path / "c.toml").write_text(
        '[data]\npath = "p.ecsv"\n[blob]\nz = 0.36\ndelta = 20.0\nradius = 3e16\n' + ELECTRONS
        + f"[targets.blr]\nl_disk = {blr['l_disk']}\nxi = {blr['xi']}\nradius = {blr['radius']}\n")
    cfg = read_fit_config(tmp_path / "c.toml")
    blob = cfg.blob(cfg.read_data())
    assert blob.r == pytest.approx(0.5 * blr["radius"]) and not blob.parameters["blob.r"].free
    assert any(n.startswith("r: half the BLR") for n in cfg.notes)


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("kind, thermal", [("hbl_host", {"host": True}), ("fsrq_disk", {"disk": True})])
def test_the_jet_is_guessed_beside_a_bright_host_or_disk(kind, thermal):
    """Under a host 5 times the jet's optical light, or a disk outshining it
    in the ultraviolet, the shape fits the thermal light beside the humps and
    the guess lands within a factor 3 of the true B, delta and gamma_break,
    with no NumPy warning on the way."""
    points, truth = synthetic_sed(kind, 2)
    kw = dict(kind="ec", targets=[t for t in truth.targets if t.name != "host"], r=truth.r,
              fixed={"delta": truth.delta}) if kind.startswith("fsrq") else {}
    blob = guess_blob(points, truth.z, radius=truth.radius, **kw, **thermal)
    for name in ("b", "delta", "gamma_break"):
        ratio = blob.parameters[name].value / truth.parameters[name].value
        assert 1 / 3 < ratio < 3, (name, ratio)
