"""The blob's relativistic protons as its hadronic processes read them: one
grid and density per evaluation, and one target photon field, shared through
the evaluation state's cache."""
import math

import numpy as np

from ..constants import MEC2, H
from ..model.protons import MPC2
from .base import switch
from .external_compton import field_in_blob_frame
from .ssc import SSC
from .transfer import mean_energy_density

# Points per decade of the proton grid at accuracy 1: the hadronic spectra
# are smooth convolutions over the protons, within 1e-3 of a grid twice as
# fine on the power laws of the tests.
PROTON_PPD = 8

# Points per decade of the merged target-photon field of the hadronic processes
FIELD_PPD = 20

__all__ = ["FIELD_PPD", "MPC2", "PROTON_PPD", "has", "hadronic_switch", "proton_grid", "read_lattice",
           "target_field"]


def _has_protons(model):
    return model.protons is not None


def hadronic_switch(name, doc):
    """Declares the on/off option of a hadronic process (on by default; it
    means something only for a blob with protons)."""
    return switch(name, True, doc, applies=_has_protons)


def has(model, process):
    """Whether the model has protons that take part in `process` (the name of
    the process's switch)."""
    return model.protons is not None and model.options[process]


def proton_grid(state):
    """(gamma_p, N_p(gamma_p) in cm^-3) of the blob's protons, once per evaluation."""
    def grid():
        p = state.protons
        g = p.cached_grid(PROTON_PPD * state.accuracy)
        return g, p.density(g, state.b)

    return state.cached("proton_grid", grid)


def target_field(state):
    """(nu', u_nu') of the photons the protons meet, Hz and erg cm^-3 Hz^-1,
    blob frame, on a grid of FIELD_PPD points per decade: the blob's own
    synchrotron and SSC photons (volume averaged, the SSC's as in a thin
    sphere) and the external fields' photons, the latter's lines (one per
    blob-frame ray energy) spread over the grid's cells (energy kept)."""
    def field():
        nu_s, u_s = state.seed_field
        smooth = [(nu_s, u_s)]
        ssc = [p for p in state.processes if isinstance(p, SSC)]
        if ssc and np.any(u_s > 0):
            top = state.gamma[-1] * MEC2 / H
            if top > nu_s[-1]:
                nu_c = np.geomspace(nu_s[-1], top, max(2, math.ceil(4 * math.log10(top / nu_s[-1])) + 1))
                j = ssc[0].emissivity(state, nu_c)[0]
                smooth.append((nu_c, mean_energy_density(j, np.zeros_like(j), state.radius)))
        parts = list(smooth)
        for t in state.targets:
            if t.photon_field:
                parts.append(field_in_blob_frame(state, t))
        lo = min(float(p[0][0]) for p in parts if p[0].size)
        hi = max(float(p[0][-1]) for p in parts if p[0].size)
        step = np.log(10.0) / FIELD_PPD
        k = np.arange(int(np.floor(np.log(lo) / step)), int(np.ceil(np.log(hi) / step)) + 1)
        nu = np.exp(k * step)
        u = np.zeros_like(nu)
        for nu_p, u_p in smooth:
            with np.errstate(divide="ignore"):
                u += np.exp(np.interp(np.log(nu), np.log(nu_p), np.log(np.maximum(u_p, 0.0)), left=-np.inf,
                                      right=-np.inf))
        for lines_nu, lines_u in parts[len(smooth):]:
            idx = np.rint(np.log(lines_nu) / step).astype(np.int64) - k[0]
            np.add.at(u, idx, lines_u / (nu[idx] * step))  # u_nu of a cell of width nu d(ln nu)
        return nu, u

    return state.cached("hadronic_target_field", field)


def read_lattice(energies, e2_dnde, e):
    """E^2 dN/dE on a lattice of energies read at e by straight lines in
    log-log, 0 above the lattice and where it is 0; below it, as E^2 (dN/dE
    constant: every proton's secondaries are flat in E far below x_- E_p,
    Kelner & Aharonian 2008 eq. 29)."""
    positive = e2_dnde > 0
    if not np.any(positive):
        return np.zeros_like(e)
    with np.errstate(divide="ignore"):
        ln_v = np.where(positive, np.log(np.where(positive, e2_dnde, 1.0)), -1e3)
    first = int(np.argmax(positive))  # the lattice's lowest cells can be empty: the tails are cut at x = 1e-4
    ln_e, ln_0 = np.log(e), math.log(energies[first])
    below = ln_e < ln_0
    v = np.exp(np.interp(ln_e, np.log(energies), ln_v, right=-1e3) * ~below
               + (ln_v[first] + 2 * (ln_e - ln_0)) * below)
    return np.where(v > 1e-300, v, 0.0)
