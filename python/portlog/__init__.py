"""portlog: the debug-port log decoders, builders and checks, from Python.

`portlog.native` is the low layer: the library's exports and boundary
records in ctypes, and where the library is found. The plain functions
(functions.py) wrap the exports that keep no state; TraceTable (trace.py) reads the
trace catalogues.
"""

from . import constants, native
from .functions import (
    crc16,
    diff,
    fast_check_log,
    format_common,
    format_diag,
    format_soc,
    make_host_fd_packet,
    make_host_fe_packet,
    make_soc_packet,
    zip_block,
)
from .native import LibraryNotFoundError
from .trace import CatalogueError, TraceEntry, TraceTable

__version__ = "1.0.1"

__all__ = [
    "CatalogueError",
    "LibraryNotFoundError",
    "constants",
    "crc16",
    "diff",
    "fast_check_log",
    "format_common",
    "format_diag",
    "format_soc",
    "make_host_fd_packet",
    "make_host_fe_packet",
    "make_soc_packet",
    "native",
    "TraceEntry",
    "TraceTable",
    "zip_block",
]
