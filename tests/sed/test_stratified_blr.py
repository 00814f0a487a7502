"""A stratified broad-line region: its field is the sum of its line shells',
one line is a BLRShell, far away it is the point source of all its lines'
luminosity, and it reads and writes with its line table."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed import targets as T
from tesmir_sed.constants import EV, C, H
from tesmir_sed.model.blr_lines import StratifiedBLR
from tesmir_sed.processes.external_pairs import gamma_gamma_optical_depth

# two lines with made-up ratios: the structure, not a line list, is under test
LINES = (("hbeta", 4861.35, 1.0, 1.0), ("lyalpha", 1215.67, 12.0, 0.3), ("civ", 1549.06, 3.0, 0.5))
HC_EV_ANGSTROM = H * C / EV * 1e8


def blob(target, r):
    e = ts.electrons.PowerLaw("u_e", 1e-2, gamma_min=10.0, gamma_max=1e4, p=2.5)
    return ts.Blob(1e16, 1.0, e, gamma_bulk=15.0, theta=2.0, z=0.5, r=r, targets=[target], ebl=None,
                   gamma_gamma=False, thermal=False)


@pytest.mark.parametrize("r", [1e16, 4e16, 7e16, 2e17, 1e19])
def test_energy_density_is_the_sum_of_the_shells(r):
    blr = StratifiedBLR(1e46, 0.01, 1e17, lines=LINES)
    shells = [T.BLRShell(1e46, 0.01 * l, 1e17 * rr, HC_EV_ANGSTROM / lam) for _, lam, l, rr in LINES]
    assert blr.energy_density(r) == pytest.approx(sum(s.energy_density(r) for s in shells), rel=1e-13)


def test_far_away_the_lines_are_a_point_source():
    """u -> sum_i L_i/(4 pi r^2 c) at r >> every shell."""
    blr = StratifiedBLR(1e46, 0.01, 1e17, lines=LINES)
    r = 1e20
    total = 1e46 * 0.01 * sum(row[2] for row in LINES)
    assert blr.energy_density(r) == pytest.approx(total / (4 * math.pi * r * r * C), rel=1e-5)


@pytest.mark.parametrize("r", [3e16, 3e17])
def test_one_line_is_the_single_shell(r):
    one = StratifiedBLR(1e46, 0.02, 1e17, lines="hbeta")
    shell = T.BLRShell(1e46, 0.02, 1e17, HC_EV_ANGSTROM / 4861.35)
    for a, b in zip(one.rays(r), shell.rays(r), strict=False):
        assert np.array_equal(a, b)
    nu = np.geomspace(1e19, 1e26, 8)
    assert np.array_equal(blob(one, r).sed(nu).components["ec_sblr"], blob(shell, r).sed(nu).components["ec_blr"])
    tau_one = gamma_gamma_optical_depth(one, np.array([1e25, 1e26]), r)
    assert np.array_equal(tau_one, gamma_gamma_optical_depth(shell, np.array([1e25, 1e26]), r))


def test_the_default_lines_are_finke_2016():
    """Finke (2016) Table 5: 26 lines, Ly-alpha 12 L_Hbeta at 0.27 R_Hbeta;
    far away the field is that of 30.163 L_Hbeta."""
    blr = StratifiedBLR(1e46, 0.01, 1e17)
    assert len(blr.lines) == 26
    rows = {row[0]: row for row in blr.lines}
    assert rows["Ly_alpha"][1:] == (1215.67, 12.0, 0.27)
    assert rows["H_beta"][2:] == (1.0, 1.0)
    r = 1e20
    assert blr.energy_density(r) == pytest.approx(1e46 * 0.01 * 30.163 / (4 * math.pi * r * r * C), rel=1e-5)
    # all lines together re-emit at most the disk: xi_hbeta <= 1/30.163
    with pytest.raises(ValueError, match="more than the disk"):
        blr.set(xi_hbeta=0.034)


@pytest.mark.parametrize("lines", ["finke2016", "hbeta", LINES])
def test_named_and_given_tables_round_trip(tmp_path, lines):
    b = blob(StratifiedBLR(1e46, 0.01, 1e17, lines=lines), 3e17)
    path = tmp_path / "blob.toml"
    b.write(path)
    again = ts.Blob.read(path)
    assert again.targets[0].lines == b.targets[0].lines
    nu = np.geomspace(1e19, 1e26, 5)
    assert np.array_equal(again.sed(nu).total, b.sed(nu).total)


def test_an_unknown_table_is_refused():
    with pytest.raises(ValueError, match="lines: unknown table 'finke'"):
        StratifiedBLR(1e46, 0.01, 1e17, lines="finke")


def test_a_blob_on_a_shell_is_refused():
    blr = StratifiedBLR(1e46, 0.01, 1e17, lines=LINES)
    with pytest.raises(ValueError, match="too close"):
        blr.rays(0.3e17)


@pytest.mark.parametrize("lines, match", [
    ([], "at least one"),
    ([("hbeta", 4861.35, 1.0)], "each line"),
    ([("hbeta", 4861.35, 1.0, -1.0)], "positive"),
    ([("hbeta", "red", 1.0, 1.0)], "numbers"),
    ([("a", 4861.0, 1.0, 1.0), ("a", 1216.0, 1.0, 1.0)], "same name"),
    (b"hbeta", "each line"),
    (3, "must be a list"),
    ([("xray", 1e-6, 1.0, 1.0)], r"^lines: xray: 1e-06 Angstrom is a photon of 1.23984e\+10 eV, outside"),
])
def test_bad_line_tables_are_refused(lines, match):
    with pytest.raises(ValueError, match=match):
        StratifiedBLR(1e46, 0.01, 1e17, lines=lines)


@pytest.mark.parametrize("r_hbeta, line", [(2e12, "Ly_alpha"), (5e21, "Ly_epsilon")])
def test_lines_outside_a_shells_domain_are_refused_at_once(r_hbeta, line):
    """Every line's shell (r_hbeta times its radius ratio) must be a radius a
    BLRShell takes: refused when built or set, naming r_hbeta, not at sed()."""
    with pytest.raises(ValueError, match=rf"^targets.sblr.r_hbeta: .* the line {line} "):
        StratifiedBLR(1e46, 0.01, r_hbeta)
    blr = StratifiedBLR(1e46, 0.01, 1e17)
    with pytest.raises(ValueError, match="^targets.sblr.r_hbeta: "):
        blr.set(r_hbeta=r_hbeta)
    assert blr.r_hbeta == 1e17


def test_lines_cannot_re_emit_more_than_the_disk():
    blr = StratifiedBLR(1e46, 0.01, 1e17, lines=LINES)
    with pytest.raises(ValueError, match="xi_hbeta"):
        blr.set(xi_hbeta=0.1)
    assert blr.xi_hbeta == 0.01


def test_round_trip_with_its_lines(tmp_path):
    b = blob(StratifiedBLR(1e46, 0.01, 1e17, lines=LINES), 6e16)
    path = tmp_path / "fsrq.toml"
    b.write(path)
    again = ts.Blob.read(path)
    assert again.targets[0].lines == LINES
    assert again.parameters["sblr_r_hbeta"].value == 1e17
    nu = np.geomspace(1e19, 1e26, 5)
    assert np.array_equal(again.sed(nu).total, b.sed(nu).total)
