"""A flare driven by faster stochastic acceleration
=================================================

Electron spectra, light curves and the X-ray hardness-flux loop.

Electrons are injected at gamma 10-20 (1e41 erg/s) into a blob (R = 1e16 cm,
B = 0.1 G, delta = 20, z = 0.05) where hard-sphere turbulence accelerates
them (D_gg = gamma^2/(2 t_acc)), synchrotron and SSC losses cool them and
they escape on R/c.  The acceleration time is 3 R/c, which holds the
electrons' pile-up near gamma_eq = 1/(2 b t_acc) ~ 4e4 (b gamma^2 the
synchrotron losses); around t = 15 R/c the turbulence strengthens for a
few R/c (t_acc down to 1 R/c), the pile-up moves up to ~1e5 and the
synchrotron peak from the UV into the X-rays.  (Katarzynski et al. 2006,
A&A 453, 47; Stawarz & Petrosian 2008, ApJ 681, 1725.)

The X-rays, from the pile-up's top, answer first and strongest; the
optical, from the bulk, later and weakly; the TeV photons, scattered by the
X-ray electrons, follow them; the GeV photons follow the optical.  In the
X-rays the spectrum is harder on the rise than at the same flux on the
decay, as the acceleration pushes the pile-up up before the cooled
electrons accumulate (Kirk, Rieger & Mastichiadis 1998, A&A 333, 452,
discuss which way such loops run as acceleration and cooling times
compare).  At low flux, after the loop, the cutoff's slow retreat makes a
second excursion that crosses the early rise, so the path over 9-18.5 R/c,
closed from its end to its start (the dotted chord of the figure), is a
figure-eight: its lobes enclose areas of opposite sign.  The script
therefore states no single sense: it cuts the closed path at its crossings
and reports each lobe's sense and share of the enclosed area (in the
log-flux, hardness plane), and the figure marks each lobe with its sense.

Writes to out/acceleration/: electron_spectra.png, light_curves.png and
.csv, hardness_loop.png and .csv (each written to a temporary file in the
folder and renamed).  Run it with::

    python examples/acceleration.py [--out DIR] [--steps N] [--quiet]
"""
import argparse
import math
import os
import sys

import astropy.units as u
import numpy as np
import tesmir_sed as ts
from tesmir_sed.constants import C
from tesmir_sed.evolution import StochasticAcceleration
from tesmir_sed.io import save_figure, write_csv

BANDS = {
    "optical (R)": (1.55 * u.eV, 2.25 * u.eV),
    "X-ray 2-10 keV": (2 * u.keV, 10 * u.keV),
    "GeV 0.1-100": (0.1 * u.GeV, 100 * u.GeV),
    "TeV 0.2-10": (0.2 * u.TeV, 10 * u.TeV),
}
SOFT, HARD = (0.5 * u.keV, 2 * u.keV), (2 * u.keV, 10 * u.keV)
RADIUS = 1e16
TLC = RADIUS / C


def strength(t):
    """1/t_acc in units of its quiet value: up to 3 around t = 15 R/c."""
    return 1.0 + 2.0 * math.exp(-(((t / TLC) - 15.0) / 2.5) ** 2)


def run(steps=300, progress=True):
    injected = ts.electrons.PowerLaw("n_e", 1.0, gamma_min=10.0, gamma_max=20.0, p=2.0)
    blob = ts.Blob(RADIUS, 0.1, injected, delta=20.0, z=0.05)
    return ts.evolve(blob, injected, 1e41, t_esc=TLC, duration=30 * TLC, dt=30 * TLC / steps,
                     gamma_range=(1.1, 1e7), acceleration=StochasticAcceleration(3 * TLC, profile=strength),
                     snapshot_every=max(1, steps // 150), progress=progress)


def write(ev, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    os.makedirs(out, exist_ok=True)
    hours = ev.observer_time() / 3600

    fig, ax = plt.subplots(figsize=(7.5, 4.8))
    picks = np.searchsorted(ev.t, np.array([5, 10, 13, 15, 17, 20, 25, 30]) * TLC * (1 - 1e-9))
    for k, i in enumerate(picks):
        y = ev.gamma**2 * ev.n[i]
        ax.loglog(ev.gamma, np.where(y > y.max() * 1e-8, y, np.nan), color=plt.cm.viridis(k / (len(picks) - 1)),
                  label=f"t = {ev.t[i] / TLC:.0f} R/c ({hours[i]:.1f} h)")
    ax.set_xlabel(r"$\gamma$")
    ax.set_ylabel(r"$\gamma^2 N(\gamma)$ [cm$^{-3}$]")
    ax.set_title("Electron spectrum: turbulence strengthens around 15 R/c", fontsize=10)
    ax.legend(fontsize=8)
    fig.tight_layout()
    save_figure(fig, os.path.join(out, "electron_spectra.png"))
    plt.close(fig)

    curves = {name: ev.light_curve(band)[1] for name, band in BANDS.items()}
    write_csv(os.path.join(out, "light_curves.csv"), ["t_obs_h"] + [f"{n} flux_erg_cm2_s" for n in curves],
             [[f"{t:.6e}"] + [f"{c[i]:.6e}" for c in curves.values()] for i, t in enumerate(hours)])
    fig, ax = plt.subplots(figsize=(7.5, 4.8))
    for k, ((name, flux), style) in enumerate(zip(curves.items(), ["-", "--", ":", "-."], strict=False)):
        if flux.max() > 0:
            ax.plot(hours, flux / flux.max(), ls=style, color=f"C{k}",
                    label=f"{name}, peak {flux.max():.2e} erg cm$^{{-2}}$ s$^{{-1}}$")
    ax.set_xlabel("observer time [h]")
    ax.set_ylabel("band flux / its peak")
    ax.set_title("Acceleration-driven flare: light curves", fontsize=10)
    ax.legend(fontsize=8)
    fig.tight_layout()
    save_figure(fig, os.path.join(out, "light_curves.png"))
    plt.close(fig)

    soft, hard = ev.light_curve(SOFT)[1], ev.light_curve(HARD)[1]
    flare = (ev.t >= 9 * TLC) & (ev.t <= 18.5 * TLC)
    flux, ratio = (soft + hard)[flare], (hard / np.where(soft > 0, soft, np.nan))[flare]
    write_csv(os.path.join(out, "hardness_loop.csv"), ["t_obs_h", "flux_0.5_10keV_erg_cm2_s", "hard_over_soft"],
             [[f"{t:.6e}", f"{f:.6e}", f"{r:.6e}"] for t, f, r in zip(hours[flare], flux, ratio, strict=False)])
    fig, ax = plt.subplots(figsize=(6, 4.8))
    ax.plot(flux, ratio, "k-", lw=1)
    sc = ax.scatter(flux, ratio, c=hours[flare], cmap="viridis", s=12, zorder=3)
    fig.colorbar(sc, ax=ax, label="observer time [h]")
    for i in range(2, len(flux) - 1, 4):  # the direction of travel
        ax.annotate("", xy=(flux[i + 1], ratio[i + 1]), xytext=(flux[i], ratio[i]),
                    arrowprops=dict(arrowstyle="->", color="0.2", lw=1.2))
    # the chord from the end back to the start closes the path into the lobes
    ax.plot([flux[-1], flux[0]], [ratio[-1], ratio[0]], ls=":", color="0.5", lw=1)
    lobes = loop_lobes(flux, ratio)
    for area, x, y in lobes:  # each lobe's sense, inside it
        ax.text(math.exp(x), y, "clockwise" if area < 0 else "anticlockwise", ha="center", va="center",
                fontsize=9, color="0.25")
    ax.set_xscale("log")
    ax.set_xlabel("0.5-10 keV flux [erg cm$^{-2}$ s$^{-1}$]")
    ax.set_ylabel("hardness: F(2-10 keV)/F(0.5-2 keV)")
    ax.set_title("X-ray hardness-flux loop, 9-18.5 R/c", fontsize=10)
    fig.tight_layout()
    save_figure(fig, os.path.join(out, "hardness_loop.png"))
    plt.close(fig)
    return {name: hours[np.argmax(c)] for name, c in curves.items()}, lobes


def _crossing(p, q, a, b):
    """The point where segments pq and ab cross (inside both), else None."""
    d = (q[0] - p[0]) * (b[1] - a[1]) - (q[1] - p[1]) * (b[0] - a[0])
    if d == 0:
        return None
    t = ((a[0] - p[0]) * (b[1] - a[1]) - (a[1] - p[1]) * (b[0] - a[0])) / d
    u = ((a[0] - p[0]) * (q[1] - p[1]) - (a[1] - p[1]) * (q[0] - p[0])) / d
    if 0 < t < 1 and 0 < u < 1:
        return u, (p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]))
    return None


def _shoelace(points):
    x, y = np.array(points).T
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def loop_lobes(flux, ratio):
    """The simple loops of the hardness-flux path closed from its end to its
    start, in the (ln flux, hardness) plane: the path is walked and, at each
    crossing of an earlier segment, the loop it has just closed is cut off.
    Returns (signed area, mean ln flux, mean hardness) per lobe, the area
    negative clockwise."""
    path = list(zip(np.log(flux), ratio, strict=False))
    path.append(path[0])
    kept, lobes = [path[0]], []
    for b in path[1:]:
        while True:
            a = kept[-1]
            hits = [(hit[0], j, hit[1]) for j in range(len(kept) - 2)
                    if (hit := _crossing(kept[j], kept[j + 1], a, b)) is not None]
            if not hits:
                kept.append(b)
                break
            _, j, x = min(hits)  # the first crossing along a -> b
            loop = [x] + kept[j + 1:]
            lobes.append((_shoelace(loop), *np.mean(loop, axis=0)))
            kept = kept[:j + 1] + [x]
    lobes.append((_shoelace(kept[:-1]), *np.mean(kept[:-1], axis=0)))
    return [lobe for lobe in lobes if lobe[0] != 0]


def loop_sense(lobes, dominant=0.9):
    """'clockwise' or 'anticlockwise' when lobes of that sense enclose at
    least `dominant` of the area, else a figure-eight with both shares."""
    total = sum(abs(lobe[0]) for lobe in lobes)
    cw = sum(-lobe[0] for lobe in lobes if lobe[0] < 0) / total
    if cw >= dominant:
        return "clockwise"
    if 1 - cw >= dominant:
        return "anticlockwise"
    return f"figure-eight: clockwise lobes {cw:.0%} of the area, anticlockwise {1 - cw:.0%}"


def main(argv=None):
    p = argparse.ArgumentParser(description="A flare driven by faster stochastic acceleration")
    p.add_argument("--out", default="out/acceleration")
    p.add_argument("--steps", type=int, default=300)
    p.add_argument("--quiet", action="store_true")
    a = p.parse_args(argv)
    ev = run(a.steps, progress=not a.quiet and sys.stderr.isatty())
    peaks, lobes = write(ev, a.out)
    print("energy ledger (blob frame, erg): " + ", ".join(f"{k} {v:.3e}" for k, v in ev.ledger.items()))
    for name, t in peaks.items():
        print(f"peak of {name:<16} at t_obs = {t:6.2f} h")
    print(f"X-ray hardness-flux path, closed end to start: {loop_sense(lobes)}")
    print(f"wrote {a.out}/electron_spectra.png, light_curves.png/.csv, hardness_loop.png/.csv")


if __name__ == "__main__":
    main()
