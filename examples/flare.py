"""Flare of a synchrotron self-Compton blob
========================================

Electrons are injected into a blob (R = 1e16 cm, B = 0.3 G, delta = 20,
z = 0.05) as a power law (index 2.3, gamma 100 to 1e6) at 3e42 erg/s for
four light-crossing times, cool by synchrotron and SSC emission
(Klein-Nishina, photon field recomputed every step), escape on R/c, and are
followed for 20 R/c in 200 steps.  (Parameters typical of high-peaked BL Lac
objects such as Mrk 421; Tavecchio, Maraschi & Ghisellini 1998.)  The script writes light curves in the optical (R
band), X-ray (2-10 keV), GeV (0.1-100 GeV) and TeV (0.2-10 TeV) bands and
spectral snapshots, as PNG and CSV, to out/flare/ (each file written to a
temporary file in the folder, then renamed).

Cross-band lag: the X-rays come from the highest-energy electrons, which
cool within a small fraction of a light-crossing time, so the X-ray flux
rises first and falls as soon as the injection stops; the optical electrons
cool slowly and keep accumulating, so the optical peaks hours later and
decays last.  The TeV photons, scattered by the same fast-cooling electrons,
follow the X-rays; the GeV photons, scattered by the slow ones, follow the
optical.

Run it with::

    python examples/flare.py [--out DIR] [--quiet]
"""
import argparse
import os
import sys

import astropy.units as u
import numpy as np
import tesmir_sed as ts
from tesmir_sed.constants import C
from tesmir_sed.io import save_figure, write_csv
from tesmir_sed.plotting import add_energy_axis

BANDS = {
    "optical (R)": (1.55 * u.eV, 2.25 * u.eV),
    "X-ray 2-10 keV": (2 * u.keV, 10 * u.keV),
    "GeV 0.1-100": (0.1 * u.GeV, 100 * u.GeV),
    "TeV 0.2-10": (0.2 * u.TeV, 10 * u.TeV),
}


def run(steps=200, progress=True):
    radius = 1e16
    tlc = radius / C
    electrons = ts.electrons.PowerLaw("n_e", 1.0, gamma_min=1e2, gamma_max=1e6, p=2.3)
    blob = ts.Blob(radius, 0.3, electrons, delta=20.0, z=0.05)
    dt = 20 * tlc / steps
    return ts.evolve(blob, electrons, 3e42, t_esc=tlc, duration=20 * tlc, dt=dt,
                     profile=ts.top_hat(0.0, 4 * tlc), snapshot_every=max(1, steps // 50), progress=progress)


def write(ev, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    os.makedirs(out, exist_ok=True)
    curves = {name: ev.light_curve(band, smooth=True) for name, band in BANDS.items()}
    t_obs = next(iter(curves.values()))[0]
    write_csv(os.path.join(out, "light_curves.csv"), ["t_obs_s"] + [f"{name} flux_erg_cm2_s" for name in curves],
             [[f"{t:.6e}"] + [f"{c[1][i]:.6e}" for c in curves.values()] for i, t in enumerate(t_obs)])
    fig, ax = plt.subplots(figsize=(7.5, 4.8))
    for k, ((name, (t, flux)), style) in enumerate(zip(curves.items(), ["-", "--", ":", "-."], strict=False)):
        if flux.max() > 0:
            ax.plot(t / 3600, flux / flux.max(), ls=style, color=f"C{k}",
                    label=f"{name}, peak {flux.max():.2e} erg cm$^{{-2}}$ s$^{{-1}}$")
    ax.set_xlim(0, (activity_end(curves) or t_obs[-1]) / 3600)
    ax.set_xlabel("observer time [h]")
    ax.set_ylabel("band flux / its peak")
    ax.set_title("Flare of an SSC blob: light curves (light-crossing smoothed)", fontsize=10)
    ax.legend(fontsize=8)
    fig.tight_layout()
    save_figure(fig, os.path.join(out, "light_curves.png"))
    plt.close(fig)

    nu = np.logspace(9, 27.5, 200)
    # snapshots through the activity: the rise, the plateau, the decay
    end = activity_end(curves) or t_obs[-1]
    picks = np.unique(np.searchsorted(t_obs, end * np.array([0.08, 0.2, 0.4, 0.55, 0.7, 0.9])))
    fig, ax = plt.subplots(figsize=(7.5, 4.8))
    rows = []
    for k, i in enumerate(picks):
        sed = ev.spectrum_at(t_obs[i], nu)
        rows.append(sed.total)
        ax.loglog(nu, np.where(sed.total > 1e-18, sed.total, np.nan), color=plt.cm.viridis(k / len(picks)),
                  label=f"t = {t_obs[i] / 3600:.1f} h")
    ax.set_xlabel(r"$\nu$ [Hz]")
    ax.set_ylabel(r"$\nu F_\nu$ [erg cm$^{-2}$ s$^{-1}$]")
    add_energy_axis(ax)
    ax.legend(fontsize=8)
    fig.tight_layout()
    save_figure(fig, os.path.join(out, "spectra.png"))
    plt.close(fig)
    write_csv(os.path.join(out, "spectra.csv"), ["nu_Hz"] + [f"nuFnu_erg_cm2_s at t_obs={t_obs[i]:.4e} s" for i in picks],
             [[f"{x:.6e}"] + [f"{r[j]:.6e}" for r in rows] for j, x in enumerate(nu)])
    peaks = {name: t[np.argmax(flux)] for name, (t, flux) in curves.items()}
    return peaks


def activity_end(curves, level=0.01):
    """The observer time (s) after which every band stays below `level` of
    its peak, with a tenth more for the tail's shape: where the light
    curves' figure ends."""
    end = 0.0
    for t, flux in curves.values():
        above = np.flatnonzero(flux >= level * flux.max()) if flux.max() > 0 else []
        if len(above):
            end = max(end, t[min(above[-1] + 1, len(t) - 1)])
    return 1.1 * end if end > 0 else None


def main(argv=None):
    p = argparse.ArgumentParser(description="Flare of a synchrotron self-Compton blob")
    p.add_argument("--out", default="out/flare")
    p.add_argument("--steps", type=int, default=200)
    p.add_argument("--quiet", action="store_true")
    a = p.parse_args(argv)
    ev = run(a.steps, progress=not a.quiet and sys.stderr.isatty())
    peaks = write(ev, a.out)
    led = ev.ledger
    print("energy ledger (blob frame, erg): " + ", ".join(f"{k} {v:.3e}" for k, v in led.items()))
    for name, t in peaks.items():
        print(f"peak of {name:<16} at t_obs = {t / 3600:6.2f} h")
    print(f"wrote {a.out}/light_curves.png, light_curves.csv, spectra.png, spectra.csv")


if __name__ == "__main__":
    main()
