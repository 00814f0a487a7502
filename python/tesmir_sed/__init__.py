"""tesmir_sed: broadband emission of relativistic blobs (synchrotron and
inverse Compton), their fits to observed spectra, and their time evolution.

All quantities are CGS unless an astropy Quantity is given.

Sub-packages: ``model`` (parameters, blob, electron spectra, external
targets, the SED result), ``processes`` (radiative processes and
absorption), ``observations`` (flux points), ``inference`` (fit, sample,
scan), ``evolution`` (time dependence), ``io`` (files and their schema);
``data`` holds the shipped files.

The names below are imported on first use (astropy, SciPy and the engine
take seconds to load), so that the command line answers ``--version`` and
``--help`` at once and is interruptible while it loads the rest.
"""
import importlib
from typing import TYPE_CHECKING

import tesmir  # noqa: F401 - the exact module, on which time evolution rests (a few ms to load)

# public name -> (module, attribute; None for the module itself)
_LAZY = {
    "kernels": ("tesmir_sed.kernels", None),
    "electrons": ("tesmir_sed.model.electrons", None),
    "protons": ("tesmir_sed.model.protons", None),
    "neutrinos": ("tesmir_sed.model.neutrinos", None),
    "targets": ("tesmir_sed.model.targets", None),
    "ebl_optical_depth": ("tesmir_sed.processes.ebl", "ebl_optical_depth"),
    "Blob": ("tesmir_sed.model.blob", "Blob"),
    "StratifiedBLR": ("tesmir_sed.model.blr_lines", "StratifiedBLR"),
    "HostGalaxy": ("tesmir_sed.model.host", "HostGalaxy"),
    "Evolution": ("tesmir_sed.evolution", "Evolution"),
    "StochasticAcceleration": ("tesmir_sed.evolution", "StochasticAcceleration"),
    "SystematicAcceleration": ("tesmir_sed.evolution", "SystematicAcceleration"),
    "TwoZoneEvolution": ("tesmir_sed.evolution", "TwoZoneEvolution"),
    "evolve": ("tesmir_sed.evolution", "evolve"),
    "evolve_two_zones": ("tesmir_sed.evolution", "evolve_two_zones"),
    "top_hat": ("tesmir_sed.evolution", "top_hat"),
    "FitResult": ("tesmir_sed.inference.fit", "FitResult"),
    "fit": ("tesmir_sed.inference.fit", "fit"),
    "FluxPoints": ("tesmir_sed.observations.fluxpoints", "FluxPoints"),
    "DataOptions": ("tesmir_sed.observations.options", "DataOptions"),
    "SampleResult": ("tesmir_sed.inference.sample", "SampleResult"),
    "sample": ("tesmir_sed.inference.sample", "sample"),
    "scan": ("tesmir_sed.inference.scan", "scan"),
    "SED": ("tesmir_sed.model.sed", "SED"),
}

__all__ = ["Blob", "SED", "Evolution", "TwoZoneEvolution", "evolve", "evolve_two_zones", "top_hat",
           "StochasticAcceleration", "SystematicAcceleration", "FluxPoints", "DataOptions", "FitResult", "SampleResult",
           "fit", "sample", "scan", "electrons", "protons", "neutrinos", "kernels", "targets", "ebl_optical_depth",
           "HostGalaxy", "StratifiedBLR"]


def __getattr__(name):
    try:
        module, attribute = _LAZY[name]
    except KeyError:
        raise AttributeError(f"module 'tesmir_sed' has no attribute {name!r}") from None
    value = importlib.import_module(module)
    if attribute is not None:
        value = getattr(value, attribute)
    globals()[name] = value  # later look-ups are plain ones
    return value


def __dir__():
    return sorted(set(globals()) | set(_LAZY))


if TYPE_CHECKING:  # the same names, for type checkers and editors
    from . import kernels
    from .evolution import (  # type: ignore[no-redef]  # mypy also sees the module evolution.evolve here
        Evolution,
        StochasticAcceleration,
        SystematicAcceleration,
        TwoZoneEvolution,
        evolve,
        evolve_two_zones,
        top_hat,
    )
    from .inference.fit import FitResult, fit
    from .inference.sample import SampleResult, sample
    from .inference.scan import scan
    from .model import electrons, neutrinos, protons, targets
    from .model.blob import Blob
    from .model.blr_lines import StratifiedBLR
    from .model.host import HostGalaxy
    from .model.sed import SED
    from .observations.fluxpoints import FluxPoints
    from .observations.options import DataOptions
    from .processes.ebl import ebl_optical_depth
