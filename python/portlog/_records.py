"""Records: the one place where the records of a batch area become entries.

A batch area holds records as the library writes them (a 64-byte head and
a payload each). They are not read here field by field: the library reads
every field of every record of a batch into columns in one call
(portlog_batch_columns), by the fields its schema lists (_schema.py), and
the entries of each kind are made from those columns at once. Streams read
their batch areas so; the legacy Session describes each call of an
exported decoder as a record of the same layout and reads its records the
same way.
"""

from __future__ import annotations

import ctypes
import gc
import logging
import threading
from array import array
from collections import deque
from collections.abc import Callable, Iterable, Iterator
from contextlib import contextmanager
from itertools import repeat
from operator import add
from typing import Any, Literal

from . import constants as k
from ._schema import Field, Layout, layouts, names, protocol_code
from .entries import Diagnostic, Entry
from .native import Column, library

__all__ = ["BatchReader", "LEVEL", "Ordered", "PROTOCOLS", "Parts", "Protocol", "assemble",
           "assemble_ordered", "collector_paused", "ordered", "log_diagnostic", "logger", "protocol_of"]


def protocol_of(protocol: object) -> int:
    """PROTOCOL_* of "common", "soc", "host" or "diag"; ValueError otherwise."""
    return protocol_code(protocol)


# The protocols by name, as every function that takes one names them.
Protocol = Literal["common", "soc", "host", "diag"]
PROTOCOLS: tuple[Protocol, ...] = ("common", "soc", "host", "diag")

# Streams log every diagnostic here, at LEVEL. The package gives the logger a
# NullHandler, so that none reaches standard error unless the application
# configures logging to show them.
logger = logging.getLogger("portlog")
LEVEL = logging.DEBUG

_new: Callable[..., Any] = tuple.__new__

# Making a batch's entries makes thousands of objects, none of them in a
# cycle; the cyclic collector, run every few hundred of them, spent up to a
# fifth of the time looking for cycles among them (more, the more entries
# the caller keeps). It is paused while a batch's entries are made, and
# resumed as it was when the last thread making entries is done.
_paused = 0
_was_enabled = False
_pause_lock = threading.Lock()


@contextmanager
def collector_paused() -> Iterator[None]:
    """The cyclic garbage collector paused for a batch's objects."""
    global _paused, _was_enabled
    with _pause_lock:
        if _paused == 0:
            _was_enabled = gc.isenabled()
            gc.disable()
        _paused += 1
    try:
        yield
    finally:
        with _pause_lock:
            _paused -= 1
            if _paused == 0 and _was_enabled:
                gc.enable()


def log_diagnostic(name: str, diagnostic: Diagnostic) -> None:
    """Logs a diagnostic of the stream or capture `name`, at LEVEL."""
    logger.log(LEVEL, "%s: at %d: %s", name, diagnostic.offset, diagnostic.text.rstrip("\r\n"),
               extra={"diagnostic": diagnostic})
_BYTES = (k.TYPE_TEXT, k.TYPE_HEX)
_POINTERS = (("rows", ctypes.c_uint32), ("present", ctypes.c_uint8), ("numbers", ctypes.c_uint64),
             ("starts", ctypes.c_uint32), ("lengths", ctypes.c_uint32), ("lists", ctypes.c_int64))


class _Short(dict[int, "str | bytes"]):
    """Values of up to 8 bytes by their number (the bytes, little-endian):
    each value made once, however often it comes (a source's name)."""

    def __init__(self, length: int, text: bool) -> None:
        super().__init__()
        self.length = length
        self.text = text

    def __missing__(self, number: int) -> str | bytes:
        value = number.to_bytes(8, "little")[: self.length]
        made: str | bytes = value.decode("latin-1") if self.text else value
        self[number] = made
        return made


class _Column:
    """One field of one kind: its arrays, `capacity` elements each of those
    its type needs, and how its values become an entry's."""

    def __init__(self, field: Field, capacity: int, rows: bool, names: dict[int, str] | None):
        self.field = field
        type_ = field.type
        bytes_ = type_ in _BYTES
        self.rows = array("I", bytes(4 * capacity if rows else 0))
        self.present = array("B", bytes(capacity if field.nullable else 0))
        # Every type has numbers: those of TEXT and HEX read their short values.
        self.numbers = array("Q", bytes(8 * capacity))
        self.starts = array("I", bytes(4 * capacity if bytes_ else 0))
        self.lengths = array("I", bytes(4 * capacity if bytes_ else 0))
        self.lists = array("q", bytes(24 * capacity if type_ == k.TYPE_LIST else 0))
        self.unsigned = memoryview(self.numbers)
        self.signed = self.unsigned.cast("B").cast("q")
        self.names = names
        self.short: dict[int, _Short] = {}

    def point(self, column: Column, kind: int) -> None:
        column.name = self.field.key.encode("ascii")
        column.kind = kind
        for name, type_ in _POINTERS:
            values = getattr(self, name)
            if len(values):
                setattr(column, name, ctypes.cast(values.buffer_info()[0], ctypes.POINTER(type_)))

    def values(self, taken: int, arena: bytes, text: str) -> list[Any]:
        """The column's values, as entries hold them."""
        type_ = self.field.type
        values: list[Any]
        if type_ in _BYTES:
            values = self._bytes(taken, arena, text)
        elif type_ == k.TYPE_SIGNED:
            values = self.signed[:taken].tolist()
        elif type_ == k.TYPE_LIST:
            lists = self.lists
            values = [tuple(lists[3 * i: 3 * i + n])
                      for i, n in enumerate(self.unsigned[:taken].tolist())]
        elif self.names is not None:
            values = list(map(self.names.get, self.unsigned[:taken].tolist()))
        else:
            values = self.unsigned[:taken].tolist()
        if self.field.nullable:
            present = memoryview(self.present)[:taken]
            if 0 in present:
                values = [v if p else None for v, p in zip(values, present)]
        return values

    def _bytes(self, taken: int, arena: bytes, text: str) -> list[Any]:
        lengths = memoryview(self.lengths)[:taken]
        is_text = self.field.type == k.TYPE_TEXT
        each = lengths.cast("B").tobytes()
        if lengths[0] <= 8 and each == each[:4] * taken:  # short values, all of one length
            short = self.short.get(lengths[0])
            if short is None:
                short = self.short[lengths[0]] = _Short(lengths[0], is_text)
            return list(map(short.__getitem__, self.unsigned[:taken].tolist()))
        source = text if is_text else arena
        starts = memoryview(self.starts)[:taken].tolist()
        return [source[a:b] for a, b in zip(starts, map(add, starts, lengths.tolist()))]


# The values of a batch's records, kind by kind: (kind, the records' numbers
# in the batch, or None for all of them, the columns of their values).
Parts = list[tuple[int, "list[int] | None", "list[list[Any]]"]]


def assemble(
    classes: dict[int, type[Entry]],
    parts: Parts,
    records: int,
    out: list[Entry],
    *,
    diagnostics: bool,
    log: Callable[[Diagnostic], None] | None,
) -> None:
    """Appends the entries of a batch's parts to `out`, in the records'
    order; diagnostics go to `log` (when given) and, with `diagnostics`, to
    `out` as well."""
    built = []
    for kind, rows, values in parts:
        entries: list[Entry] = list(map(_new, repeat(classes[kind]), zip(*values)))
        if kind == k.ENTRY_DIAGNOSTIC:
            if log is not None:
                for d in entries:
                    log(d)  # type: ignore[arg-type]
            if not diagnostics:
                continue
        built.append((rows, entries))
    if len(built) == 1 and built[0][0] is None:
        out += built[0][1]
        return
    merged: list[Any] = [None] * records
    for rows, entries in built:
        deque(map(merged.__setitem__, range(records) if rows is None else rows, entries), 0)
    out += merged if sum(len(e) for _, e in built) == records else filter(None, merged)


# A batch's records as another process hands them over: the kind of each
# record (one byte each) and the values of each, in the records' order.
Ordered = tuple[bytes, "list[tuple[Any, ...]]"]


def ordered(parts: Parts, records: int) -> Ordered:
    """A batch's parts as its records' kinds and values in order (the
    records that parts left out, the diagnostics, left out here too)."""
    if len(parts) == 1 and parts[0][1] is None:
        kind, _, values = parts[0]
        return bytes((kind,)) * records, list(zip(*values))
    kinds = bytearray(records)
    merged: list[Any] = [None] * records
    for kind, rows, values in parts:
        where: Iterable[int] = range(records) if rows is None else rows
        deque(map(merged.__setitem__, where, zip(*values)), 0)
        deque(map(kinds.__setitem__, where, repeat(kind)), 0)
    if 0 in kinds:
        merged = [v for v in merged if v is not None]
        kinds = kinds.replace(b"\0", b"")
    return bytes(kinds), merged


def assemble_ordered(classes: list[type[Entry] | None], batch: Ordered, out: list[Entry], *,
                     diagnostics: bool, log: Callable[[Diagnostic], None] | None) -> None:
    """Appends the entries of an ordered batch to `out`; diagnostics as
    assemble() has them. `classes`: the entry class of each kind code."""
    kinds, values = batch
    entries: list[Any] = list(map(_new, map(classes.__getitem__, kinds), values))
    if k.ENTRY_DIAGNOSTIC in kinds:
        if log is not None:
            for entry in entries:
                if isinstance(entry, Diagnostic):
                    log(entry)
        if not diagnostics:
            entries = [e for e in entries if not isinstance(e, Diagnostic)]
    out += entries


class BatchReader:
    """Reads the records of a protocol's batch areas into entries. It keeps
    its arrays from one batch to the next: one reader per stream (per
    thread)."""

    def __init__(self, protocol: int) -> None:
        self._lib = library()
        self._columns = self._lib.portlog_batch_columns
        self._layouts = sorted((l for (p, _), l in layouts().items() if p == protocol),
                               key=lambda l: l.kind)
        self._classes = {l.kind: l.cls for l in self._layouts}
        self._names = {f.names: names(f.names) for l in self._layouts for f in l.fields
                       if f.names is not None}
        # Arena bytes per batch byte that always suffice: a record's values of
        # TEXT and HEX fields each lie within it.
        self._most_bytes = max(sum(f.type in _BYTES for f in l.fields) for l in self._layouts)
        self._capacity = 0
        self._plan: list[tuple[Layout, list[_Column]]] = []
        self._call: Any = None
        self._arena = array("B")
        self._used = ctypes.c_uint32()

    def read(
        self,
        area: Any,
        written: int,
        records: int,
        out: list[Entry],
        *,
        diagnostics: bool,
        log: Callable[[Diagnostic], None] | None,
        flags: int = 0,
        unknown: Iterable[str] = (),
        entries_too: bool = True,
    ) -> None:
        """Appends the entries of the `records` records in the first
        `written` bytes of `area` (a ctypes object) to `out`, in order;
        diagnostics go to `log` (when given) and, with `diagnostics`, to
        `out` as well. `flags`: 0 or RENDER_NO_STAMPS. The keys in
        `unknown` are None in every entry (what the records do not know).
        With entries_too=False only the diagnostics are made, for `log`."""
        keep = diagnostics or log is not None
        with collector_paused():
            parts = self.parts(area, written, records, diagnostics=keep, flags=flags,
                               unknown=unknown, entries_too=entries_too)
            assemble(self._classes, parts, records, out, diagnostics=diagnostics, log=log)

    def parts(
        self,
        area: Any,
        written: int,
        records: int,
        *,
        diagnostics: bool,
        flags: int = 0,
        unknown: Iterable[str] = (),
        entries_too: bool = True,
    ) -> Parts:
        """The values of the records, kind by kind: (kind, the records'
        numbers, the columns of their values), plain lists that marshal
        takes, for assemble(). Diagnostics' only with `diagnostics`."""
        if records == 0:
            return []
        if records > self._capacity:
            self._make_columns(max(records, 2 * self._capacity))
        if len(self._arena) < self._most_bytes * written:
            self._arena = array("B", bytes(max(self._most_bytes * written, 2 * len(self._arena))))
        arena_at = ctypes.cast(self._arena.buffer_info()[0], ctypes.POINTER(ctypes.c_uint8))
        status = self._columns(area, written, flags, self._call, len(self._call), records,
                               arena_at, len(self._arena), ctypes.byref(self._used))
        if status != k.OK:
            raise RuntimeError(f"portlog_batch_columns failed on a batch of the library's: {status}")
        arena = bytes(memoryview(self._arena)[: self._used.value])
        text = arena.decode("latin-1")
        unknown = frozenset(unknown)
        parts: Parts = []
        at = 0
        for layout, columns in self._plan:
            taken = self._call[at].taken
            at += len(columns)
            is_diagnostic = layout.kind == k.ENTRY_DIAGNOSTIC
            if taken == 0 or not (diagnostics if is_diagnostic else entries_too):
                continue
            values = [[None] * taken if c.field.key in unknown else c.values(taken, arena, text)
                      for c in columns]
            rows = None if taken == records else memoryview(columns[0].rows)[:taken].tolist()
            parts.append((layout.kind, rows, values))
        return parts

    def _make_columns(self, capacity: int) -> None:
        """Arrays of `capacity` elements for every field of every kind, and
        the call's columns pointing at them."""
        self._capacity = capacity
        self._plan = [
            (l, [_Column(f, capacity, i == 0, self._names.get(f.names or ""))
                 for i, f in enumerate(l.fields)])
            for l in self._layouts
        ]
        self._call = (Column * sum(len(c) for _, c in self._plan))()
        at = 0
        for layout, columns in self._plan:
            for column in columns:
                column.point(self._call[at], layout.kind)
                at += 1
