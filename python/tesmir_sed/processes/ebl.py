"""Absorption of gamma rays on their way to us by the extragalactic
background light, from the tables of ebltable (its models; Dominguez et al.
2011 by default)."""
import functools

import numpy as np
from numpy.typing import ArrayLike

from .. import _checks
from ..constants import EV, H
from .base import ExternalAbsorption, register, switch

MODELS = {
    "dominguez": "Dominguez et al. 2011, MNRAS 410, 2556",
    "saldana-lopez": "Saldana-Lopez et al. 2021, MNRAS 507, 5144",
    "franceschini2017": "Franceschini & Rodighiero 2017, A&A 603, A34",
    "franceschini": "Franceschini, Rodighiero & Vaccari 2008, A&A 487, 837",
    "finke2022": "Finke et al. 2022, ApJ 941, 33",
    "gilmore": "Gilmore et al. 2012, MNRAS 422, 3189",
    "inoue": "Inoue et al. 2013, ApJ 768, 197",
    "kneiske": "Kneiske & Dole 2010, A&A 515, A19",
}


EBL = switch("ebl", "dominguez", "The EBL model absorbing the gamma rays on their way to us, or none.",
             choices=tuple(MODELS))


@functools.cache
def _table(model):
    from ebltable.tau_from_model import OptDepth

    return OptDepth.readmodel(model=model)


# The optical depths last computed, by (model, z, frequencies): a fit asks
# for the same ones at every evaluation.  A few sources' worth is kept.
_TAU_CACHE: dict = {}
_TAU_CACHE_SIZE = 32


def ebl_optical_depth(nu_obs: ArrayLike, z: float, model: str = "dominguez") -> np.ndarray:
    """The optical depth to pair production on the extragalactic background
    light, tau(E, z), from the model's tables (ebltable).

    Parameters
    ----------
    nu_obs : array_like or Quantity
        Observed frequencies, Hz (or a Quantity of frequency, energy or
        wavelength).
    z : float
        The source's redshift.
    model : str
        One of :data:`MODELS` (Dominguez et al. 2011 by default).

    Returns
    -------
    ndarray
        tau, shaped as `nu_obs`: 0 below the model's energy range (and
        below ~1 GeV, where the EBL is transparent out to z ~ 10); above
        it the table's last value (tau > 60 there: the flux is nil).

    Raises
    ------
    ValueError
        An unknown model, a frequency that is not finite and positive, or a
        negative redshift, named.
    """
    if model not in MODELS:
        raise ValueError(f"ebl: unknown model {model!r}; choose one of {', '.join(MODELS)} or None")
    nu_obs = np.asarray(_checks.positive_values(nu_obs, "nu_obs", unit="Hz"), dtype=float)
    z = _checks.non_negative_scalar(z, "z")
    key = (model, z, nu_obs.shape, nu_obs.tobytes())
    cached = _TAU_CACHE.get(key)
    if cached is not None:
        return cached.copy()
    e_tev = H * nu_obs / (EV * 1e12)
    out = np.zeros_like(e_tev)
    hard = e_tev > 1e-3  # below ~1 GeV the EBL is transparent out to z ~ 10
    if z > 0 and np.any(hard):
        out[hard] = np.asarray(_table(model).opt_depth(z, e_tev[hard])).reshape(-1)
    if len(_TAU_CACHE) >= _TAU_CACHE_SIZE:
        _TAU_CACHE.clear()
    _TAU_CACHE[key] = out.copy()
    return out


class EBLAbsorption(ExternalAbsorption):
    """Absorption on the extragalactic background light (option ``ebl``,
    the model's name).

    Parameters
    ----------
    model : str
        One of :data:`MODELS`.
    """

    name = "ebl"
    intergalactic = True

    def __init__(self, model):
        self.model = model

    def optical_depth(self, state, nu_obs):
        return ebl_optical_depth(nu_obs, state.z, self.model)


@register(120)
def _ebl(model):
    model = model.options[EBL.name]
    return [EBLAbsorption(model)] if model else []
