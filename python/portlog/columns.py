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
    """Memory a worker keeps from one capture to the next, so that its pages
    are faulted in once: the library writes the fields of each batch's
    records straight into its stores, after the rows of the batches before
    (so there is nothing to join), and what is made of them (codes, wide
    offsets) is carved out of its buffer, where an array that does not fit
    is made on its own. What a use makes of it lasts until its next use."""

    def __init__(self) -> None:
        self._np = numpy_module()
        self._stores: dict[str, numpy.ndarray] = {}
        self._buffer = self._np.empty(0, self._np.uint8)
        self._at = 0

    def store(self, name: str, rows: int, ahead: int, kept: int, dtype: Any,
              width: int = 0) -> numpy.ndarray:
        """The store `name`, of at least `rows` rows (of `width` values each,
        or single values): grown, when it has fewer, to `ahead` rows or more,
        its first `kept` rows kept."""
        store = self._stores.get(name)
        if store is None or len(store) < rows:
            count = max(rows, ahead, 0 if store is None else len(store) + len(store) // 4)
            grown = self._np.empty((count, width) if width else count, dtype)
            if store is not None and kept:
                grown[:kept] = store[:kept]
            self._stores[name] = grown
            return grown
        return store

    def stored(self, name: str) -> numpy.ndarray:
        return self._stores[name]

    def reserve(self, size: int) -> None:
        """Starts carving at most about `size` bytes: every array carved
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
    and joins them into Columns: each batch's into arrays of its own,
    joined at the end, or, given a Block, straight into its stores."""

    def __init__(self, protocol: int, diagnostics: bool, stamps: bool = True,
                 block: Block | None = None) -> None:
        np = numpy_module()
        self._flags = 0 if stamps else k.RENDER_NO_STAMPS
        self._np = np
        self._lib = library()
        self._protocol = protocol
        self._diagnostics = diagnostics
        self._block = block
        # The share of the input read so far, as far as the reader knows it
        # (0: not known): a Block's stores are grown for the rows to come.
        self.share = 0.0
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
        # The arrays carved out of a Block: how many, and their bytes per row
        # at the most (kind codes; wide starts and lengths, name codes and
        # masks of the fields).
        self._arrays = 1 + sum(2 + 2 * (f.type in _BYTES) for f in self._fields)
        self._carved_bytes = 1 + sum(1 + 16 * (f.type in _BYTES) + 2 * (f.names is not None)
                                     for f in self._fields)
        self._call = (Column * (1 + len(self._fields)))()
        self._call[0].name = b"kind"
        for c, f in zip(self._call[1:], self._fields):
            c.name = f.key.encode("ascii")
        self._parts: list[dict[str, Any]] = []
        # Rows and arena bytes written into the Block's stores so far.
        self._rows = 0
        self._arena_used = 0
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

    def _arrays_of(self, records: int, room: int) -> tuple[dict[str, Any], Any]:
        """Where a batch's columns are read to: its kinds, a dict of arrays
        per field, and its arena. Arrays of its own and `room` bytes, or the
        Block's stores from the row after the last batch's and what is left
        of its arena (at first `room` bytes, which always suffice)."""
        np = self._np
        block = self._block
        if block is None:
            def array(name: str, dtype: Any, width: int = 0) -> Any:
                return np.empty((records, width) if width else records, dtype)
            arena = np.empty(room, np.uint8)
        else:
            stores = block
            at, end = self._rows, self._rows + records
            # Stores that grow are grown for the rows the rest of the input
            # will bring at this rate, and some more.
            ahead = int(end / self.share * 1.1) if 0 < self.share < 1 else end

            def array(name: str, dtype: Any, width: int = 0) -> Any:
                return stores.store(name, end, ahead, at, dtype, width)[at:end]
            # (The call says when what is left of the arena is too little.)
            used = self._arena_used
            arena = stores.store("arena", used + 1, used + room, used, np.uint8)[used:]
        arrays: dict[str, Any] = {"kind": array("kind", np.uint64)}
        for f in self._fields:
            one = {"present": array(f.key + " present", np.uint8),
                   "numbers": array(f.key + " numbers", np.uint64)}
            if f.type in _BYTES:
                one["starts"] = array(f.key + " starts", np.uint32)
                one["lengths"] = array(f.key + " lengths", np.uint32)
            if f.type == k.TYPE_LIST:
                one["lists"] = array(f.key + " lists", np.int64, 3)
            arrays[f.key] = one
        return arrays, arena

    def add(self, area: Any, written: int, records: int,
            runs: list[tuple[int, int | None]]) -> None:
        """Reads the columns of one batch area; `runs`: its records, in
        runs of one receive time."""
        if records == 0:
            return
        arrays, arena = self._arrays_of(records, max(1, self._most_bytes * written))
        pointer = ctypes.POINTER
        self._call[0].numbers = arrays["kind"].ctypes.data_as(pointer(ctypes.c_uint64))
        for c, f in zip(self._call[1:], self._fields):
            one = arrays[f.key]
            c.present = one["present"].ctypes.data_as(pointer(ctypes.c_uint8))
            c.numbers = one["numbers"].ctypes.data_as(pointer(ctypes.c_uint64))
            c.starts = one["starts"].ctypes.data_as(pointer(ctypes.c_uint32)) if "starts" in one else None
            c.lengths = one["lengths"].ctypes.data_as(pointer(ctypes.c_uint32)) if "lengths" in one else None
            c.lists = one["lists"].ctypes.data_as(pointer(ctypes.c_int64)) if "lists" in one else None
        used = ctypes.c_uint32()

        def read(arena: Any) -> int:
            return self._lib.portlog_batch_columns(
                area, written, self._flags, self._call, len(self._call), records,
                arena.ctypes.data_as(pointer(ctypes.c_uint8)), min(len(arena), 0xFFFFFFFF),
                ctypes.byref(used))

        status = read(arena)
        if status == k.ERROR_SPACE and self._block is not None:  # the Block's arena grown
            at = self._arena_used
            ahead = int((at + used.value) / self.share * 1.1) if 0 < self.share < 1 else 0
            status = read(self._block.store("arena", at + used.value, ahead, at,
                                            self._np.uint8)[at:])
        if status != k.OK:
            raise RuntimeError(f"portlog_batch_columns failed on a batch of the library's: {status}")
        if self._block is not None:  # in the stores: where it starts is all there is to keep
            self._parts.append({"rows": records, "runs": runs, "base": self._arena_used})
            self._rows += records
            self._arena_used += used.value
            return
        part = {"rows": records, "runs": runs, **arrays, "arena": arena[: used.value].tobytes()}
        for f in self._fields:
            if f.type in _BYTES and int(part[f.key]["lengths"].max(initial=0)) > 8:
                del part[f.key]["numbers"]  # longer values have no key
        self._parts.append(part)

    def columns(self) -> Columns:
        """The columns of every batch read, joined. Those of a Block are its
        stores' and carved out of it: they last until its next use."""
        self.flush()
        np = self._np
        parts = self._parts
        total = sum(p["rows"] for p in parts)
        block = self._block if parts else None
        if block is None:
            empty = np.empty
            kinds = np.concatenate([p["kind"] for p in parts]) if parts else np.empty(0, np.uint64)
            bases = np.cumsum([0] + [len(p["arena"]) for p in parts])
            arena = b"".join(p["arena"] for p in parts)
        else:
            block.reserve(total * self._carved_bytes + 4 * _ALIGN * (3 + self._arrays))
            empty = block.array
            kinds = block.stored("kind")[:total]
            bases = np.array([p["base"] for p in parts], np.int64)
            arena = block.stored("arena")[: self._arena_used].tobytes()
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
        for f in self._fields:
            out[f.key] = self._join(f, block, total, bases, arena, keep, empty)
        runs = [run for p in parts for run in p["runs"]]
        if runs and all(time is not None for _, time in runs):
            received = np.repeat(np.array([time for _, time in runs], dtype=np.int64),
                                 [n for n, _ in runs])
            out["received"] = (received if keep is None else received[keep]).astype("datetime64[us]")
        # The keys of the kinds that occur, by their first record (found kind
        # by kind: a protocol has a few, and sorting the rows took longer).
        firsts = []
        for kind in self._kind_keys if rows else ():
            hit = kinds == kind
            first = int(hit.argmax())
            if hit[first]:
                firsts.append((first, kind))
        present: dict[str, None] = {}
        for _, kind in sorted(firsts):
            present.update(dict.fromkeys(self._kind_keys[kind]))
        protocol = names("protocol")[self._protocol]
        return Columns(protocol, rows, out, tuple(present))

    def _join(self, field: Field, block: Block | None, total: int, bases: numpy.ndarray,
              arena: bytes, keep: numpy.ndarray | None, empty: Any) -> Any:
        np = self._np
        parts = self._parts
        # Joined as numpy makes arrays, or the Block's stores, the rows left
        # out taken out in place, and what is made of them carved out of it:
        # the two ask for memory differently, and in a process whose malloc
        # is left as it is, array sizes decide how often pages are faulted
        # in again (carving's way, and names as codes, tripled them for
        # read_columns).

        def joined(name: str, dtype: Any = None) -> numpy.ndarray:
            if block is None:
                if not parts:
                    return np.empty(0, dtype or np.uint64)
                values = np.concatenate([p[field.key][name] for p in parts])
                values = values if keep is None else values[keep]
                return values if dtype is None else values.astype(dtype)
            values = kept(block.stored(f"{field.key} {name}")[:total])
            if dtype is None:
                return values
            wide = empty(len(values), dtype)
            np.copyto(wide, values)
            return wide

        def kept(values: numpy.ndarray) -> numpy.ndarray:
            """The rows kept, at the start of `values` (a store's or carved)."""
            if keep is None:
                return values
            # (mode "clip": "raise" copies through a buffer; keep's rows are all there)
            return np.take(values, keep, axis=0, out=values[: len(keep)], mode="clip")

        present = joined("present").view(bool)
        if field.type in _BYTES:
            if block is not None:
                stored = block.stored(f"{field.key} starts")
                starts = empty(total, np.int64)
                at = 0
                for p, base in zip(parts, bases.tolist()):
                    n = p["rows"]
                    np.add(stored[at: at + n], base, out=starts[at: at + n], dtype=np.int64)
                    at += n
                short = int(block.stored(f"{field.key} lengths")[:total].max(initial=0)) <= 8
                starts = kept(starts)
            else:
                starts = np.concatenate([p[field.key]["starts"].astype(np.int64) + base for p, base in
                                         zip(parts, bases)]) if parts else np.empty(0, np.int64)
                starts = starts if keep is None else starts[keep]
                short = all("numbers" in p[field.key] for p in parts)
            lengths = joined("lengths", np.int64)
            keys = joined("numbers") if short else None
            return Texts(arena, starts, lengths, present, field.type == k.TYPE_TEXT, keys)
        numbers = joined("numbers")
        if field.type == k.TYPE_LIST:
            lists = joined("lists") if parts else np.empty((0, 3), np.int64)
            values = np.full(len(numbers), None, dtype=object)
            rows = np.flatnonzero(present)
            for at, row, n in zip(rows.tolist(), lists[rows].tolist(), numbers[rows].tolist()):
                values[at] = tuple(row[:n])  # one by one: numpy would make rows of tuples
            return values
        if field.names is not None:  # code 256: none
            table = np.array([self._names[field.key].get(i) for i in range(257)], dtype=object)
            if block is None:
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
        if block is None:
            return np.ma.MaskedArray(numbers, mask=~present)
        return np.ma.MaskedArray(numbers, mask=np.logical_not(present, out=empty(len(present), bool)))
