"""A full SSC spectrum of the model layer (synchrotron with self-absorption,
SSC with Klein-Nishina, internal pair absorption, EBL) at default accuracy on
200 observed frequencies, single worker; beside it the same blob computed
with the exact module's kernels on the same electron grid (synchrotron and
absorption, transfer, Thomson SSC on 100 frequencies; no pair absorption,
no EBL).
Run: .venv/bin/python bench/bench_sed_model.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from common import time_with_workers  # noqa: E402

SETUP = """
import numpy as np, tesmir, tesmir_sed as ts
e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e6, p1=2.0, p2=3.5, gamma_break=3e4)
blob = ts.Blob(1e16, 0.1, e, delta=20, z=0.0308)
nu_obs = np.logspace(8, 28, 200)
blob.sed(nu_obs)
g, n = blob.electron_grid(); gl, nl = g.tolist(), n.tolist()
f = np.logspace(8, 27, 100).tolist()
def exact():
    j, a = tesmir.syn_emissivity_full(f, gl, nl, 0.1, True)
    i = tesmir.rad_trans_blob(1e16, j, a)
    tesmir.ic_iso_powlaw_full(f, i, gl, nl)
"""


def main():
    t_model = time_with_workers(SETUP, "blob.sed(nu_obs)", 1, repeat=100)
    t_exact = time_with_workers(SETUP, "exact()", 1, repeat=2)
    print("full SSC spectrum, 200 observed frequencies, 1 worker")
    print(f"  model layer      {t_model * 1e3:9.2f} ms   (target <= 10 ms)")
    print(f"  exact kernels    {t_exact * 1e3:9.2f} ms   (less physics: Thomson, no pair absorption, no EBL)")
    print(f"  ratio            {t_exact / t_model:9.1f}x")


if __name__ == "__main__":
    main()
