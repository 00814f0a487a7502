"""Synchrotron kernel: cost per integrand evaluation and parallel speed-up.

A realistic grid: 128 frequencies from 1e7 to 1e20 Hz, 128 Lorentz factors
from 1 to 1e7, a broken power law, B = 0.1 G, with absorption.
Run: .venv/bin/python bench/bench_synchrotron.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import _tesmir_testing as T  # noqa: E402
from common import hardware_ceiling, time_with_workers  # noqa: E402

SETUP = """
import numpy as np, tesmir
f = np.logspace(7, 20, 128).tolist()
g = np.logspace(0, 7, 128)
n = np.where(g < 1e4, g**-2.0, 1e4 * g**-3.0).tolist()
g = g.tolist()
"""
CALL = "tesmir.syn_emissivity_full(f, g, n, 0.1, True)"


def main():
    scope = {}
    exec(SETUP, scope)
    evaluations = T.syn_integrand_evaluations(scope["f"], scope["g"], scope["n"], 0.1, True)
    t1 = time_with_workers(SETUP, CALL, 1)
    t2 = time_with_workers(SETUP, CALL, 2)
    libm = T.syn_libm_cost(2_000_000)
    exp_log = min(T.syn_libm_cost(2_000_000, True) for _ in range(3))
    per_eval = t1 / evaluations * 1e9
    ceiling = hardware_ceiling()
    print(f"integrand evaluations        {evaluations:,}")
    print(f"time, 1 worker               {t1 * 1e3:9.1f} ms")
    print(f"time, 2 workers              {t2 * 1e3:9.1f} ms")
    print(f"speed-up of 2 workers over 1 {t1 / t2:9.2f}")
    print(f"  ceiling of this machine    {ceiling:9.2f}  (two independent processes)")
    print(f"  fraction of the ceiling    {t1 / t2 / ceiling:9.2f}  (target >= 0.9)")
    print(f"ns per evaluation (1 worker) {per_eval:9.1f}")
    print(f"ns of one exp and one log    {exp_log:9.1f}")
    print(f"ratio                        {per_eval / exp_log:9.2f}  (target <= 1.5)")
    print(f"ns of exp, pow, log, exp     {libm:9.1f}  (an evaluation with nothing shared)")


if __name__ == "__main__":
    main()
