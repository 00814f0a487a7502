"""The documentation builds without a warning (sphinx -W): API pages from
the installed package's docstrings, the physics and configuration pages,
and the gallery with the quasar example run; its formulas need no network.
What the configuration page and the README state by hand (keys, defaults,
ranges) agrees with the code that reads a configuration."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
CONFIGURATION = (ROOT / "docs" / "configuration.rst").read_text()
README = (ROOT / "README.md").read_text()


def _docs_tools():
    for module in ("sphinx", "numpydoc", "sphinx_gallery", "mathjax"):
        pytest.importorskip(module, reason=f"{module} is not installed (pip install '.[docs]' or requirements-dev.lock)")


@pytest.fixture(scope="module")
def html(tmp_path_factory):
    """The documentation built as the README says, with the quasar example run."""
    _docs_tools()
    tmp_path = tmp_path_factory.mktemp("docs")
    # A copy, so that the gallery's generated pages stay out of the work tree.
    ignore = shutil.ignore_patterns("_build", "auto_examples", "sg_execution_times.rst", "__pycache__", "out")
    shutil.copytree(ROOT / "docs", tmp_path / "docs", ignore=ignore)
    shutil.copytree(ROOT / "examples", tmp_path / "examples", ignore=ignore)
    env = dict(os.environ, TESMIR_DOCS_EXAMPLES=r"fsrq\.py", MPLBACKEND="Agg")
    out = tmp_path / "html"
    run = subprocess.run([sys.executable, "-m", "sphinx", "-W", "-q", "-b", "html", "-d", str(tmp_path / "doctrees"),
                          str(tmp_path / "docs"), str(out)], capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    return out


def test_docs_build_without_warnings(html):
    for page in ("index", "api", "physics", "configuration", "auto_examples/fsrq", "auto_examples/flare"):
        assert (html / f"{page}.html").is_file(), page
    api = (html / "api.html").read_text()
    assert all(f'id="tesmir_sed.{name}"' in api for name in ("Blob", "fit", "scan", "sample", "evolve", "FluxPoints"))
    fsrq = (html / "auto_examples" / "fsrq.html").read_text()
    assert "sphx_glr_fsrq_001.png" in fsrq and (html / "_images" / "sphx_glr_fsrq_001.png").is_file()
    assert "wrote out/fsrq/sed.png" in fsrq  # the example's own words, no temporary folder
    # the formulas' renderer is served with the pages, none is fetched from elsewhere
    physics = (html / "physics.html").read_text()
    scripts = re.findall(r'<script[^>]*src="([^"]+)"', physics)
    assert "_static/mathjax/tex-svg-full.js" in scripts and not [s for s in scripts if "//" in s]
    assert (html / "_static" / "mathjax" / "tex-svg-full.js").stat().st_size > 1e6
    # the generated parameter tables carry the code's domains
    assert "1 to 1e4" in (html / "configuration.html").read_text()


def _offline():
    """A prefix that runs a command without a network (a namespace of its
    own, for root), else none."""
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-n", "true"], capture_output=True, check=False).returncode == 0:
        return [unshare, "-n"]
    return []


@pytest.mark.skipif(not (shutil.which("chromium") or shutil.which("chromium-browser")),
                    reason="no headless Chromium (Debian: apt-get install chromium)")
def test_formulas_render_in_a_browser_without_a_network(html):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    run = subprocess.run(_offline() + [browser, "--headless", "--no-sandbox", "--disable-gpu",
                                       "--virtual-time-budget=15000", "--dump-dom",
                                       (html / "physics.html").as_uri()],
                         capture_output=True, text=True, timeout=120, check=False)
    page = run.stdout
    source = (html / "physics.html").read_text()
    formulas = source.count('class="math')
    assert formulas > 20
    # every formula typeset as SVG, none left as TeX
    assert page.count("<mjx-container") == formulas, run.stderr[-2000:]
    assert page.count("<svg") >= formulas and "\\frac" not in re.sub(r"<[^>]+>", "", page)


def _plain(cell):
    return cell.replace("`", "").replace('"', "").strip().lower()


def _config_tables():
    sys.path.insert(0, str(ROOT / "docs" / "_ext"))
    try:
        import config_tables
    finally:
        sys.path.pop(0)
    return config_tables


def _key_table(table):
    """{key: [type, default, meaning]} of a configuration table as the
    documentation shows it."""
    return {row[0]: row[1:] for row in _config_tables().key_rows(table)}


@pytest.mark.parametrize("table", ["data", "fit", "guess", "options"])
def test_documented_keys_are_in_the_readme(table):
    readme_table = README[README.index("### The configuration file"):]
    for key in _key_table(table):
        assert key.replace("``", "`") in readme_table, (table, key)
    assert f".. key-table:: {table}" in CONFIGURATION


def test_documented_defaults_are_the_codes():
    from tesmir_sed.io.config import FitConfig
    from tesmir_sed.model.blob import options_from_dict

    fit = _key_table("fit")
    cfg = FitConfig(path="", model={}, data_path="")
    for key in ("strategy", "minos", "max_calls", "seed"):
        assert _plain(fit[f"``{key}``"][1]) == str(getattr(cfg, key)).lower(), key
    options = _key_table("options")
    code = options_from_dict({})
    code["ebl"] = code["ebl"] or "none"
    code["cosmology"] = code["cosmology"].name
    for key in ("ebl", "gamma_gamma", "external_gamma_gamma", "thermal", "cosmology", "pp"):
        assert _plain(options[f"``{key}``"][1]) == str(code[key]).lower(), key
    assert float(options["``accuracy``"][1]) == code["accuracy"]


def test_documented_ranges_and_lists_are_the_codes():
    from tesmir_sed.model.blob import ACCURACY_RANGE
    from tesmir_sed.processes.ebl import MODELS as EBL_MODELS

    lo, hi = (f"{x:g}" for x in ACCURACY_RANGE)
    accuracy = _key_table("options")["``accuracy``"][2]
    assert f"from {lo} to {hi}" in accuracy
    assert f"`accuracy` | grid density and ray count factor, {lo} to {hi}" in README
    assert f"`accuracy=` ({lo} to {hi})" in README
    ebl = _key_table("options")["``ebl``"][2]
    assert set(re.findall(r"``([a-z0-9-]+)``", ebl)) - {"none"} == set(EBL_MODELS)


def test_parameter_tables_cover_every_key_the_reader_takes():
    config_tables = _config_tables()
    from tesmir_sed.model import electrons, targets

    keys = {row[0].strip("`") for row in config_tables.blob_rows()}
    assert keys == {"radius", "b", "delta", "gamma_bulk", "theta", "z", "r", "distance"}
    keys = {row[0].split("`")[2] for row in config_tables.electron_rows()}
    assert keys == set(electrons.NORMS) | {"gamma_min", "gamma_max"}
    shapes = {(row[0].strip("`"), row[1].strip("`")) for row in config_tables.shape_rows()}
    assert shapes == {(k, p[0]) for k, cls in electrons.KINDS.items() for p in cls.shape_parameters}
    tables = {row[0].strip("`[]").split(".")[1] for row in config_tables.target_rows()}
    assert tables == set(targets.KINDS)
