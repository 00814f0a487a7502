"""The engine's synchrotron kernel: its special functions, analytic power-law
limits (Rybicki & Lightman 6.36 and 6.53, pitch-angle averaged), and
quadrature of the same interpolated electrons."""
import math

import numpy as np
import pytest
from oracles import E_ESU, ME, MEC2, NU_B_PER_G, g_closed_mp, pitch_averaged_r, power_law_at, r_closed_mp
from scipy import integrate, special
from tesmir_sed import kernels as K

P0_PER_G = math.sqrt(3) * E_ESU**3 / MEC2  # single-electron power / (B R(x))


@pytest.mark.parametrize("x", [0.01, 1.0, 8.0])
def test_closed_form_is_the_pitch_angle_average(x):
    """Crusius & Schlickeiser's closed form against R from its definition."""
    assert float(r_closed_mp(x)) == pytest.approx(pitch_averaged_r(x), rel=2e-8, abs=0)


# Up to x = 300 (R = e^-300); at x = 700 the shell's j, ~1e-310, is a denormal.
@pytest.mark.parametrize("x", [1e-16, 1e-10, 1e-4, 0.03, 0.3, 1.0, 3.0, 30.0, 100.0, 300.0])
def test_kernels_through_a_narrow_shell_of_electrons(x):
    """Electrons in [g0, g0 (1 + 1e-7)] with constant density: j and alpha are
    the single-electron R(x) and G(x) times known factors (to 1e-13 x^2)."""
    g0, b, dg = 100.0, 1.0, 1e-5
    gm = g0 + dg / 2
    nu = x * 1.5 * gm**2 * NU_B_PER_G * b
    j, a = K.synchrotron([nu], [g0, g0 + dg], [1.0, 1.0], b)
    r = j[0] / (P0_PER_G * b / (4 * math.pi) * dg)
    g = a[0] / (P0_PER_G * b / (8 * math.pi * ME * nu * nu) * dg * 2 / gm)
    assert r == pytest.approx(float(r_closed_mp(x)), rel=1e-8, abs=0)
    assert g == pytest.approx(g_closed_mp(x), rel=1e-8, abs=0)


def _ulps(g0, k):
    for _ in range(k):
        g0 = np.nextafter(g0, np.inf)
    return g0


@pytest.mark.parametrize("g0", [10.0, 1e7, 1e12])
@pytest.mark.parametrize("top", [lambda g: _ulps(g, 1), lambda g: _ulps(g, 2), lambda g: g * (1 + 1e-12),
                                 lambda g: g * (1 + 1e-9)], ids=["1-ulp", "2-ulp", "1e-12", "1e-9"])
@pytest.mark.parametrize("n", [[1.0, 1.0], [1.0, 1e50]])
def test_shells_narrower_than_the_rounding_of_ln_gamma(g0, top, n):
    """Shells of electrons down to one ulp wide, where ln g1 - ln g0 is mostly
    rounding (or 0): j and alpha those of electrons at g0 times the shell's
    count, from its width g1 - g0."""
    b, g1 = 1.0, top(g0)
    nu = np.array([0.01, 1.0, 30.0]) * 1.5 * g0**2 * NU_B_PER_G * b
    j, a = K.synchrotron(nu, [g0, g1], n, b)
    # N over the shell: its mean, n0 (g1 - g0) (e^z - 1)/z for N = n0 e^(z t), t in [0, 1]
    z = math.log(n[1] / n[0])
    count = n[0] * (g1 - g0) * (math.expm1(z) / z if z else 1.0)
    for f, jj, aa in zip(nu, j, a, strict=True):
        x = f / (1.5 * g0**2 * NU_B_PER_G * b)
        assert jj == pytest.approx(P0_PER_G * b / (4 * math.pi) * count * float(r_closed_mp(x)), rel=1e-7, abs=0)
        assert aa == pytest.approx(P0_PER_G * b / (8 * math.pi * ME * f * f) * count * 2 / g0 * g_closed_mp(x),
                                   rel=1e-7, abs=0)


def r_moment(mu):
    """int_0^inf x^mu R(x) dx: R&L 6.35's moment of F times the pitch-angle
    average int_0^pi sin^(mu+3) a da / 2."""
    f_moment = 2 ** (mu + 1) / (mu + 2) * special.gamma(mu / 2 + 7 / 3) * special.gamma(mu / 2 + 2 / 3)
    sin_moment = math.sqrt(math.pi) * special.gamma((mu + 4) / 2) / special.gamma((mu + 5) / 2)
    return 0.5 * sin_moment * f_moment


@pytest.mark.parametrize("p", [1.5, 2.5, 3.7])
def test_power_law_against_rybicki_lightman(p):
    """N = K gamma^-p far from its ends: with x = nu/(1.5 gamma^2 nu_B),
    int gamma^-p R dgamma = (1/2)(nu/(1.5 nu_B))^((1-p)/2) M_((p-3)/2) and,
    since int x^mu G = (mu + 2) M_mu, the absorption alike."""
    b, k = 0.7, 3.0
    g = np.logspace(0, 13, 105)  # ends far enough for the missing tails to be < 1e-9
    nu = np.array([1e12, 1e13])
    j, a = K.synchrotron(nu, g, k * g**-p, b)
    nu_b = NU_B_PER_G * b
    p0 = P0_PER_G * b
    z = nu / (1.5 * nu_b)
    j_exact = p0 / (4 * math.pi) * k * 0.5 * z ** ((1 - p) / 2) * r_moment((p - 3) / 2)
    mu = p / 2 - 1
    a_exact = p0 / (8 * math.pi * ME * nu**2) * k * 2 * 0.5 * z ** (-p / 2) * (mu + 2) * r_moment(mu)
    np.testing.assert_allclose(j, j_exact, rtol=1e-7)
    np.testing.assert_allclose(a, a_exact, rtol=1e-7)


def quadrature(nu, g, n, b):
    """j and alpha by adaptive quadrature: j of N R; alpha in the original form
    of R&L 6.50, -int P gamma^2 d/dgamma(N/gamma^2), whose derivative includes
    the jumps of N at its two ends (+N P at the top, -N P at the bottom)."""
    nu_b = NU_B_PER_G * b
    p0 = P0_PER_G * b

    def r(gm):
        y = nu / (1.5 * gm * gm * nu_b) / 2
        k43, k13 = special.kv(4 / 3, y), special.kv(1 / 3, y)
        return 2 * y * y * (k43 * k13 - 0.6 * y * (k43**2 - k13**2))

    j = a = 0.0
    for i in range(len(g) - 1):
        s = math.log(n[i + 1] / n[i]) / math.log(g[i + 1] / g[i])
        nn = lambda gm: power_law_at(gm, g, n)
        j += integrate.quad(lambda gm: nn(gm) * r(gm), g[i], g[i + 1], epsabs=0, epsrel=1e-11, limit=200)[0]
        # gamma^2 d/dgamma (N/gamma^2) = N (s - 2)/gamma on the segment
        a -= integrate.quad(lambda gm: r(gm) * nn(gm) * (s - 2) / gm, g[i], g[i + 1],
                            epsabs=0, epsrel=1e-11, limit=200)[0]
    a += n[-1] * r(g[-1]) - n[0] * r(g[0])
    return p0 / (4 * math.pi) * j, p0 / (8 * math.pi * ME * nu * nu) * a


@pytest.mark.parametrize("nu", [3e7, 1e9, 3e10, 1e12, 3e13])
def test_steep_edges_against_quadrature(nu):
    """A distribution rising as gamma^+20 (today's 2x overestimate of alpha came
    from clipping such a slope) into a broken power law with a hard top."""
    g = np.array([10.0, 20.0, 50.0, 300.0, 2e3, 1e4])
    n = np.array([1e-6, 1.0, 0.2, 2e-3, 1e-5, 1e-8])
    n[0] = n[1] * (g[0] / g[1]) ** 20
    j, a = K.synchrotron([nu], g, n, 0.5)
    j_q, a_q = quadrature(nu, g, n, 0.5)
    assert j[0] == pytest.approx(j_q, rel=1e-7, abs=0)
    assert a[0] == pytest.approx(a_q, rel=1e-6, abs=0)


_G16 = 10 ** (np.arange(0, 65) / 16)  # the model's electron grid: 16 points a decade


@pytest.mark.parametrize("g, n, b", [
    # Mrk 421's broken power law, its break off the grid
    (np.unique(np.concatenate([[800.0], 10 ** (np.arange(47, 112) / 16), [1e7, 1.09e5]])),
     lambda g: np.where(g < 1.09e5, (g / 1.09e5) ** -2.08, (g / 1.09e5) ** -4.33), 0.04),
    # relativistic Maxwellian: N ~ gamma^2 at the bottom (the absorption's
    # series term x^1 integrates a constant there)
    (_G16, lambda g: g**2 * np.exp(-g / 300.0), 1.0),
    # an exponential cut-off, and a gap (two hard edges inside the grid)
    (_G16, lambda g: g**-2.0 * np.exp(-g / 3e3), 0.5),
    (_G16, lambda g: np.where((g > 30) & (g < 100), 0.0, g**-2.5), 0.1),
    # a cooled spectrum, steep from the bottom: at the third frequency its
    # lowest bins, which carry most of the emission, sit at x ~ 0.5, on R's
    # turn-over, where a 3-point Gauss rule on 16 bins a decade errs by 8e-9
    (10 ** (np.arange(0, 75) / 16), lambda g: np.where(g < 3e3, g**-3.0, 3e3 * g**-4.0), 1.0),
], ids=["broken-power-law", "maxwellian", "exp-cutoff", "gap", "steep-from-the-bottom"])
@pytest.mark.filterwarnings("ignore::scipy.integrate.IntegrationWarning")  # QUADPACK short of 1e-11 on a few segments
def test_model_distributions_against_quadrature(g, n, b):
    """j and alpha within 3e-9 of adaptive quadrature from 1e-4 nu_c(gamma_min)
    to 30 nu_c(gamma_max): the ascending series at small x, the Gauss rules
    between, and the exponential tail (where parts that cannot reach 1e-13
    of the sum are left out)."""
    n = n(g)
    nu_c = 1.5 * g[n > 0][[0, -1]] ** 2 * NU_B_PER_G * b
    nu = np.geomspace(nu_c[0] * 1e-4, nu_c[1] * 30, 9) * 1.0123
    j, a = K.synchrotron(nu, g, n, b)
    pieces = [p[n[p] > 0] for p in np.split(np.arange(g.size), np.flatnonzero(n == 0))]
    for f, jj, aa in zip(nu, j, a, strict=True):
        # a distribution with a gap: the sum of its two pieces, each with its own edges
        jq, aq = np.sum([quadrature(f, g[p], n[p], b) for p in pieces if p.size > 1], axis=0)
        assert jj == pytest.approx(jq, rel=3e-9, abs=0)
        assert aa == pytest.approx(aq, rel=3e-9, abs=0)


_G16_TO_1E6 = 10 ** (np.arange(16, 97) / 16)


@pytest.mark.parametrize("g, n, b, nu_peak, nu", [
    # thermal electrons: N e^-gamma/10 underflows to zero above gamma ~ 7000,
    # and far above the peak the emission comes from gamma ~ 600 (x ~ 30),
    # where N gamma is e^+500 above its value at the top
    (_G16[:65], lambda g: g**2 * np.exp(-g / 10.0), 1.0, 1e11, [1.6e13, 2.5e13, 3.2e13]),
    # a steep fall (N ~ gamma^-50 above 1e5): the emission above the break's
    # nu_c comes from x ~ 50-70, with x ~ 0.7 at the top of the grid
    (_G16_TO_1E6, lambda g: np.where(g < 1e5, (g / 1e5) ** -2.0, (g / 1e5) ** -50.0), 1.0, 1e16,
     [1.9e18, 2.85e18, 4.3e18]),
], ids=["maxwellian-tail", "steep-fall-tail"])
@pytest.mark.filterwarnings("ignore::scipy.integrate.IntegrationWarning")  # QUADPACK short of 1e-11 on a few segments
def test_far_tail_against_quadrature(g, n, b, nu_peak, nu):
    """Far above the peak (j 1e-20 .. 1e-28 of it): within the stated 1e-7,
    although the parts that matter lie at x far beyond the distribution's
    smallest x (an exponential or steep fall of N outweighs R's e^-x)."""
    n = n(g)
    (j_peak,), _ = K.synchrotron([nu_peak], g, n, b)
    j, a = K.synchrotron(nu, g, n, b)
    occupied = n > 0
    for f, jj, aa in zip(nu, j, a, strict=True):
        jq, aq = quadrature(f, g[occupied], n[occupied], b)
        assert 1e-30 * j_peak < jq < 1e-15 * j_peak
        assert jj == pytest.approx(jq, rel=1e-7, abs=0)
        assert aa == pytest.approx(aq, rel=1e-7, abs=0)


def test_zero_segments_and_empty_distribution_contribute_nothing():
    g = np.array([10.0, 20.0, 40.0, 80.0])
    j1, a1 = K.synchrotron([1e9], g, [1.0, 0.0, 0.0, 2.0], 1.0)
    assert j1[0] == 0.0 and a1[0] == 0.0
    j2, a2 = K.synchrotron([1e9], g, [1.0, 0.5, 0.0, 2.0], 1.0)
    j3, a3 = K.synchrotron([1e9], g[:2], [1.0, 0.5], 1.0)
    assert (j2[0], a2[0]) == (j3[0], a3[0])


def test_results_keep_the_shape_of_nu():
    j, a = K.synchrotron(np.full((2, 3), 1e9), [10.0, 100.0], [1.0, 0.1], 1.0)
    assert j.shape == a.shape == (2, 3) and np.all(j == j[0, 0])


@pytest.mark.parametrize("nu_ppd", [8, 16])
def test_grid_aligned_with_the_electrons_gives_each_frequency_alone(nu_ppd):
    """Frequencies 10^(k/ppd) and electrons on 10^(k/16) points (the model's
    seed-photon and electron grids) share their values of x = nu/nu_c, which
    the kernel reads once per lattice offset: each frequency computed within
    the whole grid is the one computed alone, where there is no lattice
    (the grids' ends, a bin cut at the break and a halved bin off it)."""
    inner = 10.0 ** (np.arange(49, 112) / 16)  # 1.2e3 .. 8.7e6
    g = np.unique(np.concatenate([[1e3], inner, [1e7, 1.09e5, 10 ** (80.5 / 16)]]))
    n = np.where(g < 1.09e5, (g / 1.09e5) ** -2.1, (g / 1.09e5) ** -4.3)
    nu_b = NU_B_PER_G * 0.04
    nu = np.concatenate([[2.0e6], 10.0 ** (np.arange(55, 20 * nu_ppd) / nu_ppd), [2.9e20]])
    nu = nu[nu < 1.5 * 50 * 1e14 * nu_b]
    j, a = K.synchrotron(nu, g, n, 0.04)
    alone = np.array([K.synchrotron([f], g, n, 0.04) for f in nu])[:, :, 0]
    np.testing.assert_allclose(j, alone[:, 0], rtol=1e-9, atol=0)
    np.testing.assert_allclose(a, alone[:, 1], rtol=1e-9, atol=0)
