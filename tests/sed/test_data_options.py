"""The data options (upper limits beyond a frequency, systematics by
instrument): one object read from a configuration's [data] table or built
in Python, giving the same points to every route to a fit."""
import re

import astropy.units as u
import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed.io.config import read_fit_config
from tesmir_sed.observations.options import DataOptions


def points():
    """Five detections at 1e9 ... 1e13 Hz from two instruments, 10 % errors."""
    nu = np.geomspace(1e9, 1e13, 5)
    y = np.array([1.0, 2.0, 4.0, 3.0, 1.0]) * 1e-11
    return ts.FluxPoints(nu, y, 0.1 * y, 0.1 * y, np.zeros(5, bool), np.full(5, np.nan),
                         np.array(["radio", "radio", "mm", "mm", "mm"]), {})


def test_upper_limits_then_systematics():
    opts = DataOptions(upper_limits_below=5e9, upper_limits_above=5e12, systematics={"mm": 0.2, "default": 0.05})
    data = points()
    out = opts.apply(data)
    np.testing.assert_array_equal(out.is_ul, [True, False, False, False, True])
    # a limit sits at the value plus the measured upper error (no systematics in it)
    np.testing.assert_allclose(out.ul[out.is_ul], 1.1 * data.e2dnde[[0, 4]], rtol=1e-15)
    frac = np.array([0.05, 0.05, 0.2, 0.2, 0.2])
    np.testing.assert_allclose(out.errp, data.e2dnde * np.hypot(0.1, frac), rtol=1e-15)
    assert DataOptions().apply(data) is data  # no options: the points themselves
    # a Quantity is read through the spectral equivalence: 5e9 Hz as an energy
    assert DataOptions(upper_limits_below=(5e9 * u.Hz).to(u.eV, u.spectral())).upper_limits_below == \
        pytest.approx(5e9, rel=1e-12)


def test_the_configuration_gives_the_same_object(tmp_path):
    path = tmp_path / "c.toml"
    path.write_text('[data]\npath = "package:mrk421_2011.ecsv"\nupper_limits_below = 1e12\n'
                    '[data.systematics]\ndefault = 0.05\nMAGIC = 0.15\n'
                    '[blob]\nradius = 5e16\nb = 0.05\ndelta = 20.0\nz = 0.03\n'
                    '[electrons]\nkind = "power_law"\nnorm = "u_e"\nu_e = 1e-3\ngamma_min = 1e3\n'
                    'gamma_max = 1e6\np = 2.5\n')
    cfg = read_fit_config(path)
    assert cfg.data_options == DataOptions(upper_limits_below=1e12, systematics={"default": 0.05, "MAGIC": 0.15})
    assert cfg.systematics == cfg.data_options.systematics and cfg.upper_limits_below == 1e12
    raw = ts.FluxPoints.read("package:mrk421_2011.ecsv")
    np.testing.assert_array_equal(cfg.read_data().is_ul, raw.nu < 1e12)
    assert DataOptions.from_dict(cfg.data_options.to_dict()) == cfg.data_options


@pytest.mark.parametrize("table, message", [
    ({"upper_limits_below": float("nan")}, "data.upper_limits_below: must be a finite positive frequency in Hz"),
    ({"upper_limits_above": -1.0}, "data.upper_limits_above: must be a finite positive frequency in Hz"),
    ({"upper_limits_below": "1e12"}, "data.upper_limits_below: must be a frequency in Hz"),
    ({"upper_limits_below": 10**400}, "data.upper_limits_below: 1" + "0" * 400 + " is beyond the range of a float"),
    ({"upper_limits_below": 1 * u.m**2}, "data.upper_limits_below: must be a frequency, energy or wavelength"),
    ({"upper_limits_below": 1e12, "upper_limits_above": 1e11},
     "data.upper_limits_above: 1e+11 Hz is not above upper_limits_below"),
    ({"systematics": -0.1}, "data.systematics: fractions must be finite and non-negative"),
    ({"systematics": {"MAGIC": True}}, "data.systematics.MAGIC: must be a number"),
    ({"systematics": "5%"}, "data.systematics: must be a number"),
])
def test_bad_options_are_named(table, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        DataOptions.from_dict(table)
