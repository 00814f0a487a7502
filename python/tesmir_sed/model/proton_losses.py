"""The energy-loss rates of a blob's relativistic protons, process by
process, on the protons' grid: how fast they cool compared with their
escape, and where their energy goes.

-dE_p/dt / E_p (s^-1), blob frame:

- ``synchrotron``: (4/3) sigma_T (m_e/m_p)^2 c gamma u_B/(m_p c^2) (Rybicki &
  Lightman 6.7b with the proton's mass);
- ``photomeson``: Kelner & Aharonian (2008) (tesmir_sed.processes.photomeson);
- ``bethe_heitler``: Chodorowski, Zdziarski & Sikora (1992)
  (tesmir_sed.processes.bethe_heitler);
- ``pp``: c n_target sigma_inel times the energy share of the secondaries
  (tesmir_sed.processes.pp);

on the blob's target photons (its synchrotron and the external fields, as
the processes see them).
"""
from __future__ import annotations

import math

import numpy as np

from ..constants import M_E, M_P, SIGMA_T, C
from ..processes import bethe_heitler, photomeson, pp
from ..processes.proton_state import MPC2, proton_grid, target_field


def loss_rates(blob):
    """{"gamma": the protons' Lorentz factors, and per process its
    -dE_p/dt / E_p in s^-1}; ValueError without protons."""
    if blob.protons is None:
        raise ValueError("protons: this blob has none")
    state = blob.state()
    g, _ = proton_grid(state)
    nu, u = target_field(state)
    u_b = blob.b**2 / (8 * math.pi)
    return {
        "gamma": g,
        "synchrotron": 4 / 3 * SIGMA_T * (M_E / M_P) ** 2 * C * g * u_b / MPC2,
        "photomeson": photomeson.loss_rate(g, nu, u),
        "bethe_heitler": bethe_heitler.loss_rate(g, nu, u),
        "pp": pp.loss_rate(g, blob.protons.n_target),
    }


def cooling_times(blob):
    """{"gamma", and per process E_p/|dE_p/dt| in s, with "total"}."""
    rates = loss_rates(blob)
    g = rates.pop("gamma")
    total = sum(rates.values())
    with np.errstate(divide="ignore"):
        out = {k: 1.0 / v for k, v in rates.items()}
        out["total"] = 1.0 / total
    return {"gamma": g, **out}
