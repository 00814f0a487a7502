"""A 200-step flare of an SSC blob at default grids (synchrotron and SSC
cooling recomputed every step), two workers; target <= 10 s.
Run: .venv/bin/python bench/bench_evolve.py
"""
import os
import sys
import time

os.environ.setdefault("TESMIR_NUM_THREADS", "2")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))

import flare  # noqa: E402


def main():
    flare.run(steps=5, progress=False)  # tables, imports
    t = time.perf_counter()
    ev = flare.run(steps=200, progress=False)
    elapsed = time.perf_counter() - t
    print(f"200-step flare, {ev.gamma.size} Lorentz factors: {elapsed:.2f} s   (target <= 10 s)")


if __name__ == "__main__":
    main()
