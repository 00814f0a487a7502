"""The processes' own on/off options: declared by each process, given to
the blob by name, written to and read from its file, so that a blob read
back has the same components; a process added in its own file brings its
option along."""
import re

import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed import targets as T
from tesmir_sed.processes import SWITCHES, base

NU = np.geomspace(1e10, 1e26, 40)


def hadronic_quasar(**switches):
    e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=5.0, gamma_max=3e4, p1=2.0, p2=3.5, gamma_break=1e3)
    p = ts.protons.PowerLaw("u_p", 1.0, gamma_min=1.0, gamma_max=1e7, p=2.0, n_target=1e3)
    return ts.Blob(3e16, 1.0, e, gamma_bulk=20.0, theta=2.0, z=0.36, r=1e17, protons=p,
                   targets=[T.SSDisk(1e9, 1e46), T.BLRShell(1e46, 0.1, 3e17), T.RingDustTorus(1e46, 0.3, 900.0, 2.5e18)],
                   **switches)


def flipped(s):
    return None if s.choices else not s.default


@pytest.fixture(scope="module")
def default_sed():
    return hadronic_quasar().sed(NU)


@pytest.mark.parametrize("name", sorted(SWITCHES))
def test_each_switch_changes_the_sed_and_survives_the_file(tmp_path, default_sed, name):
    blob = hadronic_quasar(**{name: flipped(SWITCHES[name])})
    sed = blob.sed(NU)
    assert not np.array_equal(sed.total, default_sed.total)
    blob.write(tmp_path / "b.toml")
    back = ts.Blob.read(tmp_path / "b.toml")
    assert back.options == blob.options
    again = back.sed(NU)
    assert list(again.components) == list(sed.components) and np.array_equal(again.total, sed.total)


def test_a_switch_set_as_an_attribute_is_checked_and_written(tmp_path):
    blob = hadronic_quasar()
    blob.thermal = False
    assert "disk" not in blob.sed(NU).components
    with pytest.raises(ValueError, match=re.escape("thermal: must be True or False, got 'no'")):
        blob.thermal = "no"
    blob.write(tmp_path / "b.toml")
    assert not ts.Blob.read(tmp_path / "b.toml").thermal


@pytest.mark.parametrize("switches, message", [
    ({"gama_gamma": False}, "gama_gamma: unknown keyword (did you mean 'gamma_gamma'?)"),
    ({"ebl": "dominguex"}, "ebl: unknown model 'dominguex' (did you mean 'dominguez'?)"),
    ({"pp": 1}, "pp: must be True or False, got 1"),
])
def test_a_wrong_switch_is_refused_by_name(switches, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        hadronic_quasar(**switches)


def test_a_protons_table_of_former_files_keeps_its_list_of_processes():
    d = hadronic_quasar().to_dict()
    for k in ("proton_synchrotron", "pp", "photomeson", "bethe_heitler"):
        del d["options"][k]
    d["protons"]["processes"] = ["synchrotron", "pp"]
    back = ts.Blob.from_dict(d)
    assert (back.proton_synchrotron, back.pp, back.photomeson, back.bethe_heitler) == (True, True, False, False)


@pytest.fixture
def own_registry(monkeypatch):
    """The registry as it is, restored after the test."""
    monkeypatch.setattr(base, "_FACTORIES", list(base._FACTORIES))
    for name in list(SWITCHES):
        monkeypatch.setitem(SWITCHES, name, SWITCHES[name])
    yield
    SWITCHES.pop("glow", None)


def test_a_new_process_brings_its_option_into_blobs_and_files(tmp_path, own_registry):
    """A process defined in one file of its own, as a user's would be: a
    flat glow with its option, off by default."""
    glow = base.switch("glow", False, "A flat glow.")

    class Glow(base.GalaxyEmission):
        name = "glow"

        def luminosity(self, state, nu_galaxy):
            return np.full_like(nu_galaxy, 1e30)

    @base.register(90)
    def _glow(blob):
        return [Glow()] if blob.options[glow.name] else []

    assert "glow" not in hadronic_quasar().sed(NU).components
    blob = hadronic_quasar(glow=True)
    assert "glow" in blob.sed(NU).components
    blob.write(tmp_path / "b.toml")
    assert "glow" in ts.Blob.read(tmp_path / "b.toml").sed(NU).components
    del SWITCHES["glow"]  # a session without the process refuses the file rather than drop it
    with pytest.raises(ValueError, match=r"options\.glow: unknown key"):
        ts.Blob.read(tmp_path / "b.toml")
