"""Flux points read strictly: flags, empty cells, ordered energy bins,
finite errors, plain-table units, and systematics that name instruments."""
import astropy.units as u
import numpy as np
import pytest
import tesmir_sed as ts
from astropy.table import Column, MaskedColumn, Table

FLUX = u.erg / u.cm**2 / u.s


def gammapy_table(**columns):
    t = Table()
    t["e_min"] = [1.0, 10.0, 100.0] * u.keV
    t["e_max"] = [2.0, 20.0, 200.0] * u.keV
    t["e2dnde"] = [1e-11, 2e-11, 3e-11] * FLUX
    t["e2dnde_err"] = [1e-12, 2e-12, 3e-12] * FLUX
    t["is_ul"] = [False, False, True]
    t["e2dnde_ul"] = [np.nan, np.nan, 5e-11] * FLUX
    t["instrument"] = ["XRT", "XRT", "BAT"]
    for name, column in columns.items():
        t[name] = column
    return t


@pytest.mark.parametrize("flags, expected", [
    (["False", "False", "True"], [False, False, True]),
    (["0", "1", "1"], [False, True, True]),
    ([" no", "YES", "y"], [False, True, True]),
    ([0, 1, 1], [False, True, True]),
    ([b"f", b"t", b"t"], [False, True, True]),
])
def test_upper_limit_flags_are_read_as_written(flags, expected):
    t = gammapy_table(is_ul=flags, e2dnde_ul=[5e-11, 5e-11, 5e-11] * FLUX)
    assert list(ts.FluxPoints.from_table(t).is_ul) == expected


def masked(values, mask, unit=FLUX):
    return MaskedColumn(values, mask=mask, unit=unit)


@pytest.mark.parametrize("columns, match", [
    (dict(is_ul=["False", "maybe", "True"]), r"^is_ul: row 1: cannot read 'maybe'"),
    (dict(is_ul=[0, 2, 1]), r"^is_ul: row 1: cannot read 2"),
    (dict(is_ul=MaskedColumn([False, False, True], mask=[False, True, False])), r"^is_ul: row 1: is empty"),
    (dict(e2dnde=masked([1e-11, 2e-11, 3e-11], [False, True, False])), r"^e2dnde: row 1: is empty"),
    (dict(e2dnde_err=masked([1e-12, 2e-12, 3e-12], [True, False, False])), r"^e2dnde_err: row 0: error is empty"),
    (dict(e2dnde_err=[1e-12, np.inf, 3e-12] * FLUX), r"^e2dnde_err: row 1: error is empty or not finite"),
    (dict(e2dnde=[1e-11, -np.inf, 3e-11] * FLUX), r"^e2dnde: row 1: .*not finite"),
    (dict(e_max=[2.0, 5.0, 200.0] * u.keV), r"^e_max: row 1: is below e_min"),
    (dict(e_max=[2.0, 20.0, 0.05] * u.MeV), r"^e_max: row 2: is below e_min"),
    (dict(e2dnde_ul=masked([0.0, 0.0, 5e-11], [True, True, True])), r"^e2dnde_ul: row 2: upper limit"),
    (dict(e2dnde=Column(["1e-11", "n/a", "3e-11"], unit=FLUX)), r"^e2dnde: row 1: 'n/a' is not a number"),
    (dict(e2dnde=Column([1e-11, 10**400, 3e-11], dtype=object, unit=FLUX)), r"^e2dnde: row 1: .* is not a number"),
])
def test_bad_cells_name_the_column_and_the_row(columns, match):
    with pytest.raises(ValueError, match=match):
        ts.FluxPoints.from_table(gammapy_table(**columns))


def test_empty_cells_where_no_value_is_needed_are_accepted():
    t = gammapy_table(e2dnde=masked([1e-11, 2e-11, 0.0], [False, False, True]),
                      e2dnde_ul=masked([0.0, 0.0, 5e-11], [True, True, False]))
    fp = ts.FluxPoints.from_table(t)
    assert list(fp.is_ul) == [False, False, True] and fp.ul[2] == 5e-11 and np.isnan(fp.ul[0])


def test_wavelength_bins_are_ordered_in_wavelength():
    t = gammapy_table(e_min=[1.0, 2.0, 3.0] * u.um, e_max=[1.5, 2.5, 3.5] * u.um)
    fp = ts.FluxPoints.from_table(t)
    expected = np.sqrt(t["e_min"].quantity.to(u.Hz, u.spectral()) * t["e_max"].quantity.to(u.Hz, u.spectral()))
    np.testing.assert_allclose(fp.nu, expected.to_value(u.Hz), rtol=1e-12)


def test_a_file_with_text_flags_and_an_empty_flux(tmp_path):
    """A CSV as a spreadsheet writes it: flags as words, an empty cell."""
    path = tmp_path / "points.csv"
    path.write_text("nu,nufnu,nufnu_err,is_ul\n1e15,1e-11,1e-12,False\n1e18,,1e-12,False\n1e20,3e-11,1e-12,True\n")
    with pytest.raises(ValueError, match=r"^nufnu: row 1: is empty"):
        ts.FluxPoints.read(path)
    path.write_text("nu,nufnu,nufnu_err,is_ul\n1e15,1e-11,1e-12,False\n1e18,2e-11,1e-12,False\n1e20,3e-11,1e-12,True\n")
    fp = ts.FluxPoints.read(path)
    assert list(fp.is_ul) == [False, False, True] and fp.ul[2] == 3e-11


@pytest.mark.parametrize("unit", [u.eV, u.keV, u.um, u.GHz])
def test_a_plain_table_converts_its_frequency_column(unit):
    nu = np.array([1e15, 1e18])
    t = Table({"nu": (nu * u.Hz).to(unit, equivalencies=u.spectral()), "nufnu": [1e-11, 2e-11],
               "nufnu_err": [1e-12, 1e-12]})
    np.testing.assert_allclose(ts.FluxPoints.from_table(t).nu, nu, rtol=1e-12)


def test_a_plain_table_refuses_a_frequency_column_of_another_kind():
    t = Table({"nu": [1.0, 2.0] * u.kg, "nufnu": [1e-11, 2e-11], "nufnu_err": [1e-12, 1e-12]})
    with pytest.raises(ValueError, match="^nu: unit kg"):
        ts.FluxPoints.from_table(t)


def test_systematics_warn_of_names_of_no_instrument():
    fp = ts.FluxPoints.from_table(gammapy_table())
    with pytest.warns(UserWarning, match=r"'XTR', 'bat'.*instruments: 'BAT', 'XRT'"):
        s = fp.with_systematics({"default": 0.1, "XTR": 0.3, "bat": 0.2})
    np.testing.assert_allclose(s.errn[:2], np.hypot(fp.errn[:2], 0.1 * fp.e2dnde[:2]), rtol=1e-12)


@pytest.mark.parametrize("fractions, match", [
    ("ten percent", r"^systematics: must be a number"),
    ({"XRT": "0.1x"}, r"^systematics\['XRT'\]: must be a number"),
    ({"default": None}, r"^systematics\['default'\]: must be a number"),
    ([0.1, 0.2], r"^systematics: must be a number"),
    (-0.1, r"^systematics: fractions must be finite and non-negative"),
    ({"BAT": np.nan}, r"^systematics\['BAT'\]: fractions must be finite"),
    (10**400, r"^systematics: must be a number"),  # beyond the float range (was OverflowError)
])
def test_bad_systematics_name_systematics(fractions, match):
    with pytest.raises(ValueError, match=match):
        ts.FluxPoints.from_table(gammapy_table()).with_systematics(fractions)


def test_a_file_of_no_table_format_is_a_value_error_naming_it(tmp_path):
    # was astropy's IORegistryError: a traceback from the command line
    path = tmp_path / "points.toml"
    path.write_text("[data]\npath = 1\n")
    with pytest.raises(ValueError, match=rf"^{path}: cannot read flux points") as e:
        ts.FluxPoints.read(path)
    assert "\n" not in str(e.value)  # the command line prints it as one line


def test_a_shipped_name_that_does_not_exist_lists_those_that_do():
    with pytest.raises(ValueError, match=r"^package:mrk241\.ecsv: no such shipped data \(shipped: .*mrk421_2011\.ecsv"):
        ts.FluxPoints.read("package:mrk241.ecsv")


@pytest.mark.parametrize("kw, match", [
    ({"below": float("nan")}, "^upper_limits_below: must be finite and positive, got nan"),
    ({"below": -1e12}, "^upper_limits_below: must be finite and positive"),
    ({"above": float("inf")}, "^upper_limits_above: must be finite and positive"),
    ({"above": 1 * u.s}, "^upper_limits_above: cannot be expressed in Hz"),
])
def test_upper_limit_frequencies_must_be_frequencies(kw, match):
    data = ts.FluxPoints.read("package:mrk421_2011.ecsv")
    with pytest.raises(ValueError, match=match):
        data.as_upper_limits(**kw)
    # a Quantity of energy is a frequency
    assert np.array_equal(data.as_upper_limits(above=1 * u.TeV).is_ul, data.as_upper_limits(above=2.417989e26).is_ul)


def direct(**change):
    """The arguments of three points built directly, with `change` applied."""
    args = dict(nu=np.array([1e15, 1e18, 1e25]), e2dnde=np.array([1e-11, 2e-11, np.nan]),
                errn=np.array([1e-12, 2e-12, np.nan]), errp=np.array([1e-12, 2e-12, np.nan]),
                is_ul=np.array([False, False, True]), ul=np.array([np.nan, np.nan, 5e-11]),
                instrument=np.array(["UVOT", "XRT", "LAT"]), meta={})
    args.update(change)
    return args


@pytest.mark.parametrize("change, match", [
    (dict(e2dnde=np.array([np.nan, 2e-11, np.nan])), "^e2dnde: row 0: is empty or not finite for a detection"),
    (dict(errn=np.array([1e-12, 0.0, np.nan])), "^errn: row 1: error of a detection must be positive"),
    (dict(errp=np.array([1e-12, np.inf, np.nan])), "^errp: row 1: error is empty or not finite"),
    (dict(nu=np.array([1e15, -1.0, 1e25])), "^nu: row 1: energy or frequency must be finite and positive"),
    (dict(ul=np.array([np.nan, np.nan, 0.0])), "^ul: row 2: upper limit must be finite and positive"),
    (dict(nu=np.array([1e15, 1e18])), "^nu: has 2 values, e2dnde has 3|^e2dnde: has 3 values, nu has 2"),
    (dict(e2dnde=["a", "b", "c"]), "^e2dnde: must be an array of real numbers"),
    (dict(errn=np.array([1e-12, 2e-12, 1j])), "^errn: must be an array of real numbers"),
    (dict(is_ul=np.array([0, 0, 1])), "^is_ul: must be 3 booleans"),
    (dict(instrument=np.array([1, 2, 3])), "^instrument: must be 3 names"),
])
def test_points_built_directly_are_checked(change, match):
    with pytest.raises(ValueError, match=match):
        ts.FluxPoints(**direct(**change))


def test_points_built_directly_keep_their_values():
    fp = ts.FluxPoints(**direct(nu=[1e15, 1e18, 1e25]))
    assert fp.nu.dtype == float and len(fp) == 3 and list(fp.is_ul) == [False, False, True]
