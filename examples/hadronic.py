"""Protons in the blob: a proton-synchrotron blazar and a lepto-hadronic one
==========================================================================

Left: a high-peaked BL Lac whose gamma rays are the synchrotron light of
protons of up to ~1e19 eV in a field of 50 G (the proton-synchrotron
scenario, e.g. Cerruti et al. 2015, MNRAS 448, 910), with the pairs their
absorbed photons and their photomeson and Bethe-Heitler collisions inject
("cascade").  Right: a TXS 0506+056-like blob (z = 0.3365) whose electrons
make the SED and whose protons make neutrinos on the synchrotron photons,
with their light (proton synchrotron, pion gamma rays, cascade) below the
leptonic one; the all-flavour and muon-neutrino energy fluxes at Earth are
drawn beside the SED (at nu = E/h), and the events a detector of 100 m^2
above 100 TeV would expect in ten years.

    python examples/hadronic.py [--out DIR]
"""
import argparse
import os

import numpy as np
import tesmir_sed as ts
from tesmir_sed.io import atomic_path, save_figure

H = 6.62607015e-27  # erg s
GEV = 1.602176634e-3  # erg


def proton_synchrotron_blazar():
    e = ts.electrons.BrokenPowerLaw("u_e", 3e-3, gamma_min=1e2, gamma_max=1e5, p1=2.0, p2=3.5, gamma_break=1e3)
    p = ts.protons.ExpCutoffPowerLaw("u_p", 100.0, gamma_min=1.0, gamma_max=1e11, p=1.9, gamma_cut=3e9)
    return ts.Blob(1e15, 50.0, e, delta=30.0, z=0.031, protons=p)


def lepto_hadronic_blazar():
    e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e5, p1=2.0, p2=3.5, gamma_break=3e3)
    p = ts.protons.PowerLaw("u_p", 30.0, gamma_min=1.0, gamma_max=3e7, p=2.0)
    return ts.Blob(1e16, 0.3, e, delta=20.0, z=0.3365, protons=p)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Proton-synchrotron and lepto-hadronic blazars")
    parser.add_argument("--out", default="out/hadronic")
    a = parser.parse_args(argv)
    from matplotlib.figure import Figure

    nu = np.logspace(9, 29, 300)
    fig = Figure(figsize=(11, 4.8))
    left, right = fig.subplots(1, 2)
    ps = proton_synchrotron_blazar().sed(nu)
    ps.plot(ax=left, floor=1e-5)
    left.set_title("proton-synchrotron HBL", fontsize=10)

    blob = lepto_hadronic_blazar()
    sed = blob.sed(nu)
    sed.plot(ax=right, floor=1e-6)
    e_nu = np.logspace(2, 9, 80) * GEV
    flux = ts.neutrinos.flux_at_earth(blob, e_nu)
    right.plot(e_nu / H, flux["all"], color="k", ls="-.", lw=1.5, label="neutrinos, all flavours")
    right.plot(e_nu / H, flux["nu_mu"], color="0.4", ls=(0, (1, 1)), lw=1.5, label=r"$\nu_\mu + \bar\nu_\mu$")
    right.set_ylim(sed.total.max() * 1e-7, sed.total.max() * 5)
    right.legend(fontsize=7, loc="lower left", ncol=2)
    events = ts.neutrinos.expected_events(blob, np.array([1e5, 1e8]) * GEV, [1e6, 1e6], 10 * 3.15576e7)
    power = blob.energetics()["P_p"]
    right.set_title(f"lepto-hadronic, TXS 0506+056-like (P_p = {power.value:.1e} erg/s)\n"
                    f"{events:.2g} nu_mu events in 10 yr on 100 m^2 above 100 TeV", fontsize=9)
    fig.tight_layout()
    os.makedirs(a.out, exist_ok=True)
    save_figure(fig, os.path.join(a.out, "hadronic.png"))
    with atomic_path(os.path.join(a.out, "nu_mu.ecsv")) as tmp:
        ts.neutrinos.muon_neutrino_table(blob, e_nu).write(tmp, format="ascii.ecsv", overwrite=True)
    print(f"wrote {a.out}/hadronic.png and nu_mu.ecsv ({events:.3g} expected nu_mu events)")
    return sed, flux


if __name__ == "__main__":
    main()
