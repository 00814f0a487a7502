"""Figures: distinct styles per component and instrument, an instrument
styled alike in a fit's spectrum, legend and residuals, upper limits in the
legend, and the caller's matplotlib backend left alone."""
import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import to_rgba
from tesmir_sed import plotting
from tesmir_sed.model.sed import SED
from tesmir_sed.observations.fluxpoints import FluxPoints

KNOWN = ["synchrotron", "ssc", "ec_blr", "ec_dt", "ec_disk", "ec_cmb", "ec_iso", "ec_ps", "disk", "torus", "host"]


def make_sed(names):
    nu = np.logspace(10, 26, 50)
    comps = {name: 1e-11 * np.exp(-(np.log10(nu) - 12 - k) ** 2) for k, name in enumerate(names)}
    absorbed = {k: 0.5 * v for k, v in comps.items()}
    return SED(nu, absorbed, comps, np.zeros_like(nu), np.zeros_like(nu))


@pytest.fixture
def points():
    nu = np.logspace(10, 25, 9)
    is_ul = np.array([1, 0, 0, 0, 1, 0, 0, 0, 1], bool)
    y = np.full(9, 1e-11)
    ul = np.where(is_ul, 2e-11, np.nan)
    inst = np.array(["radio", "radio", "UVOT", "UVOT", "XRT", "XRT", "LAT", "MAGIC", "MAGIC"])
    return FluxPoints(nu, np.where(is_ul, np.nan, y), 0.1 * y, 0.2 * y, is_ul, ul, inst, {})


@pytest.fixture
def figures():
    yield
    plt.close("all")


@pytest.mark.parametrize("names", [KNOWN, KNOWN + ["ec_extra", "jet2", "hadronic"], [f"c{k}" for k in range(8)]])
def test_components_get_distinct_pairs(names, figures):
    styles = plotting.component_styles(names)
    pairs = [(to_rgba(c), str(ls)) for c, ls in styles.values()]
    assert len(set(pairs)) == len(names)
    assert len({str(ls) for _, ls in styles.values()}) == len(names)  # the line style alone tells them apart
    ax = make_sed(names).plot()
    drawn = {line.get_label(): to_rgba(line.get_color()) for line in ax.lines}
    assert all(drawn[n] == to_rgba(styles[n][0]) for n in names)
    assert drawn["total"] == to_rgba("black") and "total, unabsorbed" in drawn


def test_upper_limits_in_legend_and_instrument_colours(points, figures):
    ax = points.plot()
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "upper limits" in labels
    assert {"radio", "UVOT", "XRT", "LAT", "MAGIC"} <= set(labels)
    colors = plotting.instrument_styles(points.instrument)
    assert len({c for c, _ in colors.values()}) == len(colors)
    assert len({m for _, m in colors.values()}) == len(colors)
    # The arrows of MAGIC's limit in MAGIC's colour.
    arrows = [c for c in ax.collections if to_rgba(colors["MAGIC"][0]) in map(tuple, c.get_colors())]
    assert arrows


def test_plot_fit_residuals_by_instrument(points, figures):
    sed = make_sed(["synchrotron", "ssc"])
    model = np.full(len(points), 1.1e-11)
    used = np.ones(len(points), bool)
    used[2] = False
    fig, (a, r) = plt.subplots(2, 1)
    plotting.plot_fit(a, r, sed, points, model, used, "chi2", params_table={"b": (0.1, 0.01, "G"), "delta": 20.0})
    res = [line for line in r.lines if line.get_marker() not in ("None", None) and len(line.get_xdata())]
    shown = np.concatenate([line.get_ydata() for line in res])
    det = ~points.is_ul
    assert sorted(shown) == pytest.approx(sorted((points.e2dnde[det] - 1.1e-11) / points.errp[det]))
    assert sum(line.get_markerfacecolor() == "none" for line in res) == 1  # the excluded UVOT point
    labels = [t.get_text() for t in a.get_legend().get_texts()]
    assert "upper limits" in labels and "ssc" in labels and "total" in labels
    assert a.get_title() == "chi2"
    assert "delta" in a.artists[0].txt.get_text()


@pytest.fixture
def campaign():
    """Sixteen instruments, more than tab10's colours and the markers
    (fifteen): the first only upper limits, the others a detection below an
    upper limit each, with Fermi-LAT among them."""
    names = ["radio"] + [f"band{k}" for k in range(14)] + ["Fermi-LAT"]
    nu = np.logspace(9, 27, 2 * len(names))
    is_ul = np.tile([False, True], len(names))
    is_ul[:2] = True
    y = np.full(nu.size, 1e-11)
    return FluxPoints(nu, np.where(is_ul, np.nan, y), 0.1 * y, 0.2 * y, is_ul, np.where(is_ul, 2 * y, np.nan),
                      np.repeat(names, 2), {})


@pytest.mark.parametrize("data", ["points", "campaign"])
def test_an_instrument_looks_the_same_in_both_panels(data, request, figures):
    """Each residual's marker, colour and fill are those of the same points in
    the spectrum panel, and its marker and colour those of its instrument's
    legend entry."""
    data = request.getfixturevalue(data)
    used = np.ones(len(data), bool)
    used[np.flatnonzero(~data.is_ul)[1]] = False  # one point drawn hollow
    fig, (a, r) = plt.subplots(2, 1)
    plotting.plot_fit(a, r, make_sed(["synchrotron", "ssc"]), data, np.full(len(data), 1.1e-11), used, "t")

    def look(line):
        return line.get_marker(), to_rgba(line.get_color()), str(line.get_markerfacecolor())

    def marked(ax):
        return [line for line in ax.lines if line.get_marker() not in ("None", None) and len(line.get_xdata())]

    spectrum = {tuple(line.get_xdata()): look(line) for line in marked(a)}
    handles, labels = a.get_legend_handles_labels()
    legend = {name: look(h.lines[0])[:2] for h, name in zip(handles, labels, strict=False) if hasattr(h, "lines")}
    inst = np.asarray(data.instrument, dtype=str)
    residuals = marked(r)
    assert sum(len(line.get_xdata()) for line in residuals) == np.sum(~data.is_ul)
    for line in residuals:
        x = tuple(line.get_xdata())
        [name] = set(inst[np.isin(data.nu, x)])
        assert look(line) == spectrum[x], name
        assert look(line)[:2] == legend[name], name
    # distinct instruments stay apart in the residual panel
    shown = {tuple(inst[np.isin(data.nu, line.get_xdata())])[0]: look(line)[:2] for line in residuals}
    assert len(set(shown.values())) == len(shown)


def test_backend_unchanged(points, figures, monkeypatch):
    before = matplotlib.get_backend()
    plt.switch_backend("svg")
    try:
        def refuse(*args, **kwargs):
            raise AssertionError("the backend was switched")

        monkeypatch.setattr(matplotlib, "use", refuse)
        monkeypatch.setattr(plt, "switch_backend", refuse)
        sed = make_sed(KNOWN)
        sed.plot()
        points.plot()
        plotting.plot_fit(None, None, sed, points, np.full(len(points), 1e-11), None, "t", "b 0.1 G")
        plotting.plot_residuals(None, points, np.full(len(points), 1e-11))
        assert matplotlib.get_backend() == "svg"
    finally:
        monkeypatch.undo()
        plt.switch_backend(before)


@pytest.mark.parametrize("n", [5, 16, 30])
def test_instruments_never_grey_and_neighbours_differ_in_colour(n):
    styles = list(plotting.instrument_styles([f"i{k}" for k in range(n)]).values())
    rgb = np.array([to_rgba(c)[:3] for c, _ in styles])
    assert np.all(np.ptp(rgb, axis=1) > 0.1)  # greys are the model's totals
    assert all(styles[k][0] != styles[k + 1][0] for k in range(n - 1))
    assert len(set(styles)) == n


def test_only_the_totals_are_grey():
    for name, (color, _) in plotting.COMPONENT_STYLES.items():
        if name != "total":
            assert np.ptp(to_rgba(color)[:3]) > 0.1, name


@pytest.mark.parametrize("draw", ["sed", "points", "fit", "start"])
def test_energy_axis_and_legend_size(draw, points, figures):
    sed = make_sed(["synchrotron", "ssc"])
    fig, (a, r) = plt.subplots(2, 1)
    if draw == "sed":
        plotting.plot_sed(sed, a)
    elif draw == "points":
        plotting.plot_flux_points(points, a)
    elif draw == "fit":
        plotting.plot_fit(a, r, sed, points, np.full(len(points), 1e-11), np.ones(len(points), bool), "t")
    else:
        plotting.plot_sed_and_data(sed, points, a)
    assert min(t.get_fontsize() for t in a.get_legend().get_texts()) >= 8
    [energy] = a.child_axes
    assert energy.get_xlabel() == plotting.ENERGY_LABEL
    fig.canvas.draw()
    nu_lo, nu_hi = a.get_xlim()
    assert energy.get_xlim() == pytest.approx((nu_lo / 2.417989e14, nu_hi / 2.417989e14), rel=1e-6)  # 1 eV
    if draw == "start":  # the data are drawn and inside the vertical range
        lo, hi = a.get_ylim()
        assert {"MAGIC", "LAT"} <= {t.get_text() for t in a.get_legend().get_texts()}
        assert lo <= np.nanmin(points.e2dnde) and np.nanmax(points.ul) <= hi


def test_sed_command_draws_the_configurations_data(tmp_path, monkeypatch):
    from tesmir_sed import cli

    drawn = []
    monkeypatch.setattr(plotting, "plot_sed_and_data", lambda sed, data, ax, title=None: drawn.append(data))
    config = tmp_path / "c.toml"
    config.write_text('[data]\npath = "package:mrk421_2011.ecsv"\nupper_limits_below = 1e12\n'
                      "[blob]\nradius = 1e16\nb = 0.1\ndelta = 20\nz = 0.03\n"
                      '[electrons]\nkind = "power_law"\nnorm = "u_e"\nu_e = 1e-3\ngamma_min = 1e2\n'
                      "gamma_max = 1e6\np = 2.5\n")
    assert cli.main(["sed", str(config), "--out", str(tmp_path / "out"), "--points", "20"]) == 0
    [data] = drawn
    assert len(data) == 105 and data.is_ul.sum() > 0


def test_sed_command_guesses_what_the_configuration_leaves_out(tmp_path, monkeypatch):
    from tesmir_sed import cli

    drawn = []
    monkeypatch.setattr(plotting, "plot_sed_and_data", lambda sed, data, ax, title=None: drawn.append((sed, data)))
    config = tmp_path / "c.toml"
    config.write_text('[data]\npath = "package:mrk421_2011.ecsv"\nupper_limits_below = 1e12\n'
                      '[blob]\nz = 0.031\n[electrons]\nkind = "broken_power_law"\nnorm = "u_e"\n')
    assert cli.main(["sed", str(config), "--out", str(tmp_path / "out"), "--points", "40"]) == 0
    [(sed, data)] = drawn
    # the guessed start: its synchrotron peak near the data's (X-rays, 1e16-1e18 Hz), at their height
    assert 1e16 < sed.nu[np.argmax(sed.total)] < 1e18
    assert 0.3 < sed.total.max() / np.nanmax(data.e2dnde) < 3
