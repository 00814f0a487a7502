"""Convergence of the external fields' rays alone: the external-Compton
kernel computed directly (no reading) on the electrons of accuracy 16 and on
each target's rays at accuracies 0.25 to 8, against the rays of accuracy 16,
for the blob of bench/reading_convergence.py near (half the BLR radius) and
far (beyond the torus) from the black hole, seen at 0, 2 and 6 degrees.
Prints the largest relative error above 1e-2 and 1e-4 of each spectrum's
peak.  What is left here is the rays' quadrature of the directions near the
hardest one: every ray's spectrum ends at its own Thomson edge as a ramp,
and in the last half decade below the hardest edge their sum follows the
continuous field only as finely as the rays' edges are spaced.

Run: .venv/bin/python bench/ray_convergence.py [--theta 0 2 6] [--where near far] [--targets disk blr dt cmb]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))

from reading_convergence import WHERE, blob  # noqa: E402
from tesmir_sed import kernels  # noqa: E402
from tesmir_sed.processes.external_compton import external_rays  # noqa: E402

ACCURACIES = (0.25, 0.5, 1.0, 2.0, 4.0, 8.0)
REFERENCE = 16.0
NU = np.geomspace(1e10, 1e26, 600)  # blob frame, Hz


def spectrum(b, gamma, n):
    return kernels._engine.external_compton(NU, gamma, n, *external_rays(b.state(), b.targets[0]))


def errors(theta, r, target, accuracies=ACCURACIES):
    """[(err above 1e-2, err above 1e-4) per accuracy] of the kernel on the rays."""
    ref_blob = blob(REFERENCE, theta, r, (target,), gamma_gamma=False)
    state = ref_blob.state()
    ref = spectrum(ref_blob, state.gamma, state.n)
    out = []
    for a in accuracies:
        value = spectrum(blob(a, theta, r, (target,), gamma_gamma=False), state.gamma, state.n)
        row = []
        for floor in (1e-2, 1e-4):
            m = NU * ref > floor * np.max(NU * ref)
            row.append(float(np.max(np.abs(value[m] / ref[m] - 1))))
        out.append(row)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--theta", type=float, nargs="+", default=[0.0, 2.0, 6.0])
    p.add_argument("--where", nargs="+", default=list(WHERE), choices=list(WHERE))
    p.add_argument("--targets", nargs="+", default=["disk", "blr", "dt", "cmb"], choices=["disk", "blr", "dt", "cmb"])
    a = p.parse_args()
    print("accuracy:              ", " ".join(f"{x:>8g}" for x in ACCURACIES))
    for where in a.where:
        for target in a.targets:
            for theta in a.theta:
                rows = errors(theta, WHERE[where], target)
                for i, floor in enumerate((1e-2, 1e-4)):
                    print(f"{where:4} {theta:3g} {target:5} >{floor:.0e}:", " ".join(f"{row[i]:8.1e}" for row in rows),
                          flush=True)


if __name__ == "__main__":
    main()
