"""The model's parameter tree, its processes' registry, and its files: names
that cannot collide, derived quantities that always work, ties and
orderings a fit honours, strict reading and exact round trips."""
import ast
import math
import pathlib
import pydoc
import re

import astropy.units as u
import numpy as np
import pytest
import tesmir_sed as ts
from astropy.cosmology import WMAP9, FlatLambdaCDM
from tesmir_sed import targets as T

NU = np.logspace(9, 27, 40)


def log_parabola_blob_with_targets():
    e = ts.electrons.LogParabola("u_e", 1e-2, gamma_min=1e2, gamma_max=1e6, p=2.2, r=0.4, gamma_0=1e3)
    return ts.Blob(1e16, 1.0, e, gamma_bulk=15.0, theta=2.0, z=0.5, r=5e16, targets=[T.BLRShell(1e45, 0.1, 1e17)])


def test_names_that_clash_are_refused_and_qualified_names_work():
    blob = log_parabola_blob_with_targets()
    params = blob.parameters
    with pytest.raises(KeyError, match="ambiguous"):
        params["r"]  # the curvature and the distance from the black hole
    with pytest.raises(ValueError, match="ambiguous.*blob.r.*electrons.r"):
        blob.set(r=0.3)
    blob.set(**{"electrons.r": 0.3, "blob.r": 6e16})
    assert blob.electrons.r == 0.3 and blob.r == 6e16
    # a target's bare names give way to the blob's; its prefixed alias names it
    assert params["radius"] is params["blob.radius"]
    assert params["blr_radius"] is params["targets.blr.radius"]
    with pytest.raises(ValueError, match="did you mean 'gamma_0'"):
        blob.set(gamma0=1e3)


def test_derived_frame_quantities_always_work():
    blob = log_parabola_blob_with_targets()
    g, th = 15.0, math.radians(2.0)
    beta = math.sqrt(1 - 1 / g**2)
    assert blob.delta == pytest.approx(1 / (g * (1 - beta * math.cos(th))), rel=1e-14)
    assert blob.gamma_bulk == 15.0 and blob.theta == 2.0
    d = ts.Blob(1e16, 0.1, blob.electrons, delta=12.0, z=0.1)
    # with delta alone, Gamma = delta, and the angle gives that delta back
    b2 = ts.Blob(1e16, 0.1, blob.electrons, gamma_bulk=d.gamma_bulk, theta=d.theta, z=0.1)
    assert d.gamma_bulk == 12.0 and b2.delta == pytest.approx(12.0, rel=1e-9)
    with pytest.raises(AttributeError):
        blob.delta = 3.0  # read-only where derived


@pytest.mark.parametrize("name, value, expected", [
    ("blob.radius", 1 * u.pc, 3.0856775814913673e18),
    ("b", 1 * u.mT, 10.0),
    ("gamma_0", 2e3 * u.one, 2e3),
    ("blr_radius", 0.1 * u.pc, 3.0856775814913673e17),
    ("blr_l_disk", 1e38 * u.W, 1e45),
])
def test_every_parameter_takes_quantities(name, value, expected):
    blob = log_parabola_blob_with_targets()
    blob.set(**{name: value})
    assert blob.parameters[name].value == pytest.approx(expected, rel=1e-12)


def test_quantities_of_the_wrong_dimension_are_refused():
    blob = log_parabola_blob_with_targets()
    with pytest.raises(ValueError, match=r"^targets\.blr\.radius: cannot be expressed in cm"):
        blob.set(blr_radius=3 * u.s)


# A Quantity is converted within its physical type only (a frequency is no
# radius), at every door: set, the constructors, the blob's distance; light's
# frequency, energy and wavelength are one quantity for a photon energy.
@pytest.mark.parametrize("make, message", [
    (lambda b: b.set(radius=1 * u.GHz),
     "blob.radius: cannot be expressed in cm: a length is expected, got 1.0 GHz (a frequency)"),
    (lambda b: b.set(b=1 * u.cm), "blob.b: cannot be expressed in G: a magnetic flux density is expected"),
    (lambda b: b.set(z=1 * u.km), "blob.z: cannot be expressed in no unit: a dimensionless number is expected"),
    (lambda b: ts.Blob(1 * u.GHz, 0.1, b.electrons, delta=20.0, z=0.03), "blob.radius: cannot be expressed in cm"),
    (lambda b: ts.Blob(1e16, 0.1, b.electrons, delta=20.0, distance=3 * u.GHz), "distance: cannot be expressed in cm"),
    (lambda b: ts.electrons.PowerLaw("n_e", 1.0, gamma_min=1 * u.eV, gamma_max=1e5, p=2.0),
     "electrons.gamma_min: cannot be expressed in no unit: a dimensionless number is expected, got 1.0 eV"),
    (lambda b: T.BLRShell(1e45, 0.1, 1e17, energy_ev=1 * u.s),
     "targets.blr.energy_ev: cannot be expressed in eV: a photon's frequency, energy or wavelength is expected"),
])
def test_quantities_convert_only_within_their_physical_type(standard_blob, make, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        make(standard_blob)


def test_a_photon_energy_takes_a_wavelength():
    blr = T.BLRShell(1e45, 0.1, 1e17, energy_ev=1215.67 * u.AA)  # Lyman alpha
    assert blr.energy_ev == pytest.approx(10.1988, rel=1e-5)  # h c/lambda


@pytest.mark.parametrize("name, found", [("electrons.p", True), ("p", True), ("radius", True),
                                         ("blr_radius", True), ("r", False), ("p9", False), (3, False)])
def test_parameters_is_a_mapping(name, found):
    params = log_parabola_blob_with_targets().parameters
    # "in" holds exactly where [] finds one parameter (an ambiguous or unknown name: KeyError)
    assert (name in params) is found
    if not found:
        with pytest.raises(KeyError):
            params[name]
    # iteration, keys, values, items and len list each parameter once, by qualified name
    assert list(params) == list(params.keys()) == params.names and len(params) == len(set(params.values()))
    assert list(params.values()) == [params[k] for k in params] and dict(params.items()) == dict(params)
    assert all(isinstance(p, ts.model.parameters.Parameter) for p in params.values())
    assert params.value_dict() == {k: p.value for k, p in params.items()}


@pytest.mark.parametrize("cls, name, unit", [(ts.Blob, "radius", "cm"), (ts.electrons.PowerLaw, "gamma_min", ""),
                                             (ts.electrons.BrokenPowerLaw, "gamma_break", ""),
                                             (T.SSDisk, "mass_msun", "solMass"), (T.BLRShell, "energy_ev", "eV")])
def test_parameters_are_declared_on_their_classes(cls, name, unit):
    # what help() and an IDE show: each parameter with its unit and meaning
    declared = getattr(cls, name)
    assert isinstance(declared, ts.model.parameters.Declared) and (declared.name, declared.unit) == (name, unit)
    assert f"{declared.doc} ({unit or 'dimensionless'}" in pydoc.render_doc(cls, renderer=pydoc.plaintext)


def test_declared_parameters_read_as_values_and_change_only_through_set(standard_blob):
    assert standard_blob.radius == standard_blob.parameters["blob.radius"].value == 1e16
    with pytest.raises(AttributeError, match=r"set\(radius=\.\.\.\)"):
        standard_blob.radius = -1.0  # would bypass the domain
    with pytest.raises(AttributeError, match="'r'"):
        _ = standard_blob.r  # declared for blobs with targets only
    assert standard_blob.radius == 1e16


def test_a_source_at_z_zero_needs_its_distance(standard_blob, tmp_path):
    e = standard_blob.electrons
    with pytest.raises(ValueError, match=r"^distance: needed at z = 0\.0, where the redshift gives no luminosity"):
        ts.Blob(1e16, 0.1, e, delta=20.0)
    with pytest.raises(ValueError, match=r"^distance: needed at z = 0\.0"):
        standard_blob.set(z=0.0)
    # a Galactic source: its distance is the luminosity distance, frequencies unshifted
    blob = ts.Blob(1e16, 0.1, e, delta=20.0, z=0.0, distance=8 * u.kpc)
    assert blob.luminosity_distance == pytest.approx(8e3 * 3.0856775814913673e18, rel=1e-12)
    s = blob.sed(NU)
    assert np.all(np.isfinite(s.total)) and s.total.max() > 0 and np.all(s.tau_ebl == 0)
    blob.write(tmp_path / "galactic.toml")
    assert np.array_equal(ts.Blob.read(tmp_path / "galactic.toml").sed(NU).total, s.total)


def test_domain_is_not_the_fit_bounds(standard_blob):
    p = standard_blob.parameters["b"]
    standard_blob.set(b=5e4)  # beyond the default fit bounds, inside the physical domain
    assert p.bounds[1] < 5e4 < p.domain[1]
    with pytest.raises(ValueError, match="^blob.b: must be positive"):
        standard_blob.set(b=-1.0)
    with pytest.raises(ValueError, match="leave its domain"):
        p.set_bounds(-1.0, 1.0)
    with pytest.raises(ValueError, match="lower < upper"):
        p.set_bounds(1.0, 0.5)


def test_tied_parameters_follow(standard_blob):
    standard_blob.tie("electrons.p2", "electrons.p1 + 1.5")
    standard_blob.set(p1=2.3)
    assert standard_blob.electrons.p2 == pytest.approx(3.8)
    with pytest.raises(ValueError, match="tied"):
        standard_blob.set(p2=3.0)
    with pytest.raises(ValueError, match="only numbers"):
        standard_blob.tie("electrons.p2", "__import__('os')")


def synthetic_points(blob, seed=1):
    from astropy.table import Table

    nu = np.concatenate([np.logspace(11, 17.5, 16), np.logspace(22, 26.3, 10)])
    y = blob.sed(nu).total
    rng = np.random.default_rng(seed)
    return ts.FluxPoints.from_table(Table({"nu": nu, "nufnu": y * (1 + 0.05 * rng.standard_normal(nu.size)),
                                           "nufnu_err": 0.05 * y}))


def test_fit_keeps_orderings_and_ties(standard_blob):
    """Data from p2 = p1 (one index): the fit must not wander to p2 < p1,
    and a tie holds at every trial."""
    truth = ts.Blob(1e16, 0.1, ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e6, p1=2.6,
                                                           p2=2.6, gamma_break=3e4), delta=20.0, z=0.0308)
    data = synthetic_points(truth)
    r = ts.fit(standard_blob, data, ["p1", "p2", "u_e"])
    assert r.values["p2"] >= r.values["p1"] - 1e-12
    tied = standard_blob
    tied.tie("electrons.gamma_break", "10 ** (log10(electrons.gamma_max) - 1.5)")
    r2 = ts.fit(tied, data, ["gamma_max", "u_e", "p1"])
    assert r2.blob.electrons.gamma_break == pytest.approx(r2.values["gamma_max"] / 10**1.5, rel=1e-9)


def test_energetics_count_external_compton_cooling():
    e = ts.electrons.PowerLaw("u_e", 1e-3, gamma_min=1e2, gamma_max=1e5, p=2.3)
    kw = dict(gamma_bulk=20.0, theta=1.0, z=0.5, r=5e16, ebl=None)
    inside = ts.Blob(1e16, 0.1, e, targets=[T.BLRShell(1e47, 0.3, 1e17)], **kw)
    en = inside.energetics(t_esc=1e6)
    rates = inside.loss_rates()
    g, _ = inside.electron_grid()
    # the BLR's photons, boosted by Gamma^2, cool every electron on the grid within t_esc
    assert np.all(g / rates["ec_blr"] < 1e6)
    assert en["gamma_cool_total"].value == g[0] < en["gamma_cool_synchrotron"].value


def test_components_come_from_the_registry():
    blob = log_parabola_blob_with_targets()
    names = [p.name for p in blob.processes]
    assert names[:3] == ["synchrotron", "ssc", "ec_blr"] and "ebl" in names and "gamma_gamma" in names
    sed = blob.sed(NU)
    assert list(sed.components) == ["synchrotron", "ssc", "ec_blr"]
    assert set(blob.loss_rates()) == {"synchrotron", "ssc", "ec_blr"}
    plain = ts.Blob(1e16, 0.1, blob.electrons, delta=10.0, z=0.1, ebl=None)
    assert np.all(plain.sed(NU).tau_ebl == 0)


def full_blob():
    e = ts.electrons.BrokenPowerLaw("u_e", 3.1e-3, gamma_min=1.3e2, gamma_max=1.1e6, p1=2.1, p2=3.7,
                                    gamma_break=2.9e4)
    blob = ts.Blob(1.7e16, 0.73, e, gamma_bulk=17.3, theta=1.9, z=0.361, r=6.1e16, cosmology=WMAP9,
                   targets=[T.BLRShell(3e45, 0.1, 1.1e17), T.RingDustTorus(3e45, 0.2, 1e3, 2e18)], accuracy=1.5)
    blob.parameters["b"].set_bounds(0.01, 30.0)
    blob.parameters["b"].frozen = False
    blob.parameters["blr_xi"].frozen = False
    blob.tie("targets.dt.l_disk", "targets.blr.l_disk")
    return blob


@pytest.mark.parametrize("cosmology", [WMAP9, FlatLambdaCDM(H0=71.3, Om0=0.27, Tcmb0=2.7255)])
def test_toml_round_trip_is_exact(tmp_path, cosmology):
    blob = full_blob()
    blob.cosmology = cosmology
    blob.write(tmp_path / "b.toml")
    again = ts.Blob.read(tmp_path / "b.toml")
    assert again.to_dict() == blob.to_dict()
    assert again.luminosity_distance == blob.luminosity_distance
    assert np.array_equal(again.sed(NU).total, blob.sed(NU).total)
    assert again.parameters["b"].bounds == (0.01, 30.0) and not again.parameters["b"].frozen
    assert again.parameters["targets.dt.l_disk"].tie == "targets.blr.l_disk"


def _tabulated_cut():
    g = np.geomspace(1e2, 1e6, 30)
    e = ts.electrons.Tabulated(g, 1e3 * g**-2.2)
    e.set(gamma_min=1e3, gamma_max=3e5)  # narrower than its table
    return ts.Blob(1e16, 0.1, e, delta=20.0, z=0.03)


def _delta_and_theta():
    e = ts.electrons.PowerLaw("u_e", 1e-3, gamma_min=1e2, gamma_max=1e5, p=2.3)
    return ts.Blob(1e16, 0.1, e, delta=15.0, theta=3.0, z=0.03)


@pytest.mark.parametrize("make, kept", [
    (_tabulated_cut, {"electrons.gamma_min": 1e3, "electrons.gamma_max": 3e5}),
    (_delta_and_theta, {"blob.delta": 15.0, "blob.theta": 3.0}),
])
def test_values_given_are_kept_by_the_file(tmp_path, make, kept):
    blob = make()
    blob.write(tmp_path / "b.toml")
    again = ts.Blob.read(tmp_path / "b.toml")
    assert {k: again.parameters[k].value for k in kept} == kept
    assert again.to_dict() == blob.to_dict() and again.gamma_bulk == blob.gamma_bulk
    assert np.array_equal(again.sed(NU).total, blob.sed(NU).total)


@pytest.mark.parametrize("delta, theta", [(20.0, 2.0), (20.0, 0.0), (1.0, 40.0), (500.0, 0.1)])
def test_delta_and_theta_give_the_bulk_lorentz_factor(standard_blob, delta, theta):
    """delta = 1/(Gamma (1 - beta cos theta)) holds for the Gamma derived
    (the smaller root: Gamma <= 1/sin theta), and the observer's direction
    follows theta."""
    from mpmath import cos, mp, mpf, radians, sqrt

    blob = ts.Blob(1e16, 0.1, standard_blob.electrons, delta=delta, theta=theta, z=0.03)
    mp.dps = 40
    g = mpf(blob.gamma_bulk)
    assert float(1 / (g * (1 - sqrt(1 - 1 / g**2) * cos(radians(theta))))) == pytest.approx(delta, rel=1e-13)
    assert blob.theta == theta and (theta == 0 or blob.gamma_bulk <= 1 / math.sin(math.radians(theta)))


def test_a_delta_out_of_reach_at_theta_is_refused(standard_blob):
    with pytest.raises(ValueError, match=r"^theta: no bulk Lorentz factor gives delta = 20 at 3 deg .* = 19\.107"):
        ts.Blob(1e16, 0.1, standard_blob.electrons, delta=20.0, theta=3.0, z=0.03)


@pytest.mark.parametrize("edit, message", [
    (lambda d: d.update(blobb={}), r"\[top level\]\.blobb: unknown key \(did you mean 'blob'\?\)"),
    (lambda d: d["blob"].update(radus=1e16), r"blob\.radus: unknown key \(did you mean 'radius'\?\)"),
    (lambda d: d["options"].update(gamma_gamma="false"), r"options\.gamma_gamma: must be true or false"),
    (lambda d: d["options"].update(ebl_model="dominguez"), r"options\.ebl_model: unknown key \(did you mean 'ebl'"),
    (lambda d: d["electrons"].update(p3=2.0), r"electrons\.p3: unknown key \(did you mean 'p[12]'"),
    (lambda d: d["electrons"].update(kind="broken_powerlaw"), r"did you mean 'broken_power_law'"),
    (lambda d: d["targets"].update(bl={}), r"targets\.bl: unknown target \(did you mean 'blr'"),
    (lambda d: d["blob"].update(b={"value": 1.0, "fre": True}), r"blob\.b\.fre: unknown key"),
    (lambda d: d["blob"].update(b="0.1"), r"blob\.b: must be a number"),
    (lambda d: d["options"].update(cosmology="Plank18"), r"did you mean 'Planck18'"),
])
def test_strict_reading_names_the_key(tmp_path, edit, message):
    import tomli_w

    d = full_blob().to_dict()
    edit(d)
    path = tmp_path / "bad.toml"
    path.write_text(tomli_w.dumps(d))
    with pytest.raises(ValueError, match=message):
        ts.Blob.read(path)


def test_package_has_no_import_cycle():
    """Every import of a tesmir_sed module by another, at any depth of the
    file, forms an acyclic graph."""
    root = pathlib.Path(ts.__file__).parent
    graph = {}
    for path in root.rglob("*.py"):
        mod = ".".join(path.relative_to(root.parent).with_suffix("").parts).removesuffix(".__init__")
        deps = set()
        tree = ast.parse(path.read_text())
        for node in ast.walk(tree):  # imports for type checkers only are not imports
            if isinstance(node, ast.If) and getattr(node.test, "id", "") == "TYPE_CHECKING":
                node.body = []
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.level:
                base = mod.split(".")[: len(mod.split(".")) - node.level + (path.name == "__init__.py")]
                target = ".".join(base + ([node.module] if node.module else []))
                names = [f"{target}.{a.name}" for a in node.names]
                deps |= {n for n in names + [target] if n in _modules(root)}
        graph[mod] = deps - {mod}
    package_inits = {m for m in graph if (root.parent / m.replace(".", "/") / "__init__.py").exists()}
    state = {}

    def visit(m, stack):
        if state.get(m) == 1:
            raise AssertionError("import cycle: " + " -> ".join(stack + [m]))
        if state.get(m) == 2:
            return
        state[m] = 1
        for d in graph.get(m, ()):
            if d not in package_inits:  # a package's __init__ gathers its modules by design
                visit(d, stack + [m])
        state[m] = 2

    for m in graph:
        if m not in package_inits:
            visit(m, [])


def test_the_processes_never_import_the_blob():
    """The processes take one evaluation's numbers and arrays: no module of
    tesmir_sed.processes imports tesmir_sed.model.blob, for type checkers
    either."""
    root = pathlib.Path(ts.__file__).parent
    for path in sorted((root / "processes").glob("*.py")):
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom):
                parts = ["tesmir_sed", "processes"][: 2 - node.level + 1] if node.level else []
                target = ".".join(parts + ([node.module] if node.module else []))
                imported = [target] + [f"{target}.{a.name}" for a in node.names]
            elif isinstance(node, ast.Import):
                imported = [a.name for a in node.names]
            else:
                continue
            assert "tesmir_sed.model.blob" not in imported, path.name


def _modules(root):
    return {".".join(p.relative_to(root.parent).with_suffix("").parts).removesuffix(".__init__")
            for p in root.rglob("*.py")}


def test_jet_powers_by_hand():
    """P = pi R^2 Gamma^2 beta c u for each energy density (one jet)."""
    e = ts.electrons.PowerLaw("n_e", 10.0, gamma_min=1e2, gamma_max=1e4, p=2.0)
    blob = ts.Blob(1e16, 0.5, e, gamma_bulk=10.0, theta=3.0, z=0.1, ebl=None)
    en = blob.energetics(protons_per_electron=0.5)
    area = math.pi * 1e32 * 100 * math.sqrt(1 - 1e-2) * 2.99792458e10
    mec2, mpc2 = 8.1871057769e-7, 1.50327761598e-3
    u_e = 10.0 * mec2 * math.log(100) / (1 / 100 - 1 / 1e4)  # <gamma> of N ~ gamma^-2
    assert en["u_e"].value == pytest.approx(u_e, rel=1e-8)  # constants to their CODATA digits
    assert en["P_e"].value == pytest.approx(area * u_e, rel=1e-8)
    assert en["P_b"].value == pytest.approx(area * 0.25 / (8 * math.pi), rel=1e-12)
    assert en["P_p"].value == pytest.approx(area * 5.0 * mpc2, rel=1e-8)
    assert en["P_jet"].value == pytest.approx(en["P_e"].value + en["P_b"].value + en["P_p"].value, rel=1e-12)
    # the radiation: what the blob radiates in its frame, within the accuracy of the model
    nu = np.geomspace(1e6, 1e22, 600)
    l_blob = np.trapezoid(sum(v for k, v in blob.luminosities(nu).items() if k in ("synchrotron", "ssc")) * nu,
                          np.log(nu))
    assert en["P_rad"].value == pytest.approx(area * l_blob / (4 * math.pi * 1e32 * 2.99792458e10), rel=2e-2)
    assert en["P_rad"].unit == "erg / s" and len(blob.energetics_table()) == len(en)


@pytest.mark.parametrize("bounds", [[("b", 1e-3, 1.0)], "b", 5])
def test_fit_bounds_that_are_not_a_mapping_are_named(standard_blob, bounds):
    from tesmir_sed.inference.variables import Variables

    # a list gave dict()'s own message, naming nothing
    with pytest.raises(ValueError, match=r"^bounds: must be a mapping"):
        Variables(standard_blob, ["b"], bounds)
