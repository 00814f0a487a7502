"""The shape of a blazar SED read from its flux points, without a physical
model: the low-energy (synchrotron) and high-energy (inverse Compton) humps,
each a curve in x = log10 nu, y = log10 nu F_nu (observed frame; after
removing EBL absorption when asked), with their peaks, the spectral indices
on either side, the curvature and the Compton dominance, all with errors.

Each hump is a log-parabola (Massaro et al. 2004, A&A 413, 489), or where
the data ask for it a cubic with its stationary point at the peak:

    y = y_p - b d^2 + c d^3,   d = x - x_p,

continued by its tangent beyond its inflection d = b/(3c), so that it stays
concave and falls on both sides (a power-law tail).  Both humps are fitted
together to the points as the sum 10^y_s + 10^y_c, by least squares in
log10 with

- detections: (y - y_i)/sigma_i, sigma_i the upper (model above the point)
  or lower log10 error;
- upper limits: one-sided, (y - y_ul)/0.01 where the curve exceeds them;
- a weak prior on each curvature, b = 0.2 +- 0.3 (the spread of measured
  blazar curvatures, Massaro et al. 2004; Chen 2014, ApJ 788, 179), which
  only matters for humps with two or three points.

The split between the humps is found by scanning the gaps between
consecutive detections: each split is first scored by separate linear
parabola fits of the two sides (limits ignored), the best are then refined by the joint fit and the one of least
chi^2 + 2 k (Akaike; k parameters) kept, provided the total has a valley
between the two peaks; one hump alone is a candidate too.  A hump becomes a
cubic when it has six or more points and the cubic lowers chi^2 by more
than 9 (3 sigma for one more parameter).  Errors come from the fit's covariance (J^T J)^-1, scaled by
chi^2/dof when that exceeds 1, propagated linearly (numerical gradients)
to the derived quantities.

Spectral indices are energy indices alpha (F_nu ~ nu^-alpha, so nu F_nu ~
nu^(1 - alpha); photon index alpha + 1), from the secant of the hump
between its peak and `slope_span` decades (1.5) to either side, or the
farthest detection of the hump on that side if nearer (at least 0.3
decades).
"""
import functools
import math
from dataclasses import dataclass, field, replace

import numpy as np

UL_SIGMA = 0.01          # dex: upper limits as near-hard walls
CURVATURE_PRIOR = (0.2, 0.3)
CUBIC_MIN_POINTS = 6
CUBIC_MIN_DCHI2 = 9.0
PEAK_MARGIN = 0.25       # dex beyond a hump's detections before its peak is a limit
MAX_EBL_TAU = 10.0


@dataclass
class Hump:
    """One hump: log10 of the peak frequency (Hz, observed) and of the peak
    nu F_nu (erg cm^-2 s^-1) with their 1-sigma errors (dex); the curvature
    b and cubic term c (log10 units, c = 0 for a log-parabola); energy
    indices below and above the peak with errors; the detections it
    dominates (count, frequency range); ``model`` is "log-parabola",
    "cubic" or "none" (no hump in the data)."""

    model: str
    log_nu_peak: float = math.nan
    log_nu_peak_err: float = math.nan
    log_peak_flux: float = math.nan
    log_peak_flux_err: float = math.nan
    curvature: float = math.nan
    curvature_err: float = math.nan
    cubic: float = 0.0
    cubic_err: float = 0.0
    alpha_low: float = math.nan
    alpha_low_err: float = math.nan
    alpha_high: float = math.nan
    alpha_high_err: float = math.nan
    n_points: int = 0
    nu_range: tuple = (math.nan, math.nan)
    params: tuple = ()

    @property
    def nu_peak(self):
        return 10.0**self.log_nu_peak

    @property
    def peak_flux(self):
        return 10.0**self.log_peak_flux

    def __call__(self, nu):
        """nu F_nu of the hump alone at observed frequencies nu (Hz)."""
        if self.model == "none":
            return np.zeros_like(np.asarray(nu, float))
        return 10.0 ** _hump(np.log10(np.asarray(nu, float)), self.params)


@dataclass
class SEDShape:
    """The result of :func:`shape_sed`.  ``synchrotron`` and ``ic`` are the
    two humps (frequencies observed; ``source_frame(nu)`` gives (1 + z) nu);
    ``compton_dominance`` is the ratio of the peaks' nu F_nu with its log10
    error; ``flags`` maps each quantity the data do not constrain ("sync_peak",
    "ic_peak", "ic_alpha_high", "compton_dominance", ...) to the reason;
    ``nu_split`` is the frequency between the humps (nan for one hump);
    ``points`` the points as fitted (EBL absorption removed when ``ebl``)."""

    z: float
    ebl: object
    synchrotron: Hump
    ic: Hump
    compton_dominance: float
    log_compton_dominance_err: float
    nu_split: float
    chi2: float
    dof: int
    flags: dict
    points: object
    covariance: np.ndarray | None = field(repr=False, default=None)
    frame: str = "observed"
    thermal: dict = field(default_factory=dict)
    kinds: tuple = ()            # the fitted curves, as the shaper names them
    theta: np.ndarray | None = field(repr=False, default=None)
    error_floor: float = 0.05
    slope_span: float = 1.5

    def source_frame(self, nu):
        return np.asarray(nu, float) * (1.0 + self.z)

    def __call__(self, nu):
        """The fitted total nu F_nu at observed frequencies (Hz), thermal
        components included."""
        return self.synchrotron(nu) + self.ic(nu) + sum(self.thermal_component(k, nu) for k in self.thermal)

    def thermal_component(self, name, nu):
        """nu F_nu of the fitted "host" or "disk" at observed frequencies (Hz)."""
        t = self.thermal[name]
        return 10.0 ** _thermal(np.log10(np.asarray(nu, float)), t["params"], (name, self.z))

    def host_l_r(self, d_l):
        """The host's nu L_nu at 640 nm (erg/s, galaxy frame) for a luminosity
        distance d_l (cm): the l_r of tesmir_sed.model.host.HostGalaxy."""
        if "host" not in self.thermal:
            raise ValueError("host: the shape has no host galaxy (fit it with host=True)")
        return 4 * math.pi * d_l * d_l * 10.0 ** (self.thermal["host"]["params"][0] - _host_peak())

    def constrained(self, name):
        return name not in self.flags

    def sampled(self, hump):
        """Whether detections lie near the peak of `hump` ("synchrotron" or
        "ic") on either side: within two decades for the synchrotron (the
        ultraviolet to X-ray gap of an HBL), one for the inverse Compton (the
        MeV gap between the hard X-rays and the LAT is not).  Elsewhere the
        peak is the fitted curve's extrapolation.  False without points."""
        h, reach = (self.synchrotron, 2.0) if hump == "synchrotron" else (self.ic, 1.0)
        if self.points is None or h.model == "none":
            return False
        det = np.log10(np.asarray(self.points.nu, float)[~np.asarray(self.points.is_ul, bool)])
        near = det[np.abs(det - h.log_nu_peak) < reach]
        return bool(near.size and near.min() < h.log_nu_peak < near.max())


# -- the hump curve -----------------------------------------------------------
def _hump(x, p):
    """log10 nu F_nu of a hump with parameters (x_p, y_p, b[, c]) at x = log10 nu."""
    xp, yp, b = p[0], p[1], p[2]
    c = p[3] if len(p) > 3 else 0.0
    d = np.asarray(x, float) - xp
    y = yp - b * d * d + c * d**3
    if c != 0.0 and b > 0:
        di = b / (3.0 * c)          # inflection, on the side of c's sign
        yi = yp - b * di * di + c * di**3
        slope = -b * b / (3.0 * c)  # the tangent there
        beyond = (d - di) * np.sign(c) > 0
        y = np.where(beyond, yi + slope * (d - di), y)
    return y


def _npar(kind):
    if kind is None:
        return 0
    if isinstance(kind, tuple):  # ("host", z) or ("disk", z): a thermal component
        return {"host": 1, "disk": 2}[kind[0]]
    return {"lp": 3, "cubic": 4}[kind]


def _split_params(theta, kinds):
    """The parameter tuples of the humps ("lp": 3, "cubic": 4 numbers; None:
    absent) and of the thermal components that follow them."""
    out, i = [], 0
    for k in kinds:
        n = _npar(k)
        out.append(tuple(theta[i:i + n]) if n else None)
        i += n
    return out


def _thermal(x, p, kind):
    """log10 nu F_nu of a thermal component at x = log10 nu (observed):
    log10 of its peak nu F_nu is p[0].

    host: the giant elliptical's template (tesmir_sed.model.host), its
    4000 A break and near-infrared peak, redshifted;
    disk: a multi-temperature accretion disk, nu L_nu ~ nu^(4/3) exp(-nu/nu_t)
    (the sum of the annuli's blackbodies, Shakura & Sunyaev 1973; Frank,
    King & Raine 2002, eq. 5.45) with log10 nu_t (source frame) = p[1]."""
    name, z = kind
    nu_src = 10.0 ** np.asarray(x, float) * (1.0 + z)
    if name == "host":
        return p[0] + _host_shape(nu_src)
    u = nu_src / 10.0 ** p[1]
    with np.errstate(over="ignore", divide="ignore"):
        return p[0] + (4.0 / 3.0) * np.log10(u / (4.0 / 3.0)) - (u - 4.0 / 3.0) / math.log(10)


def _host_shape(nu_src):
    """log10 of the host template's nu L_nu relative to its peak (-300 where it has no light)."""
    from ..model.host import host_nu_l_nu

    rel = host_nu_l_nu(nu_src, 1.0)
    return np.log10(np.maximum(rel, 1e-300)) - _host_peak()


@functools.cache
def _host_peak():
    """log10 of the host template's largest nu L_nu relative to 640 nm."""
    from ..model.host import _template

    return float(np.max(_template()[1]) / math.log(10))


def _total(x, theta, kinds):
    s = np.zeros_like(x, dtype=float)
    for k, p in zip(kinds, _split_params(theta, kinds), strict=False):
        if p is None:
            continue
        s = s + 10.0 ** (_thermal(x, p, k) if isinstance(k, tuple) else _hump(x, p))
    return np.log10(np.maximum(s, 1e-300))


# -- data ---------------------------------------------------------------------
@dataclass
class _Data:
    x: np.ndarray
    y: np.ndarray
    s_up: np.ndarray
    s_dn: np.ndarray
    x_ul: np.ndarray
    y_ul: np.ndarray


def _prepare(points, z, ebl, error_floor=0.0):
    if not all(hasattr(points, a) for a in ("nu", "e2dnde", "errn", "errp", "is_ul", "ul")):
        raise ValueError("points: must be FluxPoints")
    nu = np.asarray(points.nu, float)
    y = np.asarray(points.e2dnde, float).copy()
    errn = np.asarray(points.errn, float).copy()
    errp = np.asarray(points.errp, float).copy()
    ul = np.asarray(points.ul, float).copy()
    is_ul = np.asarray(points.is_ul, bool).copy()
    keep = np.ones(nu.size, bool)
    notes = {}
    if ebl is not None and z > 0:
        from ..processes.ebl import ebl_optical_depth

        tau = ebl_optical_depth(nu, z, ebl)
        keep = tau < MAX_EBL_TAU
        if not np.all(keep):
            notes["ebl"] = f"{np.count_nonzero(~keep)} points with EBL optical depth above {MAX_EBL_TAU:g} left out"
        f = np.exp(np.minimum(tau, MAX_EBL_TAU))
        y, errn, errp, ul = y * f, errn * f, errp * f, ul * f
    # detections at or below zero flux carry only an upper bound
    bad = ~is_ul & (y <= 0)
    ul = np.where(bad, np.maximum(y, 0) + 2 * errp, ul)
    is_ul = is_ul | bad
    fitted = replace(points, nu=nu[keep], e2dnde=y[keep], errn=errn[keep], errp=errp[keep], is_ul=is_ul[keep],
                     ul=ul[keep], instrument=np.asarray(points.instrument)[keep])
    det = keep & ~is_ul
    yd = y[det]
    s_up = np.log10(1 + errp[det] / yd)
    lo = errn[det] / yd
    s_dn = np.where(lo < 0.9, -np.log10(np.clip(1 - lo, 0.1, 1)), lo / math.log(10))
    # Two smooth humps describe a real SED to ~10 %, not to the 1 % of its
    # X-ray points: without a floor those points decide alone where the humps
    # split (inside the X-ray band for Mrk 421) and the other hump is lost.
    s_up, s_dn = np.hypot(s_up, error_floor), np.hypot(s_dn, error_floor)
    order = np.argsort(nu[det])
    up = keep & is_ul
    data = _Data(np.log10(nu[det])[order], np.log10(yd)[order], s_up[order], s_dn[order],
                 np.log10(nu[up]), np.log10(ul[up]))
    return data, fitted, notes


def _residuals(theta, kinds, data, sel=None, sel_ul=None):
    x, y, su, sd = data.x, data.y, data.s_up, data.s_dn
    xu, yu = data.x_ul, data.y_ul
    if sel is not None:
        x, y, su, sd = x[sel], y[sel], su[sel], sd[sel]
        xu, yu = xu[sel_ul], yu[sel_ul]
    m = _total(x, theta, kinds)
    r_det = (m - y) / np.where(m > y, su, sd)
    r_ul = np.maximum(_total(xu, theta, kinds) - yu, 0.0) / UL_SIGMA
    prior = [(p[2] - CURVATURE_PRIOR[0]) / CURVATURE_PRIOR[1] for p in _split_params(theta, kinds)[:2]
             if p is not None]
    return np.concatenate([r_det, r_ul, prior])


def _bounds(kinds, ranges):
    lo, hi = [], []
    for k, rng in zip(kinds, ranges, strict=False):
        if k is None:
            continue
        if isinstance(k, tuple):  # a thermal component: its peak flux (and the disk's nu_t)
            lo.append(-20.0)
            hi.append(-5.0)
            if k[0] == "disk":  # the big blue bump peaks in the ultraviolet (Shields 1978; Malkan 1983)
                lo.append(14.7)
                hi.append(16.5)
            continue
        x0, x1, y1 = rng
        lo += [x0 - 3.0, y1 - 12.0, 0.005]
        hi += [x1 + 3.0, y1 + 6.0, 5.0]
        if k == "cubic":
            lo.append(-2.0)
            hi.append(2.0)
    return np.array(lo), np.array(hi)


def _fit(kinds, start, data, ranges, sel=None, sel_ul=None):
    from scipy.optimize import least_squares

    lo, hi = _bounds(kinds, ranges)
    x0 = np.clip(np.asarray(start, float), lo + 1e-9, hi - 1e-9)
    res = least_squares(_residuals, x0, bounds=(lo, hi), args=(kinds, data, sel, sel_ul), x_scale="jac",
                        xtol=1e-10, ftol=1e-10, max_nfev=2000)
    chi2 = float(np.sum(res.fun[:len(res.fun) - len([k for k in kinds[:2] if k])] ** 2))
    return res, chi2


def _quick_parabola(data, sel):
    """chi^2 and (x_p, y_p, b) of a parabola through the detections `sel` by
    weighted linear least squares (mean of the two errors, the curvature
    prior as one more row, limits ignored): the split scan's score."""
    x, y = data.x[sel], data.y[sel]
    w = 2.0 / (data.s_up[sel] + data.s_dn[sel])
    m = x.mean()
    d = x - m
    a = np.vstack([np.column_stack([w, w * d, w * d * d]), [0.0, 0.0, -1.0 / CURVATURE_PRIOR[1]]])
    rhs = np.append(w * y, CURVATURE_PRIOR[0] / CURVATURE_PRIOR[1])
    coef = np.linalg.lstsq(a, rhs, rcond=None)[0]
    chi2 = float(np.sum((a[:-1] @ coef - rhs[:-1]) ** 2))
    b = -coef[2]
    if b <= 1e-3:
        return chi2, _start(x, y)
    xp = m + coef[1] / (2 * b)
    return chi2, [xp, coef[0] + coef[1] ** 2 / (4 * b), b]


def _split_scores(data):
    """[(score, split)] best first: for each gap between distinct detection
    frequencies with at least two detections on either side, the summed
    chi^2 of the two sides' parabolas as _quick_parabola fits them.  The
    weighted moments of each side are running sums, so the scan costs one
    pass and a 3x3 solve per gap (linear in the number of points)."""
    x, y = data.x, data.y
    if x.size < 4:  # (the thermal window can hold every detection)
        return []
    w2 = (2.0 / (data.s_up + data.s_dn)) ** 2
    xc = 0.5 * (x[0] + x[-1])           # one centre for every fit: the curvature is unchanged by it
    d = x - xc
    pw = np.stack([d**k for k in range(5)])                  # d^0 .. d^4
    mom = np.cumsum(np.vstack([w2 * pw, w2 * y * pw[:3], w2 * y * y]), axis=1)
    ux = np.unique(x)
    # prefix ends: index of the last detection with x <= ux[k] (x is sorted)
    ends = np.searchsorted(x, ux, side="right")
    n = x.size
    gaps = np.flatnonzero((ends[:-1] >= 2) & (n - ends[:-1] >= 2))
    if gaps.size == 0:
        return []
    k = ends[gaps] - 1
    total = mom[:, -1][:, None]
    left = mom[:, k]
    right = total - left

    def chi2(m):
        a = np.empty((m.shape[1], 3, 3))
        for i in range(3):
            for j in range(3):
                a[:, i, j] = m[i + j]
        b = m[5:8].T.copy()
        a_fit, b_fit = a.copy(), b.copy()
        # the curvature prior, c2 = -b_prior +- sigma: one more row of the fit
        a_fit[:, 2, 2] += 1.0 / CURVATURE_PRIOR[1] ** 2
        b_fit[:, 2] += -CURVATURE_PRIOR[0] / CURVATURE_PRIOR[1] ** 2
        coef = np.linalg.solve(a_fit, b_fit[..., None])[..., 0]
        return m[8] - 2 * np.einsum("ni,ni->n", coef, b) + np.einsum("ni,nij,nj->n", coef, a, coef)

    scores = chi2(left) + chi2(right)
    splits = 0.5 * (ux[gaps] + ux[gaps + 1])
    order = np.argsort(scores, kind="stable")
    return [(float(scores[i]), float(splits[i])) for i in order]


def _start(x, y):
    i = int(np.argmax(y))
    return [x[i], y[i], CURVATURE_PRIOR[0]]


def _range(x, y):
    return (float(x.min()), float(x.max()), float(y.max()))


def _has_valley(theta, kinds):
    ps, pc = _split_params(theta, kinds)[:2]
    if pc[0] < ps[0] + 1.0:
        return False
    grid = np.linspace(ps[0], pc[0], 200)
    tot = _total(grid, theta, kinds)
    return bool(tot.min() < min(tot[0], tot[-1]) - 0.1)


# -- the shaper ---------------------------------------------------------------
def shape_sed(points, z=0.0, ebl="dominguez", slope_span=1.5, candidates=4, error_floor=0.05, host=None,
              disk=None):
    """Fits the two humps of a blazar SED to flux points (see the module's
    description) and returns an :class:`SEDShape`.

    points: FluxPoints; z: redshift (for the source frame and the EBL);
    ebl: EBL model whose absorption is removed from the points before the
    fit (None to fit them as they are; nothing is removed at z = 0);
    slope_span: decades from a peak over which the indices are measured;
    candidates: how many of the best splits the joint fit refines;
    error_floor: dex added in quadrature to every point's error (the humps'
    shapes are phenomenological: about 10 % is what they can follow on real
    data; 0 fits the stated errors alone); host, disk: True to fit the host
    galaxy's starlight or an accretion disk's bump beside the humps, False
    never, None (default) where the data ask for it (chi^2 lower by more
    than 10 beyond Akaike's 2 per parameter, with most of the light at three
    detections; flagged).  In a Compton-dominated SED, where a disk is
    expected, one that does not outshine the jet is also looked for beside
    the fitted humps: kept where it lowers chi^2 by more than Akaike's 4 and
    gives a fifth of the light at three detections (an ultraviolet excess
    the concave synchrotron hump cannot make)."""
    from .. import _checks

    z = _checks.non_negative_scalar(z, "z")
    slope_span = _checks.positive_scalar(slope_span, "slope_span")
    error_floor = _checks.non_negative_scalar(error_floor, "error_floor")
    if isinstance(candidates, bool) or not isinstance(candidates, int) or candidates < 1:
        raise ValueError(f"candidates: must be a positive integer, got {candidates!r}")
    if ebl is not None:
        from ..processes.ebl import MODELS

        if ebl not in MODELS:
            raise ValueError(f"ebl: unknown model {ebl!r}; choose one of {', '.join(MODELS)} or None")
    data, fitted_points, notes = _prepare(points, z, ebl, error_floor)
    n = data.x.size
    if n < 2:
        raise ValueError("points: at least two detections are needed")

    for name, flag in (("host", host), ("disk", disk)):
        if flag not in (None, True, False):
            raise ValueError(f"{name}: must be True, False or None (where the data ask for it), got {flag!r}")
    # one hump, and the splits scored by separate fits of the two sides
    options = []
    one = ["lp", None]
    res, chi2 = _fit(one, _start(data.x, data.y), data, [_range(data.x, data.y), None])
    options.append((chi2 + 6, one, res.x, [_range(data.x, data.y), None], math.nan))
    scored = []
    for total, s in _split_scores(data)[:candidates]:
        left, right = data.x < s, data.x > s
        starts = [_quick_parabola(data, sel)[1] for sel in (left, right)]
        ranges = [_range(data.x[sel], data.y[sel]) for sel in (left, right)]
        scored.append((total, s, starts, ranges))
    for _, s, starts, ranges in scored[:candidates]:
        kinds = ["lp", "lp"]
        res, chi2 = _fit(kinds, np.concatenate(starts), data, ranges)
        if _has_valley(res.x, kinds):
            options.append((chi2 + 12, kinds, res.x, ranges, 10.0**s))
    if disk is None:
        # a disk bright enough to show in the optical-UV comes with a Compton-dominated SED (the
        # quasars of the blazar sequence; Ghisellini et al. 2017, MNRAS 469, 255): not looked for otherwise
        _, k0, t0, _, _ = min(options, key=lambda t: t[0])
        parts = _split_params(t0, k0)
        disk = None if k0[1] is not None and parts[1][1] > parts[0][1] else False
    thermal = _thermal_options(data, z, host, disk, candidates)
    if host is True or disk is True:
        if thermal:
            options = []  # the components asked for are in every option
        else:
            notes["thermal"] = (f"no detections between {10**THERMAL_WINDOW[0]:.3g} and {10**THERMAL_WINDOW[1]:.3g} Hz: "
                                "the host or disk asked for cannot be fitted")
    options += thermal
    options.sort(key=lambda t: t[0])
    _, kinds, theta, ranges, nu_split = options[0]
    res, chi2 = _fit(kinds, theta, data, ranges)

    # cubic humps where the data ask for them
    for i in range(2):
        if kinds[i] != "lp":
            continue
        if _dominated(data.x, res.x, kinds, i).sum() < CUBIC_MIN_POINTS:
            continue
        trial = list(kinds)
        trial[i] = "cubic"
        parts = _split_params(res.x, kinds)
        parts[i] = tuple(parts[i]) + (0.0,)
        start = np.concatenate([p for p in parts if p is not None])
        r2, c2 = _fit(trial, start, data, ranges)
        if c2 < chi2 - CUBIC_MIN_DCHI2 and (kinds[1] is None or _has_valley(r2.x, trial)):
            kinds, res, chi2 = trial, r2, c2

    if disk is None and "disk" not in [k[0] for k in kinds[2:]] and kinds[1] is not None:
        kinds, res, chi2, ranges = _disk_beside(data, z, kinds, res, chi2, ranges)

    theta = res.x
    dof = max(n - theta.size, 1)
    jac = res.jac
    try:
        cov = np.linalg.inv(jac.T @ jac)
    except np.linalg.LinAlgError:
        cov = np.linalg.pinv(jac.T @ jac)
    cov = cov * max(1.0, chi2 / dof)
    out = _assemble(theta, cov, kinds, data, fitted_points, z, ebl, nu_split, chi2, dof, slope_span, notes)
    return replace(out, kinds=tuple(kinds), theta=np.array(theta), error_floor=error_floor,
                   slope_span=slope_span)


def remeasure(shape, nu_f_nu):
    """The shape the same curves give to another SED seen at the same points:
    `nu_f_nu(nu)` (observed nu F_nu, EBL absorption not included, at
    observed frequencies nu in Hz) replaces each point's flux, keeping its
    error and frequency, and the shape's humps (and thermal components) are
    fitted again from the shape's own values.  A model measured so reads as
    its data do: broad or flat-topped humps are located by the same curves,
    with the same biases.  None for a shape without its points, or where
    the SED is not finite and positive at every one of them."""
    if shape.points is None or shape.theta is None:
        return None
    data, _, _ = _prepare(shape.points, shape.z, None, shape.error_floor)
    model = np.asarray(nu_f_nu(10.0**data.x), float)
    if model.shape != data.x.shape:
        raise ValueError(f"nu_f_nu: must give one value per frequency ({data.x.size}), got shape {model.shape}")
    if not np.all(np.isfinite(model) & (model > 0)):  # (an infinite flux has no shape either)
        return None
    # the data's upper limits are the data's: the model is read from its detections' places alone
    data = _Data(data.x, np.log10(model), data.s_up, data.s_dn, np.zeros(0), np.zeros(0))
    kinds = list(shape.kinds)
    ranges = []
    for k, p in zip(kinds, _split_params(shape.theta, kinds), strict=False):
        if k is None or isinstance(k, tuple):
            ranges.append(None)
        else:  # each peak within a decade of the shape's (the bounds are 3 dex beyond a range's ends)
            ranges.append((p[0] + 2.0, p[0] - 2.0, p[1]))
    res, chi2 = _fit(kinds, shape.theta, data, ranges)
    cov = np.zeros((res.x.size, res.x.size))
    return _assemble(res.x, cov, kinds, data, shape.points, shape.z, shape.ebl, shape.nu_split, chi2,
                     max(data.x.size - res.x.size, 1), shape.slope_span, {})


THERMAL_WINDOW = (13.9, 15.6)   # log10 nu (observed) where a host or a disk shows: near-IR to UV
THERMAL_PENALTY = 10.0         # chi^2 a thermal component must gain beyond Akaike's 2 per parameter
THERMAL_MIN_POINTS = 3         # detections it must dominate, unless asked for
EXPECTED_SHARE = 0.2           # of the light at those detections, for a disk beside a brighter jet


def _thermal_options(data, z, host, disk, candidates):
    """Options (score, kinds, theta, ranges, nu_split) with a host and/or a
    disk beside the humps: the split scanned without the points of the
    thermal window (where they shine), then every point fitted jointly."""
    wanted = [name for name, flag in (("host", host), ("disk", disk)) if flag is not False]
    required = {name for name, flag in (("host", host), ("disk", disk)) if flag is True}
    window = (data.x > THERMAL_WINDOW[0]) & (data.x < THERMAL_WINDOW[1])
    if not wanted or not window.any():
        return []
    level = float(data.y[window].max())
    keep = ~window
    masked = _Data(data.x[keep], data.y[keep], data.s_up[keep], data.s_dn[keep], data.x_ul, data.y_ul)
    # both together only when both are asked for (one that the data alone suggest is tried on its own)
    combos = [c for c in (("host",), ("disk",), ("host", "disk")) if set(c) <= set(wanted) and required <= set(c)
              and (len(c) == 1 or required == {"host", "disk"})]
    out = []
    for combo in combos:
        extras = [(c, z) for c in combo]
        start_extra = np.concatenate([[level - 0.1] if c == "host" else [level - 0.1, 15.2] for c in combo])
        penalty = THERMAL_PENALTY * len([c for c in combo if c not in required])
        humps = []
        asked = required == set(combo)
        if asked and masked.x.size >= 2:  # one hump beside it only where asked for (a guess of the data)
            humps.append((["lp", None], [_start(masked.x, masked.y)], [_range(masked.x, masked.y), None], math.nan))
        splits = [split for _, split in _split_scores(masked)[:candidates if asked else 1]]
        if asked:  # and the whole data's: with the radio as detections, the masked scan can split the X-rays
            splits += [split for _, split in _split_scores(data)[:candidates] if split not in splits]
        for split in splits:
            sides = [masked.x < split, masked.x > split]
            if min(sides[0].sum(), sides[1].sum()) < 2:
                continue
            humps.append((["lp", "lp"], [_quick_parabola(masked, sel)[1] for sel in sides],
                           [_range(masked.x[sel], masked.y[sel]) for sel in sides], 10.0**split))
        for kinds, starts, ranges, nu_split in humps:
            k2 = kinds + extras
            r2 = ranges + [None] * len(extras)
            res, chi2 = _fit(k2, np.concatenate(starts + [start_extra]), data, r2)
            if kinds[1] is not None and not _has_valley(res.x, k2):
                continue
            # a component the data did not ask for must show: most of the light at THERMAL_MIN_POINTS detections
            if any(c not in required and _dominated(data.x, res.x, k2, 2 + j).sum() < THERMAL_MIN_POINTS
                   for j, c in enumerate(combo)):
                continue
            out.append((chi2 + 2 * res.x.size + penalty, k2, res.x, r2, nu_split))
    return out


def _disk_beside(data, z, kinds, res, chi2, ranges):
    """The humps with a disk beside them where the data show one that does
    not outshine the jet: the quasar's big blue bump as an ultraviolet
    excess over the synchrotron hump, which a concave hump cannot make.  It
    is kept when it lowers chi^2 by more than Akaike's 2 per parameter and
    gives EXPECTED_SHARE of the light at THERMAL_MIN_POINTS detections (a
    disk is expected in a Compton-dominated SED, so no further penalty);
    else (kinds, res, chi2, ranges) come back as they were."""
    window = (data.x > THERMAL_WINDOW[0]) & (data.x < THERMAL_WINDOW[1])
    if window.sum() < THERMAL_MIN_POINTS:
        return kinds, res, chi2, ranges
    level = float(data.y[window].max())
    trial = list(kinds) + [("disk", z)]
    r_trial = list(ranges) + [None] * (len(trial) - len(ranges))
    best = None
    for log_nu_t in (15.2, 15.8):  # the bump's peak in the source frame's far and near ultraviolet
        r2, c2 = _fit(trial, np.concatenate([res.x, [level - 1.0, log_nu_t]]), data, r_trial)
        if best is None or c2 < best[1]:
            best = (r2, c2)
    r2, c2 = best
    shows = _dominated(data.x, r2.x, trial, len(trial) - 1, EXPECTED_SHARE).sum() >= THERMAL_MIN_POINTS
    if c2 < chi2 - 4.0 and shows and _has_valley(r2.x, trial):
        return trial, r2, c2, r_trial
    return kinds, res, chi2, ranges


def _dominated(x, theta, kinds, i, share=0.5):
    """Detections where hump i gives more than `share` of the total."""
    parts = _split_params(theta, kinds)
    if parts[i] is None:
        return np.zeros(x.size, bool)
    own = _thermal(x, parts[i], kinds[i]) if isinstance(kinds[i], tuple) else _hump(x, parts[i])
    return own > _total(x, theta, kinds) + math.log10(share)


def _propagate(fn, theta, cov):
    """fn(theta) and its linearly propagated error (central differences)."""
    v = fn(theta)
    grad = np.zeros(theta.size)
    for k in range(theta.size):
        h = 1e-5 * max(1.0, abs(theta[k]))
        tp, tm = theta.copy(), theta.copy()
        tp[k] += h
        tm[k] -= h
        grad[k] = (fn(tp) - fn(tm)) / (2 * h)
    return float(v), float(math.sqrt(max(grad @ cov @ grad, 0.0)))


def _assemble(theta, cov, kinds, data, points, z, ebl, nu_split, chi2, dof, span, notes):
    names = ("sync", "ic")
    flags = dict(notes)
    humps, offset = [], 0
    for i, k in enumerate(kinds[:2]):
        if k is None:
            humps.append(Hump("none"))
            flags[f"{names[i]}_peak"] = "no such hump in the data"
            continue
        npar = 3 if k == "lp" else 4
        idx = slice(offset, offset + npar)
        offset += npar
        p = theta[idx]
        sub = cov[idx, idx]
        mine = _dominated(data.x, theta, kinds, i)
        xs = data.x[mine]
        lo_x, hi_x = (xs.min(), xs.max()) if xs.size else (p[0], p[0])
        h = Hump("log-parabola" if k == "lp" else "cubic",
                 log_nu_peak=float(p[0]), log_nu_peak_err=float(math.sqrt(max(sub[0, 0], 0))),
                 log_peak_flux=float(p[1]), log_peak_flux_err=float(math.sqrt(max(sub[1, 1], 0))),
                 curvature=float(p[2]), curvature_err=float(math.sqrt(max(sub[2, 2], 0))),
                 n_points=int(mine.sum()), nu_range=(10.0**lo_x, 10.0**hi_x), params=tuple(float(v) for v in p))
        if k == "cubic":
            h.cubic, h.cubic_err = float(p[3]), float(math.sqrt(max(sub[3, 3], 0)))
        tag = names[i]
        # indices: secants of the hump over `span` decades, or to its last detection on that side
        for side, sign in (("low", -1), ("high", 1)):
            reach = (p[0] - lo_x) if sign < 0 else (hi_x - p[0])
            length = min(span, max(reach, 0.3))
            if reach < 0.3:
                flags[f"{tag}_alpha_{side}"] = (f"fewer than 0.3 decades of data {'below' if sign < 0 else 'above'} "
                                                "the peak: extrapolated")

            def alpha(t, sign=sign, length=length):
                q = t[idx]
                s = (_hump(q[0] + sign * length, q) - q[1]) / (sign * length)
                return 1.0 - s

            a, e = _propagate(alpha, theta, cov)
            setattr(h, f"alpha_{side}", a)
            setattr(h, f"alpha_{side}_err", e)
        if p[0] > hi_x + PEAK_MARGIN:
            flags[f"{tag}_peak"] = (f"above the data (the hump still rises at {10**hi_x:.3g} Hz): "
                                    "nu_peak and the peak flux are lower limits")
        elif p[0] < lo_x - PEAK_MARGIN:
            flags[f"{tag}_peak"] = (f"below the data (the hump already falls at {10**lo_x:.3g} Hz): "
                                    "nu_peak is an upper limit, the peak flux a lower limit")
        elif h.log_nu_peak_err > 1.0:
            flags[f"{tag}_peak"] = f"poorly constrained (+-{h.log_nu_peak_err:.2g} dex)"
        humps.append(h)
    sync, ic = humps
    if ic.model == "none":
        cd, cd_err = math.nan, math.nan
    else:
        ns, nc = _npar(kinds[0]), _npar(kinds[1])
        ps, pc = slice(0, ns), slice(ns, ns + nc)
        var = cov[ps, ps][1, 1] + cov[pc, pc][1, 1] - 2 * cov[ps, pc][1, 1]
        cd, cd_err = 10.0 ** (ic.log_peak_flux - sync.log_peak_flux), math.sqrt(max(var, 0.0))
    if "sync_peak" in flags or "ic_peak" in flags:
        flags["compton_dominance"] = "a peak is not constrained: the ratio is at best a limit"
    thermal = {}
    for k, p in zip(kinds[2:], _split_params(theta, kinds)[2:], strict=False):
        entry = {"params": tuple(float(v) for v in p), "log_peak_flux": float(p[0])}
        if k[0] == "disk":
            entry["log_nu_t_source"] = float(p[1])
        thermal[k[0]] = entry
    if "host" in thermal:
        r_band = np.log10(2.998e10 / 0.64e-4 / (1 + z))  # 640 nm in the galaxy frame, observed
        starlight = _thermal(np.array([r_band]), thermal["host"]["params"], ("host", z))[0]
        jet = _total(np.array([r_band]), theta[:_npar(kinds[0]) + _npar(kinds[1])], kinds[:2])[0]
        flags["host"] = ("the optical light has the host galaxy's shape (4000 A break, near-infrared peak): "
                         f"starlight fitted beside the synchrotron hump, {10**(starlight - jet):.3g} times the "
                         "jet's at 640 nm")
    if "disk" in thermal:
        flags["disk"] = (f"a thermal bump in the optical-UV: an accretion disk fitted beside the synchrotron hump "
                         f"(nu L_nu peak near {4 / 3 * 10**thermal['disk']['log_nu_t_source']:.3g} Hz, source frame)")
    return SEDShape(z=z, ebl=ebl if z > 0 else None, synchrotron=sync, ic=ic, compton_dominance=cd,
                    log_compton_dominance_err=cd_err, nu_split=nu_split, chi2=chi2, dof=dof, flags=flags,
                    points=points, covariance=cov, thermal=thermal)


# -- output ---------------------------------------------------------------------
def format_shape(shape):
    """The shape as a readable table (observed-frame frequencies, with the
    source frame's beside them; errors 1 sigma)."""
    rows = [f"SED shape, z = {shape.z:g}, EBL removed: {shape.ebl or 'no'}; "
            f"chi2/dof = {shape.chi2:.1f}/{shape.dof}",
            f"{'':<22}{'synchrotron':>24}{'inverse Compton':>24}"]

    def pair(fn):
        return "".join(f"{fn(h) if h.model != 'none' else '-':>24}" for h in (shape.synchrotron, shape.ic))

    rows.append(f"{'hump model':<22}" + "".join(f"{h.model:>24}" for h in (shape.synchrotron, shape.ic)))
    rows.append(f"{'log10 nu_peak [Hz]':<22}" + pair(lambda h: f"{h.log_nu_peak:.2f} +- {h.log_nu_peak_err:.2f}"))
    rows.append(f"{'  source frame':<22}"
                + pair(lambda h: f"{h.log_nu_peak + math.log10(1 + shape.z):.2f}"))
    rows.append(f"{'log10 nuFnu_peak':<22}" + pair(lambda h: f"{h.log_peak_flux:.2f} +- {h.log_peak_flux_err:.2f}"))
    rows.append(f"{'curvature b':<22}" + pair(lambda h: f"{h.curvature:.3f} +- {h.curvature_err:.3f}"))
    if "cubic" in (shape.synchrotron.model, shape.ic.model):
        rows.append(f"{'cubic term c':<22}" + pair(lambda h: f"{h.cubic:.3f} +- {h.cubic_err:.3f}"))
    rows.append(f"{'alpha below peak':<22}" + pair(lambda h: f"{h.alpha_low:.2f} +- {h.alpha_low_err:.2f}"))
    rows.append(f"{'alpha above peak':<22}" + pair(lambda h: f"{h.alpha_high:.2f} +- {h.alpha_high_err:.2f}"))
    rows.append(f"{'points':<22}" + pair(lambda h: f"{h.n_points}"))
    if math.isfinite(shape.compton_dominance):
        rows.append(f"Compton dominance: {shape.compton_dominance:.3g} "
                    f"(log10 {math.log10(shape.compton_dominance):.2f} +- {shape.log_compton_dominance_err:.2f})")
    if math.isfinite(shape.nu_split):
        rows.append(f"split between the humps: {shape.nu_split:.3g} Hz")
    rows.append("alpha: energy index, F_nu ~ nu^-alpha (photon index alpha + 1)")
    for k, v in shape.flags.items():
        rows.append(f"{k}: {v}" if k in shape.thermal else f"not constrained - {k}: {v}")
    return "\n".join(rows)


def plot_shape(shape, ax=None, points=True):
    """The points as fitted with the two humps (dashed), their sum (solid)
    and the peaks with their errors.  Returns the axes."""
    import matplotlib.pyplot as plt

    if ax is None:
        ax = plt.gca()
    if points:
        shape.points.plot(ax=ax)
    lo, hi = np.log10(shape.points.nu.min()) - 1, np.log10(shape.points.nu.max()) + 1
    nu = np.logspace(lo, hi, 400)
    total = shape(nu)
    top = total.max()
    ax.loglog(nu, np.where(total > 1e-4 * top, total, np.nan), "k-", lw=1.5, label="humps, sum")
    from ..plotting import COMPONENT_STYLES

    for h, name, color in ((shape.synchrotron, "synchrotron", COMPONENT_STYLES["synchrotron"][0]),
                           (shape.ic, "inverse Compton", COMPONENT_STYLES["ssc"][0])):
        if h.model == "none":
            continue
        v = h(nu)
        ax.loglog(nu, np.where(v > 1e-4 * top, v, np.nan), "--", lw=1, color=color, label=f"{name} ({h.model})")
        # an uncertainty wider than the plot (a peak the data barely constrain)
        # is drawn to the plot's edge; an undetermined one not at all
        ex, ey = (min(e, hi - lo) if math.isfinite(e) else 0.0 for e in (h.log_nu_peak_err, h.log_peak_flux_err))
        ax.errorbar([h.nu_peak], [h.peak_flux],
                    xerr=[[h.nu_peak * (1 - 10**-ex)], [h.nu_peak * (10**ex - 1)]],
                    yerr=[[h.peak_flux * (1 - 10**-ey)], [h.peak_flux * (10**ey - 1)]], fmt="*", ms=10, color="k")
    for name in shape.thermal:
        v = shape.thermal_component(name, nu)
        ax.loglog(nu, np.where(v > 1e-4 * top, v, np.nan), "-.", lw=1, label=f"{name} (starlight)"
                  if name == "host" else f"{name} (thermal bump)")
    if math.isfinite(shape.nu_split):
        ax.axvline(shape.nu_split, color="0.7", lw=0.8, ls=":")
    from ..plotting import legend_outside

    legend_outside(ax)  # off the points it describes
    return ax
