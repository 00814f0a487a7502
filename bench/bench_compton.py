"""Inverse-Compton emissivity of a tabulated seed field and Compton cooling
with Klein-Nishina: time, cost per unit of work, and speed-up of two workers.
Run: .venv/bin/python bench/bench_compton.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import _tesmir_testing as T  # noqa: E402
from common import hardware_ceiling, time_with_workers  # noqa: E402


def setup(n_freqs):
    return f"""
import numpy as np, tesmir
f = np.logspace(8, 26, {n_freqs})
g = np.logspace(0, 7, 128)
n = np.where(g < 1e4, g**-2.0, 1e4 * g**-3.0).tolist()
inu = np.where(f < 1e18, 1e-3 * (f / 1e8) ** -0.7, 0.0).tolist()
uu = (np.where(f < 1e18, 1e-20 * (f / 1e8) ** -0.7, 0.0)).tolist()
f = f.tolist(); g = g.tolist()
"""


def main():
    print("ic_iso_powlaw_full, 128 Lorentz factors")
    print(f"{'N':>5} {'pairs':>10} {'1 worker ms':>12} {'2 workers ms':>13} {'ns/pair':>8} {'speed-up':>9}")
    for n_freqs in (128, 256):
        scope = {}
        exec(setup(n_freqs), scope)
        pairs = T.ic_powlaw_pair_count(scope["f"], scope["inu"], scope["g"], scope["n"])
        call = "tesmir.ic_iso_powlaw_full(f, inu, g, n)"
        t1 = time_with_workers(setup(n_freqs), call, 1)
        t2 = time_with_workers(setup(n_freqs), call, 2)
        print(f"{n_freqs:>5} {pairs:>10,} {t1 * 1e3:>12.1f} {t2 * 1e3:>13.1f} {t1 / pairs * 1e9:>8.1f} {t1 / t2:>9.2f}")

    print("rad_cool_pwl with Klein-Nishina, 128 Lorentz factors")
    print(f"{'N':>5} {'1 worker ms':>12} {'2 workers ms':>13} {'us/rate':>8} {'speed-up':>9}")
    for n_freqs in (128, 256):
        call = "tesmir.rad_cool_pwl(g, f, uu, True)"
        t1 = time_with_workers(setup(n_freqs), call, 1)
        t2 = time_with_workers(setup(n_freqs), call, 2)
        print(f"{n_freqs:>5} {t1 * 1e3:>12.1f} {t2 * 1e3:>13.1f} {t1 / 128 * 1e6:>8.1f} {t1 / t2:>9.2f}")
    print(f"ceiling of this machine for two workers: {hardware_ceiling():.2f} (two independent processes)")


if __name__ == "__main__":
    main()
