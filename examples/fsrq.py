"""A flat-spectrum radio quasar
============================

A blob inside the broad-line region of a bright accretion disk, with
synchrotron, SSC and external Compton on the broad-line region, the dust
torus, the disk and the CMB.

Parameters (typical of the brightest gamma-ray quasars, e.g. 3C 454.3):
disk luminosity L_d = 2e46 erg/s around a black hole of 1e9 solar masses,
radiative efficiency 1/12; broad-line region and torus at the radii of the
scaling relations of Ghisellini & Tavecchio (2009, MNRAS 397, 985),
R_BLR = 1e17 (L_d/1e45)^(1/2) cm and R_DT = 2.5e18 (L_d/1e45)^(1/2) cm,
re-emitting 10 % (Lyman alpha) and 20 % (a 1000 K blackbody) of L_d; a blob
of R = 1e16 cm, B = 1 G, Gamma = 20, seen at theta = 2 degrees, at half the
BLR radius, redshift 0.859.  The plot shows every component, the disk and
torus themselves (components "disk" and "torus" of the model, part of its
total), and the total with and without pair absorption (internal, on the
external fields along the jet, and on the EBL).  Run it with::

    python examples/fsrq.py [--out DIR]
"""
import argparse
import math
import os

import numpy as np
import tesmir_sed as ts
from tesmir_sed import targets as T
from tesmir_sed.io import atomic_path, save_figure


def model():
    l_disk = 2e46
    r_blr = 1e17 * math.sqrt(l_disk / 1e45)
    r_dt = 2.5e18 * math.sqrt(l_disk / 1e45)
    electrons = ts.electrons.BrokenPowerLaw("u_e", 2e-2, gamma_min=20.0, gamma_max=3e4, p1=2.0, p2=3.6,
                                            gamma_break=600.0)
    targets = [T.BLRShell(l_disk, 0.1, r_blr), T.RingDustTorus(l_disk, 0.2, 1000.0, r_dt),
               T.SSDisk(1e9, l_disk), T.CMB()]
    return ts.Blob(1e16, 1.0, electrons, gamma_bulk=20.0, theta=2.0, z=0.859, r=0.5 * r_blr, targets=targets,
                   external_gamma_gamma=True)


def main(argv=None):
    p = argparse.ArgumentParser(description="A flat-spectrum radio quasar")
    p.add_argument("--out", default="out/fsrq")
    a = p.parse_args(argv)
    blob = model()
    nu = np.logspace(10, 27, 300)
    sed = blob.sed(nu)

    from matplotlib.figure import Figure

    os.makedirs(a.out, exist_ok=True)
    fig = Figure(figsize=(8, 5.5))
    ax = fig.subplots()
    # each component (the disk and the torus among them) and the total with and
    # without absorption, in their own colours and styles
    sed.plot(ax=ax, floor=1e-5, legend=False)
    top = sed.total.max()
    ax.set_ylim(top * 1e-5, top * 5)
    ax.legend(fontsize=8, ncol=2, loc="upper left")
    ax.set_title("FSRQ: blob inside the broad-line region", fontsize=10)
    fig.tight_layout()
    save_figure(fig, os.path.join(a.out, "sed.png"))
    with atomic_path(os.path.join(a.out, "sed.ecsv")) as tmp:
        sed.to_table().write(tmp, format="ascii.ecsv", overwrite=True)
    print(f"wrote {a.out}/sed.png and sed.ecsv")
    return sed


if __name__ == "__main__":
    main()
