"""Files: atomic writes (io.atomic) and strict TOML reading and writing (io.toml_files).

``atomic_write`` (an open file) and ``atomic_path`` (a path, for writers that
take one: matplotlib's savefig, astropy's Table.write) write a file whole or
not at all; ``save_figure`` and ``write_csv`` use them for figures and tables."""
from .atomic import atomic_path, atomic_write, save_figure, write_csv

__all__ = ["atomic_path", "atomic_write", "save_figure", "write_csv"]
