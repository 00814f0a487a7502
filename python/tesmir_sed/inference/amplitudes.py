"""Amplitudes solved, not searched: the chi^2 of a model minimised over the
parameters that only scale its components.

At fixed shape parameters (B, delta, the electrons' indices and break, the
targets), the electrons' normalisation n (any of u_e, n_e, u_e/u_B: each
multiplies N(gamma)) scales the components as

    synchrotron, external Compton  ~ n     (j ~ N; Rybicki & Lightman 1979, 6.36, 7.24)
    synchrotron self-Compton       ~ n^2   (j ~ N times the seed density ~ N)

and the host galaxy's starlight is linear in its luminosity l_r; the disk
and torus do not depend on either.  So the model at amplitudes (s n_ref,
h l_ref) is

    m(s, h) = s (S + E) + s^2 C + h H + T

from the components of one evaluation at the reference amplitudes.  This is
exact while the blob is optically thin to its own photons: synchrotron
self-absorption (alpha ~ n) and internal pair absorption (kappa ~ n) bend
it where their depths approach one, so the fit polishes the solved
amplitudes with every variable free at the end.  The two (log) amplitudes
are found by Levenberg-Marquardt on the chi^2 of tesmir_sed.inference.fit
(asymmetric errors, one-sided upper limits), whose Jacobian here is
analytic.
"""
from __future__ import annotations

import math
import re

import numpy as np


def scalings(processes):
    """{component: how it scales}, as each process declares it: 1 or 2 (the
    power of the electrons' normalisation), "host" (proportional to a
    parameter of its own, the starlight's l_r), 0 (neither); None when a
    component scales in no such way."""
    out = {}
    for p in processes:
        power = getattr(p, "electron_power", None)
        if getattr(p, "amplitude", None) is not None:
            out[p.name] = "host"
        elif power in (0, 1, 2):
            out[p.name] = power
        elif hasattr(p, "electron_power"):  # an emission of no known scaling
            out[p.name] = None
    return out


def amplitude_parameters(blob, variables):
    """{role: index of the fitted variable} of the amplitudes that can be
    solved: "electrons" (the norm) and "host" (the parameter a target's own
    light is proportional to: the starlight's l_r), each only when free,
    fitted on its own (no ordering, nothing tied to it) and positive."""
    out = {}
    candidates = {"electrons": f"electrons.{blob.electrons.norm}"}
    for t in blob.targets:
        if getattr(t, "light_amplitude", None) is not None:
            candidates["host"] = f"{t.owner}.{t.light_amplitude}"
    params = blob.parameters
    ties = [params[q].tie for q in params if params[q].tie is not None]
    bases = {v.base for v in variables.variables if v.base is not None}
    for role, qname in candidates.items():
        for i, v in enumerate(variables.variables):
            p = v.parameter
            if p.qualified_name != qname:
                continue
            short = re.escape(p.name)
            if v.base is not None or i in bases or not p.value > 0:
                break
            if any(re.search(rf"(?<![\w.]){re.escape(qname)}\b|(?<![\w.]){short}\b", t) for t in ties):
                break
            out[role] = i
    return out


def split_components(components, scaling):
    """(A, C, H, T): the model's components at the reference amplitudes
    grouped by how they scale (`scaling`, from :func:`scalings`: linear,
    quadratic in the electrons' norm; the host; fixed), or None when a
    component of unknown scaling is present."""
    a = c = h = t = 0.0
    for name, v in components.items():
        how = scaling.get(name)
        if how == 1:
            a = a + v
        elif how == 2:
            c = c + v
        elif how == "host":
            h = h + v
        elif how == 0:
            t = t + v
        else:
            return None
    return a, c, h, t


class AmplitudeProblem:
    """The flux points a model is compared with (detections and upper limits
    of the used points), set up once for the solver."""

    def __init__(self, data, used):
        self.det = ~data.is_ul & used
        self.lim = data.is_ul & used
        self.y = data.e2dnde[self.det]
        self.errn = data.errn[self.det]
        self.errp = data.errp[self.det]
        # the linear first scale's weights: the data's alone
        self.w = 1.0 / (0.5 * (self.errn + self.errp)) ** 2
        self.ul = data.ul[self.lim]

    def _chi2(self, parts, s, h, with_jac=True):
        """chi^2 at ratios s, h of parts already restricted to (detections,
        limits); with the residuals and their Jacobian in (ln s, ln h)."""
        (ad, cd, hd, td), (al, cl, hl, tl) = parts
        md = s * ad + s * s * cd + h * hd + td
        ml = s * al + s * s * cl + h * hl + tl
        sig = np.where(md > self.y, self.errp, self.errn)
        r = (md - self.y) / sig
        active = ml > self.ul
        sig_ul = self.ul[active] / 2
        r_ul = (ml[active] - self.ul[active]) / sig_ul
        chi2 = float(r @ r + r_ul @ r_ul)
        if not with_jac:
            return chi2, None, None
        jac = np.empty((r.size + r_ul.size, 2))
        jac[:r.size, 0] = s * (ad + 2 * s * cd) / sig
        jac[:r.size, 1] = h * hd / sig
        jac[r.size:, 0] = (s * (al + 2 * s * cl))[active] / sig_ul
        jac[r.size:, 1] = (h * hl)[active] / sig_ul
        return chi2, np.concatenate([r, r_ul]), jac

    def solve(self, parts, limits_s, limits_h, fit_host):
        """(chi^2, s, h) minimising chi^2 over ln s (and ln h when `fit_host`)
        within the limits (ratios to the reference amplitudes)."""
        n = self.det.size
        full = [np.broadcast_to(np.asarray(p, float), (n,)) for p in parts]
        parts = (tuple(p[self.det] for p in full), tuple(p[self.lim] for p in full))
        lo = np.array([math.log(limits_s[0]), math.log(limits_h[0]) if fit_host else 0.0])
        hi = np.array([math.log(limits_s[1]), math.log(limits_h[1]) if fit_host else 0.0])
        free = np.array([True, bool(fit_host)])
        # two starts: the reference and the weighted linear least-squares
        # scale of the electrons' components (one pass, no iteration)
        starts = [np.zeros(2)]
        (ad, cd, hd, td), _ = parts
        if ad.size:
            w = self.w
            lin = ad + cd
            num = float(np.sum(w * lin * (self.y - hd - td)))
            den = float(np.sum(w * lin * lin))
            if num > 0 and den > 0:
                starts.append(np.array([math.log(num / den), 0.0]))
        best = None
        for u0 in starts:
            u0 = np.clip(u0, lo, hi)
            chi2 = self._chi2(parts, math.exp(u0[0]), math.exp(u0[1]), False)[0]
            if best is None or chi2 < best[0]:
                best = (chi2, u0)
        chi2, u = best
        lam = 1e-4
        for _ in range(100):
            chi2, r, jac = self._chi2(parts, math.exp(u[0]), math.exp(u[1]))
            jac = jac[:, free]
            g = jac.T @ r
            a_mat = jac.T @ jac
            done = True
            for _ in range(12):
                step = np.zeros(2)
                try:
                    step[free] = -np.linalg.solve(a_mat + lam * np.diag(np.diag(a_mat) + 1e-300), g)
                except np.linalg.LinAlgError:
                    lam *= 10
                    continue
                trial = np.clip(u + step, lo, hi)
                c2 = self._chi2(parts, math.exp(trial[0]), math.exp(trial[1]), False)[0]
                if c2 <= chi2:
                    lam = max(lam / 10, 1e-9)
                    done = chi2 - c2 < 1e-10 * (1 + chi2) or float(np.max(np.abs(trial - u))) < 1e-10
                    u, chi2 = trial, c2
                    break
                lam *= 10
            if done:
                break
        return chi2, math.exp(u[0]), math.exp(u[1])
