"""tesmir_sed: broadband emission of relativistic blobs (synchrotron and
inverse Compton), their fits to observed spectra, and their time evolution.

All quantities are CGS unless an astropy Quantity is given.
"""
from . import kernels

__all__ = ["kernels"]
