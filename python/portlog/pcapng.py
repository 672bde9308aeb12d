"""pcapng captures as the portlog tool writes and replays them.

The format is the tool's (README, "--save-raw FILE.pcapng"): one section;
an interface description block per input, of a private-use link type (147
common, 148 soc, 150 host, 151 diag), if_name the input's name,
if_tsresol 6; an enhanced packet block per read, stamped with its receive
time (a read of more than MAX_PACKET bytes in several, after a split
record); interface statistics at the end; and portlog's own records in
blocks of the local-use type LOCAL_BLOCK, whose body is little-endian
whatever the section's byte order: "portlog\\0", a 32-bit kind, the record.

Reader reads any pcapng file in either byte order, skipping the blocks,
options and sections it does not know, every field read within its block;
Writer writes what the tool writes, so that the tool replays it.
"""

from __future__ import annotations

import hashlib
import struct
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, field
from typing import BinaryIO

__all__ = [
    "CaptureError",
    "Interface",
    "MAX_PACKET",
    "Reader",
    "Record",
    "Writer",
    "is_capture",
    "link_type_of",
    "protocol_of_link_type",
]

SECTION_HEADER = 0x0A0D0D0A
INTERFACE_DESCRIPTION = 1
SIMPLE_PACKET = 3
INTERFACE_STATISTICS = 5
ENHANCED_PACKET = 6
LOCAL_BLOCK = 0x80706C67
_BYTE_ORDER_MAGIC = 0x1A2B3C4D
# The most packet data Wireshark takes in one block of these link types.
MAX_PACKET = 262144
# The largest block read: a catalogue of a few million entries fits.
_MAX_BLOCK = 1 << 30

# Option codes.
_END, _COMMENT, _USER_APPLICATION = 0, 1, 4
_IF_NAME, _IF_DESCRIPTION, _IF_SPEED, _IF_TSRESOL = 2, 3, 8, 9
_ISB_START, _ISB_END, _ISB_RECEIVED = 2, 3, 4

_LOCAL_MAGIC = b"portlog\0"
SESSION, CATALOGUE, EVENT, STAMPS, SPLIT, NAME = 1, 2, 3, 4, 5, 6
# Link events, as the library numbers them (PORTLOG_LINK_*).
CONNECTED, ENDED = 1, 6
_EVENTS = range(1, 7)

# The link types of the protocols, by name; 149 is left out (Wireshark
# reads it as Apple's PKTAP).
_LINK_TYPES = {"common": 147, "soc": 148, "host": 150, "diag": 151}


class CaptureError(ValueError):
    """A file that is no capture, or a capture that cannot be read on:
    "at byte N: what is wrong", as the tool says it."""


def link_type_of(protocol: str) -> int:
    return _LINK_TYPES[protocol]


def protocol_of_link_type(link_type: int) -> str | None:
    for protocol, number in _LINK_TYPES.items():
        if number == link_type:
            return protocol
    return None


def is_capture(head: bytes) -> bool:
    """`head` (a file's first 12 bytes, at least) opens a pcapng file."""
    if len(head) < 12:
        return False
    block_type, _, magic = struct.unpack_from("<III", head)
    return block_type == SECTION_HEADER and magic in (_BYTE_ORDER_MAGIC, 0x4D3C2B1A)


@dataclass
class Interface:
    link_type: int
    name: str = ""
    description: str = ""
    speed: int = 0  # if_speed; 0 when absent


@dataclass
class Record:
    """One block the reader knows. `kind`: "interface", "packet",
    "statistics", "session", "catalogue", "event", "stamps" or "split";
    which of the other fields are set depends on it."""

    kind: str
    interface: int = 0
    time_us: int = 0
    data: bytes = b""
    text: str = ""  # a catalogue's name, an event's detail, a comment
    sha256: bytes = b""
    interfaces: list[int] = field(default_factory=list)
    event: int = 0
    stamps: list[tuple[int, int]] = field(default_factory=list)
    parts: int = 0
    reads: int = 0


class _Cursor:
    """Bounded reads over one block's bytes; a read past its end raises."""

    def __init__(self, data: bytes, big_endian: bool) -> None:
        self.data = data
        self.at = 0
        self.order = ">" if big_endian else "<"

    def number(self, code: str) -> int:
        size = struct.calcsize(code)
        if size > len(self.data) - self.at:
            raise _Short()
        (value,) = struct.unpack_from(self.order + code, self.data, self.at)
        self.at += size
        return int(value)

    def take(self, n: int, padded: bool = False) -> bytes:
        if n > len(self.data) - self.at:
            raise _Short()
        value = self.data[self.at: self.at + n]
        self.at += n + ((-n % 4) if padded else 0)
        if self.at > len(self.data):
            raise _Short()
        return value

    def counted(self) -> bytes:
        return self.take(self.number("I"), padded=True)

    def left(self) -> int:
        return len(self.data) - self.at

    def options(self) -> Iterator[tuple[int, bytes]]:
        """Each option's code and value, until opt_endofopt or the block's
        end; an option that runs past the block ends the list."""
        while self.left() >= 4:
            code, length = self.number("H"), self.number("H")
            if code == _END:
                return
            try:
                value = self.take(length, padded=True)
            except _Short:
                return
            yield code, value


class _Short(Exception):
    """A field past the end of its block."""


def _microseconds(ts: int, resolution: int) -> int:
    """A timestamp in units of if_tsresol as microseconds."""
    exponent = resolution & 0x7F
    if resolution & 0x80:
        return ts * 1_000_000 >> exponent if exponent < 64 else 0
    if exponent >= 6:
        return ts // 10 ** (exponent - 6)
    return ts * 10 ** (6 - exponent)


class Reader:
    """The records of a capture, block by block (see Record). Interfaces
    of later sections are numbered after those of earlier ones."""

    def __init__(self, file: BinaryIO) -> None:
        self.file = file
        self.interfaces: list[Interface] = []
        self._resolutions: list[int] = []
        self._base = 0
        self._known_section = False
        self._big = False
        self.offset = 0

    def __iter__(self) -> Iterator[Record]:
        while True:
            at = self.offset
            head = self.file.read(8)
            if not head:
                if at == 0:
                    raise CaptureError("at byte 0: the file is empty")
                return
            if len(head) < 8:
                raise CaptureError(f"at byte {at}: the capture ends inside a block head")
            (block_type,) = struct.unpack_from("<I", head)
            if block_type == SECTION_HEADER:
                more = self.file.read(4)
                if len(more) < 4:
                    raise CaptureError(f"at byte {at}: the capture ends inside a block head")
                (magic,) = struct.unpack("<I", more)
                if magic not in (_BYTE_ORDER_MAGIC, 0x4D3C2B1A):
                    raise CaptureError(f"at byte {at}: a section header without its byte-order magic")
                self._big = magic != _BYTE_ORDER_MAGIC
                head += more
            elif at == 0:
                raise CaptureError("at byte 0: not a pcapng file (no section header block first)")
            order = ">" if self._big else "<"
            block_type, length = struct.unpack_from(order + "II", head)
            if length < 12 or length % 4:
                raise CaptureError(f"at byte {at}: a block length of {length} bytes")
            if length > _MAX_BLOCK:
                raise CaptureError(f"at byte {at}: a block of {length} bytes, more than this "
                                   "reader takes")
            block = head + self._read(length - len(head))
            if len(block) < length:
                raise CaptureError(f"at byte {at}: the capture ends inside a block of {length} "
                                   f"bytes, after {len(block)}")
            self.offset += length
            (trailer,) = struct.unpack_from(order + "I", block, length - 4)
            if trailer != length:
                raise CaptureError(f"at byte {at}: a block whose two lengths differ ({length}, "
                                   f"{trailer})")
            try:
                record = self._parse(block_type, block[8: length - 4])
            except _Short:
                raise CaptureError(f"at byte {at}: a block too short for its fields") from None
            except CaptureError as e:
                raise CaptureError(f"at byte {at}: {e}") from None
            if record is not None:
                yield record

    def _read(self, n: int) -> bytes:
        parts = []
        while n > 0:
            data = self.file.read(min(n, 1 << 16))
            if not data:
                break
            parts.append(data)
            n -= len(data)
        return b"".join(parts)

    def _parse(self, block_type: int, body: bytes) -> Record | None:
        c = _Cursor(body, self._big)
        if block_type == SECTION_HEADER:
            c.number("I")
            major, minor = c.number("H"), c.number("H")
            c.take(8)
            self._known_section = major == 1 and minor in (0, 2)
            self._base = len(self.interfaces)
            return None
        if not self._known_section:
            return None
        if block_type == INTERFACE_DESCRIPTION:
            interface = Interface(c.number("H"))
            c.number("H")
            c.number("I")
            resolution = 6
            for code, value in c.options():
                if code == _IF_NAME:
                    interface.name = _text(value)
                elif code == _IF_DESCRIPTION:
                    interface.description = _text(value)
                elif code == _IF_SPEED and len(value) == 8:
                    interface.speed = _Cursor(value, self._big).number("Q")
                elif code == _IF_TSRESOL and len(value) == 1:
                    resolution = value[0]
            self.interfaces.append(interface)
            self._resolutions.append(resolution)
            return Record("interface", interface=len(self.interfaces) - 1)
        if block_type in (ENHANCED_PACKET, SIMPLE_PACKET, INTERFACE_STATISTICS):
            return self._packet(block_type, c)
        if block_type == LOCAL_BLOCK:
            return self._local(_Cursor(body, False))
        return None

    def _number(self, in_section: int) -> int:
        described = len(self.interfaces) - self._base
        if in_section >= described:
            raise CaptureError(f"a block of interface {in_section} of {described} described")
        return self._base + in_section

    def _packet(self, block_type: int, c: _Cursor) -> Record:
        interface = high = low = 0
        if block_type != SIMPLE_PACKET:
            interface, high, low = c.number("I"), c.number("I"), c.number("I")
        if block_type == SIMPLE_PACKET:
            original = c.number("I")
            captured = min(original, c.left())
        elif block_type == ENHANCED_PACKET:
            captured, _ = c.number("I"), c.number("I")
        number = self._number(interface)
        time_us = _microseconds(high << 32 | low, self._resolutions[number])
        if block_type != INTERFACE_STATISTICS:
            return Record("packet", interface=number, time_us=time_us, data=c.take(captured))
        record = Record("statistics", interface=number, time_us=time_us)
        for code, value in c.options():
            if code == _COMMENT:
                record.text = _text(value)
            elif code == _ISB_RECEIVED and len(value) == 8:
                record.reads = _Cursor(value, self._big).number("Q")
        return record

    def _local(self, c: _Cursor) -> Record | None:
        if c.left() < 12 or c.take(8) != _LOCAL_MAGIC:
            return None  # another program's block
        kind = c.number("I")
        if kind == SESSION:
            return Record("session", time_us=c.number("Q"))
        if kind == CATALOGUE:
            sha256, name = c.take(32), c.counted()
            count = c.number("I")
            if count > c.left() // 4:
                raise _Short()
            interfaces = [self._number(c.number("I")) for _ in range(count)]
            return Record("catalogue", sha256=sha256, text=name.decode("utf-8", "replace"),
                          interfaces=interfaces, data=c.counted())
        if kind == EVENT:
            interface, time_us, event = self._number(c.number("I")), c.number("Q"), c.number("I")
            detail = c.counted().decode("utf-8", "replace")
            if event not in _EVENTS:
                raise CaptureError("a portlog record too short or malformed")
            return Record("event", interface=interface, time_us=time_us, event=event, text=detail)
        if kind == STAMPS:
            interface, count = self._number(c.number("I")), c.number("I")
            if count > c.left() // 8:
                raise _Short()
            stamps = [(c.number("I"), c.number("I")) for _ in range(count)]
            return Record("stamps", interface=interface, stamps=stamps)
        if kind == SPLIT:
            interface, parts = self._number(c.number("I")), c.number("I")
            if parts < 2:
                raise CaptureError("a portlog record too short or malformed")
            return Record("split", interface=interface, parts=parts)
        if kind == NAME:
            interface = self._number(c.number("I"))
            self.interfaces[interface].name = c.counted().decode("latin-1")
        return None  # a kind of a later version


def _text(value: bytes) -> str:
    """A string option: up to a NUL, which ends a string."""
    return value.split(b"\0", 1)[0].decode("utf-8", "replace")


class Writer:
    """Writes a capture as the tool does, whole blocks at a time."""

    def __init__(self, file: BinaryIO, application: str) -> None:
        self.file = file
        self.file.write(_block(SECTION_HEADER, struct.pack("<IHHq", _BYTE_ORDER_MAGIC, 1, 0, -1)
                               + _options([(_USER_APPLICATION, application.encode())])))
        self.interfaces = 0

    def session(self, start_us: int) -> None:
        self._local(SESSION, struct.pack("<Q", start_us))

    def interface(self, protocol: str, name: str, description: str, speed: int = 0) -> int:
        """Describes an input; returns its number."""
        options = [(_IF_NAME, name.encode()), (_IF_DESCRIPTION, description.encode())]
        if speed:
            options.append((_IF_SPEED, struct.pack("<Q", speed)))
        options.append((_IF_TSRESOL, bytes([6])))
        self.file.write(_block(INTERFACE_DESCRIPTION,
                               struct.pack("<HHI", link_type_of(protocol), 0, 0) + _options(options)))
        self.interfaces += 1
        return self.interfaces - 1

    def catalogue(self, name: str, interfaces: list[int], csv: bytes) -> None:
        """A catalogue, the CSV as read, with its SHA-256."""
        body = hashlib.sha256(csv).digest() + _counted(name.encode())
        body += struct.pack(f"<I{len(interfaces)}I", len(interfaces), *interfaces) + _counted(csv)
        self._local(CATALOGUE, body)

    def event(self, interface: int, time_us: int, event: int, detail: str = "") -> None:
        self._local(EVENT, struct.pack("<IQI", interface, time_us, event) + _counted(detail.encode()))

    def read(self, interface: int, time_us: int, data: bytes,
             stamps: Sequence[tuple[int, int]] = ()) -> None:
        """One read (not empty) with its receive time, then the stamps of
        its raw records."""
        if len(data) > MAX_PACKET:
            self._local(SPLIT, struct.pack("<II", interface, -(-len(data) // MAX_PACKET)))
        for at in range(0, len(data), MAX_PACKET):
            piece = data[at: at + MAX_PACKET]
            self.file.write(_block(ENHANCED_PACKET, struct.pack(
                "<IIIII", interface, time_us >> 32 & 0xFFFFFFFF, time_us & 0xFFFFFFFF, len(piece),
                len(piece)) + _padded(piece)))
        if stamps:
            flat = [n for pair in stamps for n in pair]
            self._local(STAMPS, struct.pack(f"<II{len(flat)}I", interface, len(stamps), *flat))

    def statistics(self, interface: int, start_us: int, end_us: int, reads: int) -> None:
        def halves(t: int) -> bytes:  # the 64-bit time as two 32-bit halves, high first
            return struct.pack("<II", t >> 32, t & 0xFFFFFFFF)

        self.file.write(_block(INTERFACE_STATISTICS, struct.pack(
            "<III", interface, end_us >> 32 & 0xFFFFFFFF, end_us & 0xFFFFFFFF) + _options(
            [(_ISB_START, halves(start_us)), (_ISB_END, halves(end_us)),
             (_ISB_RECEIVED, struct.pack("<Q", reads))])))

    def _local(self, kind: int, body: bytes) -> None:
        self.file.write(_block(LOCAL_BLOCK, _LOCAL_MAGIC + struct.pack("<I", kind) + body))


def _padded(data: bytes) -> bytes:
    return data + bytes(-len(data) % 4)


def _counted(data: bytes) -> bytes:
    return struct.pack("<I", len(data)) + _padded(data)


def _options(options: list[tuple[int, bytes]]) -> bytes:
    out = b"".join(struct.pack("<HH", code, len(value)) + _padded(value)
                   for code, value in options if value)
    return out + struct.pack("<HH", _END, 0) if out else b""


def _block(block_type: int, body: bytes) -> bytes:
    length = 12 + len(body)
    return struct.pack("<II", block_type, length) + body + struct.pack("<I", length)
