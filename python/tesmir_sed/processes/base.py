"""The interface every radiative process of a blob implements, and the
registry of the processes and of their options.

A process is one of:

- an *emission* in the blob frame (synchrotron, SSC, external Compton):
  :meth:`Emission.emissivity` gives j' (erg s^-1 cm^-3 Hz^-1 sr^-1) and the
  process's own absorption coefficient at blob-frame frequencies; the blob
  turns it into a luminosity escaping the sphere, Doppler-boosted to Earth;
  :meth:`Emission.loss_rate` gives the electrons' energy loss to it;
- an emission in the galaxy frame (thermal light of the disk or the torus, a
  host galaxy): :meth:`GalaxyEmission.luminosity`, L_nu (erg s^-1 Hz^-1,
  isotropic equivalent towards us) at galaxy-frame frequencies;
- an *absorption* inside the blob (:meth:`InternalAbsorption.opacity`, cm^-1)
  or on the way to Earth (:meth:`ExternalAbsorption.optical_depth`).

Each process module registers a factory with :func:`register`; the factory
returns the processes that apply to a given blob (none, one, or one per
target).  ``Blob.sed``, ``loss_rates``, ``energetics``, ``scan``, ``evolve``
and the writers read the processes from that one registry.  A process is
handed one evaluation's numbers and arrays (tesmir_sed.processes.state),
never the blob.  A process that
can be switched off declares its own option with :func:`switch` (a keyword
of ``Blob``, a key of a model file's ``[options]``), and its factory reads
the option's value from the blob's ``options``.
"""
from __future__ import annotations

from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Protocol

import numpy as np

if TYPE_CHECKING:  # pragma: no cover
    from ..model.protons import ProtonSpectrum
    from ..model.targets import Target
    from .state import EvaluationState


class Process:
    """A named radiative process of one blob."""

    name: str = ""


class Emission(Process):
    """Light emitted in the blob frame: j' and the process's own absorption
    (:meth:`emissivity`), and the electrons' loss to it (:meth:`loss_rate`).
    The blob turns it into a luminosity escaping the sphere (with the
    internal pair opacity), Doppler-boosted to Earth."""

    # whether the electrons' loss to it depends on their Lorentz factor and
    # the field alone (synchrotron: field_loss_rate gives it), or on their own
    # light (SSC: an evolving zone may leave such losses out)
    field_loss = False
    own_light_loss = False
    # whether it is the protons' light (its absorbed part makes the cascade's
    # first pairs)
    from_protons = False
    # j' ~ n^electron_power in the electrons' normalisation n where the blob
    # is thin to its own photons (synchrotron and external Compton 1, SSC 2:
    # the seeds ~ n too), so that a fit can solve n rather than search it
    # (tesmir_sed.inference.amplitudes); None where no such power holds
    electron_power: int | None = None

    def emissivity(self, state: EvaluationState, nu: np.ndarray) -> tuple[np.ndarray, np.ndarray | None]:
        """(j', alpha') at blob-frame frequencies nu' (Hz); alpha' is None when
        the process does not absorb its own photons."""
        raise NotImplementedError

    def loss_rate(self, state: EvaluationState, gamma: np.ndarray) -> np.ndarray | None:
        """-dgamma/dt (s^-1) of electrons of Lorentz factor gamma, or None."""
        return None

    def field_loss_rate(self, gamma: np.ndarray, b: float) -> np.ndarray | None:
        """-dgamma/dt (s^-1) in a field of b gauss, for a process whose loss
        depends on the electron's Lorentz factor and the field alone
        (synchrotron); None for the others."""
        return None


class GalaxyEmission(Process):
    """Light emitted in the galaxy frame (the nucleus's thermal light, a host
    galaxy): L_nu towards the observer, redshifted to Earth."""

    # independent of the blob's electrons; `amplitude` names the one
    # parameter of its own that L_nu is proportional to (the host's l_r),
    # which a fit can then solve rather than search
    electron_power: int | None = 0
    amplitude: str | None = None

    def luminosity(self, state: EvaluationState, nu_galaxy: np.ndarray) -> np.ndarray:
        """L_nu (erg s^-1 Hz^-1) towards the observer, isotropic equivalent."""
        raise NotImplementedError


class InternalAbsorption(Process):
    """An absorption coefficient inside the blob, shared by every emission."""

    def opacity(self, state: EvaluationState, nu: np.ndarray) -> np.ndarray:
        """Absorption coefficient (cm^-1) at blob-frame frequencies."""
        raise NotImplementedError


class ExternalAbsorption(Process):
    """An optical depth on the way to Earth, applied to every component."""

    # whether the absorption happens between the galaxies (the SED reports it
    # apart, as tau_ebl) rather than near the source
    intergalactic = False

    def optical_depth(self, state: EvaluationState, nu_obs: np.ndarray) -> np.ndarray:
        """Optical depth at observed frequencies (Hz) on the way to Earth."""
        raise NotImplementedError


def _always(model: Any) -> bool:
    return True


@dataclass(frozen=True)
class Switch:
    """The option that turns a process on or off, declared by the process.

    Parameters
    ----------
    name : str
        The option's name: a keyword of ``Blob`` and a key of a model file's
        ``[options]`` table.
    default : bool or str or None
        Its value when not given.
    doc : str
        What it turns on, for the documentation and ``--help``.
    choices : tuple of str
        For an option that chooses a named model (the EBL's), the names; the
        value None (``"none"`` in files) turns the process off.  Empty for an
        on/off option.
    applies : callable
        Whether the option means anything for a model (the hadronic
        processes' for a blob with protons); one that does not is not
        written to files.
    """

    name: str
    default: bool | str | None
    doc: str
    choices: tuple[str, ...] = ()
    applies: Callable[[Any], bool] = _always

    def check(self, value: Any) -> bool | str | None:
        """The value, checked (a ValueError names the option)."""
        if self.choices:
            if value is None or value in self.choices:
                return value
            from ..model.parameters import suggest

            raise ValueError(f"{self.name}: unknown model {value!r}{suggest(str(value), self.choices)}; "
                             f"choose one of {', '.join(self.choices)} or None")
        if not isinstance(value, (bool, np.bool_)):
            raise ValueError(f"{self.name}: must be True or False, got {value!r}")
        return bool(value)

    def to_file(self, value: bool | str | None) -> bool | str:
        """The value as a file holds it (TOML has no None: ``"none"``)."""
        return "none" if value is None else value

    def from_file(self, value: Any, where: str) -> bool | str | None:
        """The value a file holds, read strictly; `where` names it in errors."""
        if self.choices:
            if not isinstance(value, str):
                raise ValueError(f"{where}: must be a string, got {value!r}")
            return None if value == "none" else value
        if not isinstance(value, bool):
            raise ValueError(f"{where}: must be true or false, got {value!r}")
        return value


SWITCHES: dict[str, Switch] = {}


def switch(name: str, default: bool | str | None, doc: str, choices: tuple[str, ...] = (),
           applies: Callable[[Any], bool] = _always) -> Switch:
    """Declares a process's option (see :class:`Switch`); a name declared
    twice is refused, as two processes cannot share one switch.

    Returns
    -------
    Switch
        The declaration, for the factory to read ``model.options[name]``.
    """
    if name in SWITCHES:
        raise ValueError(f"{name}: an option of that name is declared already")
    s = Switch(name, default, doc, tuple(choices), applies)
    SWITCHES[name] = s
    return s


class Composition(Protocol):
    """What the factories read to choose a model's processes: its switches,
    its targets and its protons (a Blob, or one evaluation's state)."""

    @property
    def options(self) -> Mapping[str, Any]: ...

    @property
    def targets(self) -> Sequence[Target]: ...

    @property
    def protons(self) -> ProtonSpectrum | None: ...


Factory = Callable[[Composition], list]
_FACTORIES: list[tuple[int, Factory]] = []


def register(order: int) -> Callable[[Factory], Factory]:
    """Registers a factory of processes; `order` places its components in
    the SED (synchrotron 10, SSC 20, external Compton 30, thermal 40, ...)."""
    def deco(factory: Factory) -> Factory:
        _FACTORIES.append((order, factory))
        _FACTORIES.sort(key=lambda t: t[0])
        return factory
    return deco


def processes_of(model: Composition) -> list[Process]:
    """Every process that applies to `model`, in the registry's order."""
    out: list[Process] = []
    for _, factory in _FACTORIES:
        out.extend(factory(model))
    return out
