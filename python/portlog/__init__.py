"""portlog: the debug-port log decoders, builders and checks, from Python.

    import portlog

    table = portlog.TraceTable.from_csv("samples/host.csv")
    with portlog.Stream("host", table) as stream:
        for entry in stream.iter_file("samples/host.bin"):
            print(entry.to_dict())

`portlog.native` is the low layer (the exports and records in ctypes); the
names here are the layer above it: Stream and its Ledger on the stream
API (stream.py), the legacy Session and its decoders on the
exported decoders (session.py), the entries both return (entries.py, their
fields the library's schema: _schema.py, read from batches in _records.py),
the trace table (trace.py), and the stateless exports as plain functions
(functions.py); columns and data frames (columns.py, frames.py, with
numpy and pandas), live sources and pcapng captures (source.py,
pcapng.py), decode_files in worker processes (processes.py).
`portlog.dask` (imported on its own) decodes captures on a Dask cluster;
`portlog.pytest_plugin` is the pytest plugin (fixture portlog_source).

Diagnostics of streams are logged to the logger "portlog" at DEBUG. The
package gives that logger a NullHandler, so that nothing of it reaches
standard error unless the application configures logging.
"""

import logging as _logging

from . import constants, native
from .entries import (
    CommonLog,
    CommonReject,
    Diagnostic,
    DiagLog,
    DiagOther,
    DiagRaw,
    Entry,
    HostEvent,
    HostLog,
    HostOther,
    HostRaw,
    HostTime,
    Level,
    Link,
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
from ._records import PROTOCOLS, Protocol
from .columns import Columns, Texts
from .frames import LEVELS, read_columns, read_frame, to_frame
from .source import Arrival, Source, SourceError, open_source
from .processes import decode_files
from .stream import DEFAULT_BATCH_SIZE, Ledger, Stream
from .trace import CatalogueError, TraceEntry, TraceTable

_logging.getLogger("portlog").addHandler(_logging.NullHandler())

from ._version import VERSION as __version__

__all__ = [
    "Arrival",
    "CatalogueError",
    "Columns",
    "LEVELS",
    "PROTOCOLS",
    "Protocol",
    "Source",
    "SourceError",
    "Texts",
    "open_source",
    "read_columns",
    "read_frame",
    "to_frame",
    "CommonLog",
    "CommonLogDecoder",
    "CommonReject",
    "DEFAULT_BATCH_SIZE",
    "DEFAULT_CHUNK_SIZE",
    "Decoder",
    "Diagnostic",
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
    "Ledger",
    "Level",
    "LibraryNotFoundError",
    "Link",
    "LogEntry",
    "OtherFrame",
    "RawRecord",
    "Reject",
    "Session",
    "SocData",
    "SocLog",
    "SocLogDecoder",
    "StateError",
    "Stream",
    "TraceEntry",
    "TraceTable",
    "constants",
    "crc16",
    "decode_files",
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
