"""What callers of the engine rely on besides the numbers: input checks that
name the argument, Quantities, threads, worker-count independence, Ctrl-C."""
import math
import os
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from tesmir_sed import kernels as K

G = np.logspace(1, 5, 50)
N = 1e3 * G**-2.0
SNU = np.logspace(9, 15, 30)
SU = 1e-15 * (SNU / 1e9) ** -0.5
NU = np.logspace(9, 26, 40)


E = K._engine
ONE = np.array([1.0])


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: E.synchrotron(NU, G, N[:-1], 1.0), "n"),
        (lambda: E.inverse_compton(NU, G, N, SNU, SU[:-1]), "seed_u"),
        (lambda: E.external_compton(NU, np.logspace(1, 8, 1_000_000), N, ONE, ONE), "n"),
        (lambda: E.external_compton(NU, G, N, np.array([1e-5, 1e-4]), ONE), "weight"),
        (lambda: E.external_compton_read(NU, G, N, ONE, np.ones(3), 1e9, 1e26, 1e9, 1e25, 6.0, 1e-4), "weight"),
        (lambda: E.compton_cooling(G, SNU[:-1], SU), "seed_u"),
        (lambda: E.pair_absorption_on_rays(ONE, np.array([1.0, 2.0]), ONE), "weight"),
        (lambda: E.log_spline_reading(G, N[:-1], NU), "v"),
        (lambda: E.not_a_knot_spline(ONE, ONE, ONE), "x"),
    ],
)
def test_the_engine_refuses_arrays_it_would_read_past(call, name):
    """The compiled kernels read arrays side by side: a shorter one (even
    passed to the private engine directly) is refused, never read past."""
    with pytest.raises(ValueError, match=f"^{name}: "):
        call()


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: K.synchrotron(NU, G, N[:-1], 1.0), "n"),
        (lambda: K.synchrotron(NU, G[::-1], N, 1.0), "gamma"),
        (lambda: K.synchrotron(NU, np.r_[G[:10], G[9:-1]], N, 1.0), "gamma"),
        (lambda: K.synchrotron(NU, -G, N, 1.0), "gamma"),
        (lambda: K.synchrotron(NU, G, -N, 1.0), "n"),
        (lambda: K.synchrotron(NU, G, np.r_[N[:-1], np.nan], 1.0), "n"),
        (lambda: K.synchrotron(NU, G, N, 0.0), "b"),
        (lambda: K.synchrotron(NU, G, N, math.inf), "b"),
        (lambda: K.synchrotron(-NU, G, N, 1.0), "nu"),
        (lambda: K.synchrotron([math.nan], G, N, 1.0), "nu"),
        (lambda: K.synchrotron(NU, [10.0], [1.0], 1.0), "gamma"),
        (lambda: K.synchrotron(NU, G, N, "strong"), "b"),
        (lambda: K.inverse_compton(NU, G, N, SNU, SU[:-1]), "seed_u"),
        (lambda: K.inverse_compton(NU, G, N, SNU[::-1], SU), "seed_nu"),
        (lambda: K.inverse_compton(NU, G, N, 1e9, -1.0), "seed_u"),
        (lambda: K.inverse_compton(NU, G, N, 0.0, 1.0), "seed_nu"),
        (lambda: K.compton_cooling(-G, SNU, SU), "gamma"),
        (lambda: K.compton_cooling([0.5, 10.0], SNU, SU), "gamma"),
        (lambda: K.gamma_gamma_opacity(NU, SNU, np.full_like(SU, np.inf)), "seed_u"),
        # an integer beyond the float range (was OverflowError)
        (lambda: K.inverse_compton(NU, G, N, 1e9, 10**400), "seed_u"),
        (lambda: K.synchrotron(NU, G, N, 10**400), "b"),
        # text, complex numbers and booleans are not read as numbers (a cast would parse the one, drop
        # the other's imaginary part, take True for 1)
        (lambda: K.synchrotron(NU, G, N, True), "b"),
        (lambda: K.inverse_compton(NU, G, N, SNU, np.ones(SNU.size, bool)), "seed_u"),
        (lambda: K.synchrotron(NU + 0j, G, N, 1.0), "nu"),
        (lambda: K.synchrotron(complex(1e10, 1.0), G, N, 1.0), "nu"),
        (lambda: K.synchrotron(["1e10", "1e12"], G, N, 1.0), "nu"),
        (lambda: K.synchrotron(NU, G, N, "1.0"), "b"),
        (lambda: K.synchrotron(NU, G, [str(x) for x in N], 1.0), "n"),
        (lambda: K.inverse_compton(NU, G, N, "1e9", 1.0), "seed_nu"),
        (lambda: K.compton_cooling(np.array(["10", "100"]), SNU, SU), "gamma"),
        (lambda: K.gamma_gamma_opacity(NU, SNU, list(SU[:-1]) + ["1e-15"]), "seed_u"),
    ],
)
def test_bad_input_names_the_argument(call, name):
    with pytest.raises(ValueError, match=rf"^{name}: "):
        call()


def _quantity(unit):
    import astropy.units as u

    return getattr(u, unit)


@pytest.mark.parametrize(
    "call",
    [
        lambda q: K.compton_cooling([10.0, 100.0] * q("eV"), SNU, SU),
        lambda q: K.synchrotron(NU, G * q("kg"), N, 1.0),
        lambda q: K.inverse_compton(NU, G * q("Hz"), N, SNU, SU),
        lambda q: K.compton_cooling(np.array([10.0, 100.0]) * q("m"), 1e9, 1.0),
    ],
    ids=["cooling-eV", "synchrotron-kg", "ic-Hz", "cooling-m"],
)
def test_gamma_quantities_must_be_dimensionless(call):
    with pytest.raises(ValueError, match="^gamma: "):
        call(_quantity)


def test_dimensionless_gamma_quantities_are_accepted():
    import astropy.units as u

    assert np.array_equal(K.compton_cooling(G * u.dimensionless_unscaled, SNU, SU), K.compton_cooling(G, SNU, SU))
    assert np.array_equal(K.synchrotron(NU, G * u.one, N, 1.0)[0], K.synchrotron(NU, G, N, 1.0)[0])


TINY = 5e-324  # the smallest double


# Values beyond the kernels' domain: refused, naming the argument, where they
# used to give inf or NaN.
@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: K.compton_cooling([1e154], SNU, SU), "gamma"),
        (lambda: K.synchrotron(NU, [1e154, 1e155], [1.0, 1.0], 1.0), "gamma"),
        (lambda: K.inverse_compton(NU, [10.0, 1.1e15], [1.0, 1.0], SNU, SU), "gamma"),
        (lambda: K.inverse_compton([1e20], G, N * 1e300 / N.max(), SNU, SU), "n"),
        (lambda: K.synchrotron(NU, G, np.full_like(G, 1e51), 1.0), "n"),
        (lambda: K.synchrotron([TINY], G, N, 1.0), "nu"),
        (lambda: K.gamma_gamma_opacity([1e36], SNU, SU), "nu"),
        (lambda: K.compton_cooling(G, [TINY, 2 * TINY], [1.0, 1.0]), "seed_nu"),
        (lambda: K.compton_cooling(G, 5e-11, 1.0), "seed_nu"),
        (lambda: K.compton_cooling(G, SNU, SU * 1e300 / SU.max()), "seed_u"),
        (lambda: K.compton_cooling(G, 1e10, 1e300), "seed_u"),
        (lambda: K.synchrotron(NU, G, N, 1e300), "b"),
    ],
)
def test_values_outside_the_domain_are_refused(call, name):
    with pytest.raises(ValueError, match=rf"^{name}: values must lie in"):
        call()


# The corners of the domain, and densities spanning it within one segment
# (which overflowed the closed-form seed moments): finite, non-negative.
UP = np.array([TINY, 1e50, 1e50])
WIDE = np.array([1.0, 1e7, 1e15])
SEED_WIDE = np.array([1e-10, 1e17, 1e35])
NU_ENDS = np.array([1e-10, 1e10, 1e20, 1e30, 1e35])


@pytest.mark.parametrize(
    "call",
    [
        lambda: K.synchrotron(NU_ENDS, WIDE, UP, 1e15),
        lambda: K.synchrotron(NU_ENDS, WIDE, UP[::-1], TINY),
        lambda: K.synchrotron(NU_ENDS, [1.0, 1.0 + 1e-12], [1e50, TINY], 1.0),
        lambda: K.inverse_compton(NU_ENDS, WIDE, UP, SEED_WIDE, UP),
        lambda: K.inverse_compton(NU_ENDS, WIDE, UP[::-1], SEED_WIDE, UP),
        lambda: K.inverse_compton(NU_ENDS, [1e15 * (1 - 1e-12), 1e15], [1e50, 1e50], 1.0, 1e50),
        lambda: K.inverse_compton(NU_ENDS, WIDE, UP, 1e35, 1e50),
        lambda: K.compton_cooling(WIDE, SEED_WIDE, UP),
        lambda: K.compton_cooling(WIDE, 1e-10, 1e50),
        lambda: K.compton_cooling(WIDE, 1e35, 1e50),
        lambda: K.gamma_gamma_opacity(NU_ENDS, SEED_WIDE, UP),
        lambda: K.gamma_gamma_opacity(NU_ENDS, 1e35, 1e50),
    ],
)
def test_the_domain_gives_finite_results(call):
    with np.errstate(all="raise"):
        out = call()
    out = np.concatenate([np.ravel(x) for x in (out if isinstance(out, tuple) else (out,))])
    assert np.all(np.isfinite(out)) and np.all(out >= 0)


def test_quantities_are_converted():
    import astropy.units as u

    j, a = K.synchrotron(NU * u.Hz, G, N / u.cm**3, 1e-4 * u.T)
    j_cgs, a_cgs = K.synchrotron(NU, G, N, 1.0)
    np.testing.assert_allclose(j, j_cgs, rtol=1e-14)
    e = (NU * u.Hz).to(u.eV, equivalencies=u.spectral())
    np.testing.assert_allclose(K.gamma_gamma_opacity(e, SNU, SU), K.gamma_gamma_opacity(NU, SNU, SU), rtol=1e-13)
    with pytest.raises(ValueError, match="^b: "):
        K.synchrotron(NU, G, N, 1.0 * u.m)


def test_threads_calling_at_once_get_their_own_answers():
    """Several Python threads at once (the lock is released) each get the
    result of their own inputs, bit for bit."""
    fields = [0.1 * (k + 1) for k in range(6)]
    expected = [K.synchrotron(NU, G, N, b)[0] for b in fields]
    ic_expected = K.inverse_compton(NU, G, N, SNU, SU)
    results = {}

    def work(k):
        for _ in range(5):
            results[k] = (K.synchrotron(NU, G, N, fields[k])[0], K.inverse_compton(NU, G, N, SNU, SU))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(6):
        assert np.array_equal(results[k][0], expected[k])
        assert np.array_equal(results[k][1], ic_expected)


def run(code, env=None, **kw):
    full = dict(os.environ, **(env or {}))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=full, timeout=120, **kw)


def test_results_do_not_depend_on_the_worker_count():
    code = """
        import numpy as np
        from tesmir_sed import kernels as K
        g = np.logspace(1, 6, 120); n = g**-2.3; nu = np.logspace(8, 27, 333)
        snu = np.logspace(9, 17, 60); su = 1e-12 * (snu / 1e9) ** -0.6
        out = [*K.synchrotron(nu, g, n, 0.3), K.inverse_compton(nu, g, n, snu, su),
               K.compton_cooling(g, snu, su), K.gamma_gamma_opacity(nu, snu, su)]
        print(np.concatenate(out).tobytes().hex())
    """
    outs = {w: run(code, env={"TESMIR_NUM_THREADS": w}) for w in ["1", "2", "5"]}
    for p in outs.values():
        assert p.returncode == 0, p.stderr
    assert outs["1"].stdout == outs["2"].stdout == outs["5"].stdout


def test_ctrl_c_ends_a_long_call_quickly(interruptible_children):
    """SIGINT during a call of several seconds: KeyboardInterrupt within 0.5 s."""
    code = """
        import sys, time, numpy as np
        from tesmir_sed import kernels as K
        g = np.logspace(1, 7, 3000); nu = np.logspace(8, 22, 200000)
        print("ready", flush=True)
        t = time.monotonic()
        try:
            K.synchrotron(nu, g, g**-2.0, 1.0)
            print("finished", time.monotonic() - t)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
    """
    p = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "ready"
    import time

    time.sleep(1.0)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=60)
    word, when = out.split()
    assert word == "interrupted"
    assert float(when) - sent < 0.5


# Calls of one or two outputs whose every element lasts seconds (grids of 2e6
# points; alternate near-empty points make every segment steep, so that the
# rules sub-divide): the interrupt must be seen inside the elements.
LONG_ELEMENTS = """
    import numpy as np
    from tesmir_sed import kernels as K
    n = 2 * 10**6
    alternate = np.where(np.arange(n) % 2, 1.0, 1e-30)
    g = np.geomspace(1, 1e7, n)
    snu = np.geomspace(1e8, 1e18, n); su = 1e-12 * (snu / 1e8) ** -0.7
    calls = {
        "synchrotron": lambda: K.synchrotron([1e12], g, alternate * g**-2.0, 1.0),
        "inverse_compton": lambda: K.inverse_compton([1e20, 1e21], g, g**-2.0, snu, su),
        "compton_cooling": lambda: K.compton_cooling([1e3], snu, alternate * su),
    }
"""


@pytest.mark.parametrize("kernel", ["synchrotron", "inverse_compton", "compton_cooling"])
def test_ctrl_c_inside_long_elements(kernel, interruptible_children):
    """SIGINT 0.3 s into a call of few, long elements (each lasts more than a
    second): KeyboardInterrupt within 0.5 s."""
    import time

    code = textwrap.dedent(LONG_ELEMENTS) + textwrap.dedent(f"""
        import time
        try:
            print("ready", flush=True)
            calls["{kernel}"]()
            print("finished", time.monotonic())
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
    """)
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=30)
    finally:
        p.kill()
    word, when = out.split()
    assert word == "interrupted"
    assert float(when) - sent < 0.5
