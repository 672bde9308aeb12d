"""The legacy path: the library's process-wide state, and one decoder class
per protocol, on the exported decoders.

Use a Stream (stream.py) unless the exact legacy call sequence is what
counts: a Session drives pyCommonlogAnalyze, pySoclogAnalyze, pyAnalyzeHost
and pyAnalyzeDiag as a tool built on the exports does, one call per entry,
and the library prints its lines on the process's standard output.

The library keeps its pending bytes in two process-wide buffers and has one
trace table, serving one stream on one thread. A `Session` owns that state:
opening one runs pyCommonlogInit (after loading its trace table, if given),
closing it runs pQuit. Only one Session can be open in a process at a time,
and a Session serves one decoder at a time: making a new decoder discards
what the previous one had pending, and the previous one can no longer be
used. Every misuse raises StateError instead of reaching the library.

Decoders run the call-again loop the header prescribes: the chunk, then
count 0 until nothing more comes (the host decoder: until its need-more
flag is set). Where a result alone does not tell what was decoded, they
tell it the way `portlog decode` does, so that their entries equal the
tool's: a marker at the start of the text area shows an empty text (and an
0xFD event that copied nothing); preset header outputs show a SoC frame
that returned 0; a cleared SourceTag tells a host event from a trace entry.
Each call that decoded something becomes a record of the stream API's
layout (portlog_entry), its values where a stream's record holds them, and
the records of a chunk become entries as a Stream's do (_records.py).
"""

from __future__ import annotations

import builtins
import ctypes
import threading
import weakref
from collections.abc import Iterable, Iterator
from ctypes import POINTER, byref, c_char, c_uint8, c_uint16, c_uint32, c_uint64
from itertools import chain
from typing import Any, ClassVar

from . import constants as k
from ._buffers import InputBytes
from ._files import DEFAULT_CHUNK_SIZE, File, file_chunks
from ._records import BatchReader, Protocol, protocol_of
from .entries import Entry
from .native import CommonValues, DiagValues, HostValues, SocValues, SocSourceTag, SourceTag
from .native import Entry as Record
from .native import library
from .trace import TraceTable, table_of

__all__ = [
    "CommonLogDecoder",
    "Decoder",
    "DiagDecoder",
    "HostDecoder",
    "Session",
    "SocLogDecoder",
    "StateError",
    "DEFAULT_CHUNK_SIZE",
]


class StateError(RuntimeError):
    """The library's state is not where the call needs it: a second Session
    while one is open, a closed Session, or a superseded decoder."""


class Session:
    """Owner of the library's process-wide buffers and trace table, for
    callers that need the exported decoders' own call sequence (otherwise,
    Stream).

        with portlog.Session(trace_table=table) as session:
            entries = session.decoder("diag").feed(data)

    `trace_table` (a TraceTable, or (id, text) pairs) is loaded before the
    buffers are created, as the command-line tool does.
    """

    _guard: ClassVar[threading.Lock] = threading.Lock()
    # The open Session, held weakly: one that is dropped unclosed is closed
    # when it is collected (or at exit), and no longer blocks a new one.
    _current: ClassVar[weakref.ref[Session] | None] = None

    def __init__(self, trace_table: TraceTable | Iterable[tuple[int, str | bytes]] | None = None):
        table = table_of(trace_table)
        lib = library()
        with Session._guard:
            if Session._current is not None:
                raise StateError(
                    "a portlog Session is open already: the library has one process-wide "
                    "state, so close that Session before opening another"
                )
            Session._current = weakref.ref(self)
        self._lib = lib
        self._decoder: Decoder | None = None
        self._release = weakref.finalize(self, Session._quit, lib, Session._current)
        try:
            if table is not None:
                self._load(table)
            lib.pyCommonlogInit()
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _quit(lib: ctypes.CDLL, owner: weakref.ref[Session]) -> None:
        try:
            lib.pQuit()
        finally:
            with Session._guard:
                if Session._current is owner:
                    Session._current = None

    @classmethod
    def current(cls) -> Session | None:
        """The open Session of this process, if there is one."""
        owner = cls._current
        return None if owner is None else owner()

    # Lifecycle -----------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return not self._release.alive

    def close(self) -> None:
        """pQuit: releases the buffers and the trace table. A second close
        does nothing."""
        self._decoder = None
        self._release()

    def __enter__(self) -> Session:
        self._check()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<portlog.Session {'closed' if self.closed else 'open'}>"

    def reset(self) -> None:
        """pyResetBuffer: discards the bytes pending for the common-log,
        SoC-log and diag decoders; the host decoder's are kept."""
        self._check()
        self._lib.pyResetBuffer()

    def load_trace_table(self, table: TraceTable | Iterable[tuple[int, str | bytes]]) -> None:
        """Replaces the library's trace table with `table`."""
        if table is None:
            raise TypeError("load_trace_table needs a table: [] loads an empty one")
        loaded = table_of(table)
        assert loaded is not None
        self._check()
        self._load(loaded)

    def _load(self, table: TraceTable) -> None:
        entries = table.raw_entries()
        self._lib.pyInitUISTraceDB(len(entries))
        add = self._lib.pyAddUISTraceDBItem
        for id_, text in entries:
            add(id_, text, len(text) + 1)

    # Decoders --------------------------------------------------------------------

    def decoder(self, protocol: Protocol) -> Decoder:
        """A new decoder for "common", "soc", "host" or "diag"."""
        protocol_of(protocol)
        return _DECODERS[protocol](self)

    def _attach(self, decoder: Decoder) -> None:
        self._check()
        if self._decoder is not None:
            # The previous decoder's pending bytes are not this one's.
            self._lib.pyCommonlogInit()
        self._decoder = decoder

    def _check(self, decoder: Decoder | None = None) -> None:
        if not self._release.alive:
            raise StateError("this portlog Session is closed")
        if decoder is not None and self._decoder is not decoder:
            raise StateError(
                "this decoder was superseded: its Session serves one stream at a time and "
                "has made a newer decoder since"
            )


class _TextArea:
    """A decoder's output area, TEXT_CAPACITY bytes, and the marker that
    shows whether a call wrote to it."""

    MARKER = bytes([0x7F, 0x01, 0xFE, 0x70, 0x6C, 0x02, 0xFD, 0x7F])

    def __init__(self) -> None:
        self.area = (c_uint8 * k.TEXT_CAPACITY)()
        self.address = ctypes.addressof(self.area)
        self.as_char = ctypes.cast(self.area, POINTER(c_char))

    def arm(self) -> None:
        ctypes.memmove(self.address, self.MARKER, len(self.MARKER))

    def bytes(self, n: int, offset: int = 0) -> builtins.bytes:
        n = max(0, min(n, k.TEXT_CAPACITY - offset))
        return ctypes.string_at(self.address + offset, n)

    def unchanged(self, n: int) -> bool:
        """The first n bytes (at most the marker's 8) are still the marker's."""
        n = min(n, len(self.MARKER))
        return self.bytes(n) == self.MARKER[:n]

    def text(self, result: int, soc_line_ends: bool = False) -> builtins.bytes:
        """The text of a log entry whose decoder returned `result`, as a
        stream's record holds it: nothing when the call wrote none."""
        if self._unwritten(soc_line_ends):
            return b""
        return self.bytes(result)

    def _unwritten(self, soc_line_ends: bool) -> bool:
        head = self.bytes(len(self.MARKER))
        if head == self.MARKER:
            return True
        # A SoC line of only CR/LF leaves NUL where they were, at most two bytes.
        if not soc_line_ends or head[0] != 0:
            return False
        first = 2 if head[1] == 0 else 1
        return head[first:] == self.MARKER[first:]


# `written` bits: the export writes its parameter 3 (the output area), and
# the common-log decoder its parameter 6 (the raw area); the host decoder
# writes its parameters 7 to 13 on every call.
WRITES_OUT = 1 << 3
WRITES_RAW = 1 << 6
_HOST_ALWAYS = sum(1 << p for p in range(7, 14))

# What the exported decoders' outputs do not tell: where a frame stood.
_UNKNOWN = ("offset", "wireLength")


class _Calls:
    """The records of a chunk's calls, in the stream API's layout."""

    def __init__(self, protocol: str) -> None:
        self.protocol = protocol
        self.data = bytearray()
        self.count = 0
        self.open_flows: list[int] = []  # records of events whose flow the outputs leave open

    def add(self, kind: int, result: int, written: int, values: ctypes.Structure | None,
            payload: bytes = b"") -> None:
        """The record of a call: its kind, result, `written` bits, values
        (the protocol's values struct) and payload."""
        record = Record(
            size=k.ENTRY_HEAD_SIZE + (len(payload) + 7) // 8 * 8,
            kind=kind,
            written=written,
            result=result,
            length=len(payload),
            protocol=protocol_of(self.protocol),
        )
        if values is not None:
            setattr(record.v, self.protocol, values)
        self.data += bytes(record) + payload + bytes(-len(payload) % 8)
        self.count += 1

    def entries(self, reader: BatchReader) -> list[Entry]:
        area = (ctypes.c_uint64 * (len(self.data) // 8)).from_buffer_copy(self.data)
        out: list[Entry] = []
        reader.read(area, len(self.data), self.count, out, diagnostics=False, log=None,
                    unknown=_UNKNOWN)
        for i in self.open_flows:
            out[i] = out[i].replace(flow=None)
        return out


class Decoder:
    """The call-again loop of one protocol's decoder, bound to a Session.
    Each call that decodes something is described as a stream record, and
    becomes an entry as a Stream's record does."""

    protocol: ClassVar[str]

    def __init__(self, session: Session) -> None:
        if not isinstance(session, Session):
            raise TypeError(f"a decoder needs a portlog Session, not {type(session).__name__}")
        session._attach(self)
        self._session = session
        self._lib = session._lib
        self._out = _TextArea()
        self._protocol = protocol_of(self.protocol)
        self._reader = BatchReader(self._protocol)

    @property
    def session(self) -> Session:
        return self._session

    def feed(self, data: bytes | bytearray | memoryview) -> list[Entry]:
        """Hands the library one chunk and runs the call-again loop; returns
        every entry decoded, in order. An incomplete frame stays pending for
        the next chunk; feed(b"") decodes from what is pending."""
        block = InputBytes(data, "data")
        self._session._check(self)
        calls = _Calls(self.protocol)
        self._run(block, calls)
        return calls.entries(self._reader)

    def iter_file(self, file: File, chunk_size: int = DEFAULT_CHUNK_SIZE) -> Iterator[Entry]:
        """The entries of a capture, read from a path or a binary file in
        chunks of `chunk_size` bytes (the tool's default). The arguments
        are checked at once; the file is opened when iteration begins."""
        chunks = file_chunks(file, chunk_size)
        self._session._check(self)
        feed = self.feed
        return chain.from_iterable(feed(chunk) for chunk, _ in chunks if chunk)

    def decode_file(self, file: File, chunk_size: int = DEFAULT_CHUNK_SIZE) -> list[Entry]:
        """All entries of iter_file as a list."""
        return list(self.iter_file(file, chunk_size))

    def _run(self, block: InputBytes, calls: _Calls) -> None:
        raise NotImplementedError


class CommonLogDecoder(Decoder):
    """pyCommonlogAnalyze: CommonLog entries and CommonReject."""

    protocol = "common"

    def __init__(self, session: Session) -> None:
        super().__init__(session)
        self._lead = (c_uint8 * k.COMMON_LEAD_SIZE)()
        self._tag = SourceTag()
        self._raw = (c_uint8 * k.COMMON_RAW_CAPACITY)()

    def _run(self, block: InputBytes, calls: _Calls) -> None:
        analyze = self._lib.pyCommonlogAnalyze
        out = self._out
        data: Any = block.pointer()
        count = block.size
        while True:
            out.arm()
            r = analyze(data, count, out.as_char, self._lead, byref(self._tag), self._raw)
            data, count = None, 0
            if r == 0:
                return
            if r == k.COMMON_BAD_FRAME:
                calls.add(k.ENTRY_REJECT, r, 0, None)
            elif r < 0:
                # A misaligned frame: raw holds its -r bytes.
                raw = ctypes.string_at(self._raw, min(-r, k.COMMON_RAW_CAPACITY))
                calls.add(k.ENTRY_REJECT, r, WRITES_RAW, None, raw)
            else:
                values = CommonValues(lead=self._lead, tag=self._tag)
                calls.add(k.ENTRY_LOG, r, WRITES_OUT, values, out.text(r))


class SocLogDecoder(Decoder):
    """pySoclogAnalyze: SocLog and SocData entries and Reject.

    A result of 0 is also an empty frame: the header outputs are preset, and
    a 0 with any of them changed is an entry. Only an empty frame whose
    header holds exactly the preset values would pass for nothing decoded.
    """

    protocol = "soc"
    PRESET0 = 0x5AC3A5F00FA53CA5
    PRESET20 = 0xC35A
    PRESET22 = 0xA6
    PRESET23 = 0x5C
    PRESET_KIND = 0xF00DA55A

    def __init__(self, session: Session) -> None:
        super().__init__(session)
        self._value0 = c_uint64()
        self._value20 = c_uint16()
        self._tag = SocSourceTag()
        self._value23 = c_uint8()
        self._value22 = c_uint8()
        self._kind = c_uint32()
        self._value8 = c_uint32()

    def _run(self, block: InputBytes, calls: _Calls) -> None:
        analyze = self._lib.pySoclogAnalyze
        out = self._out
        v0, v20, tag, v23, v22, kind, v8 = (
            self._value0, self._value20, self._tag, self._value23, self._value22,
            self._kind, self._value8,
        )
        data: Any = block.pointer()
        count = block.size
        while True:
            v0.value = self.PRESET0
            v20.value = self.PRESET20
            v22.value = self.PRESET22
            v23.value = self.PRESET23
            kind.value = self.PRESET_KIND
            v8.value = 0
            ctypes.memset(byref(tag), 0, ctypes.sizeof(tag))
            out.arm()
            r = analyze(
                data, count, out.area, byref(v0), byref(v20), byref(tag), byref(v23),
                byref(v22), byref(kind), byref(v8),
            )
            data, count = None, 0
            if r < 0:
                calls.add(k.ENTRY_REJECT, r, 0, None)
                continue
            written = (
                v0.value != self.PRESET0
                or v20.value != self.PRESET20
                or v22.value != self.PRESET22
                or v23.value != self.PRESET23
                or kind.value != self.PRESET_KIND
            )
            if r == 0 and not written:
                return
            values = SocValues(value0=v0.value, frame_kind=kind.value, value8=v8.value,
                               value20=v20.value, value23=v23.value, value22=v22.value, tag=tag)
            if kind.value != 0:
                calls.add(k.ENTRY_DATA, r, WRITES_OUT, values, out.bytes(r))
            else:
                text = b"" if r == 0 else out.text(r, soc_line_ends=True)
                calls.add(k.ENTRY_LOG, r, WRITES_OUT, values, text)


class HostDecoder(Decoder):
    """pyAnalyzeHost: HostLog, HostRaw, HostTime, HostEvent, HostOther and
    Reject. Trace entries are told from events by their tag, cleared before
    each call and written only for trace entries."""

    protocol = "host"

    def __init__(self, session: Session) -> None:
        super().__init__(session)
        self._value6 = c_uint32()
        self._value4 = c_uint32()
        self._tag = SourceTag()
        self._trace_id = c_uint32()
        self._need_more = c_uint8()
        self._time_flag = c_uint8()
        self._ff_flag = c_uint8()
        self._fd_byte = c_uint8()
        self._fe_byte = c_uint8()
        self._count = c_uint16()
        self._ff_value = c_uint32()
        self._refs = tuple(
            byref(x)
            for x in (
                self._value6, self._value4, self._tag, self._trace_id, self._need_more,
                self._time_flag, self._ff_flag, self._fd_byte, self._fe_byte, self._count,
                self._ff_value,
            )
        )

    def _run(self, block: InputBytes, calls: _Calls) -> None:
        analyze = self._lib.pyAnalyzeHost
        out = self._out
        tag = self._tag
        data: Any = block.pointer()
        count = block.size
        while True:
            ctypes.memset(byref(tag), 0, ctypes.sizeof(tag))
            out.arm()
            r = analyze(data, count, out.area, *self._refs)
            data, count = None, 0
            if self._need_more.value != 0:
                return
            self._call(r, calls)

    def _call(self, r: int, calls: _Calls) -> None:
        """The record of a call: its kind, `written` bits, values and
        payload, as far as the outputs show them."""
        fd_byte, fe_byte, count = self._fd_byte.value, self._fe_byte.value, self._count.value
        time_flag, ff_flag = self._time_flag.value, self._ff_flag.value
        slash = self._tag.slash == ord("/")
        flow: int | None = 0
        written = _HOST_ALWAYS
        payload = b""
        if r < 0:
            kind = k.ENTRY_REJECT
        elif time_flag != 0:
            kind = k.ENTRY_TIME
            payload = self._out.bytes(min(r, k.HOST_TIME_LINE_CAPACITY - 1))
        elif ff_flag != 0 or (not slash and r == 1):
            kind = k.ENTRY_EVENT
            flow, written, payload = self._event(fd_byte, fe_byte, count, ff_flag != 0)
        elif slash:
            raw = self._trace_id.value == k.RAW_RECORD_ID and r >= k.STAMPED_RECORD_HEAD_SIZE
            kind = k.ENTRY_RAW if raw else k.ENTRY_LOG
            payload = self._out.bytes(r) if raw else self._out.text(r)
        else:
            kind = k.ENTRY_OTHER
        if flow is None:
            calls.open_flows.append(calls.count)
        values = HostValues(
            value6=self._value6.value, value4=self._value4.value, trace_id=self._trace_id.value,
            ff_value=self._ff_value.value, count=count, fd_byte=fd_byte, fe_byte=fe_byte,
            time_flag=time_flag, ff_flag=ff_flag, flow=flow or 0, tag=self._tag,
        )
        calls.add(kind, r, written, values, payload)

    def _event(
        self, fd_byte: int, fe_byte: int, count: int, ff: bool
    ) -> tuple[int | None, int, bytes]:
        """flow, `written` and the bytes of an event."""
        if ff:
            return 0xFF, _HOST_ALWAYS, b""
        # 0xFD and 0xFE are told apart by their byte at offset 4 when it is
        # not 0; an 0xFD event that carries its count alone copies nothing,
        # which the marker shows. Otherwise the flow stays open (None).
        flow = 0xFD if fd_byte != 0 else 0xFE if fe_byte != 0 else None
        copied = count > 0 and (flow == 0xFE or not self._out.unchanged(count))
        if flow is None and count > 0 and not copied:
            flow = 0xFD
        # An 0xFE event copies its bytes, none as well; an 0xFD event only
        # some. Of none to copy, and the flow open, the outputs cannot tell:
        # taken as copied, an empty run.
        written = _HOST_ALWAYS | (WRITES_OUT if copied or (count == 0 and flow != 0xFD) else 0)
        return flow, written, self._out.bytes(count) if copied else b""


class DiagDecoder(Decoder):
    """pyAnalyzeDiag: DiagLog, DiagRaw, DiagOther and Reject."""

    protocol = "diag"

    def __init__(self, session: Session) -> None:
        super().__init__(session)
        self._word12 = c_uint32()
        self._word0 = c_uint32()
        self._tag = SourceTag()
        self._trace_id = c_uint32()
        self._not_diag = c_uint32()
        self._refs = tuple(
            byref(x)
            for x in (self._word12, self._word0, self._tag, self._trace_id, self._not_diag)
        )

    def _run(self, block: InputBytes, calls: _Calls) -> None:
        analyze = self._lib.pyAnalyzeDiag
        out = self._out
        data: Any = block.pointer()
        count = block.size
        while True:
            out.arm()
            r = analyze(data, count, out.area, *self._refs)
            data, count = None, 0
            if r == 0:
                return
            payload = b""
            if r < 0:
                kind = k.ENTRY_REJECT
            elif self._not_diag.value != 0:
                kind = k.ENTRY_OTHER
            elif self._trace_id.value == k.RAW_RECORD_ID and r >= k.STAMPED_RECORD_HEAD_SIZE:
                kind = k.ENTRY_RAW
                payload = out.bytes(r)
            else:
                kind = k.ENTRY_LOG
                payload = out.text(r)
            values = DiagValues(word12=self._word12.value, word0=self._word0.value,
                                trace_id=self._trace_id.value, not_diag=self._not_diag.value,
                                tag=self._tag)
            calls.add(kind, r, WRITES_OUT, values, payload)


_DECODERS: dict[str, type[Decoder]] = {
    cls.protocol: cls for cls in (CommonLogDecoder, SocLogDecoder, HostDecoder, DiagDecoder)
}
