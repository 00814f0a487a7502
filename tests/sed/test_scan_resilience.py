"""Scans under duress, each in a child process so that a scan that hangs
fails the test instead of stalling the suite: a Dask scan that loses a
worker (SIGKILL) at different moments of its run completes with every model
valid and the same bits as a local scan; one whose cluster has no worker
left fails in bounded time, and one with slow models does not; Ctrl-C stops
a local scan without waiting for the chunks in flight."""
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("distributed")

CHILD = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    import numpy as np
    import distributed
    import tesmir_sed as ts

    def model():
        e = ts.electrons.PowerLaw("u_e", 2e-3, gamma_min=1e2, gamma_max=3e5, p=2.4)
        return ts.Blob(1e16, 0.1, e, delta=15.0, z=0.05, ebl=None)

    nu = np.logspace(9, 26, 40)
    grid = {"b": np.geomspace(0.01, 1, 60), "p": np.linspace(2.0, 3.0, 10)}  # 600 models
    local = ts.scan(model(), grid, nu, workers=2)
    report = []
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        victim = None
        for delay in json.loads(sys.argv[1]):
            for _ in range(600):  # until the nanny has replaced the last victim
                try:
                    pids = sorted(client.run(os.getpid).values())
                except Exception:  # a worker still being removed
                    pids = []
                if len(pids) == 2 and victim not in pids:
                    break
                time.sleep(0.1)
            victim = pids[0]
            out = {}

            def run():
                try:
                    out["ds"] = ts.scan(model(), grid, nu, client=client, chunk_size=10, timeout=60)
                except BaseException as e:
                    out["error"] = repr(e)

            t = threading.Thread(target=run, daemon=True)
            t.start()
            time.sleep(delay)
            alive = t.is_alive()
            os.kill(victim, signal.SIGKILL)
            t.join()
            if "error" in out:
                report.append({"delay": delay, "error": out["error"]})
                continue
            ds = out["ds"]
            same = all(np.array_equal(ds[k].values, local[k].values) for k in local.data_vars)
            report.append({"delay": delay, "killed_mid_scan": alive, "valid": bool(ds.valid.values.all()),
                           "same": same and set(ds.data_vars) == set(local.data_vars)})
    print(json.dumps(report))
""")


def test_a_scan_survives_a_worker_killed_at_any_moment():
    delays = [0.05, 0.6]  # as the first chunks start; with chunks running and results held
    proc = subprocess.run([sys.executable, "-c", CHILD, json.dumps(delays)], capture_output=True, text=True,
                          timeout=240)
    assert proc.returncode == 0, proc.stderr[-3000:]
    report = json.loads(proc.stdout.strip().splitlines()[-1])
    assert [r["delay"] for r in report] == delays
    for r in report:
        assert "error" not in r, r
        assert r["killed_mid_scan"] and r["valid"] and r["same"], r


# A scan of a quasar slow enough (accuracy 4: about 0.2 s a model on one
# engine thread) that both workers are inside a 32-model chunk when the
# child interrupts itself; it reports how long the scan took to raise.
INTERRUPTED = textwrap.dedent("""
    import math, multiprocessing, os, signal, sys, threading, time
    import numpy as np
    import xarray  # loaded before the interrupt can come
    import tesmir_sed as ts
    from tesmir_sed import targets as T

    signal.signal(signal.SIGINT, signal.default_int_handler)  # not the ignored one nohup hands down
    l_disk = 2e46
    r_blr = 1e17 * math.sqrt(l_disk / 1e45)
    e = ts.electrons.BrokenPowerLaw("u_e", 2e-2, gamma_min=20.0, gamma_max=3e4, p1=2.0, p2=3.6, gamma_break=600.0)
    blob = ts.Blob(1e16, 1.0, e, gamma_bulk=20.0, theta=2.0, z=0.859, r=0.5 * r_blr,
                   targets=[T.BLRShell(l_disk, 0.1, r_blr), T.CMB()], accuracy=4.0, ebl=None)
    blob.sed([1e20])  # tables made once, before the processes fork
    grid = {"b": np.geomspace(0.5, 2.0, 8), "p2": np.linspace(3.0, 4.0, 8)}
    sent = []

    def interrupt():
        # once the scan's workers exist, and then long enough for both to be inside a chunk
        while len(multiprocessing.active_children()) + threading.active_count() < 4:
            time.sleep(0.01)
        time.sleep(float(sys.argv[1]))
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    try:
        ts.scan(blob, grid, np.logspace(10, 27, 40), workers=2, chunk_size=32, processes=sys.argv[2] == "processes")
        print("finished")
    except KeyboardInterrupt:
        print(f"stopped {time.monotonic() - sent[0]:.3f}", flush=True)
    os._exit(0)  # threads still inside a model are not waited for
""")


@pytest.mark.parametrize("how", ["threads", "processes"])
def test_ctrl_c_stops_a_local_scan_without_waiting_for_its_chunks(how):
    proc = subprocess.run([sys.executable, "-c", INTERRUPTED, "1.0", how], capture_output=True, text=True,
                          timeout=240, env={**os.environ, "TESMIR_NUM_THREADS": "1"}, check=False)
    assert proc.returncode == 0, proc.stderr[-3000:]
    word, *seconds = proc.stdout.split()
    assert word == "stopped", proc.stdout
    print(f"{how}: the scan raised {seconds[0]} s after SIGINT")
    # the scan stops within half a second; a chunk in flight would take ~7 s (the slack is for a loaded machine)
    assert float(seconds[0]) < 3.0


# Each case on its own in-process cluster: (workers at the start, whether
# they are all taken away a moment into the scan, scan options, expected
# error or None).  A chunk of 100 of these models takes about a second: a
# slow model, which must not be taken for a cluster without workers.
CLUSTERS = textwrap.dedent("""
    import json, sys, threading, time
    import numpy as np
    import distributed
    import tesmir_sed as ts

    e = ts.electrons.PowerLaw("u_e", 2e-3, gamma_min=1e2, gamma_max=3e5, p=2.4)
    blob = ts.Blob(1e16, 0.1, e, delta=15.0, z=0.05, ebl=None, accuracy=2.0)
    n_workers, scale_down, kw = json.loads(sys.argv[1])
    with distributed.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        if scale_down:
            threading.Timer(0.3, cluster.scale, (0,)).start()  # well before the scan (about 1 s) ends
        t = time.monotonic()
        try:
            ds = ts.scan(blob, {"b": np.geomspace(0.01, 1, 200)}, np.logspace(9, 26, 40), client=client, **kw)
            print(json.dumps({"valid": int(ds.valid.sum()), "seconds": time.monotonic() - t}))
        except RuntimeError as e:
            print(json.dumps({"error": str(e), "seconds": time.monotonic() - t}))
""")


@pytest.mark.parametrize("n_workers, scale_down, kw, error", [
    (0, False, {"no_workers_timeout": 1},
     r"^scan: the cluster has had no workers for 1 s \(no_workers_timeout\); 0 of 7 chunks done$"),
    (1, True, {"no_workers_timeout": 1}, r"^scan: the cluster has had no workers for 1 s"),
    (1, False, {"no_workers_timeout": 0.1, "chunk_size": 100}, None),  # slow chunks, but workers
    (1, False, {"timeout": 0.1, "chunk_size": 200},
     r"^scan: no chunk completed in 0.1 s \(timeout\) although the cluster has workers; 0 of 1 chunks done$"),
])
def test_a_cluster_scan_fails_in_bounded_time_without_workers_but_waits_for_slow_models(n_workers, scale_down, kw,
                                                                                       error):
    proc = subprocess.run([sys.executable, "-c", CLUSTERS, json.dumps([n_workers, scale_down, kw])],
                          capture_output=True, text=True, timeout=180, check=False)
    assert proc.returncode == 0, proc.stderr[-3000:]
    report = json.loads(proc.stdout.strip().splitlines()[-1])
    print(report)
    if error is None:
        assert report.get("valid") == 200, report
    else:
        assert re.search(error, report.get("error", "")), report


def test_a_cluster_scan_gives_up_on_a_workerless_cluster_by_default():
    import inspect

    import tesmir_sed as ts

    assert 0 < inspect.signature(ts.scan).parameters["no_workers_timeout"].default < 600
