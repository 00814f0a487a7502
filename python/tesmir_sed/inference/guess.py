"""Physical starting values of a blob from the shape of its SED, so that a fit
needs no hand-tuned start.

Observed peaks (tesmir_sed.inference.shape: nu_s, nu_c in Hz and their nu F_nu,
EBL absorption removed) and the redshift give, with nu_B = e/(2 pi m_e c) =
2.80e6 Hz G^-1 and L = 4 pi d_L^2 nu F_nu at the peak:

Synchrotron peak (Tavecchio, Maraschi & Ghisellini 1998, ApJ 509, 608, sec. 2):
    nu_s = (4/3) nu_B B gamma_p^2 delta/(1 + z).

SSC (the same paper, sec. 2): the Thomson-regime IC peak
    nu_c = (4/3) gamma_p^2 nu_s,
and in the Klein-Nishina regime the electron's own energy,
    nu_c = gamma_p delta m_e c^2/(h (1 + z));
the two are joined as 1/nu_c = 1/nu_c,T + 1/nu_c,KN.  The peak ratio is
the ratio of the energy densities of the seed photons and of the field,
    L_c/L_s = f_KN U'_syn/U_B,  U'_syn = (9/4) L_s/(4 pi R^2 c delta^4)
(the blob's volume-averaged synchrotron density, as in the model),
    U_B = B^2/(8 pi),
with f_KN the fraction of the synchrotron hump below the Klein-Nishina
frequency nu_KN = delta^2 m_e c^2/(h gamma_p (1 + z)^2) (observed).

External Compton (Dermer & Schlickeiser 1993, ApJ 416, 458; Ghisellini &
Tavecchio 2009, MNRAS 397, 985, sec. 3): with the external photons of
galaxy-frame frequency nu_ext boosted to nu'_ext ~ Gamma nu_ext in the
blob frame and Gamma = delta,
    nu_c = (4/3) gamma_p^2 nu'_ext delta/(1 + z)  (Klein-Nishina joined as above),
    L_c/L_s = U'_ext/U_B,  U'_ext ~ Gamma^2 U_ext,
where nu'_ext and U'_ext are computed from the targets' rays at the
blob's distance r, boosted exactly: U' = sum_rays u Gamma^2 (1 - beta mu)^2.

With Gamma = delta the external-Compton relations fix only B/delta and
gamma_p delta (B ~ delta, gamma_p ~ 1/delta leave all three unchanged): when
neither B nor delta is given, delta = 15, typical of FSRQ models (Ghisellini
et al. 2010, MNRAS 402, 497), is taken (noted).

The radius: R = c t_var delta/(1 + z) with a variability time t_var
(the causality bound, as in Tavecchio et al. 1998), or the one given;
else 1e16 cm (noted) for external Compton, where the peaks do not involve
it, and for SSC unless B or delta is given (then the relations give R).  The unknowns (R, B, delta, gamma_p) not fixed by the user
are found by least squares on these relations in log10, with weak pulls
(weight 1/100) to delta = 10 and B = 0.1 G for SSC (delta = 15 for EC)
that only decide what the data leave free; delta is held in [1.5, 100], B in
[1e-4, 1e3] G, R in [1e13, 1e19] cm (values at these bounds are noted).

Electrons: indices from the synchrotron slopes, p = 2 alpha + 1 (energy
index alpha, F_nu ~ nu^-alpha; Rybicki & Lightman 1979, sec. 6.4), below
and above the peak, held to p1 in [1.5, 2.9], p2 in [3.1, 6]; the break at
gamma_p (log_parabola: p = 3 at gamma_0 = gamma_p, r = 4 b from the hump's
curvature b; exp_cutoff_power_law: p = p1, gamma_cut = gamma_p/(3 - p));
gamma_min and gamma_max from the lowest and highest detections of
the two humps through the same relations (a factor 2 beyond them).  The
normalisation u_e: the model is computed once with u_e = U_B and rescaled
linearly (synchrotron is linear in it where not self-absorbed) so that its
synchrotron peak equals the data's.

These relations hold only to factors of order unity (the peaks of broad
humps, the constants of the spectral shape, Klein-Nishina's smooth onset).
Each of the `refine` further rounds (3 by default) computes the model,
measures its peaks, their ratio and its synchrotron indices, and aims the
relations at the data plus their own excess over the model (a calibration
of those constants on the model itself).  With a broken power law the
model is read as the data are (the shaper's humps fitted to it at the
data's frequencies): the fitted peak of a broad, flat-topped hump is not
its maximum, and B delta ~ nu_s^2/nu_c magnifies the difference (on
Mrk 421, 0.4 dex in nu_s put the guess's B 5.8 times above the fit's; read
alike, B, delta and gamma_break are within a factor 1.7 of it).  On the synthetic HBL, LBL and FSRQ
of the tests, the closed forms alone miss B by up to 14 and delta by up to 5;
after three rounds B, delta, gamma_break and u_e are within a factor 2.3 of
the truth (three noise draws each; given the radius, and for external
Compton delta).
"""
import copy
import math

import numpy as np

from .. import _checks
from ..constants import MEC2, NU_B_PER_GAUSS, C, H
from ..model import _powerlaw
from ..model import electrons as _electrons
from ..model import kinematics as _kinematics
from ..model.blob import Blob

DELTA_RANGE = (1.5, 100.0)
B_RANGE = (1e-4, 1e3)
R_RANGE = (1e13, 1e19)
GAMMA_RANGE = (2.0, 1e8)
DEFAULT_RADIUS = 1e16
DEFAULT_DELTA = {"ssc": 10.0, "ec": 15.0}
PULL = 0.01
P1_RANGE = (1.5, 2.9)
P2_RANGE = (3.1, 6.0)
SPECTRA = ("broken_power_law", "log_parabola", "exp_cutoff_power_law", "power_law", "tabulated")
_PEAK_NAME = {"broken_power_law": "gamma_break", "log_parabola": "gamma_0", "power_law": "gamma_max"}


def guess_blob(data_or_shape, z, kind="ssc", fixed=None, targets=(), radius=None, t_var=None,
               spectrum="broken_power_law", r=None, refine=3, ebl="dominguez", gamma_gamma=True, distance=None,
               bounds=None, norm="u_e", tabulated=None, host=None, disk=None):
    """A complete Blob whose SED follows the data's shape (see the module's
    description for the relations).

    data_or_shape: FluxPoints (shaped here) or an SEDShape; z: redshift;
    kind: "ssc" or "ec" (external Compton on `targets`, BLRShell,
    RingDustTorus, ... with their parameters; the blob at distance `r`,
    by default half the BLR's radius, else half the torus', else 1e17 cm);
    fixed: {short parameter name: value} kept as given (radius, b, delta,
    gamma_break, p1, p2, gamma_min, gamma_max, u_e, r, target parameters
    such as blr_xi; the log-parabola's curvature is always derived), the
    others derived with them; radius / t_var: the
    blob's radius, or a variability time (s) giving it; spectrum: the
    electrons' shape ("power_law": its peak at gamma_max; "tabulated": the
    given `tabulated` = (gamma, n), peak where gamma^3 N is largest, only
    its norm guessed); refine: rounds of model-based correction (0 for the
    closed forms alone); distance: the luminosity distance (cm) instead of
    the cosmology's (then z may be 0); bounds: {short name: (lo, hi)} the
    guessed values are kept within (noted where that moves them); norm: the
    electrons' normalisation ("u_e", "n_e" or "u_e_over_u_b"); host, disk:
    whether the shape fits the host galaxy's starlight or a disk's bump
    beside the humps (None: where the data ask for it; see
    tesmir_sed.inference.shape), so that the synchrotron hump is the jet's.  See
    :func:`guess_details` for the notes."""
    return guess_details(data_or_shape, z, kind=kind, fixed=fixed, targets=targets, radius=radius, t_var=t_var,
                         spectrum=spectrum, r=r, refine=refine, ebl=ebl, gamma_gamma=gamma_gamma, distance=distance,
                         bounds=bounds, norm=norm, tabulated=tabulated, host=host, disk=disk)[0]


def guess_details(data_or_shape, z, kind="ssc", fixed=None, targets=(), radius=None, t_var=None,
                  spectrum="broken_power_law", r=None, refine=3, ebl="dominguez", gamma_gamma=True, distance=None,
                  bounds=None, norm="u_e", tabulated=None, host=None, disk=None):
    """As :func:`guess_blob`, returning (blob, notes): notes is a list of
    sentences on defaults taken, values clamped and what the data left free."""
    from ..observations.fluxpoints import FluxPoints
    from .shape import SEDShape, shape_sed

    z = _checks.non_negative_scalar(z, "z")
    if distance is not None:
        distance = _checks.positive_scalar(distance, "distance", "cm")
    elif z < 1e-6:
        raise ValueError(f"z: must be positive for a luminosity distance (or give distance=), got {z!r}")
    if norm not in _electrons.NORMS:
        raise ValueError(f"norm: must be one of {', '.join(_electrons.NORMS)}, got {norm!r}")
    norm_kind = norm
    if (spectrum == "tabulated") != (tabulated is not None):
        raise ValueError("tabulated: give (gamma, n) with spectrum='tabulated', and only then")
    if tabulated is not None:
        tabulated = _electrons.Tabulated(*tabulated)
    bounds = _checked_bounds(bounds)
    if kind not in ("ssc", "ec"):
        raise ValueError(f"kind: must be 'ssc' or 'ec', got {kind!r}")
    if spectrum not in SPECTRA:
        raise ValueError(f"spectrum: must be one of {', '.join(SPECTRA)}, got {spectrum!r}")
    if kind == "ec" and not targets:
        raise ValueError("targets: external Compton needs at least one target (BLRShell, RingDustTorus, ...)")
    if kind == "ssc" and targets:
        raise ValueError("targets: given with kind='ssc' (use kind='ec')")
    refine = int(refine)
    if refine < 0:
        raise ValueError(f"refine: must be non-negative, got {refine}")
    fixed = dict(fixed or {})
    if "z" in fixed:
        raise ValueError("fixed: z is given as the argument z")
    targets = copy.deepcopy(list(targets))
    _check_fixed(fixed, spectrum, targets)
    # scalar inputs to CGS, all checked before any work
    units = {"radius": "cm", "b": "G", "r": "cm", "u_e": "erg cm-3"}
    for t in targets:
        units.update({k: p.unit for k, p in _by_alias(t).items()})
    for key in list(fixed):
        value = _checks.array(fixed[key], key, units.get(key, ""))
        if value.ndim != 0 or not np.isfinite(value):
            raise ValueError(f"{key}: must be a finite number, got {fixed[key]!r}")
        fixed[key] = float(value)
        if key in ("radius", "b", "r", "u_e", "delta", "gamma_min", "gamma_max", "gamma_break", "gamma_0",
                   "gamma_cut") and not fixed[key] > 0:
            raise ValueError(f"{key}: must be positive, got {fixed[key]!r}")
    if radius is not None:
        if "radius" in fixed:
            raise ValueError("radius: given twice (argument and fixed)")
        fixed["radius"] = _checks.positive_scalar(radius, "radius", "cm")
    if t_var is not None:
        t_var = _checks.positive_scalar(t_var, "t_var", "s")
        if "radius" in fixed:
            raise ValueError("t_var: the radius is fixed already")
    if r is not None:
        if "r" in fixed:
            raise ValueError("r: given twice (argument and fixed)")
        fixed["r"] = _checks.positive_scalar(r, "r", "cm")
    for t in targets:
        aliases = _by_alias(t)
        t.set(**{aliases[k].name: v for k, v in fixed.items() if k in aliases})
    if isinstance(data_or_shape, SEDShape):
        shape = data_or_shape
    elif isinstance(data_or_shape, FluxPoints):
        shape = shape_sed(data_or_shape, z=z, ebl=ebl, host=host, disk=disk)
    else:
        raise ValueError("data_or_shape: must be FluxPoints or an SEDShape")
    if shape.synchrotron.model == "none":
        raise ValueError("data_or_shape: no synchrotron hump in the data")
    notes = [f"shape: {k} - {v}" for k, v in shape.flags.items()]
    if kind == "ec" and "r" not in fixed:
        fixed["r"] = _default_distance(targets, notes)

    obs = _observables(shape, z)
    context = dict(z=z, kind=kind, targets=targets, r=fixed.get("r"), t_var=t_var, spectrum=spectrum,
                   norm_free="u_e" not in fixed,
                   ebl=ebl, gamma_gamma=gamma_gamma, shape=shape, distance=distance, bounds=bounds,
                   tabulated=tabulated)
    if distance is not None:
        context["d_l"] = distance
    held = {}
    free_field = "b" not in fixed and "delta" not in fixed
    if "radius" not in fixed and t_var is None and (kind == "ec" or free_field):
        held["radius"] = DEFAULT_RADIUS
        notes.append(f"radius: neither given nor a variability time; {DEFAULT_RADIUS:.0e} cm taken")
    if kind == "ec" and free_field:
        held["delta"] = DEFAULT_DELTA["ec"]
        notes.append(f"delta: the external-Compton peaks fix only B/delta and gamma_p delta; "
                     f"delta = {DEFAULT_DELTA['ec']:g} taken")
    context["held"] = held
    if not obs["has_ic"]:
        notes.append("no inverse-Compton hump: B and delta from the synchrotron peak and the defaults")

    target_obs = dict(obs)
    # trial models far from the data overflow harmlessly (their peaks are clamped): no warning leaks out
    with np.errstate(over="ignore", divide="ignore", invalid="ignore", under="ignore"):
        blob, measured, clamp_notes, electron_notes = _refined(obs, target_obs, fixed, context, refine, spectrum)
    notes += clamp_notes + electron_notes
    if "u_e" in fixed and measured["log_fs"] is not None:
        miss = 10.0 ** (measured["log_fs"] - obs["log_fs"])
        notes.append(f"u_e: fixed, so the synchrotron peak is {miss:.3g} times the data's")
    if norm_kind != "u_e":
        blob = _renormalised(blob, norm_kind, fixed)
    return _within_bounds(blob, bounds, notes), notes


def _refined(obs, target_obs, fixed, context, refine, spectrum):
    """The relations solved, the blob built and measured, `refine` times
    aimed at the data plus the model's own excess (see the module)."""
    for step in range(refine + 1):
        context["targets_log"] = target_obs
        phys, clamp_notes = _solve(target_obs, fixed, context)
        # a trial norm, u_e = U_B, then the synchrotron peak rescaled onto the data's
        trial = phys["b"] ** 2 / (8 * math.pi)
        blob, electron_notes = _build(phys, target_obs, fixed, context, trial)
        if "u_e" in fixed:
            measured = _measure(blob, obs, context)
        else:
            # the trial's own peak sets the norm (a model far from the data is not read as the data);
            # once more on the model read as the data, whose peak is the data's
            measured = _measure_grid(blob, obs, context)
            norm = trial
            for _ in range(2):
                if measured["log_fs"] is None:
                    break
                norm = norm * 10.0 ** (obs["log_fs"] - measured["log_fs"])
                blob = _build(phys, target_obs, fixed, context, norm)[0]
                measured = _measure(blob, obs, context)
        if step == refine:
            break
        # calibrate the relations on the model: the next solution aims at the
        # data plus what the relations predict beyond the model here
        pred = _predict(phys["radius"], phys["b"], phys["delta"], phys["gamma"], target_obs, context)
        target_obs = dict(target_obs)
        keys = ("log_nus", "log_nuc", "log_cd")
        if spectrum == "broken_power_law":  # its indices follow the slopes
            keys += ("alpha_low", "alpha_high")
        for key in keys:
            if target_obs.get(key) is not None and measured.get(key) is not None:
                ref = pred[key] if key in pred else target_obs[key]
                target_obs[key] = obs[key] + (ref - measured[key])
    return blob, measured, clamp_notes, electron_notes


def _checked_bounds(bounds):
    """{short name: (lo, hi)} as floats, lo < hi (None or NaN: no bound on that side)."""
    out = {}
    for key, b in dict(bounds or {}).items():
        try:
            lo, hi = b
            lo = -math.inf if lo is None else float(lo)
            hi = math.inf if hi is None else float(hi)
        except (TypeError, ValueError):
            raise ValueError(f"bounds: {key}: give (lower, upper), got {b!r}") from None
        lo, hi = (-math.inf if math.isnan(lo) else lo), (math.inf if math.isnan(hi) else hi)
        if not lo < hi:
            raise ValueError(f"bounds: {key}: lower must be below upper, got ({lo:g}, {hi:g})")
        out[key] = (lo, hi)
    return out


def _within_bounds(blob, bounds, notes):
    """The blob with each bounded parameter moved inside its bounds (the
    nearer end, or its geometric middle for a log10 parameter), noted."""
    params = blob.parameters
    change = {}
    for key, (lo, hi) in bounds.items():
        try:
            p = params.resolve(key)
        except ValueError:
            continue
        if p.tie is not None or lo <= p.value <= hi:
            continue
        inside = min(max(p.value, lo), hi)
        if p.log10 and lo > 0 and math.isfinite(hi):
            inside = math.sqrt(lo * hi) if not lo < inside < hi else inside
        elif inside in (lo, hi) and math.isfinite(hi - lo):
            inside = lo + 0.5 * (hi - lo)
        change[p.qualified_name] = inside
        notes.append(f"{key}: the shape asks for {p.value:.3g}, outside its bounds [{lo:g}, {hi:g}]; "
                     f"{inside:.3g} taken")
    if change:
        try:
            blob.set(**change)
        except ValueError as e:
            raise ValueError(f"bounds: {e}") from None
    return blob


def _renormalised(blob, norm, fixed):
    """The blob with its electrons normalised by `norm` at the same N(gamma)."""
    e = blob.electrons
    g = e.grid()
    n = e.density(g, blob.b)
    if norm == "n_e":
        value = float(fixed.get("n_e", _powerlaw.integral(g, n)))
    else:
        value = float(fixed.get("u_e_over_u_b", e.u_e / (blob.b**2 / (8 * math.pi))))
    d = blob.to_dict()
    elec = d["electrons"]
    elec.pop(elec["norm"])
    elec["norm"] = norm
    elec[norm] = value
    return Blob.from_dict(d)


def _by_alias(target):
    """A target's parameters by their prefixed aliases (blr_xi, dt_temperature)."""
    return {f"{target.name}_{p.name}": p for p in target.parameter_list}


def _check_fixed(fixed, spectrum, targets):
    allowed = {"radius", "b", "delta", "u_e", "n_e", "u_e_over_u_b"}
    if spectrum != "tabulated":  # a table fixes its own shape and range
        allowed |= {"gamma_min", "gamma_max"}
        # "r" is the blob's distance from the black hole (with targets), never the log-parabola's curvature
        allowed |= {p[0] for p in _electrons.KINDS[spectrum].shape_parameters if p[0] != "r"}
    if targets:
        allowed.add("r")
    for t in targets:
        allowed |= set(_by_alias(t))
    for k in fixed:
        if k not in allowed:
            raise ValueError(f"fixed: {k!r} is not a parameter of this blob ({', '.join(sorted(allowed))})")


def _default_distance(targets, notes):
    by_name = {t.name: t for t in targets}
    if "blr" in by_name:
        r = 0.5 * by_name["blr"].radius
        notes.append(f"r: half the BLR's radius, {r:.3g} cm (inside the BLR)")
    elif "dt" in by_name:
        r = 0.5 * by_name["dt"].radius
        notes.append(f"r: half the torus' radius, {r:.3g} cm")
    else:
        r = 1e17
        notes.append("r: 1e17 cm (no BLR or torus to place the blob by)")
    return r


# -- what the shape says --------------------------------------------------------
def _secant_alpha(hump_fn, x_peak, x_edge):
    """Energy index from the secant of log nu F_nu between the peak and x_edge."""
    y0, y1 = hump_fn(x_peak), hump_fn(x_edge)
    return 1.0 - (y1 - y0) / (x_edge - x_peak)


def _observables(shape, z):
    s, c = shape.synchrotron, shape.ic
    lo, hi = np.log10(s.nu_range[0]), np.log10(s.nu_range[1])
    x0 = s.log_nu_peak

    def hump(x):
        return float(np.log10(s(10.0**x)))

    out = {"log_nus": x0, "log_fs": s.log_peak_flux, "x_lo": lo, "x_hi": hi, "has_ic": c.model != "none",
           "alpha_low": _secant_alpha(hump, x0, lo) if x0 - lo >= 0.3 else None,
           "alpha_high": _secant_alpha(hump, x0, hi) if hi - x0 >= 0.3 else None,
           "sync_hump": s}
    if shape.points is not None:
        # a peak is seen where detections lie near it on either side (SEDShape.sampled)
        out["sync_sampled"], out["ic_sampled"] = shape.sampled("synchrotron"), shape.sampled("ic")
    if out["has_ic"]:
        out.update(log_nuc=c.log_nu_peak, log_fc=c.log_peak_flux, log_cd=c.log_peak_flux - s.log_peak_flux,
                   xc_lo=np.log10(c.nu_range[0]), xc_hi=np.log10(c.nu_range[1]))
    else:
        out.update(log_nuc=None, log_fc=None, log_cd=None)
    return out


# -- the relations ------------------------------------------------------------
def _external_field(targets, r, z, gamma):
    """Blob-frame (U'_ext in erg cm^-3, its energy-weighted mean log10 nu' in Hz)."""
    beta = _kinematics.beta(gamma)
    total, weighted = 0.0, 0.0
    for t in targets:
        eps, mu, phi, du = t.rays(r, z)
        boost = gamma * (1.0 - beta * mu)
        u_p = du * boost * boost
        nu_p = boost * eps * MEC2 / H
        total += float(u_p.sum())
        weighted += float((u_p * np.log10(nu_p)).sum())
    return total, weighted / total if total > 0 else 0.0


def _kn_fraction(sync_hump, log_nu_kn):
    """The fraction of the synchrotron hump's energy below nu_KN (observed)."""
    x = np.linspace(sync_hump.log_nu_peak - 6, sync_hump.log_nu_peak + 6, 241)
    f = sync_hump(10.0**x)
    below = f[x < log_nu_kn].sum()
    return max(below / f.sum(), 1e-6)


def _predict(R, B, d, g, obs, ctx):
    """log10 of the synchrotron peak, the IC peak (Hz) and the peak ratio the
    relations give for R, B, delta, gamma_p."""
    z = ctx["z"]
    out = {"log_nus": math.log10(4.0 / 3.0 * NU_B_PER_GAUSS * B * g * g * d / (1 + z))}
    if obs["has_ic"]:
        nu_kn = g * d * MEC2 / (H * (1 + z))
        if ctx["kind"] == "ssc":
            nu_t = 4.0 / 3.0 * g * g * 10.0 ** obs["log_nus"]
            d_l = ctx["d_l"]
            l_s = 4 * math.pi * d_l * d_l * 10.0 ** obs["log_fs"]
            u_seed = 9.0 / 4.0 * l_s / (4 * math.pi * R * R * C * d**4)
            log_kn = math.log10(d * d * MEC2 / (H * g * (1 + z) ** 2))
            u_seed *= _kn_fraction(obs["sync_hump"], log_kn)
        else:
            u_seed, log_nu_ext = _external_field(ctx["targets"], ctx["r"], z, d)
            nu_t = 4.0 / 3.0 * g * g * 10.0**log_nu_ext * d / (1 + z)
        out["log_nuc"] = math.log10(1.0 / (1.0 / nu_t + 1.0 / nu_kn))
        out["log_cd"] = math.log10(max(u_seed, 1e-300) / (B * B / (8 * math.pi)))
    return out


def _relations(u, names, fixed_log, obs, ctx):
    """Residuals (log10) of the relations at log10 (R, B, delta, gamma_p)."""
    v = dict(fixed_log)
    v.update(zip(names, u, strict=False))
    R, B, d, g = (10.0 ** v[k] for k in ("radius", "b", "delta", "gamma"))
    z = ctx["z"]
    pred = _predict(R, B, d, g, obs, ctx)
    res = [pred[k] - ctx["targets_log"][k] for k in ("log_nus", "log_nuc", "log_cd") if k in pred]
    if ctx["t_var"] is not None:
        res.append(math.log10(R) - math.log10(C * ctx["t_var"] * d / (1 + z)))
    # weak pulls: they decide only what the relations leave free
    res.append(PULL * (math.log10(d) - math.log10(DEFAULT_DELTA[ctx["kind"]])))
    res.append(PULL * (math.log10(B) - (-1.0 if ctx["kind"] == "ssc" else 0.0)))
    res.append(PULL * (math.log10(R) - math.log10(DEFAULT_RADIUS)))
    return np.array(res)


def _solve(obs, fixed, ctx):
    from scipy.optimize import least_squares

    if "d_l" not in ctx:
        from astropy.cosmology import Planck18

        ctx["d_l"] = Planck18.luminosity_distance(max(ctx["z"], 1e-6)).to_value("cm")
    peak_name = _PEAK_NAME.get(ctx["spectrum"])
    fixed_log, fixed_values = {}, {}
    fixed = dict(fixed, **ctx["held"])  # defaults held like given values
    for key, src in (("radius", "radius"), ("b", "b"), ("delta", "delta"), ("gamma", peak_name)):
        if src is not None and src in fixed:
            fixed_values[key] = float(getattr(fixed[src], "value", fixed[src]))
            if not fixed_values[key] > 0:
                raise ValueError(f"{src}: must be positive, got {fixed_values[key]!r}")
            fixed_log[key] = math.log10(fixed_values[key])
    if ctx.get("tabulated") is not None:  # the table's own peak of gamma^3 N
        tab = ctx["tabulated"]
        g = tab.grid()
        fixed_values["gamma"] = float(g[np.argmax(g**3 * tab.shape(g))])
        fixed_log["gamma"] = math.log10(fixed_values["gamma"])
    names = [k for k in ("radius", "b", "delta", "gamma") if k not in fixed_log]
    ranges = {"radius": R_RANGE, "b": B_RANGE, "delta": DELTA_RANGE, "gamma": GAMMA_RANGE}
    for key, src in (("radius", "radius"), ("b", "b"), ("delta", "delta"), ("gamma", peak_name)):
        if src in ctx.get("bounds", {}):  # the user's bounds narrow the relations' ranges
            lo_b, hi_b = ctx["bounds"][src]
            lo_r, hi_r = max(ranges[key][0], lo_b), min(ranges[key][1], hi_b)
            if lo_r > 0 and lo_r < hi_r:
                ranges[key] = (lo_r, hi_r)
    start = {"radius": 16.0, "b": -1.0, "delta": 1.0, "gamma": 4.0}
    notes = []
    if not names:
        return fixed_values, notes
    lo = np.array([math.log10(ranges[k][0]) for k in names])
    hi = np.array([math.log10(ranges[k][1]) for k in names])
    best = None
    for d0 in (1.0, 1.5):  # two starts: the KN branch can hold a second solution
        x0 = np.array([d0 if k == "delta" else start[k] for k in names])
        x0 = np.clip(x0, lo + 1e-6, np.maximum(hi - 1e-6, lo + 1e-6))
        fit = least_squares(_relations, np.clip(x0, lo + 1e-6, hi - 1e-6), bounds=(lo, hi),
                            args=(names, fixed_log, obs, ctx), xtol=1e-12, ftol=1e-12, max_nfev=60)
        if best is None or fit.cost < best.cost - 1e-12:
            best = fit
    out = dict(fixed_values)
    for k, v, a, b in zip(names, best.x, lo, hi, strict=False):
        out[k] = 10.0**v
        if v <= a + 1e-3 or v >= b - 1e-3:
            label = {"radius": "R", "b": "B", "delta": "delta", "gamma": "gamma_peak"}[k]
            notes.append(f"{label}: the relations ask for a value outside [{10**a:.3g}, {10**b:.3g}]; "
                         f"held at {10**v:.3g}")
    return out, notes


# -- the blob -----------------------------------------------------------------
def _electron_spectrum(phys, obs, fixed, ctx, norm_value):
    spectrum = ctx["spectrum"]
    g = phys["gamma"]
    B, d, z = phys["b"], phys["delta"], ctx["z"]
    notes = []

    def gamma_sync(x):  # the Lorentz factor radiating at observed log10 nu = x
        return math.sqrt(10.0**x * (1 + z) / (4.0 / 3.0 * NU_B_PER_GAUSS * B * d))

    lows, highs = [gamma_sync(obs["x_lo"])], [gamma_sync(obs["x_hi"])]
    if obs["has_ic"]:
        if ctx["kind"] == "ssc":
            seed = 10.0 ** obs["log_nus"]
            lows.append(math.sqrt(3 * 10.0 ** obs["xc_lo"] / (4 * seed)))
        else:
            _, log_ext = _external_field(ctx["targets"], ctx["r"], z, d)
            lows.append(math.sqrt(10.0 ** obs["xc_lo"] * (1 + z) / (4.0 / 3.0 * 10.0**log_ext * d)))
        highs.append(H * 10.0 ** obs["xc_hi"] * (1 + z) / (d * MEC2))
    if spectrum == "tabulated":
        tab = ctx["tabulated"]
        return _electrons.Tabulated(tab.grid(), tab.shape(tab.grid()), "u_e", fixed.get("u_e", norm_value)), notes
    g_min = float(np.clip(0.5 * min(lows), 1.0, g / 3.0))
    # a power law's synchrotron peak is its top (for p < 3)
    g_max = g if spectrum == "power_law" else float(max(2.0 * max(highs), 30.0 * g))
    g_min = float(fixed.get("gamma_min", g_min))
    g_max = float(fixed.get("gamma_max", g_max))
    if g_min >= g_max:
        raise ValueError(f"gamma_min: {g_min:g} is not below gamma_max {g_max:g}")
    def index(name, alpha, default, bounds, where):
        if alpha is None:
            notes.append(f"{name}: the data do not reach {where} the synchrotron peak; {default:g} taken")
            return default
        p = 2 * alpha + 1
        if not bounds[0] <= p <= bounds[1]:
            notes.append(f"{name}: {p:.2f} from the slope, held in [{bounds[0]}, {bounds[1]}]")
        return float(np.clip(p, *bounds))

    uses = {"broken_power_law": ("p1", "p2"), "exp_cutoff_power_law": ("p1",), "power_law": ("p1",)}.get(spectrum, ())
    p1 = index("p1", obs.get("alpha_low"), 2.0, P1_RANGE, "below") if "p1" in uses and "p1" not in fixed else 2.0
    p2 = index("p2", obs.get("alpha_high"), 4.0, P2_RANGE, "above") if "p2" in uses and "p2" not in fixed else 4.0
    norm = fixed.get("u_e", norm_value)
    if spectrum == "broken_power_law":
        shape = dict(p1=fixed.get("p1", p1), p2=fixed.get("p2", p2), gamma_break=fixed.get("gamma_break", g))
    elif spectrum == "power_law":
        shape = dict(p=fixed.get("p", min(p1, 2.8)))
    elif spectrum == "log_parabola":
        # nu F_nu ~ gamma^3 N at nu ~ gamma^2: curvature b in log nu is r/4, peak at gamma_0 when p = 3
        shape = dict(p=fixed.get("p", 3.0), r=4 * obs["sync_hump"].curvature,
                     gamma_0=fixed.get("gamma_0", g))
    else:
        p = fixed.get("p", min(p1, 2.8))
        if not p < 3:
            raise ValueError(f"p: must be below 3 for a synchrotron peak at the cut-off, got {p!r}")
        shape = dict(p=p, gamma_cut=fixed.get("gamma_cut", g / (3.0 - p)))
    cls = _electrons.KINDS[spectrum]
    return cls("u_e", norm, gamma_min=g_min, gamma_max=g_max, **shape), notes


def _build(phys, obs, fixed, ctx, norm):
    e, notes = _electron_spectrum(phys, obs, fixed, ctx, norm)
    kw = dict(delta=phys["delta"], z=ctx["z"], ebl=ctx["ebl"], gamma_gamma=ctx["gamma_gamma"],
              distance=ctx.get("distance"))
    if ctx["kind"] == "ec":
        kw.update(r=ctx["r"], targets=ctx["targets"])
    return Blob(phys["radius"], phys["b"], e, **kw), notes


def _measure(blob, obs, ctx, ppd=8):
    """The model's observables as the shape reports them: the synchrotron and
    inverse-Compton peaks (EBL absorption removed when the shape removed it),
    their ratio, and the synchrotron secant indices at the data's edges.

    Where the shape has its points, the model is read through the shaper
    itself (tesmir_sed.inference.shape.remeasure: the same curves fitted to
    the model at the data's frequencies, with the shape's thermal light
    added): a broad or flat-topped hump's fitted peak is not its true
    maximum (on Mrk 421 they differ by 0.4 dex in nu_s, a factor 6 in B
    delta through nu_s^2/nu_c), and only a model read the same way as the
    data can be compared with them.  Each peak is read so only where
    detections lie on both sides of it (within two decades for the
    synchrotron peak, one for the inverse-Compton peak): a peak in a
    gap is the extrapolation of the hump's sides, which many blobs share
    (on the synthetic LBL, B from 0.002 to 0.1 G), and the model's true
    maximum is taken there instead (and the synchrotron peak's ratio to it)."""
    grid = _measure_grid(blob, obs, ctx, ppd)
    # like for like only where the model's humps can take the data's shapes (the broken power law's
    # indices follow the data's slopes) and its level is the data's (the norm not fixed)
    alike = ctx["spectrum"] == "broken_power_law" and ctx.get("norm_free", True)
    read = _read_as_data(blob, ctx) if alike and grid["log_fs"] is not None else None
    if read is None:
        return grid
    out = _observables(read, ctx["z"])
    keys = ["log_fs", "log_nus", "alpha_low", "alpha_high", "log_cd"] if obs.get("sync_sampled") else []
    if obs.get("ic_sampled"):
        keys.append("log_nuc")
    for k in keys:
        if grid.get(k) is not None and out.get(k) is not None:
            grid[k] = out[k]
    return grid


def _measure_grid(blob, obs, ctx, ppd=8):
    nu = np.logspace(8, 28, 20 * ppd + 1)
    sed = blob.sed(nu)
    x = np.log10(nu)
    syn = sed.components["synchrotron"]
    ic = sum(v for k, v in sed.components.items() if k != "synchrotron")
    if ctx["shape"].ebl is not None:
        ic = ic * np.exp(sed.tau_ebl)
    out = {"log_fs": None, "log_nus": None}
    if syn.max() <= 0:
        return out
    xs, ys = _peak(x, syn)
    out.update(log_nus=xs, log_fs=ys)

    def ly(xx):
        return float(np.interp(xx, x, np.log10(np.maximum(syn, 1e-300))))

    if obs.get("alpha_low") is not None:
        out["alpha_low"] = _secant_alpha(ly, xs, obs["x_lo"] - obs["log_nus"] + xs)
    if obs.get("alpha_high") is not None:
        out["alpha_high"] = _secant_alpha(ly, xs, obs["x_hi"] - obs["log_nus"] + xs)
    if obs["has_ic"] and ic.max() > 0:
        xc, yc = _peak(x, ic)
        out.update(log_nuc=xc, log_cd=yc - ys)
    return out


def _read_as_data(blob, ctx):
    """The blob's jet (synchrotron and inverse Compton, EBL absorption removed
    as in the shape) plus the shape's thermal light, shaped as the data were;
    None where that cannot be done (a shape without points, a hump lost)."""
    from .shape import remeasure

    shape = ctx["shape"]

    def nu_f_nu(nu):
        sed = blob.sed(nu)
        comp = sed.components
        ic = sum((v for k, v in comp.items() if k == "ssc" or k.startswith("ec_")), np.zeros(nu.size))
        if shape.ebl is not None:
            ic = ic * np.exp(sed.tau_ebl)
        return comp["synchrotron"] + ic + sum((shape.thermal_component(k, nu) for k in shape.thermal),
                                              np.zeros(nu.size))

    read = remeasure(shape, nu_f_nu)
    # read alike only where the humps part at the same detections as in the data (a model whose
    # X-rays the inverse-Compton hump takes over is not the data's SED read differently)
    if read is None or (read.ic.model == "none") != (shape.ic.model == "none"):
        return None
    if shape.ic.model != "none" and (read.synchrotron.nu_range[1] != shape.synchrotron.nu_range[1]
                                     or read.ic.nu_range[0] != shape.ic.nu_range[0]):
        return None
    return read


def _peak(x, f):
    """log10 position and value of the maximum of f on the log grid x,
    refined by a parabola through the three highest points."""
    y = np.log10(np.maximum(f, 1e-300))
    i = int(np.clip(np.argmax(y), 1, y.size - 2))
    a, b, c = y[i - 1], y[i], y[i + 1]
    den = a - 2 * b + c
    h = x[1] - x[0]
    t = 0.5 * (a - c) / den if den < 0 else 0.0
    t = float(np.clip(t, -1, 1))
    return x[i] + t * h, b - 0.25 * (a - c) * t



# -- the blob placed elsewhere along the jet ----------------------------------------
JET_OPENING = 0.1  # psi: a conical jet's blob fills R = psi r (Ghisellini & Tavecchio 2009, sec. 2)


def guess_at_distance(blob, shape, r, movable):
    """Start values {qualified name: value} for `blob` placed at the distance
    r (cm) from the black hole, from the data's shape (an SEDShape): the
    external-Compton relations of :func:`guess_details` solved again with
    the photon fields seen from r (U'_ext = Gamma^2 U_ext and nu'_ext =
    Gamma nu_ext boosted exactly over the fields' rays: outside the
    broad-line region the torus' infrared, h nu ~ 2.7 k T, at its lower
    density), the blob's Doppler factor held, and its radius, where fitted,
    that of a conical jet, R = psi r with psi = 0.1 (Ghisellini & Tavecchio
    2009, sec. 2): at a parsec a blob of 1e16 cm would need a particle
    density whose SSC outshines the external Compton it is meant to make.
    Only the parameters named in `movable` (qualified names) take new
    values, each within its fit bounds; the others are held in the guess as
    they are; r is among the values."""
    from .shape import SEDShape

    if not isinstance(blob, Blob):
        raise ValueError(f"blob: must be a tesmir_sed.Blob, got {type(blob).__name__}")
    if not isinstance(shape, SEDShape):
        raise ValueError(f"shape: must be an SEDShape (tesmir_sed.inference.shape), got {type(shape).__name__}")
    r = _checks.positive_scalar(r, "r", "cm")
    if isinstance(movable, str) or not all(isinstance(q, str) for q in movable):
        raise ValueError(f"movable: must be a collection of qualified parameter names, got {movable!r}"[:200])
    params = blob.parameters
    fields = [copy.deepcopy(t) for t in blob.targets if getattr(t, "photon_field", True)]
    electrons = blob.electrons
    kind = electrons.kind
    fixed = {"delta": blob.delta}
    if "blob.radius" in movable:
        fixed["radius"] = JET_OPENING * r
    for q in ("blob.radius", "blob.b"):
        if q not in movable:
            fixed[q.split(".")[1]] = params[q].value
    for q in params:
        short = q.split(".", 1)[1]
        if q.startswith("electrons.") and q not in movable and short not in ("r", "kind") \
                and short in _electrons_names(kind, electrons.norm):
            fixed[short] = params[q].value
    guessed, _ = guess_details(shape, blob.z, kind="ec", fixed=fixed, targets=fields, spectrum=kind, r=r,
                               ebl=blob.ebl, gamma_gamma=blob.gamma_gamma, distance=blob.luminosity_distance,
                               norm=electrons.norm)
    new = guessed.parameters
    out = {"blob.r": r}
    for q in movable:
        if q in new and (q.startswith("electrons.") or q in ("blob.radius", "blob.b")):
            lo, hi = params[q].bounds
            out[q] = float(min(max(new[q].value, lo), hi))
    return out


def _electrons_names(kind, norm):
    return {norm, "gamma_min", "gamma_max", *(p[0] for p in _electrons.KINDS[kind].shape_parameters)}
