"""The command line as a user meets it: one-line errors naming the file and
the key, documented exit codes, outputs checked before the work starts."""
import os
import signal
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "mrk421.toml")


def run(*args, timeout=120, **kw):
    return subprocess.run([sys.executable, "-m", "tesmir_sed", *args], capture_output=True, text=True,
                          timeout=timeout, **kw)


def config_with(tmp_path, old, new):
    text = open(EXAMPLE).read()
    assert old in text
    path = tmp_path / "c.toml"
    path.write_text(text.replace(old, new))
    return path


@pytest.mark.parametrize("old, new, message", [
    ("upper_limits_below = 1e12", "upper_limit_below = 1e12", "data.upper_limit_below: unknown key (did you mean 'upper_limits_below'?)"),
    ("[options]", "[option]", "[top level].option: unknown key (did you mean 'options'?)"),
    ("[fit]\n", "[fit]\nbound = {b = [1e-3, 1.0]}\n", "fit.bound: unknown key (did you mean 'bounds'?)"),
    ("gamma_gamma = true", 'gamma_gamma = "true"', "options.gamma_gamma: must be true or false"),
])
def test_configuration_mistakes_are_one_line_errors(tmp_path, old, new, message):
    path = config_with(tmp_path, old, new)
    p = run("fit", str(path), "--out", str(tmp_path / "out"))
    assert p.returncode == 2, p.stderr
    lines = p.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("error: ") and str(path) in lines[0] and message in lines[0]
    assert not (tmp_path / "out").exists()  # nothing ran


def test_output_that_is_a_file_is_refused_before_the_fit(tmp_path):
    (tmp_path / "out").write_text("")
    p = run("fit", EXAMPLE, "--out", str(tmp_path / "out"))
    assert p.returncode == 3 and p.stderr.strip() == f"error: --out: {tmp_path / 'out'} is a file, not a folder"


def test_version_and_help_document_the_keys():
    p = run("--version")
    assert p.returncode == 0 and p.stdout.startswith("tesmir-sed ")
    h = run("fit", "--help")
    assert "upper_limits_below" in h.stdout and "exit codes" in h.stdout


def test_interrupt_exits_130_without_traceback(tmp_path):
    proc = subprocess.Popen([sys.executable, "-m", "tesmir_sed", "fit", EXAMPLE, "--out", str(tmp_path / "o"),
                             "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(8)  # into the fit
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 130, err
    assert "Traceback" not in err and err.strip().splitlines()[-1] == "interrupted"


SMALL_MODEL = """
[blob]
radius = 1e16
b = 0.1
delta = 15.0
z = 0.05

[electrons]
kind = "power_law"
norm = "u_e"
u_e = 2e-3
gamma_min = 100.0
gamma_max = 3e5
p = 2.4

[options]
ebl = "none"
"""


@pytest.fixture
def small_model_points(tmp_path):
    """Flux points without scatter drawn from SMALL_MODEL's blob, 5 % errors,
    written to tmp_path/points.ecsv: (the blob, the frequencies, the file)."""
    import numpy as np
    from astropy.table import Table

    import tesmir_sed as ts

    nu = np.concatenate([np.logspace(11, 17, 12), np.logspace(22, 26, 8)])
    truth = ts.Blob(1e16, 0.1, ts.electrons.PowerLaw("u_e", 2e-3, gamma_min=100.0, gamma_max=3e5, p=2.4),
                    delta=15.0, z=0.05, ebl=None)
    y = truth.sed(nu).total
    path = tmp_path / "points.ecsv"
    Table({"nu": nu, "nufnu": y, "nufnu_err": 0.05 * y}).write(path)
    return truth, nu, path


def test_sed_sample_and_scan_subcommands(tmp_path, small_model_points):
    import json

    import numpy as np
    import xarray as xr
    from astropy.table import Table

    model = tmp_path / "model.toml"
    model.write_text(SMALL_MODEL)
    p = run("sed", str(model), "--out", str(tmp_path / "sed"), "--points", "50")
    assert p.returncode == 0, p.stderr
    sed = Table.read(tmp_path / "sed" / "sed.ecsv")
    assert len(sed) == 50 and (tmp_path / "sed" / "sed.png").exists()

    # points from the model itself, then posterior samples of two parameters
    _, _, points = small_model_points
    config = tmp_path / "fit.toml"
    config.write_text(f'[data]\npath = "{points.name}"\n\n[fit]\nfree = ["u_e", "b"]\n' + SMALL_MODEL)
    p = run("sample", str(config), "--out", str(tmp_path / "mc"), "--walkers", "8", "--steps", "30", "--quiet",
            timeout=300)
    assert p.returncode == 0, p.stderr
    chain = np.load(tmp_path / "mc" / "chain.npz")
    assert chain["chain"].shape == (30, 8, 2)
    q = json.loads((tmp_path / "mc" / "quantiles.json").read_text())
    assert q["blob.b"][0] < 0.1 < q["blob.b"][2] * 1.05

    grid = tmp_path / "grid.toml"
    grid.write_text('[grid]\nb = {geomspace = [0.05, 0.2, 3]}\np = [2.2, 2.6]\n\n[frequencies]\ngeomspace = [1e10, 1e26, 20]\n')
    p = run("scan", str(model), str(grid), "--out", str(tmp_path / "scan"), "--workers", "1", "--quiet")
    assert p.returncode == 0, p.stderr
    ds = xr.open_dataset(tmp_path / "scan" / "scan.nc", engine="scipy")
    assert ds["e2dnde"].shape == (3, 2, 20) and bool(ds["valid"].all())


def test_a_fit_record_a_paper_can_use(tmp_path, small_model_points):
    """fit.json: every parameter with units, the configuration, the version,
    the data's checksum, per-point model and residuals; parameters as a Table
    and as LaTeX."""
    import hashlib
    import json

    import numpy as np

    import tesmir_sed as ts

    truth, nu, points = small_model_points
    config = tmp_path / "fit.toml"
    config.write_text(f'[data]\npath = "{points.name}"\n\n[fit]\nfree = ["u_e", "b"]\nminos = true\n'
                      'strategy = "local"\n' + SMALL_MODEL)
    p = run("fit", str(config), "--out", str(tmp_path / "out"), "--quiet")
    assert p.returncode == 0, p.stderr
    assert "MINOS" in p.stdout
    rec = json.loads((tmp_path / "out" / "fit.json").read_text())
    names = {r["name"]: r for r in rec["parameters"]}
    assert names["blob.b"]["state"] == "free" and names["blob.radius"]["state"] == "fixed"
    assert names["blob.radius"]["unit"] == "cm" and np.isfinite(names["blob.b"]["minos_upper"])
    assert rec["data_sha256"] == hashlib.sha256(points.read_bytes()).hexdigest()
    assert rec["configuration"]["fit"]["free"] == ["u_e", "b"] and rec["version"]
    assert len(rec["points"]) == nu.size and abs(rec["points"][3]["residual"]) < 1e-3
    r = ts.fit(truth, ts.FluxPoints.read(points), ["u_e", "b"])
    t = r.to_table()
    assert set(t["state"]) == {"free", "fixed"} and t.meta["dof"] == nu.size - 2
    latex = r.to_latex()
    assert latex.startswith(r"\begin{tabular}") and r"\pm" in latex and "electrons.u\\_e" in latex


def test_shape_command(tmp_path):
    p = run("shape", "package:mrk421_2011.ecsv", "--z", "0.0308", "--upper-limits-below", "1e12",
            "--plot", str(tmp_path / "shape.png"))
    assert p.returncode == 0, p.stderr
    assert "inverse Compton" in p.stdout and (tmp_path / "shape.png").exists()
    bad = run("shape", "package:mrk421_2011.ecsv", "--z", "-1")
    assert bad.returncode == 2 and bad.stderr.startswith("error: --z:")
