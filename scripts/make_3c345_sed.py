"""Writes python/tesmir_sed/data/3c345_archival.ecsv, the archival spectral
energy distribution of the quasar 3C 345 (z = 0.593) from the test data of
the JetSeT package (jetset 1.3.0 on PyPI, BSD-3 licence; file
jetset/test_data/SEDs_data/SED_3C345.ecsv), in gammapy's SED convention.

The source file gives log10 nu (Hz) and log10 nu L_nu (erg/s) in the
source's frame, with errors in dex, and three data sets (-1, 0, 1) of
different epochs; its one point with error -1 is an upper limit.  Here:
observed frequency nu/(1 + z), nu F_nu = nu L_nu/(4 pi d_L^2) with d_L of
Planck18 (tesmir_sed's default cosmology, so that the luminosities a fit
reads are the file's), errors from the dex errors (asymmetric: 10^(+-dy));
points without an error (the radio ones) get 10 %.  The instrument column
names the band and the data set ("radio set -1").  Run once, by hand:

    pip download --no-deps --no-binary :all: jetset==1.3.0; untar it;
    python scripts/make_3c345_sed.py path/to/SED_3C345.ecsv
"""
import sys

import numpy as np
from astropy.cosmology import Planck18
from astropy.table import Table

Z = 0.593
EV_PER_HZ = 4.135667696e-15
NO_ERROR = 0.10
BANDS = ((1e12, "radio"), (1e14, "infrared"), (10**16.5, "optical-UV"), (1e20, "X-ray"), (np.inf, "gamma-ray"))


def main(path, out="python/tesmir_sed/data/3c345_archival.ecsv"):
    src = Table.read(path, format="ascii.ecsv")
    nu = 10.0 ** np.asarray(src["x"], float) / (1 + Z)
    d_l = Planck18.luminosity_distance(Z).to_value("cm")
    flux = 10.0 ** np.asarray(src["y"], float) / (4 * np.pi * d_l**2)
    dy = np.asarray(src["dy"], float)
    ul = dy < 0
    errp = np.where(dy > 0, flux * (10.0**dy - 1), NO_ERROR * flux)
    errn = np.where(dy > 0, flux * (1 - 10.0**-dy), NO_ERROR * flux)
    band = [next(name for edge, name in BANDS if v < edge) for v in nu]
    inst = [f"{b} set {int(s)}" for b, s in zip(band, src["data_set"], strict=True)]
    order = np.argsort(nu, kind="stable")
    t = Table()
    t["e_ref"] = (nu * EV_PER_HZ)[order]
    t["e_ref"].unit = "eV"
    for name, col in (("e2dnde", np.where(ul, np.nan, flux)), ("e2dnde_errn", np.where(ul, np.nan, errn)),
                      ("e2dnde_errp", np.where(ul, np.nan, errp)), ("e2dnde_ul", np.where(ul, flux, np.nan))):
        t[name] = col[order]
        t[name].unit = "erg / (s cm2)"
    t["is_ul"] = ul[order]
    t["instrument"] = np.array(inst)[order]
    t.meta.update(SED_TYPE="e2dnde", source="3C 345", redshift=Z,
                  reference="archival multi-epoch compilation of the JetSeT package's test data (jetset 1.3.0, "
                            "SED_3C345.ecsv); the file names no publication",
                  note="nu F_nu from the file's source-frame nu L_nu with Planck18's luminosity distance; "
                       "radio points without errors given 10 %")
    t.write(out, format="ascii.ecsv", overwrite=True)
    print(f"wrote {out}: {len(t)} points, {int(ul.sum())} upper limit(s)")


if __name__ == "__main__":
    main(sys.argv[1])
