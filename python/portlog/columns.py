"""Columns: the records of a run of bytes as numpy arrays, one per field.

    columns = portlog.read_columns("diag:samples/diag.bin", table=table)
    columns["offset"]      # numpy int64 / uint64
    columns["text"]        # Texts: one arena of bytes, a start and a length per row

A column is named by its JSON key and holds, row by row, the value of that
field of each record, read by the library (portlog_batch_columns) in one
call per batch: no Python object is made per record, except for the few
diagnostic value lists. A record whose kind has no such field, or whose
value JSON shows as null, is masked (numpy.ma) or, in Texts, not present.

Types by the field's type in the schema: numbers as int64 (uint64 for the
64-bit unsigned fields), names (kind, reason) as object arrays of str,
texts and bytes as Texts, a diagnostic's values as an object array of
tuples, and, for a source with receive times, "received" as
datetime64[us] (UTC). numpy is an optional dependency (Debian:
python3-numpy); the rest of the package does not need it.
"""

from __future__ import annotations

import ctypes
from collections.abc import Iterator, Mapping
from typing import TYPE_CHECKING, Any

from . import constants as k
from ._schema import Field, layouts, names
from .native import Column, library

if TYPE_CHECKING:
    import numpy

__all__ = ["Block", "Columns", "ColumnGather", "Texts", "numpy_module"]

_BYTES = (k.TYPE_TEXT, k.TYPE_HEX)
# The area that batches of several library calls share, and the room a
# call is given in it at the least (the stream's own batch area's size).
_AREA_SIZE = 8 << 20
_ROOM = 1 << 20
# Where each array carved out of a Block starts.
_ALIGN = 64


def numpy_module() -> Any:
    """numpy, or an ImportError that says where to get it."""
    try:
        import numpy
    except ImportError as e:
        raise ImportError("portlog's columns need numpy (Debian: python3-numpy)") from e
    return numpy


class Texts:
    """The TEXT or HEX values of a column: one arena of bytes, and each
    row's start and length in it (present False where the row has none).
    Rows are str (TEXT, the bytes as Latin-1) or bytes (HEX)."""

    def __init__(self, arena: bytes, starts: numpy.ndarray, lengths: numpy.ndarray,
                 present: numpy.ndarray, is_text: bool, keys: numpy.ndarray | None) -> None:
        self.arena = arena
        self.starts = starts
        self.lengths = lengths
        self.present = present
        self.is_text = is_text
        # Values of up to 8 bytes: each value's bytes as a little-endian number.
        self.keys = keys

    def __len__(self) -> int:
        return len(self.starts)

    def __getitem__(self, row: int) -> str | bytes | None:
        if not self.present[row]:
            return None
        start = int(self.starts[row])
        value = self.arena[start: start + int(self.lengths[row])]
        return value.decode("latin-1") if self.is_text else value

    def tolist(self) -> list[str | bytes | None]:
        """Every row's value (None where there is none)."""
        source: str | bytes = self.arena.decode("latin-1") if self.is_text else self.arena
        starts = self.starts.tolist()
        ends = (self.starts + self.lengths).tolist()
        return [source[a:b] if p else None
                for a, b, p in zip(starts, ends, self.present.tolist())]

    def take(self, rows: numpy.ndarray) -> Texts:
        """The rows given (indices or a mask)."""
        keys = None if self.keys is None else self.keys[rows]
        return Texts(self.arena, self.starts[rows], self.lengths[rows], self.present[rows],
                     self.is_text, keys)

    def __repr__(self) -> str:
        kind = "texts" if self.is_text else "bytes"
        return f"<portlog.Texts: {len(self)} rows of {kind}, {len(self.arena)} bytes>"


class _Names:
    """A column of names as codes into a table of them (None where there
    is none): Columns makes the object array where the column is first
    used. Codes are a byte or two a row to hand over, and never made into
    objects where the column is not used."""

    __slots__ = ("table", "codes")

    def __init__(self, table: numpy.ndarray, codes: numpy.ndarray) -> None:
        self.table = table
        self.codes = codes


class Columns(Mapping[str, Any]):
    """The records of a run of bytes: a column per field of the protocol's
    records, by JSON key ("kind" first), `rows` rows each. `present_keys`
    are the keys of the kinds that occur, in the order their records first
    come (the columns of the tool's jsonl, as pandas reads it)."""

    def __init__(self, protocol: str, rows: int, columns: dict[str, Any],
                 present_keys: tuple[str, ...]) -> None:
        self.protocol = protocol
        self.rows = rows
        self._columns = columns
        self.present_keys = present_keys

    def __getitem__(self, key: str) -> Any:
        value = self._columns[key]
        if type(value) is _Names:
            value = self._columns[key] = value.table[value.codes]
        return value

    def __iter__(self) -> Iterator[str]:
        return iter(self._columns)

    def __len__(self) -> int:
        return len(self._columns)

    def __repr__(self) -> str:
        return f"<portlog.Columns {self.protocol}: {self.rows} rows, {', '.join(self)}>"


class Block:
    """Memory for joined columns, kept from one use to the next (a worker
    hands each capture's columns over, then joins the next one's): arrays
    are carved out of it one after the other, so that its pages are faulted
    in once. An array that does not fit is made on its own."""

    def __init__(self) -> None:
        self._np = numpy_module()
        self._buffer = self._np.empty(0, self._np.uint8)
        self._at = 0

    def reserve(self, size: int) -> None:
        """Starts a use of at most about `size` bytes: every array carved
        before is given up."""
        if len(self._buffer) < size:
            self._buffer = self._np.empty(0, self._np.uint8)  # the old one freed first
            self._buffer = self._np.empty(size, self._np.uint8)
        self._at = 0

    def array(self, count: int, dtype: Any) -> numpy.ndarray:
        np = self._np
        size = count * np.dtype(dtype).itemsize
        if self._at + size > len(self._buffer):
            return np.empty(count, dtype)
        view = self._buffer[self._at: self._at + size].view(dtype)
        self._at += -(-size // _ALIGN) * _ALIGN
        return view


class ColumnGather:
    """Gathers the columns of a stream's batch areas, batch after batch,
    and joins them into Columns."""

    def __init__(self, protocol: int, diagnostics: bool, stamps: bool = True) -> None:
        np = numpy_module()
        self._flags = 0 if stamps else k.RENDER_NO_STAMPS
        self._np = np
        self._lib = library()
        self._protocol = protocol
        self._diagnostics = diagnostics
        every = sorted((l for (p, _), l in layouts().items() if p == protocol),
                       key=lambda l: l.kind)
        self._kind_keys = {l.kind: ("kind", *(f.key for f in l.fields)) for l in every}
        # Without diagnostics, the fields that only they have are not read.
        chosen = [l for l in every if diagnostics or l.kind != k.ENTRY_DIAGNOSTIC]
        fields: dict[str, Field] = {}
        for layout in chosen:
            for f in layout.fields:
                known = fields.setdefault(f.key, f)
                if known.type != f.type:
                    raise RuntimeError(f"field {f.key!r} has two types in the schema")
        self._fields = list(fields.values())
        # The 64-bit unsigned fields; the others fit int64.
        self._wide = {f.key for f in self._fields if f.type == k.TYPE_UNSIGNED and f.head_width == 8}
        self._names = {f.key: names(f.names) for f in self._fields if f.names is not None}
        self._kind_names = names("kind")
        self._most_bytes = max(sum(f.type in _BYTES for f in l.fields) for l in chosen)
        # A batch's arrays: how many.
        self._arrays = 1 + sum(2 + 2 * (f.type in _BYTES) + (f.type == k.TYPE_LIST)
                               for f in self._fields)
        # The joined arrays' bytes per row, at most (twice, where rows are
        # left out: joined, then taken), for a Block.
        self._joined_bytes = (1 if diagnostics else 2) * (9 + sum(
            10 + 17 * (f.type in _BYTES) + (f.names is not None) * 2 for f in self._fields))
        self._call = (Column * (1 + len(self._fields)))()
        self._call[0].name = b"kind"
        for c, f in zip(self._call[1:], self._fields):
            c.name = f.key.encode("ascii")
        self._parts: list[dict[str, Any]] = []
        # Batch areas of several library calls, one after the other, read
        # in one portlog_batch_columns call: the area, the bytes and
        # records written, and the runs of records of one receive time.
        # (numpy's: made without writing it, unlike a ctypes array.)
        self._area = np.empty(_AREA_SIZE // 8, np.uint64)
        self._address = self._area.ctypes.data
        self._used = 0
        self._records = 0
        self._runs: list[tuple[int, int | None]] = []

    def room(self) -> tuple[int, int]:
        """Where the next library call writes its records: the address and
        size of the area's free part, at least a default batch area's."""
        if _AREA_SIZE - self._used < _ROOM:
            self.flush()
        return self._address + self._used, _AREA_SIZE - self._used

    def took(self, area: Any, written: int, records: int, received: int | None) -> None:
        """The records a library call wrote at room(), or in an area of its own."""
        if not isinstance(area, int):  # a record larger than the room: read at once
            self.flush()
            self.add(area, written, records, [(records, received)])
            return
        self._used += written
        self._records += records
        if records:
            self._runs.append((records, received))

    def flush(self) -> None:
        """Reads the columns of the records gathered in the area."""
        if self._records:
            self.add(self._address, self._used, self._records, self._runs)
        self._used = self._records = 0
        self._runs = []

    def add(self, area: Any, written: int, records: int,
            runs: list[tuple[int, int | None]]) -> None:
        """Reads the columns of one batch area; `runs`: its records, in
        runs of one receive time."""
        if records == 0:
            return
        np = self._np
        part: dict[str, Any] = {"rows": records, "runs": runs,
                                "kind": np.empty(records, np.uint64)}
        pointer = ctypes.POINTER
        self._call[0].numbers = part["kind"].ctypes.data_as(pointer(ctypes.c_uint64))
        for c, f in zip(self._call[1:], self._fields):
            arrays = {"present": np.empty(records, np.uint8), "numbers": np.empty(records, np.uint64)}
            if f.type in _BYTES:
                arrays["starts"] = np.empty(records, np.uint32)
                arrays["lengths"] = np.empty(records, np.uint32)
            if f.type == k.TYPE_LIST:
                arrays["lists"] = np.empty((records, 3), np.int64)
            c.present = arrays["present"].ctypes.data_as(pointer(ctypes.c_uint8))
            c.numbers = arrays["numbers"].ctypes.data_as(pointer(ctypes.c_uint64))
            c.starts = arrays["starts"].ctypes.data_as(pointer(ctypes.c_uint32)) if "starts" in arrays else None
            c.lengths = arrays["lengths"].ctypes.data_as(pointer(ctypes.c_uint32)) if "lengths" in arrays else None
            c.lists = arrays["lists"].ctypes.data_as(pointer(ctypes.c_int64)) if "lists" in arrays else None
            part[f.key] = arrays
        arena = np.empty(max(1, self._most_bytes * written), np.uint8)
        used = ctypes.c_uint32()
        status = self._lib.portlog_batch_columns(
            area, written, self._flags, self._call, len(self._call), records,
            arena.ctypes.data_as(pointer(ctypes.c_uint8)), len(arena), ctypes.byref(used))
        if status != k.OK:
            raise RuntimeError(f"portlog_batch_columns failed on a batch of the library's: {status}")
        part["arena"] = arena[: used.value].tobytes()
        for f in self._fields:
            if f.type in _BYTES and int(part[f.key]["lengths"].max(initial=0)) > 8:
                del part[f.key]["numbers"]  # longer values have no key
        self._parts.append(part)

    def columns(self, block: Block | None = None) -> Columns:
        """The columns of every batch read, joined: into new arrays, or
        into `block` (whose arrays last until its next use)."""
        self.flush()
        np = self._np
        parts = self._parts
        total = sum(p["rows"] for p in parts)
        if block is None:
            empty = np.empty
        else:
            block.reserve(total * self._joined_bytes + 4 * _ALIGN * (3 + self._arrays))
            empty = block.array
        kinds = np.concatenate([p["kind"] for p in parts],
                               out=None if block is None else empty(total, np.uint64)) \
            if parts else np.empty(0, np.uint64)
        keep = None
        if not self._diagnostics:
            kept = kinds != k.ENTRY_DIAGNOSTIC
            if not kept.all():  # else nothing to leave out: no copies
                keep = np.flatnonzero(kept)  # indices: faster to take by than a mask
                kinds = kinds[keep]
        rows = len(kinds)
        table = np.array([self._kind_names.get(i) for i in range(256)], dtype=object)
        if block is None:
            out: dict[str, Any] = {"kind": table[kinds.astype(np.intp)]}
        else:
            codes = empty(rows, np.uint8)
            np.copyto(codes, kinds, casting="unsafe")
            out = {"kind": _Names(table, codes)}
        bases = np.cumsum([0] + [len(p["arena"]) for p in parts])
        arena = b"".join(p["arena"] for p in parts)
        for f in self._fields:
            out[f.key] = self._join(f, [p[f.key] for p in parts], bases, arena, keep, empty)
        runs = [run for p in parts for run in p["runs"]]
        if runs and all(time is not None for _, time in runs):
            received = np.repeat(np.array([time for _, time in runs], dtype=np.int64),
                                 [n for n, _ in runs])
            out["received"] = (received if keep is None else received[keep]).astype("datetime64[us]")
        # The keys of the kinds that occur, by their first record.
        _, first = np.unique(kinds, return_index=True)
        present: dict[str, None] = {}
        for kind in kinds[np.sort(first)].tolist():
            present.update(dict.fromkeys(self._kind_keys[kind]))
        protocol = names("protocol")[self._protocol]
        return Columns(protocol, rows, out, tuple(present))

    def _join(self, field: Field, parts: list[dict[str, Any]], bases: numpy.ndarray, arena: bytes,
              keep: numpy.ndarray | None, empty: Any) -> Any:
        np = self._np
        # Joined as numpy makes arrays, or carved out of a Block: the two ask
        # for memory differently, and in a process whose malloc is left as it
        # is, array sizes decide how often pages are faulted in again
        # (carving's way, and names as codes, tripled them for read_columns).
        carved = empty is not np.empty
        total = sum(len(p["present"]) for p in parts)

        def joined(name: str, dtype: Any = None) -> numpy.ndarray:
            if not parts:
                return np.empty(0, dtype or np.uint64)
            arrays = [p[name] for p in parts]
            if not carved:  # as numpy makes them
                values = np.concatenate(arrays)
                values = values if keep is None else values[keep]
                return values if dtype is None else values.astype(dtype)
            return kept(np.concatenate(arrays, out=empty(total, dtype or arrays[0].dtype)))

        def kept(values: numpy.ndarray) -> numpy.ndarray:
            if keep is None:
                return values
            if not carved:
                return values[keep]
            # (mode "clip": "raise" copies through a buffer; keep's rows are all there)
            return np.take(values, keep, out=empty(len(keep), values.dtype), mode="clip")

        present = joined("present").view(bool)
        if field.type in _BYTES:
            if carved:
                starts = empty(total, np.int64)
                at = 0
                for p, base in zip(parts, bases.tolist()):
                    n = len(p["starts"])
                    np.add(p["starts"], base, out=starts[at: at + n], dtype=np.int64)
                    at += n
            else:
                starts = np.concatenate([p["starts"].astype(np.int64) + base for p, base in
                                         zip(parts, bases)]) if parts else np.empty(0, np.int64)
            keys = joined("numbers") if all("numbers" in p for p in parts) else None
            return Texts(arena, kept(starts), joined("lengths", np.int64), present,
                         field.type == k.TYPE_TEXT, keys)
        numbers = joined("numbers")
        if field.type == k.TYPE_LIST:
            lists = np.concatenate([p["lists"] for p in parts]) if parts else np.empty((0, 3), np.int64)
            lists = lists if keep is None else lists[keep]
            values = np.full(len(numbers), None, dtype=object)
            rows = np.flatnonzero(present)
            for at, row, n in zip(rows.tolist(), lists[rows].tolist(), numbers[rows].tolist()):
                values[at] = tuple(row[:n])  # one by one: numpy would make rows of tuples
            return values
        if field.names is not None:  # code 256: none
            table = np.array([self._names[field.key].get(i) for i in range(257)], dtype=object)
            if not carved:
                values = table[np.minimum(numbers, 255).astype(np.intp)]
                values[~present] = None
                return values
            codes = empty(len(numbers), np.uint16)
            np.minimum(numbers, 255, out=codes, casting="unsafe")
            codes[~present] = 256
            return _Names(table, codes)
        if field.type == k.TYPE_SIGNED or field.key not in self._wide:
            numbers = numbers.view(np.int64)
        if present.all():
            return numbers
        if not carved:
            return np.ma.MaskedArray(numbers, mask=~present)
        return np.ma.MaskedArray(numbers, mask=np.logical_not(present, out=empty(len(present), bool)))
