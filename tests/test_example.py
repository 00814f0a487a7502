"""The example blob model: its energy balance closes, so the chain of kernels
has consistent units (a factor 4 pi or c anywhere would show)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))
import blob_sed  # noqa: E402


@pytest.fixture(scope="module")
def small_model():
    args = blob_sed.parse_args(["--n-gamma", "80", "--n-freq", "48", "--duration", "20", "--dt", "1", "--quiet"])
    return args, blob_sed.run_model(args)


def test_energy_balance_closes(small_model):
    """Injected power against radiated plus escaped power in steady state.  The
    upwind limit of the cooling term is first order in the grid spacing, which
    leaves +3.8 % on this coarse grid (+1.8 % on the default 200 points)."""
    _, result = small_model
    b = result["budget"]
    assert all(b[k] > 0 for k in ("synchrotron", "ssc", "ec", "escape"))
    out = b["synchrotron"] + b["ssc"] + b["ec"] + b["escape"]
    assert out / b["injected"] == pytest.approx(1.0, abs=0.06)


def test_outputs_are_written(small_model, tmp_path, capsys):
    args, result = small_model
    args.out = str(tmp_path / "sed")
    plot, table = blob_sed.write_outputs(args, result)
    assert os.path.getsize(plot) > 10_000
    with open(table) as f:
        rows = f.read().splitlines()
    assert rows[0].startswith("nu_obs_Hz,") and len(rows) == 49
    blob_sed.print_budget(result["budget"])
    assert "% of injected" in capsys.readouterr().out
