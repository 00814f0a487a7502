"""Each external-Compton component of a blob inside the broad-line region
of a bright quasar, at default accuracy on 200 observed frequencies, single
worker: its cost is that of the spectrum with the target minus the spectrum
without it (target <= 20 ms each).  Then the complete quasar model of
examples/fsrq.py (synchrotron, SSC, external Compton on the BLR, torus,
disk and CMB, the thermal disk and torus, internal and external pair
absorption, EBL) on 200 frequencies (target <= 25 ms), the best of 100
calls: on a shared machine single calls vary by tens of percent.
Run: .venv/bin/python bench/bench_external_compton.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from common import time_with_workers  # noqa: E402

SETUP = """
import numpy as np, tesmir_sed as ts
from tesmir_sed import targets as T
e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=10, gamma_max=1e5, p1=2.0, p2=3.5, gamma_break=1e3)
kw = dict(gamma_bulk=20.0, theta=2.0, z=1.0, r=5e16, ebl=None, gamma_gamma=False)
TARGETS = {"cmb": T.CMB(), "blr": T.BLRShell(2e46, 0.1, 1.4e17), "dt": T.RingDustTorus(2e46, 0.2, 1e3, 3.5e18),
           "disk": T.SSDisk(1e9, 2e46)}
bare = ts.Blob(1e16, 0.5, e, **kw)
blobs = {k: ts.Blob(1e16, 0.5, e, targets=[t], **kw) for k, t in TARGETS.items()}
nu = np.logspace(9, 27, 200)
"""


def main():
    base = time_with_workers(SETUP, "bare.sed(nu)", 1, repeat=30)
    print(f"SSC blob alone                {base * 1e3:7.2f} ms")
    for name in ("cmb", "blr", "dt", "disk"):
        t = time_with_workers(SETUP, f"blobs['{name}'].sed(nu)", 1, repeat=30)
        print(f"external Compton on {name:<5}     {(t - base) * 1e3:7.2f} ms   (target <= 20 ms)")
    examples = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
    setup = f"import sys; sys.path.insert(0, {examples!r})\nimport numpy as np, fsrq\n" \
            "blob = fsrq.model(); nu = np.logspace(9, 27, 200)\n"
    t = time_with_workers(setup, "blob.sed(nu)", 1, repeat=100)
    print(f"complete FSRQ model           {t * 1e3:7.2f} ms   (target <= 25 ms)")


if __name__ == "__main__":
    main()
