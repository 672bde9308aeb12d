"""The low layer: the library's exports and boundary records in ctypes.

The records are here once, as the header lays them out (a test checks each
against include/portlog.h): what the exports take and write, and the
stream API's record (Entry), in which the legacy Session describes the
calls of the exported decoders.

`library()` loads the shared library once and declares every export with
the argument and result types of include/portlog.h. Nothing here checks
sizes or state: the callers (the rest of this package) provide output areas
of the documented sizes and keep the one-stream rules.

Where the library is found, first match wins:
  1. the path in the environment variable PORTLOG_LIBRARY;
  2. beside this package (a libportlog.so / portlog.dll shipped with it);
  3. the build tree of the repository this package sits in (known by its
     include/portlog.h):
     build/linux/bin (Linux) or build/windows/bin (Windows).
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_uint64
from pathlib import Path

__all__ = [
    "CatalogueError",
    "Column",
    "CommonValues",
    "DiagValues",
    "DiagnosticValues",
    "ENVIRONMENT_VARIABLE",
    "Field",
    "HostValues",
    "RenderOptions",
    "SocValues",
    "StampedRecord",
    "Traits",
    "Value",
    "LibraryNotFoundError",
    "SIGNATURES",
    "SocSourceTag",
    "SourceTag",
    "DecodeResult",
    "Entry",
    "Ledger",
    "TraceEntry",
    "c_uintptr",
    "find_library",
    "library",
    "library_file_name",
    "load",
    "native_fields",
]

ENVIRONMENT_VARIABLE = "PORTLOG_LIBRARY"

# uintptr_t: an unsigned integer of a pointer's width.
c_uintptr = c_uint64 if ctypes.sizeof(ctypes.c_void_p) == 8 else c_uint32


class SourceTag(ctypes.Structure):
    """Four 7-bit source characters, '/', the level letter; no NUL."""

    _fields_ = [("name", c_uint8 * 4), ("slash", c_uint8), ("level", c_uint8)]


class SocSourceTag(ctypes.Structure):
    """A SoC log line's source: up to eight characters, their count plus one
    (`length`), and the byte at header offset 8 (`value`)."""

    _fields_ = [("name", c_uint8 * 8), ("length", c_uint8), ("value", c_uint8)]


class StampedRecord(ctypes.Structure):
    """The 16-byte head of a raw record's payload; `length` payload bytes
    follow it. A capture keeps, and a replay gives back, its first two."""

    _fields_ = [
        ("seconds", c_uint32),
        ("microseconds", c_uint32),
        ("length", c_uint32),
        ("length2", c_uint32),
    ]


from . import constants as _k


class TraceEntry(ctypes.Structure):
    """portlog_trace_entry: an identifier and `length` bytes of its text."""

    _fields_ = [("id", c_uint32), ("length", c_uint32), ("text", c_char_p)]


class CommonValues(ctypes.Structure):
    _fields_ = [("lead", c_uint8 * 8), ("tag", SourceTag)]


class SocValues(ctypes.Structure):
    _fields_ = [
        ("value0", c_uint64),
        ("frame_kind", c_uint32),
        ("value8", c_uint32),
        ("value20", c_uint16),
        ("value23", c_uint8),
        ("value22", c_uint8),
        ("tag", SocSourceTag),
    ]


class HostValues(ctypes.Structure):
    _fields_ = [
        ("value6", c_uint32),
        ("value4", c_uint32),
        ("trace_id", c_uint32),
        ("ff_value", c_uint32),
        ("count", c_uint16),
        ("fd_byte", c_uint8),
        ("fe_byte", c_uint8),
        ("time_flag", c_uint8),
        ("ff_flag", c_uint8),
        ("flow", c_uint8),
        ("unused", c_uint8),
        ("tag", SourceTag),
    ]


class DiagValues(ctypes.Structure):
    _fields_ = [
        ("word12", c_uint32),
        ("word0", c_uint32),
        ("trace_id", c_uint32),
        ("not_diag", c_uint32),
        ("tag", SourceTag),
    ]


class DiagnosticValues(ctypes.Structure):
    _fields_ = [
        ("reason", c_uint16),
        ("diag_class", c_uint16),
        ("value_count", c_uint32),
        ("values", c_uint32 * 3),
        ("signed_values", c_uint32),
        ("dropped", c_uint64),
    ]


class _Values(ctypes.Union):
    _fields_ = [
        ("common", CommonValues),
        ("soc", SocValues),
        ("host", HostValues),
        ("diag", DiagValues),
        ("diagnostic", DiagnosticValues),
        ("bytes", c_uint8 * 32),
    ]


class Entry(ctypes.Structure):
    """portlog_entry: the 64-byte head of a batch record."""

    _fields_ = [
        ("size", c_uint32),
        ("kind", c_uint16),
        ("written", c_uint16),
        ("result", c_int32),
        ("length", c_uint32),
        ("offset", c_uint64),
        ("wire_length", c_uint32),
        ("protocol", c_uint16),
        ("code", c_uint16),
        ("v", _Values),
    ]


def native_fields(*names: str) -> str:
    """A struct format (without its byte order) that reads the named
    fields of an Entry head, which must be given in the order of their
    offsets, with the bytes between them skipped."""
    codes = {1: "B", 2: "H", 4: "I", 8: "Q"}
    out, at = [], 0
    for name in names:
        f = getattr(Entry, name)
        if f.offset < at:
            raise ValueError(f"{name} comes before the fields given before it")
        out.append(f"{f.offset - at}x{codes[f.size]}" if f.offset > at else codes[f.size])
        at = f.offset + f.size
    return "".join(out)


class DecodeResult(ctypes.Structure):
    """portlog_decode_result."""

    _fields_ = [
        ("taken", c_uint32),
        ("written", c_uint32),
        ("records", c_uint32),
        ("more", c_uint32),
        ("needed", c_uint32),
    ]


class Ledger(ctypes.Structure):
    """portlog_ledger: where every byte fed to a stream went."""

    _fields_ = [
        ("fed", c_uint64),
        ("decoded", c_uint64),
        ("rejected", c_uint64),
        ("dropped", c_uint64),
        ("pending", c_uint64),
        ("records", c_uint64 * _k.ENTRY_KINDS),
        ("decoded_bytes", c_uint64 * _k.ENTRY_KINDS),
        ("rejects", c_uint64 * _k.REJECT_CLASSES),
        ("reject_bytes", c_uint64 * _k.REJECT_CLASSES),
        ("drops", c_uint64 * _k.DROP_REASONS),
        ("drop_bytes", c_uint64 * _k.DROP_REASONS),
        ("diagnostics", c_uint64 * _k.CLASSES),
    ]


class Field(ctypes.Structure):
    """portlog_field: one field of the entry schema."""

    _fields_ = [
        ("name", c_char_p),
        ("type", c_uint16),
        ("flags", c_uint16),
        ("text_form", c_uint16),
        ("names", c_uint16),
        ("head_offset", c_uint16),
        ("head_width", c_uint16),
        ("reserved", c_uint32),
    ]


class Value(ctypes.Structure):
    """portlog_value: one field's value in one record."""

    _fields_ = [
        ("present", c_uint32),
        ("length", c_uint32),
        ("number", c_uint64),
        ("bytes", POINTER(c_uint8)),
        ("list", ctypes.c_int64 * 3),
    ]


class Traits(ctypes.Structure):
    """portlog_traits: what filters look at in an entry."""

    _fields_ = [
        ("source", POINTER(c_uint8)),
        ("source_length", c_uint32),
        ("level", c_uint32),
        ("text", POINTER(c_uint8)),
        ("text_length", c_uint32),
        ("reserved", c_uint32),
    ]


class RenderOptions(ctypes.Structure):
    """portlog_render_options."""

    _fields_ = [
        ("format", c_uint32),
        ("flags", c_uint32),
        ("clock", c_uint32),
        ("input_length", c_uint32),
        ("input", c_char_p),
        ("received_us", ctypes.c_int64),
        ("start_us", ctypes.c_int64),
    ]


class Column(ctypes.Structure):
    """portlog_column: one field's values in the records of a batch."""

    _fields_ = [
        ("name", c_char_p),
        ("kind", c_uint32),
        ("taken", c_uint32),
        ("rows", POINTER(c_uint32)),
        ("present", POINTER(c_uint8)),
        ("numbers", POINTER(c_uint64)),
        ("starts", POINTER(c_uint32)),
        ("lengths", POINTER(c_uint32)),
        ("lists", POINTER(ctypes.c_int64)),
    ]


class CatalogueError(ctypes.Structure):
    """portlog_catalogue_error."""

    _fields_ = [
        ("line", c_uint32),
        ("length", c_uint32),
        ("message", c_char * 1024),
    ]


_u8p = POINTER(c_uint8)
# The stream API's objects are opaque: pointers to them are plain addresses.
c_table_p = ctypes.c_void_p
c_stream_p = ctypes.c_void_p

# name: (result type, argument types), in the header's order.
SIGNATURES: dict[str, tuple[object, list[object]]] = {
    "pyCommonlogInit": (None, []),
    "pyResetBuffer": (None, []),
    "pQuit": (None, []),
    "prvCommonLogPrint": (c_uint32, [c_char_p, c_uint32, _u8p, c_uint32, POINTER(c_char), c_uint32]),
    "prvSocLogPrint": (c_uint32, [c_char_p, c_uint32, _u8p, c_uint32, POINTER(c_char), c_uint32]),
    "prvDiagTrace": (c_uint32, [c_char_p, c_uint32, _u8p, c_uint32, POINTER(c_char), c_uint32]),
    "pyCommonlogAnalyze": (
        c_int32,
        [_u8p, c_uint32, POINTER(c_char), _u8p, POINTER(SourceTag), _u8p],
    ),
    "pyMakeSocLogPacket": (
        c_uint32,
        [c_uint32, c_uint32, c_uint32, c_uint32, c_uint32, _u8p, _u8p],
    ),
    "pySoclogAnalyze": (
        c_int32,
        [
            _u8p,
            c_uint32,
            _u8p,
            POINTER(c_uint64),
            POINTER(c_uint16),
            POINTER(SocSourceTag),
            _u8p,
            _u8p,
            POINTER(c_uint32),
            POINTER(c_uint32),
        ],
    ),
    "pyMakeHostPacket": (
        c_uint32,
        [c_uintptr, c_uint32, c_uint32, c_uint32, c_uint32, c_uint32, c_uint32, _u8p, _u8p],
    ),
    "pyAnalyzeHost": (
        c_int32,
        [
            _u8p,
            c_uint32,
            _u8p,
            POINTER(c_uint32),
            POINTER(c_uint32),
            POINTER(SourceTag),
            POINTER(c_uint32),
            _u8p,
            _u8p,
            _u8p,
            _u8p,
            _u8p,
            POINTER(c_uint16),
            POINTER(c_uint32),
        ],
    ),
    "pyInitUISTraceDB": (None, [c_uint32]),
    "pyAddUISTraceDBItem": (None, [c_uint32, c_char_p, c_uint32]),
    "pyAnalyzeDiag": (
        c_int32,
        [
            _u8p,
            c_uint32,
            _u8p,
            POINTER(c_uint32),
            POINTER(c_uint32),
            POINTER(SourceTag),
            POINTER(c_uint32),
            POINTER(c_uint32),
        ],
    ),
    "pyZipData": (c_int32, [_u8p, c_uint32, _u8p]),
    "pyEC618RamDumpCRC16": (c_uint32, [_u8p, c_uint32, c_uint32]),
    "pyDiff": (c_int32, [_u8p, _u8p, c_int32]),
    "pyFastCheckLog": (c_int32, [_u8p, c_uint32]),
    "portlog_table_create": (
        c_int32,
        [POINTER(TraceEntry), c_uint32, POINTER(c_table_p), POINTER(c_uint32)],
    ),
    "portlog_table_release": (None, [c_table_p]),
    "portlog_table_count": (c_uint32, [c_table_p]),
    "portlog_table_find": (
        c_int32,
        [c_table_p, c_uint32, POINTER(ctypes.POINTER(c_char)), POINTER(c_uint32)],
    ),
    "portlog_stream_open": (c_int32, [c_uint32, c_table_p, POINTER(c_stream_p)]),
    "portlog_stream_open_at": (c_int32, [c_uint32, c_table_p, c_uint64, POINTER(c_stream_p)]),
    "portlog_stream_state": (c_int32, [c_stream_p, _u8p, c_uint32, POINTER(c_uint32)]),
    "portlog_stream_resume": (c_int32, [c_table_p, _u8p, c_uint32, POINTER(c_stream_p)]),
    "portlog_stream_reset": (None, [c_stream_p]),
    "portlog_stream_close": (None, [c_stream_p]),
    "portlog_stream_decode": (
        c_int32,
        [c_stream_p, _u8p, c_uint32, c_uint32, ctypes.c_void_p, c_uint32, POINTER(DecodeResult)],
    ),
    "portlog_stream_ledger": (c_int32, [c_stream_p, POINTER(Ledger)]),
    "portlog_name": (c_char_p, [c_uint32, c_int32]),
    "portlog_diagnostic_class": (c_uint32, [c_uint32]),
    "portlog_schema": (c_int32, [c_uint32, c_uint32, POINTER(POINTER(Field)), POINTER(c_uint32)]),
    "portlog_entry_value": (c_int32, [POINTER(Entry), c_uint32, c_uint32, POINTER(Value)]),
    "portlog_entry_traits": (c_int32, [POINTER(Entry), POINTER(Traits)]),
    "portlog_entry_render": (
        c_int32,
        [POINTER(Entry), POINTER(RenderOptions), POINTER(c_char), c_uint32, POINTER(c_uint32)],
    ),
    "portlog_batch_columns": (
        c_int32,
        [ctypes.c_void_p, c_uint32, c_uint32, POINTER(Column), c_uint32, c_uint32, _u8p, c_uint32,
         POINTER(c_uint32)],
    ),
    "portlog_table_from_csv": (
        c_int32,
        [c_char_p, c_uint64, POINTER(c_table_p), POINTER(CatalogueError)],
    ),
    "portlog_table_entry": (
        c_int32,
        [c_table_p, c_uint32, POINTER(c_uint32), POINTER(POINTER(c_char)), POINTER(c_uint32)],
    ),
}


class LibraryNotFoundError(OSError):
    """No portlog library where it is looked for, or it could not be loaded."""


def library_file_name(platform: str | None = None) -> str:
    """libportlog.so, or portlog.dll on Windows."""
    platform = sys.platform if platform is None else platform
    return "portlog.dll" if platform.startswith(("win", "cygwin")) else "libportlog.so"


def _candidates(platform: str | None = None) -> list[Path]:
    platform = sys.platform if platform is None else platform
    name = library_file_name(platform)
    here = Path(__file__).resolve().parent
    build = "windows" if name.endswith(".dll") else "linux"
    # python/portlog/native.py: the repository is two levels up, known by
    # its header (an installed package has no build tree).
    repository = here.parent.parent
    candidates = [here / name]
    if (repository / "include" / "portlog.h").is_file():
        candidates.append(repository / "build" / build / "bin" / name)
    return candidates


def find_library() -> Path:
    """The library file to load, by the order in this module's docstring."""
    configured = os.environ.get(ENVIRONMENT_VARIABLE)
    if configured:
        path = Path(configured)
        if not path.is_file():
            raise LibraryNotFoundError(
                f"{ENVIRONMENT_VARIABLE} names {configured}, which is not a file"
            )
        return path
    tried = _candidates()
    for path in tried:
        if path.is_file():
            return path
    places = " or ".join(str(p.parent) for p in tried)
    raise LibraryNotFoundError(
        f"no portlog library: set {ENVIRONMENT_VARIABLE}, or put {library_file_name()} in {places}"
    )


def load(path: str | os.PathLike[str]) -> ctypes.CDLL:
    """Loads the library at `path` and declares its exports."""
    try:
        lib = ctypes.CDLL(os.fspath(Path(path).resolve()))
    except OSError as e:
        raise LibraryNotFoundError(f"cannot load the portlog library {path}: {e}") from e
    for name, (restype, argtypes) in SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError as e:
            raise LibraryNotFoundError(f"{path} does not export {name}") from e
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def library() -> ctypes.CDLL:
    """The library of this process, loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            _library = load(find_library())
        return _library
