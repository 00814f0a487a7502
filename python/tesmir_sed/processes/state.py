"""What one evaluation of a model hands its processes: numbers and arrays
formed once (the blob's field, size, frame, options and targets, its
electrons on the kernels' grid), and the results the processes share (the
seed photons), computed on first use.  The blob builds it (``Blob.state``);
the processes read nothing else of the blob."""
from __future__ import annotations

import dataclasses
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any

import numpy as np

from .synchrotron import seed_grid
from .transfer import mean_energy_density

if TYPE_CHECKING:  # pragma: no cover
    from ..model.protons import ProtonSpectrum
    from ..model.targets import Target
    from .base import Process


@dataclasses.dataclass(frozen=True)
class EvaluationState:
    """One evaluation's numbers, arrays and shared results.

    Attributes
    ----------
    b : float
        Magnetic field, G.
    radius : float
        Blob radius R, cm.
    volume : float
        4/3 pi R^3, cm^3.
    accuracy : float
        The grids' and the rays' density factor.
    theta : float
        Viewing angle, degrees.
    z : float
        Redshift.
    r : float or None
        Distance from the black hole, cm (None without photon fields).
    distance : float
        Luminosity distance, cm.
    gamma_bulk : float
        Bulk Lorentz factor.
    observer_cosine : float
        Blob-frame cosine of the direction to the observer.
    options : mapping
        The processes' switches by name.
    targets : tuple of Target
        The nucleus's targets (and the host galaxy).
    protons : ProtonSpectrum or None
        The relativistic protons.
    gamma, n : ndarray
        The electrons' Lorentz factors and N(gamma), cm^-3 (read-only).
    processes : tuple of Process
        The model's processes, in the registry's order.
    """

    b: float
    radius: float
    volume: float
    accuracy: float
    theta: float
    z: float
    r: float | None
    distance: float
    gamma_bulk: float
    observer_cosine: float
    options: Mapping[str, Any]
    targets: tuple[Target, ...]
    protons: ProtonSpectrum | None
    gamma: np.ndarray
    n: np.ndarray
    processes: tuple[Process, ...] = ()
    _cache: dict[str, Any] = dataclasses.field(default_factory=dict, repr=False, compare=False)

    def cached(self, key: str, compute: Callable[[], Any]) -> Any:
        """compute(), once per evaluation under `key`."""
        if key not in self._cache:
            self._cache[key] = compute()
        return self._cache[key]

    def with_electrons(self, gamma: np.ndarray, n: np.ndarray) -> EvaluationState:
        """The same blob with other electrons (read-only arrays), nothing computed yet."""
        return dataclasses.replace(self, gamma=gamma, n=n, _cache={})

    @property
    def synchrotron_grid(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """(nu', j', alpha') of the electrons' synchrotron on the seed-photon grid."""
        return self.cached("synchrotron_grid",
                           lambda: _frozen(seed_grid(self.gamma, self.n, self.b, self.accuracy)))

    @property
    def seed_field(self) -> tuple[np.ndarray, np.ndarray]:
        """(nu', u_nu') of the blob's own synchrotron photons, volume averaged."""
        def field():
            nu, j, a = self.synchrotron_grid
            return _frozen((nu, mean_energy_density(j, a, self.radius)))

        return self.cached("seed_field", field)


def _frozen(arrays):
    """The arrays, made read-only: the state's own, shared by its processes."""
    for a in arrays:
        a.setflags(write=False)
    return arrays
