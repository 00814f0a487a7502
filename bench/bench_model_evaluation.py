"""One evaluation of the Mrk 421 model (examples/mrk421.toml: SSA synchrotron,
SSC, internal pair absorption, EBL) on its 105 observed frequencies in a
fit-like loop (B and u_e change on every call), single worker: the package
as it is beside the package of commit 994e5eb, measured in one run.  The
baseline's Python package is taken from git (`git archive`) into a temporary
folder and imported under another name, with its own copy of the engine
built here switched to the kernels' former code paths
(_engine.set_reference_kernels).

CPU time (time.process_time) per evaluation, the two interleaved, the
minimum over repeats.  Then the accuracy of both against the converged
model (the baseline at accuracy 4) for an HBL (the Mrk 421 blob), an LBL and
an FSRQ with BLR and torus (tests/sed/synthetic.py): the largest relative
deviation of each component where it exceeds 1e-3 of its peak (1e-2 for
external Compton).
Run: .venv/bin/python bench/bench_model_evaluation.py
"""
import glob
import importlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

os.environ["TESMIR_NUM_THREADS"] = "1"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "sed"))

import numpy as np  # noqa: E402

import tesmir_sed  # noqa: E402
from tesmir_sed.io.config import read_fit_config  # noqa: E402

BASELINE = "994e5eb"


def baseline_package(tmp):
    """tesmir_sed of BASELINE, importable as `tesmir_sed_base`, with this engine."""
    archive = os.path.join(tmp, "base.tar")
    with open(archive, "wb") as f:
        subprocess.run(["git", "archive", BASELINE, "python/tesmir_sed"], cwd=ROOT, stdout=f, check=True)
    with tarfile.open(archive) as t:
        t.extractall(tmp, filter="data")
    dest = os.path.join(tmp, "tesmir_sed_base")
    os.rename(os.path.join(tmp, "python", "tesmir_sed"), dest)
    for so in glob.glob(os.path.join(os.path.dirname(tesmir_sed.__file__), "_engine*")):
        shutil.copy(so, dest)
    sys.path.insert(0, tmp)
    base = importlib.import_module("tesmir_sed_base")
    # its own copy of the engine, on the former code paths of the kernels
    base._engine.set_reference_kernels(True)
    return base


def loop(blob, nu, k):
    """k fit-like evaluations: B and u_e change on every call."""
    for i in range(k):
        blob.set(b=0.04 * (1.0 + 0.003 * i), u_e=8e-4 * (1.0 - 0.002 * i))
        blob.sed(nu)


def cpu_per_call(blob, nu, k=10):
    t = time.process_time()
    loop(blob, nu, k)
    return (time.process_time() - t) / k


def deviations(new, ref):
    """Largest |new/ref - 1| of each component above its threshold."""
    out = {}
    for name, r in ref.components.items():
        floor = 1e-2 if name.startswith("ec_") else 1e-3
        keep = r > floor * r.max()
        out[name] = float(np.max(np.abs(new.components[name][keep] / r[keep] - 1.0)))
    return out


def blobs(pkg):
    """The three test blobs as `pkg` builds them."""
    import synthetic

    cfg = read_fit_config(os.path.join(ROOT, "examples", "mrk421.toml"))
    out = {"hbl (Mrk 421)": cfg.blob().to_dict()}
    for kind in ("lbl", "fsrq"):
        out[kind] = synthetic.true_blob(kind).to_dict()
    return {k: pkg.Blob.from_dict(d) for k, d in out.items()}


def main():
    cfg = read_fit_config(os.path.join(ROOT, "examples", "mrk421.toml"))
    nu = cfg.read_data().nu
    with tempfile.TemporaryDirectory() as tmp:
        base = baseline_package(tmp)
        new_blob = cfg.blob()
        base_blob = base.Blob.from_dict(new_blob.to_dict())
        loop(new_blob, nu, 3)
        loop(base_blob, nu, 3)
        t_new = t_base = float("inf")
        for _ in range(15):
            t_base = min(t_base, cpu_per_call(base_blob, nu))
            t_new = min(t_new, cpu_per_call(new_blob, nu))
        print(f"Mrk 421 model, {nu.size} frequencies, fit-like loop, 1 worker, CPU time per evaluation")
        print(f"  baseline {BASELINE}  {t_base * 1e3:8.2f} ms")
        print(f"  now              {t_new * 1e3:8.2f} ms")
        print(f"  ratio            {t_base / t_new:8.2f}x   (target >= 2.5x)")
        print("accuracy against the converged model (baseline, accuracy 4): max |rel. deviation|")
        print("  (components above 1e-3 of their peak, external Compton above 1e-2; "
              "limits 1 % and 0.3 %)")
        grid = np.logspace(8, 28, 600)
        new_blobs, base_blobs = blobs(tesmir_sed), blobs(base)
        for name in new_blobs:
            d = base_blobs[name].to_dict()
            d["options"]["accuracy"] = 4.0
            ref = base.Blob.from_dict(d).sed(grid)
            dev_new = deviations(new_blobs[name].sed(grid), ref)
            dev_base = deviations(base_blobs[name].sed(grid), ref)
            for comp in dev_new:
                print(f"  {name:14s} {comp:12s} now {dev_new[comp]:9.2e}   baseline {dev_base[comp]:9.2e}")


if __name__ == "__main__":
    main()
