"""The observed spectrum of a model: nu F_nu per component, with and without
absorption, as arrays, an astropy Table, or a plot."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np


@dataclass
class SED:
    """The spectrum of a model seen from Earth, as ``Blob.sed`` gives it:
    nu F_nu (erg cm^-2 s^-1) at the observed frequencies, per component.

    ``sed["ssc"]`` is a component, ``sed["total"]`` their sum.

    Attributes
    ----------
    nu : ndarray
        Observed frequencies, Hz.
    components : dict of ndarray
        Each component ("synchrotron", "ssc", "ec_blr", "disk", ...) after
        all absorption (internal pair production, the targets' photons along
        the jet, the EBL).
    unabsorbed : dict of ndarray
        Each component before them (synchrotron self-absorption is part of
        the emission and is in both).
    tau_internal : ndarray
        The internal pair-production depth across the blob (2 R kappa).
    tau_ebl : ndarray
        The EBL's optical depth.
    tau_external : ndarray
        The pair absorption on the nucleus's targets along the jet (zero
        without ``external_gamma_gamma``).
    meta : dict
        z, delta, d_L (cm) and the EBL model.
    """

    nu: np.ndarray
    components: dict
    unabsorbed: dict
    tau_internal: np.ndarray
    tau_ebl: np.ndarray
    tau_external: np.ndarray | None = None
    meta: dict = field(default_factory=dict)

    def __post_init__(self):
        if self.tau_external is None:
            self.tau_external = np.zeros_like(self.tau_ebl)

    @property
    def total(self) -> np.ndarray:
        """The sum of the components, erg cm^-2 s^-1."""
        return sum(self.components.values(), np.zeros_like(self.nu, dtype=float))

    @property
    def total_unabsorbed(self) -> np.ndarray:
        """The sum of the unabsorbed components, erg cm^-2 s^-1."""
        return sum(self.unabsorbed.values(), np.zeros_like(self.nu, dtype=float))

    def __getitem__(self, name: str) -> np.ndarray:
        if name == "total":
            return self.total
        return self.components[name]

    def to_table(self) -> Any:
        """An astropy Table: frequency, energy, nu F_nu of the total and of each
        component, absorbed and not, with units."""
        import astropy.units as u
        from astropy.table import Table

        t = Table(meta=dict(self.meta))
        t["nu"] = self.nu * u.Hz
        t["energy"] = (self.nu * u.Hz).to(u.eV, equivalencies=u.spectral())
        flux = u.erg / u.cm**2 / u.s
        t["e2dnde"] = self.total * flux
        for name, v in self.components.items():
            t[f"e2dnde_{name}"] = v * flux
        t["e2dnde_unabsorbed"] = self.total_unabsorbed * flux
        for name, v in self.unabsorbed.items():
            t[f"e2dnde_{name}_unabsorbed"] = v * flux
        t["tau_internal"] = self.tau_internal
        t["tau_ebl"] = self.tau_ebl
        t["tau_external"] = self.tau_external
        return t

    def plot(self, ax: Any = None, unabsorbed: bool = True, floor: float = 1e-6, **kwargs: Any) -> Any:
        """Draws nu F_nu against frequency on log axes: the total thick and
        solid, each component in its own colour and line style, the
        unabsorbed total where absorption lowers it
        (:func:`tesmir_sed.plotting.plot_sed`, which takes the keywords).
        Returns the axes."""
        from ..plotting import plot_sed

        return plot_sed(self, ax, unabsorbed=unabsorbed, floor=floor, **kwargs)
