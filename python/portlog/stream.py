"""Streams: decoder state as objects, entries in batches, irregularities as data.

A `Stream` is one port's decoding on the library's stream API: its own
pending bytes, its own byte ledger, and a trace table that any number of
streams share. Streams are independent of each other and of the legacy
Session: any number may be open at once, each used by one thread at a time,
and since ctypes releases the GIL during the library's calls, streams on
different threads decode in parallel.

Each feed() is one library call per chunk (more only when the batch area
fills up), which runs the protocol's call-again loop inside the library and
hands back every entry as a packed record; the records of each call become
entries a batch at a time (_records.py). Nothing here writes to standard output or
standard error: every line the legacy decoders print becomes a Diagnostic,
which is logged to the logger "portlog" at DEBUG and, with
diagnostics=True, handed back among the entries.
"""

from __future__ import annotations

import ctypes
import struct
import threading
import weakref
from collections.abc import Callable, Iterable, Iterator
from contextlib import contextmanager
from dataclasses import asdict, dataclass
from itertools import chain
from typing import Any, Union

from . import constants as k
from ._buffers import InputBytes, unsigned
from ._files import DEFAULT_CHUNK_SIZE, File, file_chunks
from ._records import (
    LEVEL,
    PROTOCOLS,
    BatchReader,
    Parts,
    Protocol,
    log_diagnostic,
    logger,
    protocol_of,
)
from .columns import ColumnGather, Columns
from ._schema import names
from .entries import Diagnostic, Entry
from .native import DecodeResult, StampedRecord, library, native_fields
from .native import Entry as _NativeEntry
from .native import Ledger as _NativeLedger
from .session import StateError
from .trace import TraceTable, table_of

__all__ = ["DEFAULT_BATCH_SIZE", "PROTOCOLS", "Ledger", "Stream"]

# The batch area of a stream: room for thousands of ordinary records, and at
# least the largest one. Smaller areas work too, down to one record's head:
# a record that does not fit an empty area gets one of its size for a call.
DEFAULT_BATCH_SIZE = 1 << 20

Table = Union[TraceTable, Iterable[tuple[int, Union[str, bytes]]], None]


@dataclass(frozen=True)
class Ledger:
    """Where every byte fed to a stream went, as far as its entries have
    been handed over: fed = decoded + rejected + dropped + pending.

    `records` and `decoded_bytes` count by kind ("log", "data", "event",
    "time", "raw", "other", "reject", "diagnostic"); `rejects` and
    `reject_bytes` by reject class ("-1" to "-15", the result; "misaligned"
    for the common log's misaligned frames); `drops` and `drop_bytes` by
    reason ("junk", "flag", "too-long", "check-pass", "reset",
    "truncated", ...); `diagnostics` by class ("waiting", "loss",
    "reject"): the library's names, as the tool's summary shows them.
    """

    fed: int
    decoded: int
    rejected: int
    dropped: int
    pending: int
    records: dict[str, int]
    decoded_bytes: dict[str, int]
    rejects: dict[str, int]
    reject_bytes: dict[str, int]
    drops: dict[str, int]
    drop_bytes: dict[str, int]
    diagnostics: dict[str, int]

    @classmethod
    def _of(cls, ledger: _NativeLedger) -> Ledger:
        def by(family: str, row: Any) -> dict[str, int]:
            return {name: row[code] for code, name in names(family).items() if code < len(row)}

        return cls(
            fed=ledger.fed,
            decoded=ledger.decoded,
            rejected=ledger.rejected,
            dropped=ledger.dropped,
            pending=ledger.pending,
            records=by("kind", ledger.records),
            decoded_bytes=by("kind", ledger.decoded_bytes),
            rejects=by("reject", ledger.rejects),
            reject_bytes=by("reject", ledger.reject_bytes),
            drops=by("drop", ledger.drops),
            drop_bytes=by("drop", ledger.drop_bytes),
            diagnostics=by("class", ledger.diagnostics),
        )

    def to_dict(self) -> dict[str, Any]:
        """The ledger as plain JSON-ready values."""
        return asdict(self)


_HEAD = struct.Struct(f"<{native_fields('size', 'kind', 'length')}")


class Stamps:
    """The times of raw records (their StampedRecord's seconds and
    microseconds) as a capture keeps them: those `given` replace the
    library's, in order (a replay), and every one is kept in `kept`."""

    def __init__(self, given: Iterable[tuple[int, int]] = ()) -> None:
        self.given = iter(given)
        self.kept: list[tuple[int, int]] = []

    def visit(self, area: Any, written: int) -> None:
        """Reads and stamps the raw records of a batch area (a ctypes
        object, or an address)."""
        if isinstance(area, int):
            area = (ctypes.c_uint8 * written).from_address(area)
        view = memoryview(area).cast("B")
        at = 0
        while at < written:
            size, kind, length = _HEAD.unpack_from(view, at)
            if kind == k.ENTRY_RAW and length >= k.STAMPED_RECORD_HEAD_SIZE:
                stamped = StampedRecord.from_buffer(area, at + k.ENTRY_HEAD_SIZE)
                time = next(self.given, None)
                if time is not None:
                    stamped.seconds, stamped.microseconds = time
                self.kept.append((stamped.seconds, stamped.microseconds))
            at += size


class Stream:
    """One port's decoding on the stream API.

        with portlog.Stream("host", table) as stream:
            for entry in stream.iter_file("capture.bin"):
                ...

    `protocol` is "common", "soc", "host" or "diag"; `table` a TraceTable
    or (id, text) pairs, for host and diag. `name` names the stream in its
    log messages (the protocol by default). `batch_size` is the batch area's
    size in bytes, at least ENTRY_HEAD_SIZE.

    One input can be decoded in pieces (see the header, "A stream's
    state"): `offset` opens a stream whose first byte stands at that stream
    offset; `state` (what state() of a stream of this protocol gave) opens
    one in that state.
    """

    def __init__(
        self,
        protocol: Protocol,
        table: Table = None,
        *,
        name: str | None = None,
        batch_size: int = DEFAULT_BATCH_SIZE,
        offset: int = 0,
        state: bytes | None = None,
    ) -> None:
        self._protocol = protocol_of(protocol)
        self.protocol = protocol
        self.table = table_of(table)
        self.name = protocol if name is None else name
        size = unsigned(batch_size, 32, "batch_size")
        if size < k.ENTRY_HEAD_SIZE:
            raise ValueError(f"batch_size must be at least {k.ENTRY_HEAD_SIZE}, not {size}")
        lib = library()
        handle = ctypes.c_void_p()
        native_table = None if self.table is None else self.table._native_table()
        if state is not None:
            status = lib.portlog_stream_resume(native_table, InputBytes(state, "state").pointer(0),
                                               len(state), ctypes.byref(handle))
        elif offset:
            status = lib.portlog_stream_open_at(self._protocol, native_table,
                                                unsigned(offset, 64, "offset"), ctypes.byref(handle))
        else:
            status = lib.portlog_stream_open(self._protocol, native_table, ctypes.byref(handle))
        if status == k.ERROR_MEMORY:
            raise MemoryError("the library could not obtain storage for a stream")
        if status != k.OK and state is not None:
            raise ValueError(f"not a state a stream can be in (portlog_stream_resume: {status})")
        if status != k.OK:
            raise RuntimeError(f"portlog_stream_open refused protocol {protocol!r}: {status}")
        self._handle = handle.value
        self._lib = lib
        self._close = weakref.finalize(self, lib.portlog_stream_close, self._handle)
        self._lock = threading.Lock()
        # The library writes its records 8-aligned into an 8-aligned area.
        self._area = (ctypes.c_uint64 * ((size + 7) // 8))()
        self._size = size
        self._spare: ctypes.Array[ctypes.c_uint64] | None = None
        self._result = DecodeResult()
        self._reader = BatchReader(self._protocol)
        # Raw records' times given and kept, when asked for (Source: replays
        # and captures).
        self._stamps: Stamps | None = None

    # Decoding ----------------------------------------------------------------------

    def feed(
        self, data: bytes | bytearray | memoryview, *, end: bool = False, diagnostics: bool = False
    ) -> list[Entry]:
        """Decodes one chunk and returns its entries, in order; an incomplete
        frame stays pending for the next chunk. With `end`, the input ends
        after these bytes: a flag that closed the last frame is settled as
        its end flag, and the bytes still pending are dropped with a
        DIAG_TRUNCATED diagnostic. With `diagnostics`, Diagnostic entries
        come among the others, each before the entry of the same call."""
        block = InputBytes(data, "data")
        entries: list[Entry] = []
        log = self._log if logger.isEnabledFor(LEVEL) else None
        read = self._reader.read

        def take(area: Any, written: int, records: int) -> None:
            read(area, written, records, entries, diagnostics=diagnostics, log=log)

        with self._using():
            self._decode(block, k.DECODE_END if end else 0, take)
        return entries

    def feed_columns(
        self, data: bytes | bytearray | memoryview, *, end: bool = False,
        diagnostics: bool = False, stamps: bool = True, received: int | None = None,
    ) -> Columns:
        """Decodes one chunk as feed() does, and returns its records as
        columns (numpy arrays, one per field: see portlog.Columns) instead
        of entries. `stamps=False` shows a raw record's time as 0 seconds
        and 0 microseconds, as --no-stamps. `received`: the chunk's receive
        time, in microseconds since 1970 UTC, for a "received" column.
        Needs numpy."""
        gather = ColumnGather(self._protocol, diagnostics, stamps)
        self._gather(data, end, gather, received)
        return gather.columns()

    def _gather(self, data: bytes | bytearray | memoryview, end: bool, gather: ColumnGather,
                received: int | None) -> None:
        """Decodes one chunk into `gather` (diagnostics logged, as by feed)."""
        block = InputBytes(data, "data")
        log = self._log if logger.isEnabledFor(LEVEL) else None
        read = self._reader.read

        def take(area: Any, written: int, records: int) -> None:
            if log is not None:
                read(area, written, records, [], diagnostics=False, log=log, entries_too=False)
            gather.took(area, written, records, received)

        with self._using():
            self._decode(block, k.DECODE_END if end else 0, take, gather.room)

    def iter_file(
        self, file: File, chunk_size: int = DEFAULT_CHUNK_SIZE, *, diagnostics: bool = False
    ) -> Iterator[Entry]:
        """The entries of a capture, read from a path or a binary file in
        chunks of `chunk_size` bytes (the tool's default); its end is the
        end of the input (see feed). The arguments are checked at once; the
        file is opened when iteration begins."""
        chunks = file_chunks(file, chunk_size)
        self._check()
        feed = self.feed
        return chain.from_iterable(
            feed(chunk, end=last, diagnostics=diagnostics) for chunk, last in chunks
        )

    def decode_file(
        self, file: File, chunk_size: int = DEFAULT_CHUNK_SIZE, *, diagnostics: bool = False
    ) -> list[Entry]:
        """All entries of iter_file as a list."""
        return list(self.iter_file(file, chunk_size, diagnostics=diagnostics))

    def _decode(self, block: InputBytes, flags: int, take: Callable[[Any, int, int], None],
                room: Callable[[], tuple[Any, int]] | None = None) -> None:
        """Decodes one chunk, and hands each library call's batch area to
        `take` (the area, the bytes and the records written): one call,
        unless the area fills up. `room`: where each call writes, instead
        of the stream's batch area (an address and a size)."""
        decode = self._lib.portlog_stream_decode
        result = self._result
        reference = ctypes.byref(result)
        own: Callable[[], tuple[Any, int]] = room or (lambda: (self._area, self._size))
        area, size = own()
        taken, rest = 0, block.size
        while True:
            status = decode(self._handle, block.pointer(taken), rest, flags, area, size, reference)
            if status == k.ERROR_MEMORY:
                raise MemoryError("the library could not buffer the bytes of a stream")
            if status != k.OK:
                raise RuntimeError(f"portlog_stream_decode failed: {status}")
            if self._stamps is not None:
                self._stamps.visit(area, result.written)
            take(area, result.written, result.records)
            taken += result.taken
            rest -= result.taken
            if not result.more and rest == 0:
                return
            # A record larger than the area gets an area of its size, once.
            area, size = (self._spare_area(result.needed), result.needed) if result.needed else own()

    def link(self, event: int, detail: str = "") -> list[Entry]:
        """What a source tells of its port among the entries: a Link
        entry for a link event (constants.LINK_*) other than connected and
        ended, after which the pending bytes are discarded (reset), unless
        the port was reconnected behind a link that kept them. [] for
        connected and ended."""
        entries: list[Entry] = []
        self._link(event, detail, lambda area, size: self._reader.read(
            area, size, 1, entries, diagnostics=False, log=None))
        return entries

    def _link(self, event: int, detail: str, take: Callable[[Any, int], None]) -> None:
        if event in (k.LINK_CONNECTED, k.LINK_ENDED):
            return
        if event != k.LINK_RECONNECTED:
            self.reset()
        text = detail.encode("utf-8")
        size = (k.ENTRY_HEAD_SIZE + len(text)) // 8 * 8 + 8
        area = (ctypes.c_uint64 * (size // 8))()
        record = _NativeEntry.from_buffer(area)
        record.size, record.kind, record.protocol = size, k.ENTRY_LINK, self._protocol
        record.code, record.offset, record.length = event, self.ledger.fed, len(text)
        ctypes.memmove(ctypes.addressof(area) + k.ENTRY_HEAD_SIZE, text, len(text))
        with self._using():
            take(area, size)

    def _spare_area(self, size: int) -> ctypes.Array[ctypes.c_uint64]:
        if self._spare is None or ctypes.sizeof(self._spare) < size:
            self._spare = (ctypes.c_uint64 * ((size + 7) // 8))()
        return self._spare

    def _log(self, diagnostic: Diagnostic) -> None:
        log_diagnostic(self.name, diagnostic)

    def _parts(self, data: bytes, end: bool, diagnostics: bool) -> list[tuple[int, Parts]]:
        """The records of one chunk as the reader's parts, library call by
        library call: (records, parts), plain values for another process."""
        block = InputBytes(data, "data")
        out: list[tuple[int, Parts]] = []
        parts = self._reader.parts

        def take(area: Any, written: int, records: int) -> None:
            if records:
                out.append((records, parts(area, written, records, diagnostics=diagnostics)))

        with self._using():
            self._decode(block, k.DECODE_END if end else 0, take)
        return out

    # State ---------------------------------------------------------------------------

    def state(self) -> bytes:
        """The stream's state, all that its decoding of further bytes
        depends on: a stream opened with it decodes them as this one would."""
        area = (ctypes.c_uint8 * k.STATE_SIZE)()
        length = ctypes.c_uint32()
        with self._using():
            status = self._lib.portlog_stream_state(self._handle, area, k.STATE_SIZE,
                                                    ctypes.byref(length))
        if status != k.OK:
            raise RuntimeError(f"portlog_stream_state failed: {status}")
        return bytes(area[: length.value])

    @property
    def ledger(self) -> Ledger:
        """The byte ledger as of now."""
        ledger = _NativeLedger()
        with self._using():
            self._lib.portlog_stream_ledger(self._handle, ctypes.byref(ledger))
        return Ledger._of(ledger)

    def reset(self) -> None:
        """Discards the bytes pending, as when the port restarts; the ledger
        counts them as dropped (reason "reset"). Offsets go on counting."""
        with self._using():
            self._lib.portlog_stream_reset(self._handle)

    @property
    def closed(self) -> bool:
        return not self._close.alive

    def close(self) -> None:
        """Releases the stream (and its reference to the table). A second
        close does nothing; waits for a call of another thread to end."""
        with self._lock:
            self._close()

    def __enter__(self) -> Stream:
        self._check()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __reduce__(self) -> Any:
        raise TypeError("a portlog Stream holds library state and cannot be pickled: "
                        "open a Stream where it is used")

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<portlog.Stream {self.protocol} {self.name!r} {state}>"

    def _check(self) -> None:
        if not self._close.alive:
            raise StateError("this portlog Stream is closed")

    @contextmanager
    def _using(self) -> Iterator[None]:
        if not self._lock.acquire(blocking=False):
            raise StateError(
                "this portlog Stream is in use by another thread: a stream serves one thread "
                "at a time (open one stream per thread)"
            )
        try:
            self._check()
            yield
        finally:
            self._lock.release()
