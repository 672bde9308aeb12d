"""Live sources: a port, a socket, a pipe or a file, decoded as its bytes
arrive, each entry with the time its bytes were received.

    with portlog.open_source("tcp:127.0.0.1:5000", "diag", table) as source:
        for entry, received in source:
            print(received, entry.to_dict())

Sources are named as `portlog decode` names its inputs (see README,
"decode"): `tcp:HOST:PORT`, `DEVICE:BAUD` (a serial port, raw 8N1), `-`
(standard input) or a FILE; a FILE that is a terminal is read as a serial
port at 115200 baud. Without a `protocol` the source names it first, as
`--input` does: "diag:tcp:127.0.0.1:5000".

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
import stat
import sys
import threading
import time
from collections import deque
from collections.abc import Iterator
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from typing import Any, BinaryIO, NamedTuple, Union

from . import constants as k
from ._files import DEFAULT_CHUNK_SIZE, chunk_size_of
from ._records import PROTOCOLS, Protocol, protocol_of
from .columns import ColumnGather, Columns
from .entries import Entry
from .stream import Ledger, Stream, Table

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


class _Reader:
    """The bytes of one source; read() returns what has arrived (b"" at
    its end), or None when nothing came within _POLL_SECONDS."""

    def read(self, size: int) -> bytes | None:
        raise NotImplementedError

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
    ) -> None:
        self.name = name
        self._diagnostics = diagnostics
        self.protocol = protocol
        self.stream = Stream(protocol, table, name=name)
        self._timed = timed
        self._reader = reader
        self._chunk_size = chunk_size
        self._arrived: queue.Queue[Any] = queue.Queue(maxsize=64)
        self._stop = threading.Event()
        self._ended = False
        self._kept: deque[Arrival] = deque(maxlen=keep) if keep else deque(maxlen=0)
        self._thread = threading.Thread(target=self._read_all, name=f"portlog-source {name}",
                                        daemon=True)
        self._thread.start()

    # Reading ---------------------------------------------------------------------------------

    def _read_all(self) -> None:
        """The reader thread: every read, stamped, then the end."""
        try:
            while not self._stop.is_set():
                chunk = self._reader.read(self._chunk_size)
                if chunk is None:
                    continue
                stamp = time.time_ns() // 1000
                if not self._hand_over((chunk, stamp)):
                    return
                if not chunk:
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

    def _reads(self, timeout: float | None) -> Iterator[tuple[bytes, int | None]]:
        """The reads that have arrived, each with its receive time (None
        when the source has no times), waiting up to `timeout` seconds for
        the first; the input's end is a last empty read."""
        if self._ended:
            return
        try:
            item = self._arrived.get(timeout=timeout)
        except queue.Empty:
            return
        while True:
            if isinstance(item, BaseException):
                self._ended = True
                raise item
            chunk, stamp = item
            self._ended = not chunk
            yield chunk, stamp if self._timed else None
            if self._ended:
                return
            try:
                item = self._arrived.get_nowait()
            except queue.Empty:
                return

    def read(self, timeout: float | None = None) -> list[Arrival]:
        """The entries of every read that has arrived, waiting up to
        `timeout` seconds (None: as long as it takes) for the first one; []
        when none came in time, or when the input has ended."""
        out: list[Arrival] = []
        for chunk, stamp in self._reads(timeout):
            received = None if stamp is None else received_time(stamp)
            entries = self.stream.feed(chunk, end=not chunk, diagnostics=self._diagnostics)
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
            for chunk, stamp in self._reads(None):
                self.stream._gather(chunk, not chunk, gather, stamp)
        return gather.columns()

    @property
    def ended(self) -> bool:
        """The input has ended (a file's end, the peer closed, an error)."""
        return self._ended

    @property
    def ledger(self) -> Ledger:
        """The byte ledger of the bytes decoded so far."""
        return self.stream.ledger

    def recent(self) -> list[Arrival]:
        """The last entries taken, as many as `keep` asked for."""
        return list(self._kept)

    # Lifecycle -------------------------------------------------------------------------------

    def close(self) -> None:
        """Stops reading and releases the port, socket or file and the
        stream. A second close does nothing."""
        if self._stop.is_set():
            return
        self._stop.set()
        self._thread.join(timeout=5)
        self._reader.close()
        self.stream.close()

    def __enter__(self) -> Source:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "ended" if self._ended else "closed" if self._stop.is_set() else "open"
        return f"<portlog.Source {self.protocol} {self.name!r} {state}>"


SourceName = Union[str, "os.PathLike[str]", BinaryIO]


def open_source(
    source: SourceName,
    protocol: Protocol | None = None,
    table: Table = None,
    *,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
    keep: int = 0,
) -> Source:
    """Opens a source named as the tool names its inputs, or a binary file
    object, and starts reading it. `protocol` may be left out when the name
    starts with it ("diag:tcp:127.0.0.1:5000"). With `diagnostics`,
    Diagnostic entries come among the others. `keep`: how many of the last
    entries taken the source keeps (Source.recent()). Raises SourceError
    with the tool's message when the source cannot be opened."""
    size = chunk_size_of(chunk_size)
    if not isinstance(source, (str, os.PathLike)):
        if protocol is None:
            raise ValueError("a file object names no protocol: pass protocol=")
        name = str(getattr(source, "name", "<file>"))
        reader: _Reader = _FileObjectReader(source)
        timed = False
    else:
        text = os.fspath(source)
        if protocol is None:
            protocol, text = split_protocol(text)
        elif protocol not in PROTOCOLS:
            raise ValueError(f"unknown protocol {protocol!r} (common, soc, host or diag)")
        spec = parse_source(text)
        reader = _open(spec)
        name = spec.name
        # A regular file carries no receive times; everything else does.
        timed = not isinstance(reader, _DescriptorReader) or reader.waits
    try:
        return Source(reader, name, protocol, table, chunk_size=size, timed=timed, keep=keep,
                      diagnostics=diagnostics)
    except BaseException:
        reader.close()
        raise
