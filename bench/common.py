"""Helpers shared by the benchmarks: timing, and running a snippet under a
given worker count (the pool size is fixed per process)."""
import json
import os
import subprocess
import sys
import textwrap
import time


def best_of(fn, repeat=3):
    """Smallest wall time of `repeat` calls, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def time_with_workers(setup, statement, workers, repeat=5):
    """Best wall time of `statement` in a fresh interpreter with `workers` workers."""
    code = textwrap.dedent(setup) + textwrap.dedent(
        f"""
        import json, time
        {statement}  # warm-up: builds the pool
        best = float("inf")
        for _ in range({repeat}):
            t = time.perf_counter()
            {statement}
            best = min(best, time.perf_counter() - t)
        print(json.dumps(best))
        """
    )
    env = dict(os.environ, TESMIR_NUM_THREADS=str(workers))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def hardware_ceiling(seconds_of_work=20_000_000):
    """Throughput of two independent single-threaded processes over one: the
    best speed-up two workers can reach on this machine (shared cores and
    other load bring it below 2)."""
    code = textwrap.dedent(
        f"""
        import time, _tesmir_testing as T
        t = time.perf_counter(); T.syn_libm_cost({seconds_of_work}); print(time.perf_counter() - t)
        """
    )
    alone = float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)
    procs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True) for _ in range(2)]
    together = max(float(p.communicate()[0]) for p in procs)
    return 2 * alone / together
