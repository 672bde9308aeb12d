"""The trace table of the host and diag protocols, and its CSV catalogue.

A catalogue is the file that `portlog decode --trace-db` reads, with the same
rules and the same messages: records of two fields, id and text, with an
optional first record "id,text". Fields follow RFC 4180: a field may be
quoted with double quotes, inside which "" stands for a quote and commas and
line breaks are kept; records end in LF or CR LF; empty lines are skipped,
and so is a UTF-8 byte-order mark at the start. The id is decimal or 0x-hex,
at most 0xFFFFFFFF, with optional spaces or tabs around it. In the text, \\n,
\\r, \\t and \\\\ stand for a line feed, a carriage return, a tab and a
backslash; any other backslash is an error. A text holds no NUL byte and at
most MAX_TEXT bytes, so that the table keeps it whole with its NUL. An id
given twice with the same text counts once; with another text it is an
error.
"""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from collections.abc import Iterable, Iterator
from typing import NamedTuple

from . import constants as k
from ._buffers import latin1, unsigned
from .constants import TRACE_TEXT_SIZE
from .native import TraceEntry as _NativeEntry
from .native import library

__all__ = ["CatalogueError", "MAX_TEXT", "TraceEntry", "TraceTable", "parse_catalogue", "table_of"]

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

    __slots__ = ("_entries", "_native", "__weakref__")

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
        """Parses a whole catalogue held in memory (str as Latin-1)."""
        return cls._of(tuple(parse_catalogue(latin1(data, "catalogue"), name)))

    @classmethod
    def _of(cls, entries: tuple[tuple[int, bytes], ...]) -> TraceTable:
        """A table of entries already sorted and unique."""
        table = cls.__new__(cls)
        table._entries = entries
        table._native = None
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

    def _native_table(self) -> int:
        """The address of the library's table object for these entries,
        built on first use; valid while this TraceTable lives."""
        with _native_lock:
            if self._native is None:
                self._native = _create(self._entries)
                weakref.finalize(self, _release, self._native)
            return self._native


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
    return table.value


def _release(address: int) -> None:
    library().portlog_table_release(address)


def _sorted_unique(items, conflict):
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


# The catalogue reader ----------------------------------------------------------


class _Reader:
    def __init__(self, data: bytes, name: str) -> None:
        self.s = data
        self.name = name
        self.i = 3 if data.startswith(b"\xef\xbb\xbf") else 0
        self.line = 1

    def fail(self, line: int, message: str) -> CatalogueError:
        return CatalogueError(f"{self.name}:{line}: {message}")

    def line_end(self) -> bool:
        s, i = self.s, self.i
        if i < len(s) and s[i] == 0x0A:
            self.i += 1
        elif i + 1 < len(s) and s[i] == 0x0D and s[i + 1] == 0x0A:
            self.i += 2
        else:
            return False
        self.line += 1
        return True

    def at_field_end(self) -> bool:
        s, i = self.s, self.i
        return (
            i >= len(s)
            or s[i] in (0x2C, 0x0A)
            or (s[i] == 0x0D and i + 1 < len(s) and s[i + 1] == 0x0A)
        )

    def skip_blanks(self) -> None:
        while self.i < len(self.s) and self.s[self.i] in (0x20, 0x09):
            self.i += 1

    def records(self) -> Iterator[tuple[int, list[bytes]]]:
        """(line where the record starts, fields); lines that are empty or
        hold only blanks are skipped."""
        s = self.s
        while True:
            while True:
                start = self.i
                self.skip_blanks()
                if self.i >= len(s):
                    return
                if not self.line_end():
                    self.i = start
                    break
            line = self.line
            fields = []
            while True:
                fields.append(self.field())
                if self.i < len(s) and s[self.i] == 0x2C:
                    self.i += 1
                    continue
                self.line_end()
                break
            yield line, fields

    def field(self) -> bytes:
        s = self.s
        out = bytearray()
        start = self.i
        self.skip_blanks()  # before a quote only
        if self.i >= len(s) or s[self.i] != 0x22:
            self.i = start
        if self.i < len(s) and s[self.i] == 0x22:
            opened = self.line
            self.i += 1
            while True:
                if self.i >= len(s):
                    raise self.fail(opened, "a quoted field opened here is not closed")
                c = s[self.i]
                self.i += 1
                if c == 0x22:
                    if self.i < len(s) and s[self.i] == 0x22:
                        out.append(0x22)
                        self.i += 1
                        continue
                    break
                if c == 0x0A:
                    self.line += 1
                out.append(c)
            self.skip_blanks()
            if not self.at_field_end():
                raise self.fail(self.line, "characters after a closing quote")
            return bytes(out)
        while not self.at_field_end():
            c = s[self.i]
            if c == 0x22:
                raise self.fail(self.line, "a quote inside an unquoted field (quote the whole field)")
            if c == 0x0D:
                raise self.fail(self.line, "a carriage return inside an unquoted field")
            out.append(c)
            self.i += 1
        return bytes(out)


_ESCAPES = {0x6E: 0x0A, 0x72: 0x0D, 0x74: 0x09, 0x5C: 0x5C}
_HEX = b"0123456789abcdefABCDEF"


def _parse_id(field: bytes) -> int | None:
    """A whole field, spaces and tabs around it removed, as a decimal or
    0x-hex number of 32 bits; None when it is not one."""
    s = field.strip(b" \t")
    base = 10
    if len(s) > 2 and s[0] == 0x30 and s[1] in (0x78, 0x58):
        base = 16
        s = s[2:]
    digits = _HEX if base == 16 else b"0123456789"
    if not s or any(c not in digits for c in s):
        return None
    value = int(s, base)
    return value if value <= 0xFFFFFFFF else None


def _unescape(text: bytes) -> bytes:
    """The text with its escapes replaced; ValueError says what is wrong."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == 0:
            raise ValueError("the text holds a NUL byte")
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        i += 1
        if i == len(text):
            raise ValueError("the text ends in a lone backslash (\\\\ for one)")
        e = text[i]
        if e not in _ESCAPES:
            raise ValueError(
                f"unknown escape \\{chr(e)} in the text (\\n \\r \\t \\\\ are known)"
            )
        out.append(_ESCAPES[e])
        i += 1
    return bytes(out)


def parse_catalogue(data: bytes, name: str = "<catalogue>") -> list[tuple[int, bytes]]:
    """The entries of a catalogue, sorted by unsigned id, each id once, texts
    as bytes; CatalogueError("NAME:LINE: ...") for the first problem."""
    reader = _Reader(bytes(data), name)
    items: list[tuple[int, bytes, int]] = []
    first = True
    for line, fields in reader.records():
        header = first and [f.lower() for f in fields] == [b"id", b"text"]
        first = False
        if header:
            continue
        if len(fields) != 2:
            hint = "; quote a text that holds a comma" if len(fields) > 2 else ""
            raise reader.fail(line, f"expected 2 fields (id,text), found {len(fields)}{hint}")
        id_ = _parse_id(fields[0])
        if id_ is None:
            raise reader.fail(
                line,
                f'id "{fields[0].decode("latin-1")}" is not a decimal or 0x-hex number of 32 bits',
            )
        try:
            text = _unescape(fields[1])
        except ValueError as e:
            raise reader.fail(line, str(e)) from None
        if len(text) > MAX_TEXT:
            raise reader.fail(
                line, f"the text is {len(text)} bytes long; the table keeps at most {MAX_TEXT}"
            )
        items.append((id_, text, line))
    return list(
        _sorted_unique(
            items,
            lambda item, earlier: reader.fail(
                item[2],
                f"id 0x{item[0]:08X} is on line {earlier[2]} already, with another text",
            ),
        )
    )
