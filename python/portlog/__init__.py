"""portlog: the debug-port log decoders, builders and checks, from Python.

    import portlog

    table = portlog.TraceTable.from_csv("samples/host.csv")
    with portlog.Session(trace_table=table) as session:
        for entry in session.decoder("host").iter_file("samples/host.bin"):
            print(entry.to_json())

`portlog.native` is the low layer (the exports and records in ctypes); the
names here are the layer above it: Session and the decoders (session.py),
the entries they return (entries.py), the trace table (trace.py), and the
stateless exports as plain functions (functions.py).
"""

from . import constants, native
from .entries import (
    CommonLog,
    CommonReject,
    DiagLog,
    DiagOther,
    DiagRaw,
    Entry,
    HostEvent,
    HostLog,
    HostOther,
    HostRaw,
    HostTime,
    LogEntry,
    OtherFrame,
    RawRecord,
    Reject,
    SocData,
    SocLog,
)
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
from .session import (
    DEFAULT_CHUNK_SIZE,
    CommonLogDecoder,
    Decoder,
    DiagDecoder,
    HostDecoder,
    Session,
    SocLogDecoder,
    StateError,
)
from .trace import CatalogueError, TraceEntry, TraceTable

__version__ = "1.0.1"

__all__ = [
    "CatalogueError",
    "CommonLog",
    "CommonLogDecoder",
    "CommonReject",
    "DEFAULT_CHUNK_SIZE",
    "Decoder",
    "DiagDecoder",
    "DiagLog",
    "DiagOther",
    "DiagRaw",
    "Entry",
    "HostDecoder",
    "HostEvent",
    "HostLog",
    "HostOther",
    "HostRaw",
    "HostTime",
    "LibraryNotFoundError",
    "LogEntry",
    "OtherFrame",
    "RawRecord",
    "Reject",
    "Session",
    "SocData",
    "SocLog",
    "SocLogDecoder",
    "StateError",
    "TraceEntry",
    "TraceTable",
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
    "zip_block",
]
