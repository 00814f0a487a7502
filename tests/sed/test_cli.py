"""The command line as a user meets it: one-line errors naming the file and
the key, documented exit codes, outputs checked before the work starts."""
import ast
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
    ("GASP = 0.1", "GASP-WEBT = 0.1", "data.systematics.GASP-WEBT: no instrument of package:mrk421_2011.ecsv"),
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


def test_interrupt_exits_130_without_traceback(tmp_path, interruptible_children):
    proc = subprocess.Popen([sys.executable, "-m", "tesmir_sed", "fit", EXAMPLE, "--out", str(tmp_path / "o"),
                             "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONUNBUFFERED": "1"})
    for line in proc.stdout:  # into the fit, which takes a few seconds
        if "fitting" in line:
            break
    time.sleep(0.5)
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
    import tesmir_sed as ts
    from astropy.table import Table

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


def numpy_loaded(pid, timeout=60):
    """Waits until the process has NumPy's core mapped (it is importing what
    a command needs); False if it ended first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/maps") as f:
                if "_multiarray_umath" in f.read():
                    return True
        except (FileNotFoundError, ProcessLookupError):
            return False
        time.sleep(0.005)
    return False


@pytest.mark.skipif(not os.path.exists("/proc/self/maps"), reason="needs /proc")
@pytest.mark.parametrize("command, delay", [
    ("fit", 0.0), ("sed", 0.3), ("scan", 0.6), ("shape", 0.1), ("sample", 1.0),
])
def test_interrupt_while_a_command_loads_is_one_line(tmp_path, command, delay, interruptible_children):
    """Ctrl-C while the command imports NumPy, astropy, SciPy and the engine
    (`delay` s after NumPy's core is loaded), or has just begun its work."""
    model = tmp_path / "model.toml"
    model.write_text(SMALL_MODEL)
    grid = tmp_path / "grid.toml"
    grid.write_text("[grid]\nb = {geomspace = [0.05, 0.2, 400]}\n")
    args = {"fit": [EXAMPLE], "sed": [str(model)], "scan": [str(model), str(grid), "--workers", "1"],
            "shape": ["package:mrk421_2011.ecsv", "--z", "0.03"], "sample": [EXAMPLE]}[command]
    out = [] if command == "shape" else ["--out", str(tmp_path / "out")]
    proc = subprocess.Popen([sys.executable, "-m", "tesmir_sed", command, *args, *out], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    assert numpy_loaded(proc.pid), proc.communicate()
    time.sleep(delay)
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    if proc.returncode == 0:
        pytest.skip(f"{command} finished in under {delay} s")
    assert proc.returncode == 130 and err.strip() == "interrupted", (proc.returncode, err[-3000:])


# `fit --help` lists the processes' options, read from their registry: it
# loads NumPy and the engine, never astropy or SciPy
@pytest.mark.parametrize("commands, loaded", [
    ("['--version'], ['--help'], ['scan', '--help']", {"tesmir_sed", "tesmir_sed.__main__", "tesmir_sed.cli"}),
    ("['fit', '--help'],", None),
])
def test_version_and_help_load_nothing_but_the_command_line(commands, loaded):
    code = ("import sys\nfrom tesmir_sed.__main__ import main\n"
            f"for argv in ({commands}):\n"
            "    try:\n        main(argv)\n    except SystemExit as e:\n        assert e.code == 0, e\n"
            "print(sorted(m for m in sys.modules if m.split('.')[0] in ('numpy', 'astropy', 'scipy', 'tesmir_sed')))")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    modules = set(ast.literal_eval(p.stdout.splitlines()[-1]))
    if loaded is not None:
        assert modules == loaded
    else:
        assert not {m.split(".")[0] for m in modules} & {"astropy", "scipy"}, modules
    assert "exit codes: 0 ok, 1 no valid result" in p.stdout


DEEP = "a = " + "[" * 3000 + "]" * 3000 + "\n"
GRID = "[grid]\nb = [0.05, 0.1]\n"


# (command line with {model}, {grid}, {example} and {tmp}; files to write: name -> text or bytes, or "model" /
# "example" edited by (old, new); the exit code; the start of the one line of stderr, {tmp} for the folder)
@pytest.mark.parametrize("argv, files, code, message", [
    ("fit {example} --out {tmp}/o", {"example": ("[fit]\n", '[fit]\nfree = ["gamma_brk"]\n')}, 2,
     "error: {tmp}/example.toml: fit.free: gamma_brk: not a parameter of this model (did you mean 'gamma_break'?)"),
    ("fit {example} --out {tmp}/o", {"example": ("[fit]\n", "[fit]\nmax_calls = 1000000000000000000000000000000\n")},
     2, "error: {tmp}/example.toml: fit.max_calls: must be at most 2147483647, got 1000000000000000000000000000000"),
    ("sed {model} --out {tmp}/o", {"model": ("[options]\n", '[options]\ncosmology = {class = "FlatLambdaCDM", '
                                             'H0 = 70, Om0 = -0.3}\n')}, 2,
     "error: {tmp}/model.toml: options.cosmology: Om0 cannot be negative."),
    ("sed {model} --out {tmp}/o", {"model.toml": DEEP}, 2,
     "error: {tmp}/model.toml: not valid TOML for tesmir_sed: arrays or tables nested too deeply"),
    ("sed {model} --out {tmp}/o", {"model.toml": b"# caf\xe9\n" + SMALL_MODEL.encode()}, 2,
     "error: {tmp}/model.toml: not UTF-8 text, as TOML must be (byte 0xe9 at offset 5)"),
    ("sed {model} --out {tmp}/o --points 3000000", {}, 2, "error: --points: need 2 to 100000, got 3000000"),
    ("sed {model} --out ''", {}, 3, "error: --out: an empty name is no folder"),
    ("sed {model} --out /proc/x", {}, 3, "error: --out: /proc/x cannot be written: No such file or directory"),
    ("scan {model} {grid} --out {tmp}/o --workers 0", {}, 2, "error: --workers: must be at least 1, got 0"),
    ("scan {model} {grid} --out {tmp}/o", {"grid.toml": "[grid]\nb = {geomspace = [0, 1, 3]}\n"}, 2,
     "error: {tmp}/grid.toml: grid.b.geomspace: start and stop must be non-zero and of one sign, got 0.0, 1.0"),
    ("scan {model} {grid} --out {tmp}/o", {"grid.toml": "[grid]\nb = {linspace = [0.1, 1, 10000000000]}\n"}, 2,
     "error: {tmp}/grid.toml: grid.b.linspace: must be [start, stop, number], number from 1 to 1000000, "
     "got [0.1, 1, 10000000000]"),
    ("scan {model} {grid} --out {tmp}/o --workers 1", {"grid.toml": "[grid]\ngamma_min = [1e6, 1e7]\n"}, 1,
     "error: the model rejected every parameter set of the grid"),
    ("shape package:mrk421_2011.ecsv --z inf", {}, 2, "error: --z: must be a finite non-negative redshift, got inf"),
    ("shape package:mrk421_2011.ecsv --z 0.03 --upper-limits-below -5", {}, 2,
     "error: --upper-limits-below: must be a positive frequency (Hz), got -5.0"),
    ("shape package:mrk421_2011.ecsv --z 0.03 --plot .", {}, 2,
     "error: --plot: '.' is a folder; give the name of the image file to write"),
    ("shape {tmp}/points.ecsv --z 0.03", {"points.ecsv": b"# %ECSV 1.0\n# caf\xe9\nnu nufnu nufnu_err\n"}, 2,
     "error: {tmp}/points.ecsv: not UTF-8 text (byte 0xe9 at offset 17)"),
])
def test_command_line_messages_name_the_file_and_the_key(tmp_path, argv, files, code, message):
    import shlex

    model, grid, example = tmp_path / "model.toml", tmp_path / "grid.toml", tmp_path / "example.toml"
    model.write_text(SMALL_MODEL)
    grid.write_text(GRID)
    example.write_text(open(EXAMPLE).read())
    for name, content in files.items():
        if isinstance(content, tuple):
            target = {"model": model, "example": example}[name]
            text = target.read_text()
            assert content[0] in text
            target.write_text(text.replace(content[0], content[1], 1))
        elif isinstance(content, bytes):
            (tmp_path / name).write_bytes(content)
        else:
            (tmp_path / name).write_text(content)
    words = shlex.split(argv.format(model=model, grid=grid, example=example, tmp=tmp_path))
    p = run(*words)
    lines = [line for line in p.stderr.strip().splitlines() if not line.startswith("warning: ")]
    assert p.returncode == code and len(lines) == 1, (p.returncode, p.stderr[-2000:])
    assert lines[0].startswith(message.format(tmp=tmp_path)), lines[0]
