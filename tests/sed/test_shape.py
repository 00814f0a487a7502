"""The SED shaper: peaks of known blobs recovered, exact humps recovered
within their errors, the choice between log-parabola and cubic, upper
limits as one-sided walls, and what sparse data leave unconstrained."""
import functools
import itertools
import math

import numpy as np
import pytest
import tesmir_sed as ts
from synthetic import synthetic_sed, true_peaks
from tesmir_sed.inference.shape import format_shape, plot_shape, shape_sed


@functools.cache
def shaped(kind, without=()):
    points, blob = synthetic_sed(kind, without=without)
    return points, blob, points.shape(z=blob.z, **ASKED.get(kind, {}))


# |log10 shaped - log10 true| allowed for (sync nu, sync flux, IC nu, IC flux, Compton dominance).
# The peaks of broad humps sit in gaps of the coverage (hbl: UV to X-rays; fsrq: MeV), where the
# curves place them to ~0.25 dex (measured over 8 seeds: at most 0.25, 0.04, 0.40, 0.18 dex).
TOLERANCE = {
    "hbl": (0.3, 0.05, 0.3, 0.1, 0.15),
    "lbl": (0.2, 0.06, 0.45, 0.2, 0.25),
    "fsrq": (0.3, 0.06, 0.5, 0.25, 0.3),
    # the jet's optical light under the host's (5 x) or beside the disk's: the synchrotron peak is found
    # from the X-rays (host) or the infrared (disk) beside the thermal component fitted with it (disk,
    # found from the data alone, over 8 seeds: at most 0.26, 0.04, 0.46, 0.18, 0.17 dex)
    "hbl_host": (0.45, 0.08, 0.3, 0.1, 0.15),
    "fsrq_disk": (0.35, 0.08, 0.5, 0.25, 0.25),
}
THERMAL = {"hbl_host": ["host"], "fsrq_disk": ["disk"]}
ASKED: dict = {}  # the host and the disk are found from the data alone


@pytest.mark.parametrize("kind", sorted(TOLERANCE))
def test_peaks_of_a_known_blob(kind):
    points, blob, shape = shaped(kind)
    (ns, fs), (nc, fc) = true_peaks(blob)
    tol = TOLERANCE[kind]
    s, c = shape.synchrotron, shape.ic
    assert abs(s.log_nu_peak - math.log10(ns)) < tol[0]
    assert abs(s.log_peak_flux - math.log10(fs)) < tol[1]
    assert abs(c.log_nu_peak - math.log10(nc)) < tol[2]
    assert abs(c.log_peak_flux - math.log10(fc)) < tol[3]
    assert abs(math.log10(shape.compton_dominance) - math.log10(fc / fs)) < tol[4]
    assert shape.nu_split > ns and shape.nu_split < nc
    assert list(shape.thermal) == THERMAL.get(kind, [])  # found where it shines, and only there
    for h in (s, c):
        assert 0 < h.log_nu_peak_err < 1 and 0 < h.log_peak_flux_err < 0.5
        # a hump: rising below its peak (alpha < 1), falling above (alpha > 1)
        assert h.alpha_low < 1 < h.alpha_high


@pytest.mark.parametrize("kind", sorted(TOLERANCE))
def test_thermal_light_found_only_where_it_shines(kind):
    """Over further noise draws: the quasar's disk, which gives at most 42 %
    of its ultraviolet (an excess the concave synchrotron hump cannot make),
    and the host are found from the data alone; the quasar without a disk,
    the HBL and the LBL get neither."""
    for seed in (2, 3, 4):
        points, blob = synthetic_sed(kind, seed)
        assert list(points.shape(z=blob.z).thermal) == THERMAL.get(kind, []), seed


def two_humps(seed, sync=(14.0, -11.0, 0.15, 0.0), ic=(23.0, -11.5, 0.12, 0.0), sigma=0.03, extra=None):
    """Points on an exact pair of humps, with log-normal scatter sigma (dex)."""
    from tesmir_sed.inference.shape import _hump

    rng = np.random.default_rng(seed)
    x = np.concatenate([np.linspace(11.5, 17.0, 14), np.linspace(19.0, 26.0, 12)])
    y = np.log10(10 ** _hump(x, sync) + 10 ** _hump(x, ic))
    y = y + sigma * rng.standard_normal(x.size)
    f = 10**y
    err = f * (10**sigma - 1)
    n = x.size
    points = ts.FluxPoints(10**x, f, err, err, np.zeros(n, bool), np.full(n, np.nan), np.full(n, "x"), {})
    return points


def test_exact_humps_recovered_within_their_errors():
    """Log-parabola humps: peaks, curvatures, ratio and the secant indices
    (alpha = 1 -+ b L over L = 1.5 decades) within 3 sigma, for 6 seeds."""
    truth = {"sync": (14.0, -11.0, 0.15), "ic": (23.0, -11.5, 0.12)}
    pulls = []
    for seed in range(6):
        shape = shape_sed(two_humps(seed), error_floor=0.0)  # the stated errors alone
        for h, (x, y, b) in ((shape.synchrotron, truth["sync"]), (shape.ic, truth["ic"])):
            assert h.model == "log-parabola"
            pulls += [(h.log_nu_peak - x) / h.log_nu_peak_err, (h.log_peak_flux - y) / h.log_peak_flux_err,
                      (h.curvature - b) / h.curvature_err,
                      (h.alpha_low - (1 - 1.5 * b)) / h.alpha_low_err, (h.alpha_high - (1 + 1.5 * b)) / h.alpha_high_err]
        pulls.append((math.log10(shape.compton_dominance) + 0.5) / shape.log_compton_dominance_err)
        assert shape.flags == {}
    pulls = np.array(pulls)
    assert np.all(np.abs(pulls) < 3.5)
    # errors neither inflated nor shrunk by much: the pulls' spread is near 1
    assert 0.5 < np.std(pulls) < 1.5


@pytest.mark.parametrize("c, model", [(0.0, "log-parabola"), (0.06, "cubic"), (-0.06, "cubic")])
def test_cubic_only_where_the_data_ask_for_it(c, model):
    shape = shape_sed(two_humps(3, sync=(14.0, -11.0, 0.2, c), sigma=0.02))
    assert shape.synchrotron.model == model
    if model == "cubic":
        assert abs(shape.synchrotron.cubic - c) < 3 * shape.synchrotron.cubic_err + 0.01
    assert abs(shape.synchrotron.log_nu_peak - 14.0) < 0.1


def test_upper_limits_are_one_sided_walls():
    """A limit below the humps' extrapolation bends the fit under it; one far
    above changes nothing."""
    base = two_humps(1)
    free = shape_sed(base)
    nu_ul = 1e27  # beyond the last point, where the free IC hump still gives flux
    free_there = free(np.array([nu_ul]))[0]

    def with_limit(value):
        return ts.FluxPoints(np.append(base.nu, nu_ul), np.append(base.e2dnde, np.nan),
                             np.append(base.errn, np.nan), np.append(base.errp, np.nan),
                             np.append(base.is_ul, True), np.append(base.ul, value),
                             np.append(base.instrument, "ul"), {})

    tight = shape_sed(with_limit(0.2 * free_there))
    assert tight(np.array([nu_ul]))[0] < 1.1 * 0.2 * free_there
    assert tight.ic.curvature > free.ic.curvature
    loose = shape_sed(with_limit(100 * free_there))
    assert loose.ic.log_nu_peak == pytest.approx(free.ic.log_nu_peak, abs=1e-6)
    assert loose.chi2 == pytest.approx(free.chi2, rel=1e-6)


@pytest.mark.parametrize("kind, without, expected", [
    ("hbl", ("Fermi-LAT", "IACT"), {"ic_peak", "compton_dominance"}),
    ("lbl", ("Fermi-LAT",), {"ic_peak", "compton_dominance"}),
    ("fsrq", (), {"sync_alpha_low"}),
])
def test_what_the_data_do_not_constrain_is_flagged(kind, without, expected):
    """No gamma rays: the IC peak is only a limit (hbl: no IC hump at all;
    lbl: the X-rays rise into it).  fsrq: nothing below its IR peak."""
    points, blob, shape = shaped(kind, without)
    assert expected <= set(shape.flags)
    assert "sync_peak" not in shape.flags
    if kind == "lbl":
        # the hump is there and rises through the X-rays: the peak lies above them
        assert shape.ic.model != "none" and shape.ic.log_nu_peak > math.log10(points.nu.max())
        assert "lower limits" in shape.flags["ic_peak"]


def test_the_radio_limits_hold_on_real_coverage():
    points, blob, shape = shaped("hbl")
    ul = points.is_ul
    assert np.any(ul)
    assert np.all(shape(points.nu[ul]) < 1.1 * points.ul[ul])


def test_table_and_plot():
    from matplotlib.figure import Figure

    points, blob, shape = shaped("hbl", ("Fermi-LAT", "IACT"))
    text = format_shape(shape)
    assert "log10 nu_peak" in text and "ic_peak" in text
    ax = Figure().subplots()
    assert plot_shape(shape, ax=ax) is ax
    assert len(ax.get_lines()) >= 2


@pytest.mark.parametrize("kwargs, name", [
    (dict(z=-0.1), "z"),
    (dict(ebl="nonsense", z=0.1), "ebl"),
    (dict(slope_span=0), "slope_span"),
    (dict(z=None), "z"),
    (dict(candidates=0), "candidates"),
])
def test_bad_input_is_named(kwargs, name):
    with pytest.raises(ValueError, match=name):
        shape_sed(two_humps(0), **kwargs)


def test_needs_two_detections():
    p = two_humps(0)
    one = ts.FluxPoints(p.nu[:1], p.e2dnde[:1], p.errn[:1], p.errp[:1], p.is_ul[:1], p.ul[:1], p.instrument[:1], {})
    with pytest.raises(ValueError, match="points"):
        shape_sed(one)


def test_both_humps_of_the_real_mrk421_sed():
    """The 2009 campaign (Abdo et al. 2011): 1 % X-ray errors must not make
    the split fall inside the X-ray band; the peaks land where that paper
    puts them (synchrotron ~1e17 Hz, inverse Compton ~1e25 Hz)."""
    data = ts.FluxPoints.read("package:mrk421_2011.ecsv").as_upper_limits(below=1e12)
    shape = data.shape(z=0.0308)
    assert 16.4 < shape.synchrotron.log_nu_peak < 17.4
    assert 24.5 < shape.ic.log_nu_peak < 25.6
    assert 18 < math.log10(shape.nu_split) < 24


def test_split_scan_is_the_sides_parabolas_and_bounded_work(monkeypatch):
    """The scan's running sums give the same score as fitting each side's
    parabola on its own (the direct fit, gap by gap), and the shaper fits
    side parabolas only for the candidates it refines, whatever the number
    of points (the scan once cost a fit per gap: n^1.5 overall)."""
    from tesmir_sed.inference import shape as S

    points, blob, _ = shaped("lbl")
    data = S._prepare(points, blob.z, "dominguez", 0.05)[0]
    ux = np.unique(data.x)
    direct = {}
    for a, b in itertools.pairwise(ux):
        left, right = data.x < 0.5 * (a + b), data.x > 0.5 * (a + b)
        if left.sum() >= 2 and right.sum() >= 2:
            direct[0.5 * (a + b)] = S._quick_parabola(data, left)[0] + S._quick_parabola(data, right)[0]
    scan = S._split_scores(data)
    assert len(scan) == len(direct)
    for score, split in scan:
        assert score == pytest.approx(direct[split], rel=1e-9, abs=1e-9)
    assert [s for _, s in scan] == sorted(direct, key=direct.get)
    calls = []
    original = S._quick_parabola
    monkeypatch.setattr(S, "_quick_parabola", lambda *a: calls.append(1) or original(*a))
    two_humps(1).shape(candidates=3, host=False, disk=False)
    assert len(calls) == 2 * 3
