"""Radiative processes of a blob, each a small object in one registry
(see tesmir_sed.processes.base).  Every module of this package that defines
processes registers them when imported; all are imported here, so adding a
process is adding a file (its on/off option too: see base.switch)."""
import importlib
import pkgutil

from .base import (
    SWITCHES,
    Emission,
    ExternalAbsorption,
    GalaxyEmission,
    InternalAbsorption,
    Process,
    Switch,
    processes_of,
    register,
    switch,
)
from .state import EvaluationState

for _module in sorted(m.name for m in pkgutil.iter_modules(__path__)):
    if _module not in ("base", "state"):
        importlib.import_module(f"{__name__}.{_module}")

__all__ = ["SWITCHES", "EvaluationState", "Emission", "ExternalAbsorption", "GalaxyEmission", "InternalAbsorption", "Process",
           "processes_of", "register",
           "Switch", "switch"]
