"""Live sources: a port, a socket, a pipe or a file, decoded as its bytes
arrive, each entry with the time its bytes were received.

    with portlog.open_source("tcp:127.0.0.1:5000", "diag", table) as source:
        for entry, received in source:
            print(received, entry.to_dict())

Sources are named as `portlog decode` names its inputs (see README,
"decode"): `tcp:HOST:PORT`, `DEVICE:BAUD` (a serial port, raw 8N1), `-`
(standard input) or a FILE; a FILE that is a terminal is read as a serial
port at 115200 baud, and a FILE that is a pcapng capture (by its content)
is replayed as the tool replays it: its reads with their receive times, its
raw records' stamps, its link events, its protocol and catalogue. Without a
`protocol` the source names it first, as `--input` does:
"diag:tcp:127.0.0.1:5000". With `capture=PATH`, the source records what it
decodes as a pcapng capture in the tool's format, which `portlog decode
PATH` replays.

A thread of the source's own reads the bytes, each read handing over what
has arrived, and stamps each read with the time it returned; the entries
are decoded where they are taken (iteration, read()), on the source's
Stream, so a source is used by one thread at a time.
"""

from __future__ import annotations

import errno as _errno
import os
import queue
import select
import socket
import hashlib
import stat
import sys
import threading
import time
from collections import deque
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from typing import Any, BinaryIO, NamedTuple, Union

from . import pcapng
from ._files import DEFAULT_CHUNK_SIZE, chunk_size_of
from ._records import PROTOCOLS, Protocol, protocol_of
from .columns import ColumnGather, Columns
from .entries import Entry
from .stream import Ledger, Stamps, Stream, Table
from .trace import TraceTable, table_of
from ._version import VERSION

__all__ = ["Arrival", "Source", "SourceError", "SourceName", "open_source", "parse_source"]


DEFAULT_BAUD = 115200
_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
# How long a reader thread waits for bytes before it looks whether the
# source was closed.
_POLL_SECONDS = 0.05


class SourceError(OSError):
    """A source that cannot be named, opened or read: the tool's message."""


class Arrival(NamedTuple):
    """An entry and the time its last bytes were received (UTC; None for a
    file, which carries no times)."""

    entry: Entry
    received: datetime | None


def received_time(microseconds: int) -> datetime:
    """Microseconds since 1970 as a UTC datetime, exactly."""
    return _EPOCH + timedelta(microseconds=microseconds)


@dataclass(frozen=True)
class Spec:
    """A source as named: its kind ("stdin", "tcp", "serial" or "file"),
    and its host and port, device and baud rate, or path."""

    kind: str
    name: str
    path: str = ""
    host: str = ""
    port: int = 0
    baud: int = DEFAULT_BAUD


def _split_last(text: str) -> tuple[str, str] | None:
    a, colon, b = text.rpartition(":")
    return (a, b) if colon and b else None


def parse_source(text: str) -> Spec:
    """A source named as the tool names it; SourceError for a bad name."""
    if text == "-":
        return Spec("stdin", text)
    if text.startswith("tcp:"):
        parts = _split_last(text[4:])
        if parts is None or not parts[0] or not parts[1].isdigit() or not parts[1].isascii():
            raise SourceError(f"a TCP source is HOST:PORT, not {text[4:]}")
        host = parts[0][1:-1] if len(parts[0]) > 2 and parts[0][0] + parts[0][-1] == "[]" else parts[0]
        return Spec("tcp", text, host=host, port=int(parts[1]))
    parts = _split_last(text)
    if parts is not None and parts[0] and parts[1].isdigit() and parts[1].isascii():
        baud = int(parts[1])
        if baud == 0 or baud > 0xFFFFFFFF:
            raise SourceError(f"the baud rate {parts[1]} is not a positive number")
        return Spec("serial", text, path=parts[0], baud=baud)
    return Spec("file", text, path=text)


def split_protocol(text: str) -> tuple[Protocol, str]:
    """"PROTOCOL:SOURCE" as its two parts."""
    protocol, colon, rest = text.partition(":")
    if not colon or protocol not in PROTOCOLS:
        raise ValueError(f"no protocol for {text!r}: pass protocol=, or name the source as "
                         "PROTOCOL:SOURCE (common, soc, host or diag)")
    return protocol, rest  # type: ignore[return-value]


# Readers: one read of what has arrived at a time ---------------------------------------


class _Read(NamedTuple):
    """What a source's thread hands over: one read's bytes (b"" at the
    input's end) and its receive time, microseconds since 1970; in a
    replay, the stamps of its raw records; or a link event."""

    data: bytes
    time_us: int
    stamps: list[tuple[int, int]] | None = None
    event: int = 0
    detail: str = ""


class _Reader:
    """The bytes of one source; read() returns what has arrived (b"" at
    its end), or None when nothing came within _POLL_SECONDS; take(), the
    same stamped with the time it returned."""

    def read(self, size: int) -> bytes | None:
        raise NotImplementedError

    def take(self, size: int) -> _Read | None:
        chunk = self.read(size)
        return None if chunk is None else _Read(chunk, time.time_ns() // 1000)

    def close(self) -> None:
        raise NotImplementedError


class _DescriptorReader(_Reader):
    """A file, a pipe, standard input or a serial port."""

    def __init__(self, fd: int, owned: bool) -> None:
        self.fd = fd
        self.owned = owned
        self.waits = not _regular(fd)

    def read(self, size: int) -> bytes | None:
        if self.waits and sys.platform != "win32":
            ready, _, _ = select.select([self.fd], [], [], _POLL_SECONDS)
            if not ready:
                return None
        try:
            return os.read(self.fd, size)
        except InterruptedError:
            return None
        except OSError as e:
            if e.errno == _errno.EIO:  # a terminal whose other end went away
                return b""
            raise

    def close(self) -> None:
        if self.owned:
            os.close(self.fd)


class _SocketReader(_Reader):
    def __init__(self, sock: socket.socket) -> None:
        self.sock = sock
        sock.settimeout(_POLL_SECONDS)

    def read(self, size: int) -> bytes | None:
        try:
            return self.sock.recv(size)
        except (socket.timeout, InterruptedError):
            return None

    def close(self) -> None:
        self.sock.close()


class _FileObjectReader(_Reader):
    """A binary file object: read1 where it has it."""

    def __init__(self, file: BinaryIO) -> None:
        self.read_some = getattr(file, "read1", file.read)

    def read(self, size: int) -> bytes | None:
        return self.read_some(size)

    def close(self) -> None:
        pass


class _Replay(_Reader):
    """A pcapng capture of one input, replayed as the tool replays it: its
    reads (a split read whole) with their receive times and the stamps of
    their raw records, and its link events, in the order recorded."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            self.file = open(path, "rb")
        except OSError as e:
            raise SourceError(f"cannot read {path}: {e.strerror}") from e
        try:
            self._open()
        except BaseException:
            self.file.close()
            raise

    def _open(self) -> None:
        self.reader = pcapng.Reader(self.file)
        self.records = iter(self.reader)
        self.start_us: int | None = None
        self.table: TraceTable | None = None
        self.last_us = 0
        self.ended = False
        self.waiting: pcapng.Record | None = None
        try:
            self._head()
        except pcapng.CaptureError as e:
            raise SourceError(f"{self.path}: {e}") from None

    def _head(self) -> None:
        """The interfaces, session and catalogues before the first read or event."""
        while (record := self._next()) is not None:
            if record.kind == "catalogue":
                if hashlib.sha256(record.data).digest() != record.sha256:
                    raise SourceError(f"{self.path}: the catalogue {record.text} it holds is "
                                      "damaged (its SHA-256 is not the one recorded)")
                self.table = TraceTable.parse_csv(record.data, record.text)
            elif record.kind == "session":
                self.start_us = record.time_us
            elif record.kind != "interface":
                self.waiting = record
                break
        interfaces = self.reader.interfaces
        if len(interfaces) != 1:
            raise SourceError(f"{self.path}: a capture of {len(interfaces)} inputs; a source "
                              "replays a capture of one")
        protocol = pcapng.protocol_of_link_type(interfaces[0].link_type)
        if protocol is None:
            raise SourceError(f"{self.path}: the link type {interfaces[0].link_type} of its "
                              "input is none of portlog's")
        self.protocol: Protocol = protocol  # type: ignore[assignment]
        self.input_name = interfaces[0].name

    def take(self, size: int) -> _Read | None:
        try:
            return self._take()
        except pcapng.CaptureError as e:
            self.ended = True
            raise SourceError(f"error while reading {self.path}: {e}") from None

    def _next(self) -> pcapng.Record | None:
        if self.waiting is not None:
            record, self.waiting = self.waiting, None
            return record
        return next(self.records, None)

    def _take(self) -> _Read:
        while not self.ended:
            record = self._next()
            if record is None:
                break
            if record.kind == "event":
                self.last_us = record.time_us
                if record.event == pcapng.ENDED:
                    break
                return _Read(b"", record.time_us, event=record.event, detail=record.text)
            if record.kind not in ("packet", "split"):
                continue  # statistics, stamps without their read
            data, self.last_us = self._data(record)
            after = self._next()
            stamps = None
            if after is not None and after.kind == "stamps" and after.interface == 0:
                stamps = after.stamps
            else:
                self.waiting = after
            if data:
                return _Read(data, self.last_us, stamps)
        self.ended = True
        return _Read(b"", self.last_us)

    def _data(self, record: pcapng.Record) -> tuple[bytes, int]:
        """A read's bytes and time: a packet, or the packets after a split record."""
        if record.kind == "packet":
            return record.data, record.time_us
        parts, time_us = [], 0
        for n in range(record.parts):
            try:
                part = self._next()
            except pcapng.CaptureError:
                part = None
            if part is None or part.kind != "packet":
                raise pcapng.CaptureError(f"at byte {self.reader.offset}: a read split in parts "
                                          "without its parts")
            time_us = part.time_us if n == 0 else time_us
            parts.append(part.data)
        return b"".join(parts), time_us

    def read(self, size: int) -> bytes | None:
        raise NotImplementedError  # a replay's reads come whole, through take()

    def close(self) -> None:
        self.file.close()


def _is_capture(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            return pcapng.is_capture(f.read(12))
    except OSError:
        return False  # opened again, and refused with its reason, as a file


def _regular(fd: int) -> bool:
    return stat.S_ISREG(os.fstat(fd).st_mode)


def _open_serial(path: str, baud: int, name: str) -> _Reader:
    try:
        import termios
    except ImportError:
        raise SourceError(f"cannot read {name}: serial ports are read with termios, "
                          "which this platform lacks") from None
    speed = getattr(termios, f"B{baud}", None)
    if speed is None:
        raise SourceError(f"cannot read {name}: unsupported baud rate {baud}")
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise SourceError(f"cannot read {name}: {e.strerror}") from e
    try:
        _set_raw(termios, fd, speed)
    except termios.error as e:
        os.close(fd)
        raise SourceError(f"cannot read {name}: not a serial port: {e.args[-1]}") from e
    return _DescriptorReader(fd, owned=True)


def _set_raw(termios: Any, fd: int, speed: int) -> None:
    """Raw 8N1 at `speed`, as the tool sets a port up."""
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR
               | termios.IGNCR | termios.ICRNL | termios.IXON)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag &= ~(termios.CSIZE | termios.CSTOPB | termios.PARENB | getattr(termios, "CRTSCTS", 0))
    cflag |= termios.CS8 | termios.CLOCAL | termios.CREAD
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, speed, speed, cc])


def _open(spec: Spec) -> _Reader:
    name = spec.name
    if spec.kind == "stdin":
        return _DescriptorReader(sys.stdin.fileno(), owned=False)
    if spec.kind == "tcp":
        try:
            return _SocketReader(socket.create_connection((spec.host, spec.port), timeout=10))
        except OSError as e:
            why = e.strerror or str(e)
            raise SourceError(f"cannot connect to {spec.host}:{spec.port}: {why}") from e
    if spec.kind == "serial":
        return _open_serial(spec.path, spec.baud, spec.path)
    try:
        fd = os.open(spec.path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0))
    except OSError as e:
        raise SourceError(f"cannot read {name}: {e.strerror}") from e
    if os.isatty(fd):
        os.close(fd)
        return _open_serial(spec.path, DEFAULT_BAUD, name)
    if _regular(fd) and _is_capture(spec.path):
        os.close(fd)
        return _Replay(spec.path)
    return _DescriptorReader(fd, owned=True)


# Sources ---------------------------------------------------------------------------------


_END = object()


class Source:
    """One input, decoded as its bytes arrive (see open_source)."""

    def __init__(
        self,
        reader: _Reader,
        name: str,
        protocol: Protocol,
        table: Table,
        *,
        chunk_size: int,
        timed: bool,
        keep: int,
        diagnostics: bool,
        capture: _Capture | None = None,
    ) -> None:
        self.name = name
        self._diagnostics = diagnostics
        self.protocol = protocol
        self.stream = Stream(protocol, table, name=name)
        self._timed = timed
        self._reader = reader
        self._replayed = isinstance(reader, _Replay)
        self._capture = capture
        self._chunk_size = chunk_size
        self._arrived: queue.Queue[Any] = queue.Queue(maxsize=64)
        self._stop = threading.Event()
        self._ended = False
        self._closed_ledger: Ledger | None = None
        self._held: Any = None  # an error that comes after the reads taken
        self._kept: deque[Arrival] = deque(maxlen=keep) if keep else deque(maxlen=0)
        self._thread = threading.Thread(target=self._read_all, name=f"portlog-source {name}",
                                        daemon=True)
        self._thread.start()

    # Reading ---------------------------------------------------------------------------------

    def _read_all(self) -> None:
        """The reader thread: every read, stamped, then the end."""
        try:
            while not self._stop.is_set():
                item = self._reader.take(self._chunk_size)
                if item is None:
                    continue
                if not self._hand_over(item):
                    return
                if not item.data and not item.event:
                    return
        except BaseException as e:  # raised where the entries are taken
            self._hand_over(e)

    def _hand_over(self, item: object) -> bool:
        while not self._stop.is_set():
            try:
                self._arrived.put(item, timeout=_POLL_SECONDS)
                return True
            except queue.Full:
                pass
        return False

    def _reads(self, timeout: float | None) -> Iterator[_Read]:
        """The reads that have arrived, waiting up to `timeout` seconds
        for the first; the input's end is a last empty read. An error
        raises after the reads before it were taken, in a call of its own."""
        if self._ended:
            return
        item = self._held
        self._held = None
        if item is None:
            try:
                item = self._arrived.get(timeout=timeout)
            except queue.Empty:
                return
        first = True
        while True:
            if isinstance(item, BaseException):
                if not first:
                    self._held = item
                    return
                self._ended = True
                if self._capture is not None:
                    self._capture.end(time.time_ns() // 1000, str(item))
                raise item
            self._ended = not item.data and not item.event
            yield item
            first = False
            if self._ended:
                return
            try:
                item = self._arrived.get_nowait()
            except queue.Empty:
                return

    def _decode(self, item: _Read, decode: Callable[[bytes, bool], None]) -> None:
        """Decodes one read with `decode` (its bytes, whether it ends the
        input), with the stamps of a replay, and records it in the capture."""
        capture = self._capture
        stamps = None
        if self._replayed or capture is not None:
            stamps = self.stream._stamps = Stamps(item.stamps or ())
        try:
            decode(item.data, self._ended)
        finally:
            self.stream._stamps = None
        if capture is not None and stamps is not None:
            if item.data:
                kept = item.stamps if item.stamps is not None else stamps.kept
                capture.read(item.time_us, item.data, kept)
            if self._ended:
                capture.end(item.time_us, "")

    def read(self, timeout: float | None = None) -> list[Arrival]:
        """The entries of every read that has arrived, waiting up to
        `timeout` seconds (None: as long as it takes) for the first one; []
        when none came in time, or when the input has ended."""
        out: list[Arrival] = []
        for item in self._reads(timeout):
            received = received_time(item.time_us) if self._timed else None
            entries: list[Entry] = []
            if item.event:
                entries = self.stream.link(item.event, item.detail)
                if self._capture is not None:
                    self._capture.event(item.time_us, item.event, item.detail)
            else:
                def decode(data: bytes, end: bool) -> None:
                    entries.extend(self.stream.feed(data, end=end, diagnostics=self._diagnostics))

                self._decode(item, decode)
            arrivals = [Arrival(e, received) for e in entries]
            self._kept.extend(arrivals)
            out += arrivals
        return out

    def __iter__(self) -> Iterator[Arrival]:
        """Every entry with its receive time, as it arrives, until the input ends."""
        while not self._ended:
            yield from self.read()

    def read_columns(self, *, stamps: bool = True) -> Columns:
        """Every record until the input ends, as columns (with "received"
        when the source has receive times); `stamps=False` as --no-stamps.
        Needs numpy."""
        gather = ColumnGather(protocol_of(self.protocol), self._diagnostics, stamps)
        while not self._ended:
            for item in self._reads(None):
                received = item.time_us if self._timed else None
                if item.event:
                    self.stream._link(item.event, item.detail,
                                      lambda area, size: gather.took(area, size, 1, received))
                    continue

                def decode(data: bytes, end: bool) -> None:
                    self.stream._gather(data, end, gather, received)

                self._decode(item, decode)
        return gather.columns()

    @property
    def ended(self) -> bool:
        """The input has ended (a file's end, the peer closed, an error)."""
        return self._ended

    @property
    def ledger(self) -> Ledger:
        """The byte ledger of the bytes decoded so far (once closed: of all)."""
        return self._closed_ledger if self._closed_ledger is not None else self.stream.ledger

    @property
    def capture_path(self) -> str | None:
        """Where the source records its capture (capture=), or None."""
        return None if self._capture is None else self._capture.path

    def recent(self) -> list[Arrival]:
        """The last entries taken, as many as `keep` asked for."""
        return list(self._kept)

    # Lifecycle -------------------------------------------------------------------------------

    def close(self) -> None:
        """Stops reading and releases the port, socket or file and the
        stream, and completes the capture. A second close does nothing."""
        if self._stop.is_set():
            return
        self._stop.set()
        self._thread.join(timeout=5)
        self._reader.close()
        if self._capture is not None:
            self._capture.end(time.time_ns() // 1000, "stopped")
            self._capture.close()
        self._closed_ledger = self.stream.ledger
        self.stream.close()

    def __enter__(self) -> Source:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "ended" if self._ended else "closed" if self._stop.is_set() else "open"
        return f"<portlog.Source {self.protocol} {self.name!r} {state}>"


_DESCRIPTIONS = {"stdin": "standard input", "tcp": "a TCP connection", "serial": "a serial port",
                 "file": "a file"}


class _Capture:
    """A source's pcapng capture, written as the tool writes its captures
    of one input: the reads as they are decoded, with the stamps of their
    raw records, its link events, and the input's statistics at its end."""

    def __init__(self, path: str, protocol: str, name: str, kind: str, baud: int,
                 table: TraceTable | None) -> None:
        self.path = path
        self.file = open(path, "wb")
        self.reads = 0
        self.ended = False
        self.start_us = self.last_us = time.time_ns() // 1000
        self.writer = pcapng.Writer(self.file, f"portlog {VERSION}")
        self.writer.interface(protocol, name, f"{protocol} log from {_DESCRIPTIONS[kind]}",
                              baud if kind == "serial" else 0)
        self.writer.session(self.start_us)
        if table is not None:
            self.writer.catalogue(table.source_name or "<table>", [0], table.to_csv())
        self.writer.event(0, self.start_us, pcapng.CONNECTED)
        self.file.flush()

    def read(self, time_us: int, data: bytes, stamps: Sequence[tuple[int, int]]) -> None:
        self.reads += 1
        self.last_us = time_us
        self.writer.read(0, time_us, data, stamps)
        self.file.flush()

    def event(self, time_us: int, event: int, detail: str) -> None:
        self.last_us = time_us
        self.writer.event(0, time_us, event, detail)

    def end(self, time_us: int, why: str) -> None:
        if self.ended:
            return
        self.ended = True
        self.last_us = max(self.last_us, time_us)
        self.writer.event(0, self.last_us, pcapng.ENDED, why)
        self.file.flush()

    def close(self) -> None:
        self.writer.statistics(0, self.start_us, self.last_us, self.reads)
        self.file.close()


SourceName = Union[str, "os.PathLike[str]", BinaryIO]


def open_source(
    source: SourceName,
    protocol: Protocol | None = None,
    table: Table = None,
    *,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
    keep: int = 0,
    capture: str | os.PathLike[str] | None = None,
) -> Source:
    """Opens a source named as the tool names its inputs, or a binary file
    object, and starts reading it. `protocol` may be left out when the name
    starts with it ("diag:tcp:127.0.0.1:5000"), or when the source is a
    pcapng capture, which names its own protocol and catalogue (`protocol`
    and `table` given anyway replace them). With `diagnostics`, Diagnostic
    entries come among the others. `keep`: how many of the last entries
    taken the source keeps (Source.recent()). `capture`: a path where the
    source records what it decodes as a pcapng capture. Raises SourceError
    with the tool's message when the source cannot be opened."""
    size = chunk_size_of(chunk_size)
    kind, baud = "file", 0
    if not isinstance(source, (str, os.PathLike)):
        if protocol is None:
            raise ValueError("a file object names no protocol: pass protocol=")
        name = str(getattr(source, "name", "<file>"))
        reader: _Reader = _FileObjectReader(source)
        timed = False
    else:
        text = os.fspath(source)
        if protocol is None and not (os.path.isfile(text) and _is_capture(text)):
            protocol, text = split_protocol(text)
        elif protocol is not None and protocol not in PROTOCOLS:
            raise ValueError(f"unknown protocol {protocol!r} (common, soc, host or diag)")
        spec = parse_source(text)
        reader = _open(spec)
        name, kind, baud = spec.name, spec.kind, spec.baud
        if isinstance(reader, _Replay):
            protocol = reader.protocol if protocol is None else protocol
            table = reader.table if table is None else table
            name = reader.input_name or name
        # A regular file carries no receive times; everything else does.
        timed = not isinstance(reader, _DescriptorReader) or reader.waits
    assert protocol is not None
    recording = None
    try:
        if capture is not None:
            recording = _Capture(os.fspath(capture), protocol, name, kind, baud, table_of(table))
        return Source(reader, name, protocol, table, chunk_size=size, timed=timed, keep=keep,
                      diagnostics=diagnostics, capture=recording)
    except BaseException:
        reader.close()
        if recording is not None:
            recording.file.close()
        raise
