"""The modelling engine's kernels against the exact module's, on the same
grids, single worker; and the engine's speed-up with two workers.

Grids: 200 Lorentz factors 10 .. 1e6 (a power law of index 2.2), 100
synchrotron frequencies 1e8 .. 1e20 Hz, B = 0.1 G; inverse Compton on 100
seed frequencies (a power law u_nu ~ nu^-0.7 from 1e8 to 1e18 Hz), 100
output frequencies.
Run: .venv/bin/python bench/bench_sed_kernels.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from common import hardware_ceiling, time_with_workers  # noqa: E402

SETUP = """
import numpy as np, tesmir
from tesmir_sed import kernels as K
g = np.logspace(1, 6, 200); n = 1e3 * g**-2.2
nu = np.logspace(8, 20, 100)
snu = np.logspace(8, 18, 100); su = 1e-12 * (snu / 1e8) ** -0.7
inu = su * 2.99792458e10 / (4 * np.pi)   # the exact module takes the seed intensity
gl, nl, nul, snul, inul = g.tolist(), n.tolist(), nu.tolist(), snu.tolist(), inu.tolist()
big_nu = np.logspace(8, 20, 2000)
"""


def main():
    rows = [
        ("synchrotron with absorption, 200 x 100",
         "tesmir.syn_emissivity_full(nul, gl, nl, 0.1, True)", "K.synchrotron(nu, g, n, 0.1)", 300),
        ("inverse Compton, 200 x 100 x 100 (exact: Thomson, engine: Klein-Nishina)",
         "tesmir.ic_iso_powlaw_full(snul, inul, gl, nl)", "K.inverse_compton(snu, g, n, snu, su)", 2),
    ]
    for title, exact, engine, target in rows:
        t_exact = time_with_workers(SETUP, exact, 1, repeat=3)
        t_engine = time_with_workers(SETUP, engine, 1, repeat=100)
        print(title)
        print(f"  exact module   {t_exact * 1e3:9.2f} ms")
        print(f"  engine         {t_engine * 1e3:9.2f} ms")
        print(f"  ratio          {t_exact / t_engine:9.1f}x   (target >= {target}x)")
    sed = "K.synchrotron(big_nu, g, n, 0.1); K.inverse_compton(nu, g, n, snu, su)"
    t1 = time_with_workers(SETUP, sed, 1)
    t2 = time_with_workers(SETUP, sed, 2)
    ceiling = hardware_ceiling()
    print("two workers (synchrotron 2000 frequencies + inverse Compton)")
    print(f"  speed-up       {t1 / t2:9.2f}")
    print(f"  ceiling        {ceiling:9.2f}   (two independent processes)")
    print(f"  fraction       {t1 / t2 / ceiling:9.2f}   (target >= 0.9)")


if __name__ == "__main__":
    main()
