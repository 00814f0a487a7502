"""Parameter scans of a model over grids of parameter values, on local
threads or processes, or on a Dask cluster, returned as an xarray Dataset.

Work is cut into chunks of models; each chunk is a pure function of the
blob, the parameter values and the frequencies, so results are the same
bits wherever a chunk runs.  A chunk's parameter rows are formed when it is
submitted (from the flat model index, in the order of itertools.product),
never as a table of the whole grid; only the results of the whole grid are
held, and a grid whose results cannot fit in memory is refused before any
model runs.

On a cluster every task carries the blob by value (its pickled bytes), so
no task depends on data held by one worker: when a worker is lost, the
scheduler runs its chunks again elsewhere, and a chunk the scheduler gives
up on is submitted again under a new key (a few times at most).  A chunk
that completes twice is counted once.  A cluster left without workers is
told apart from slow models by asking the scheduler how many workers it
has while the scan waits.

Ctrl-C stops a local scan at once: chunks not started are cancelled, worker
processes are terminated, and worker threads (which cannot be killed) stop
after the model they are computing, without the scan waiting for them.
"""
from __future__ import annotations

import concurrent.futures as cf
import copy
import math
import operator
import os
import pickle
import sys
import threading
import time
import uuid
import warnings
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from .. import _checks

if TYPE_CHECKING:  # pragma: no cover
    import xarray

    from ..model.blob import Blob

# attempts per chunk on a cluster before the scan gives up
_ATTEMPTS = 4
# how often (s) a cluster scan that sees no chunk complete asks the
# scheduler for its workers
_POLL = 0.5


def _evaluate_chunk(blob, names, values, nu_obs, cancel=None):
    """nu F_nu of the total and of every component the blob's SED has, for
    each row of `values` (models x names): ({"total": ..., component: ...},
    valid).  A parameter set the model rejects (ValueError from set or from
    sed) gives NaN and valid False.  With `cancel` (a threading.Event) set,
    returns None before the next model: the scan was abandoned."""
    blob = copy.deepcopy(blob)
    n = values.shape[0]
    out = {"total": np.full((n, nu_obs.size), np.nan)}
    valid = np.zeros(n, bool)
    for i in range(n):
        if cancel is not None and cancel.is_set():
            return None
        try:
            blob.set(**{name: float(v) for name, v in zip(names, values[i], strict=False)})
            sed = blob.sed(nu_obs)
        except ValueError:
            continue
        out["total"][i] = sed.total
        for k, v in sed.components.items():
            if k not in out:
                out[k] = np.full((n, nu_obs.size), np.nan)
            out[k][i] = v
        valid[i] = True
    return out, valid


def _evaluate_pickled(payload, names, values, nu_obs):
    """_evaluate_chunk on a blob given as its pickled bytes."""
    return _evaluate_chunk(pickle.loads(payload), names, values, nu_obs)


def _positive_integer(value, name):
    if isinstance(value, bool):
        raise ValueError(f"{name}: must be a positive integer, got {value!r}")
    try:
        k = operator.index(value)
    except TypeError:
        raise ValueError(f"{name}: must be a positive integer, got {value!r}") from None
    if k <= 0:
        raise ValueError(f"{name}: must be a positive integer, got {value!r}")
    return k


def _optional_seconds(value, name):
    return None if value is None else _checks.positive_scalar(value, name, "s")


def _available_memory():
    """Bytes of memory the system can give without swapping (Linux's
    MemAvailable), else the physical memory, else None (unknown)."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, ValueError, OSError):
        return None


def _size(n_bytes):
    for unit, scale in (("TB", 1e12), ("GB", 1e9), ("MB", 1e6)):
        if n_bytes >= scale:
            return f"{n_bytes / scale:.3g} {unit}"
    return f"{n_bytes / 1e3:.3g} kB"


def _check_result_size(blob, shape, n_nu):
    """Refuses a grid whose result arrays (the total and one per emitting
    process, float64, models x frequencies) do not fit in the memory
    available now, naming their size."""
    from ..processes.base import Emission, GalaxyEmission

    total = math.prod(shape)
    arrays = 1 + sum(isinstance(p, (Emission, GalaxyEmission)) for p in blob.processes)
    need = total * (n_nu * arrays * 8 + 1)
    have = _available_memory()
    if have is not None and need > have:
        dims = " x ".join(str(s) for s in shape)
        raise ValueError(f"grid: {dims} = {total} models at {n_nu} frequencies need {_size(need)} for their "
                         f"results ({arrays} arrays: the total and each component), more than the "
                         f"{_size(have)} of memory available; scan a coarser grid, fewer frequencies, "
                         "or the grid in parts")


def scan(blob: Blob, grid: Mapping[str, ArrayLike], nu_obs: ArrayLike, client: Any = None, chunk_size: int = 32,
         workers: int | None = None, processes: bool = False, progress: bool = False, timeout: float | None = None,
         no_workers_timeout: float | None = 120.0) -> xarray.Dataset:
    """The blob's SED over every combination of a grid of parameter values.

    Chunks of models run on a ``dask.distributed`` cluster or on local
    threads or processes; the result does not depend on how they are run.

    Parameters
    ----------
    blob : Blob
        The model; it is not changed.
    grid : mapping of str to array_like
        Parameter name (qualified or short) to 1-D values, in the
        parameter's unit.
    nu_obs : array_like or Quantity
        Observed frequencies, Hz.
    client : dask.distributed.Client, optional
        Runs the chunks on its cluster (losing workers while it runs loses
        no models).
    chunk_size : int
        Models per chunk.
    workers : int, optional
        Local threads (default: the processor count; the engine releases
        the GIL) or, with `processes`, processes.
    processes : bool
        Local processes rather than threads.
    progress : bool
        A tqdm bar of models done.
    timeout : float, optional
        s: on a cluster, fail when no chunk has completed for that long
        although workers are there (models slower than expected, or stuck).
    no_workers_timeout : float or None
        s (default 120): on a cluster, fail once it has had no workers for
        that long; None waits as long as it takes (batch jobs still queued).

    Returns
    -------
    xarray.Dataset
        Dimensions the scanned parameters (in the mapping's order) and
        ``nu`` (Hz): ``e2dnde`` (total) and ``e2dnde_<component>`` for every
        component of the blob's SED, erg cm^-2 s^-1, and ``valid`` (False
        where the model rejected the parameter set; its spectra are NaN).
        Write it with ``.to_netcdf(path)`` or ``.to_zarr(path)``.

    Raises
    ------
    ValueError
        An unknown parameter, values outside its domain, or a grid whose
        results do not fit in the memory available (its size named), before
        any model runs.
    RuntimeError
        A cluster without workers, or without progress, beyond the limits.
    KeyboardInterrupt
        Ctrl-C stops a local scan at once: chunks not started are cancelled,
        and threads still in a model finish that model only, in the
        background.
    """
    import xarray as xr

    chunk_size = _positive_integer(chunk_size, "chunk_size")
    if workers is not None:
        workers = _positive_integer(workers, "workers")
    timeout = _optional_seconds(timeout, "timeout")
    no_workers_timeout = _optional_seconds(no_workers_timeout, "no_workers_timeout")
    params = blob.parameters
    names = list(grid)
    if not names:
        raise ValueError("grid: name at least one parameter")
    axes = []
    for name in names:
        if name not in params:
            raise ValueError(f"grid: {name!r} is not a parameter of the model ({', '.join(params.names)})")
        v = _checks.array(grid[name], f"grid[{name!r}]")
        if v.ndim != 1 or v.size == 0 or not np.all(np.isfinite(v)):
            raise ValueError(f"grid[{name!r}]: must be a non-empty 1-D array of finite values")
        axes.append(v)
    nu = _checks.positive_values(nu_obs, "nu_obs", unit="Hz").ravel()
    shape = tuple(a.size for a in axes)
    _check_result_size(blob, shape, nu.size)
    total = math.prod(shape)
    n_chunks = -(-total // chunk_size)

    def bounds(k):
        return k * chunk_size, min(total, (k + 1) * chunk_size)

    def rows(k):
        """The parameter values of chunk k's models, one row per model."""
        index = np.unravel_index(np.arange(*bounds(k)), shape)
        return np.column_stack([a[i] for a, i in zip(axes, index, strict=False)])

    # "total" first, then the components in the order of the SED's, as the first chunk with a valid model has them
    result = {"total": np.full((total, nu.size), np.nan)}
    valid = np.zeros(total, bool)
    done = np.zeros(n_chunks, bool)

    bar = None
    if progress:
        from tqdm import tqdm

        bar = tqdm(total=total, desc="scan", unit=" models")

    def store(k, out):
        if done[k]:
            return  # a recomputed chunk: already counted
        s, e = bounds(k)
        for key, values in out[0].items():
            if key not in result:
                result[key] = np.full((total, nu.size), np.nan)
            result[key][s:e] = values
        valid[s:e] = out[1]
        done[k] = True
        if bar is not None:
            bar.update(e - s)

    try:
        if client is not None:
            _run_on_client(client, blob, names, rows, nu, n_chunks, bounds, store, timeout, no_workers_timeout,
                           done)
        else:
            _run_locally(blob, names, rows, nu, n_chunks, store, workers or os.cpu_count() or 1, processes)
    finally:
        if bar is not None:
            bar.close()
    if not np.all(done):
        raise RuntimeError("scan: some chunks did not complete")
    if not np.all(valid):
        warnings.warn(f"{np.count_nonzero(~valid)} of {total} parameter sets were rejected by the model "
                      "(NaN spectra, valid = False)", stacklevel=2)

    dims = tuple(names) + ("nu",)
    coords = {name: (name, a, {"units": params[name].unit}) for name, a in zip(names, axes, strict=False)}
    coords["nu"] = ("nu", nu, {"units": "Hz"})
    flux = {"units": "erg cm-2 s-1"}
    data: dict[str, tuple] = {"e2dnde": (dims, result.pop("total").reshape(shape + (nu.size,)), flux)}
    for k, values in result.items():
        data[f"e2dnde_{k}"] = (dims, values.reshape(shape + (nu.size,)), flux)
    data["valid"] = (tuple(names), valid.reshape(shape))
    return xr.Dataset(data, coords=coords, attrs={"model": repr(blob)})


def _die_with_parent(parent):
    """Initializer of a worker process: it ends when the scan's process does.
    A worker forked as Ctrl-C arrives may never be known to its pool (nor
    terminated by it), and one whose parent was killed outright would wait
    for work for ever."""
    if sys.platform.startswith("linux"):
        import ctypes
        import signal

        try:
            ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG
        except (OSError, AttributeError):
            pass
    if os.getppid() != parent:  # the parent went before the request was made
        os._exit(0)


class _NotedInterrupts:
    """Counts the SIGINTs handled while a local scan runs, passing each on to
    the handler in place (which raises KeyboardInterrupt).  One that comes
    while the pool forks a worker is handled inside an at-fork callback,
    where CPython reports it as ignored: the count tells it was there."""

    def __init__(self):
        self.count = 0
        self.previous = None

    def __call__(self, signum, frame):
        self.count += 1
        self.previous(signum, frame)

    def __enter__(self):
        import signal

        if threading.current_thread() is threading.main_thread():
            current = signal.getsignal(signal.SIGINT)
            if callable(current):  # not when ignored, or left to the system
                self.previous = current
                signal.signal(signal.SIGINT, self)
        return self

    def __exit__(self, *exc):
        if self.previous is not None:
            import signal

            signal.signal(signal.SIGINT, self.previous)
        return False


def _run_locally(blob, names, rows, nu, n_chunks, store, n, processes):
    """The chunks on `n` local threads or processes, at most 2n in flight.
    On any exception (Ctrl-C above all) nothing is waited for: chunks not
    started are cancelled, processes terminated, threads told to stop
    before their next model."""
    if processes:
        pool = cf.ProcessPoolExecutor(n, initializer=_die_with_parent, initargs=(os.getpid(),))
        cancel = None
    else:
        pool = cf.ThreadPoolExecutor(n, thread_name_prefix="tesmir-scan")
        cancel = threading.Event()
    pending: dict = {}
    noted = _NotedInterrupts()

    def submit(k):
        seen = noted.count
        f = pool.submit(_evaluate_chunk, blob, names, rows(k), nu, cancel)
        if noted.count != seen:  # an interrupt swallowed while a worker was forked
            pending[f] = k
            raise KeyboardInterrupt
        return f

    try:
        with noted:
            _run_bounded(submit, n_chunks, 2 * n, cf.as_completed, store, lambda f: f.result(), pending)
    except BaseException:
        if cancel is not None:
            cancel.set()
        for f in pending:
            f.cancel()
        children = list((getattr(pool, "_processes", None) or {}).values())
        for p in children:  # a process in a model would finish it: stop it now
            try:
                p.terminate()
            except (OSError, ValueError):  # already gone
                pass
        # The pool is shut down on the side: Ctrl-C may have come while its
        # own lock was held (inside submit), and a shutdown here would then
        # wait for ever.
        threading.Thread(target=pool.shutdown, kwargs={"wait": False, "cancel_futures": True}, daemon=True).start()
        raise
    pool.shutdown(wait=True)


def _run_bounded(submit, n_chunks, in_flight, as_completed, store, result_of, pending):
    """Keeps at most `in_flight` chunks submitted (in `pending`, future ->
    chunk); stores each as it completes."""
    next_k = 0
    while next_k < n_chunks and len(pending) < in_flight:
        pending[submit(next_k)] = next_k
        next_k += 1
    while pending:
        finished = next(iter(as_completed(list(pending))))
        k = pending.pop(finished)
        store(k, result_of(finished))
        if next_k < n_chunks:
            pending[submit(next_k)] = next_k
            next_k += 1


def _lost(future):
    """True when a chunk failed through the cluster (its worker died, the
    scheduler gave up on it or cancelled it), not through its own code."""
    if future.status == "cancelled":
        return True
    from distributed import KilledWorker

    try:
        from distributed.client import FutureCancelledError
    except ImportError:  # older distributed
        from concurrent.futures import CancelledError as FutureCancelledError
    from distributed.comm.core import CommClosedError

    exc = future.exception()
    return isinstance(exc, (KilledWorker, FutureCancelledError, CommClosedError, cf.CancelledError))


def _worker_count(client):
    """The scheduler's count of workers now; 0 when it cannot be asked."""
    try:
        return len(client.nthreads())
    except (OSError, TimeoutError, RuntimeError):  # a scheduler gone, unreachable or closed has none to give
        return 0


class _Watchdog:
    """Decides, while a cluster scan waits, whether to give up: no chunk
    completed for `timeout` s, or no worker for `no_workers_timeout` s."""

    def __init__(self, client, timeout, no_workers_timeout):
        self.client, self.timeout, self.no_workers_timeout = client, timeout, no_workers_timeout
        self.last_progress = time.monotonic()
        self.idle_since = None

    def progress(self):
        self.last_progress = time.monotonic()

    def check(self, done, n_chunks):
        now = time.monotonic()
        so_far = f"{int(np.count_nonzero(done))} of {n_chunks} chunks done"
        if self.no_workers_timeout is not None:
            if _worker_count(self.client) == 0:
                self.idle_since = self.idle_since if self.idle_since is not None else now
                if now - self.idle_since >= self.no_workers_timeout:
                    raise RuntimeError(f"scan: the cluster has had no workers for {self.no_workers_timeout:g} s "
                                       f"(no_workers_timeout); {so_far}")
            else:
                self.idle_since = None
        if self.timeout is not None and now - self.last_progress >= self.timeout:
            raise RuntimeError(f"scan: no chunk completed in {self.timeout:g} s (timeout) although the cluster "
                               f"has workers; {so_far}")


def _run_on_client(client, blob, names, rows, nu, n_chunks, bounds, store, timeout, no_workers_timeout, done):
    from distributed import wait

    run = uuid.uuid4().hex
    payload = pickle.dumps(blob, protocol=pickle.HIGHEST_PROTOCOL)
    n_workers = max(1, _worker_count(client))
    attempts = np.zeros(n_chunks, int)
    pending = {}
    watchdog = _Watchdog(client, timeout, no_workers_timeout)
    poll = _POLL if timeout is None else min(_POLL, timeout)

    def submit(k):
        attempts[k] += 1
        f = client.submit(_evaluate_pickled, payload, names, rows(k), nu, pure=False,
                          key=f"tesmir-scan-{run}-{k}-{attempts[k]}")
        pending[f] = k

    in_flight = 2 * n_workers
    next_k = 0
    try:
        while next_k < n_chunks and len(pending) < in_flight:
            submit(next_k)
            next_k += 1
        while pending:
            try:
                finished, _ = wait(list(pending), timeout=poll, return_when="FIRST_COMPLETED")
            except TimeoutError:
                watchdog.check(done, n_chunks)
                continue
            watchdog.progress()
            for f in finished:
                k = pending.pop(f)
                if f.status == "finished":
                    try:
                        out = f.result()
                    except Exception:  # the result was lost with its worker before it was fetched
                        out = None
                    if out is not None:
                        store(k, out)
                elif not _lost(f):
                    # the chunk's own error raises here; a chunk whose result
                    # was lost with its worker and computed again (back to
                    # pending when wait() saw it) returns its result, which
                    # counts like any other (it was dropped, and the chunk
                    # left undone, when an earlier chunk's result stood in)
                    out = f.result()
                    if out is not None:
                        store(k, out)
                else:
                    out = None
                f.release()
                if out is None:
                    if attempts[k] >= _ATTEMPTS:
                        s, e = bounds(k)
                        raise RuntimeError(f"scan: chunk {k} (models {s} to {e - 1}) was lost {attempts[k]} times "
                                           "with its workers")
                    submit(k)
                elif next_k < n_chunks:
                    submit(next_k)
                    next_k += 1
    finally:
        if pending:
            client.cancel(list(pending))
