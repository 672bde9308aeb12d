"""portlog: the debug-port log decoders, builders and checks, from Python.

`portlog.native` is the low layer: the library's exports and boundary
records in ctypes, and where the library is found.
"""

from . import constants, native
from .native import LibraryNotFoundError

__version__ = "1.0.1"

__all__ = ["LibraryNotFoundError", "constants", "native"]
