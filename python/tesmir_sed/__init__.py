"""tesmir_sed: broadband emission of relativistic blobs (synchrotron and
inverse Compton), their fits to observed spectra, and their time evolution.

All quantities are CGS unless an astropy Quantity is given.
"""
from . import electrons, kernels, targets
from .absorption import ebl_optical_depth
from .blob import Blob
from .evolve import Evolution, evolve, top_hat
from .fit import FitResult, fit
from .fluxpoints import FluxPoints
from .sample import SampleResult, sample
from .scan import scan
from .sed import SED

__all__ = ["Blob", "SED", "Evolution", "evolve", "top_hat", "FluxPoints", "FitResult", "SampleResult", "fit", "sample", "scan", "electrons",
           "kernels", "targets", "ebl_optical_depth"]
