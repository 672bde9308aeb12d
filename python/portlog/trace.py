"""The trace table of the host and diag protocols, and its CSV catalogue.

A catalogue is the file that `portlog decode --trace-db` reads: the library
reads it (portlog_table_from_csv), with the tool's rules and its messages,
which CatalogueError carries as "FILE:LINE: MESSAGE". The rules are the
header's (include/portlog.h, "Trace catalogues"): records of two fields, id
and text, with an optional first record "id,text"; RFC 4180 quoting;
decimal or 0x-hex ids of 32 bits; \\n, \\r, \\t and \\\\ in the text;
at most MAX_TEXT bytes of text and no NUL.
"""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from collections.abc import Callable, Iterable, Iterator
from typing import NamedTuple

from . import constants as k
from ._buffers import latin1, unsigned
from .constants import TRACE_TEXT_SIZE
from .native import CatalogueError as _NativeError
from .native import TraceEntry as _NativeEntry
from .native import library

__all__ = ["CatalogueError", "MAX_TEXT", "TraceEntry", "TraceTable", "table_of"]

# The longest text the table keeps whole, without its NUL.
MAX_TEXT = TRACE_TEXT_SIZE - 1


class CatalogueError(ValueError):
    """A catalogue that cannot be loaded: "NAME:LINE: what is wrong"."""


class TraceEntry(NamedTuple):
    id: int
    text: str  # Latin-1, without its NUL


class TraceTable:
    """Trace entries in ascending order of identifier (compared unsigned),
    each identifier once: what Session.load_trace_table hands the library.

    Built from (id, text) pairs in any order; text is str (Latin-1) or bytes.
    The library's table object (portlog_table) is built from it when the
    first Stream opens with it, and then shared by every Stream on any
    thread; it is released when the TraceTable is collected and its streams
    are closed. A TraceTable pickles as its entries.
    """

    __slots__ = ("_entries", "_native", "_source", "__weakref__")

    def __init__(self, pairs: Iterable[tuple[int, str | bytes]] = ()) -> None:
        items: list[tuple[int, bytes, int]] = []
        for index, pair in enumerate(pairs):
            try:
                id_, text = pair
            except (TypeError, ValueError):
                raise TypeError(f"trace entry {index} is not an (id, text) pair: {pair!r}") from None
            what = f"trace entry {index}"
            id_ = unsigned(id_, 32, f"{what}: the id")
            raw = latin1(text, f"{what}: the text")
            if b"\0" in raw:
                raise ValueError(f"{what}: the text holds a NUL byte")
            if len(raw) > MAX_TEXT:
                raise ValueError(
                    f"{what}: the text is {len(raw)} bytes long; the table keeps at most {MAX_TEXT}"
                )
            items.append((id_, raw, index))
        self._native: int | None = None
        self._source: tuple[str, bytes] | None = None
        self._entries = _sorted_unique(
            items,
            lambda item, first: ValueError(
                f"trace entry {item[2]}: id 0x{item[0]:08X} is entry {first[2]} already, "
                "with another text"
            ),
        )

    @classmethod
    def from_csv(cls, path: str | os.PathLike[str]) -> TraceTable:
        """Reads the catalogue file at `path`; CatalogueError names the file
        and line of the first problem, or why the file cannot be read."""
        name = os.fspath(path)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except IsADirectoryError as e:
            # fopen opens a directory, and the first read fails
            raise CatalogueError(f"error while reading trace catalogue {name}") from e
        except OSError as e:
            raise CatalogueError(f"cannot read trace catalogue {name}: {e.strerror}") from e
        return cls.parse_csv(data, name)

    @classmethod
    def parse_csv(cls, data: bytes | str, name: str = "<catalogue>") -> TraceTable:
        """Reads a whole catalogue held in memory (str as Latin-1); `name`
        stands for the file in CatalogueError's message."""
        text = latin1(data, "catalogue")
        lib = library()
        native = ctypes.c_void_p()
        error = _NativeError()
        status = lib.portlog_table_from_csv(text, len(text), ctypes.byref(native), ctypes.byref(error))
        if status == k.ERROR_CATALOGUE:
            raise CatalogueError(f"{name}:{error.line}: {error.message.decode('latin-1')}")
        if status == k.ERROR_MEMORY:
            raise MemoryError("the library could not obtain storage for the trace table")
        if status != k.OK:
            raise RuntimeError(f"portlog_table_from_csv failed: {status}")
        address = native.value
        assert address is not None  # PORTLOG_OK stores a table
        table = cls._of(_entries_of(address))
        table._native = address
        table._source = (name, text)
        weakref.finalize(table, _release, address)
        return table

    @classmethod
    def _of(cls, entries: tuple[tuple[int, bytes], ...]) -> TraceTable:
        """A table of entries already sorted and unique."""
        table = cls.__new__(cls)
        table._entries = entries
        table._native = None
        table._source = None
        return table

    def __reduce__(self) -> tuple[object, ...]:
        return (TraceTable._of, (self._entries,))

    def __len__(self) -> int:
        return len(self._entries)

    def __iter__(self) -> Iterator[TraceEntry]:
        for id_, text in self._entries:
            yield TraceEntry(id_, text.decode("latin-1"))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, TraceTable):
            return NotImplemented
        return self._entries == other._entries

    def __repr__(self) -> str:
        return f"TraceTable({list(self)!r})"

    def raw_entries(self) -> tuple[tuple[int, bytes], ...]:
        """The entries with their texts as bytes, in loading order."""
        return self._entries

    def to_csv(self) -> bytes:
        """The table as a catalogue: the CSV it was read from, or, for a
        table of pairs, one that reads back as these entries."""
        if self._source is not None:
            return self._source[1]
        lines = [b"id,text\n"]
        for id_, text in self._entries:
            for plain, escaped in _CSV_ESCAPES:
                text = text.replace(plain, escaped)
            lines.append(b'0x%08X,"%s"\n' % (id_, text))
        return b"".join(lines)

    @property
    def source_name(self) -> str | None:
        """The name of the catalogue the table was read from (None for a
        table of pairs)."""
        return None if self._source is None else self._source[0]

    def _native_table(self) -> int:
        """The address of the library's table object for these entries,
        built on first use; valid while this TraceTable lives."""
        with _native_lock:
            if self._native is None:
                self._native = _create(self._entries)
                weakref.finalize(self, _release, self._native)
            return self._native


# A text in a catalogue's quoted field: the backslash first.
_CSV_ESCAPES = ((b"\\", b"\\\\"), (b"\n", b"\\n"), (b"\r", b"\\r"), (b"\t", b"\\t"),
                (b'"', b'""'))


def table_of(table: TraceTable | Iterable[tuple[int, str | bytes]] | None) -> TraceTable | None:
    """A TraceTable as given, or one of (id, text) pairs; None stays None."""
    if table is None or isinstance(table, TraceTable):
        return table
    return TraceTable(table)


_native_lock = threading.Lock()


def _create(entries: tuple[tuple[int, bytes], ...]) -> int:
    lib = library()
    given = (_NativeEntry * len(entries))(*(_NativeEntry(i, len(t), t) for i, t in entries))
    table = ctypes.c_void_p()
    failed = ctypes.c_uint32()
    status = lib.portlog_table_create(given, len(entries), ctypes.byref(table), ctypes.byref(failed))
    if status == k.ERROR_MEMORY:
        raise MemoryError("the library could not obtain storage for the trace table")
    if status != k.OK:
        # The entries are checked here already: this is a fault of the binding.
        raise RuntimeError(f"portlog_table_create refused the table: {status}, id 0x{failed.value:08X}")
    assert table.value is not None  # PORTLOG_OK stores a table
    return table.value


def _release(address: int) -> None:
    library().portlog_table_release(address)


def _entries_of(table: int) -> tuple[tuple[int, bytes], ...]:
    """The entries of a library table, in ascending order of identifier."""
    lib = library()
    id_ = ctypes.c_uint32()
    text = ctypes.POINTER(ctypes.c_char)()
    length = ctypes.c_uint32()
    out = []
    for index in range(lib.portlog_table_count(table)):
        lib.portlog_table_entry(table, index, ctypes.byref(id_), ctypes.byref(text),
                                ctypes.byref(length))
        out.append((id_.value, ctypes.string_at(text, length.value)))
    return tuple(out)


def _sorted_unique(
    items: list[tuple[int, bytes, int]],
    conflict: Callable[[tuple[int, bytes, int], tuple[int, bytes, int]], Exception],
) -> tuple[tuple[int, bytes], ...]:
    """Sorts (id, text, origin) items by id, stably; an id repeated with its
    text counts once, with another text raises conflict(item, earlier)."""
    items = sorted(items, key=lambda item: item[0])
    out: list[tuple[int, bytes]] = []
    for i, item in enumerate(items):
        if out and item[0] == out[-1][0]:
            if item[1] == out[-1][1]:
                continue
            raise conflict(item, items[i - 1])
        out.append((item[0], item[1]))
    return tuple(out)
