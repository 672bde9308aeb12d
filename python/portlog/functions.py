"""The exports that keep no state: formatters, builders, compression, checks.

Each may be called at any time, with or without a Session. Output areas are
sized by the header's constants; arguments are checked before any call, so
a wrong type or an out-of-range value raises instead of being truncated.
"""

from __future__ import annotations

import ctypes
from ctypes import c_uint8

from . import constants as k
from ._buffers import InputBytes, latin1, unsigned
from .native import library

__all__ = [
    "crc16",
    "diff",
    "fast_check_log",
    "format_common",
    "format_diag",
    "format_soc",
    "make_host_fd_packet",
    "make_host_fe_packet",
    "make_soc_packet",
    "zip_block",
]


def _render(function_name: str, format: str | bytes, args: object, aligned: bool) -> str:
    text = latin1(format, "format")
    if b"\0" in text:
        raise ValueError("format holds a NUL byte; the library reads it as the text's end")
    block = InputBytes(args, "args")
    out = ctypes.create_string_buffer(k.TEXT_CAPACITY)
    function = getattr(library(), function_name)
    n = function(text, len(text) + 1, block.pointer(), block.size, out, 1 if aligned else 0)
    return ctypes.string_at(out, min(n, k.TEXT_CAPACITY)).decode("latin-1")


def format_common(format: str | bytes, args: object = b"") -> str:
    """prvCommonLogPrint: renders `format` with a common-log argument block
    (strings as a 32-bit length, the bytes, padding to 4)."""
    return _render("prvCommonLogPrint", format, args, False)


def format_soc(format: str | bytes, args: object = b"", *, aligned: bool = True) -> str:
    """prvSocLogPrint: the SoC variant; up to two trailing CR/LF are removed."""
    return _render("prvSocLogPrint", format, args, aligned)


def format_diag(format: str | bytes, args: object = b"", *, aligned: bool = True) -> str:
    """prvDiagTrace: the diag (and host) variant."""
    return _render("prvDiagTrace", format, args, aligned)


def make_soc_packet(
    payload: object = None,
    *,
    kind: int = 0,
    value8: int = 0,
    value20: int = 0,
    length12: int = 0,
    size: int | None = None,
) -> bytes:
    """pyMakeSocLogPacket: one escaped SoC frame, both flags included.

    With a payload, header offset 12 holds its length. Without one (None),
    the frame carries `size` zero bytes and offset 12 holds `length12`.
    `kind` 0 makes a log line, anything else a data frame.
    """
    kind = unsigned(kind, 32, "kind")
    value8 = unsigned(value8, 32, "value8")
    value20 = unsigned(value20, 16, "value20")
    length12 = unsigned(length12, 32, "length12")
    if payload is None:
        block = None
        n = unsigned(0 if size is None else size, 32, "size")
    else:
        block = InputBytes(payload, "payload")
        n = block.size
        if size is not None and size != n:
            raise ValueError(f"size {size} differs from the payload's {n} bytes")
        if length12 != 0:
            raise ValueError("length12 is written only without a payload (offset 12 holds its length)")
    if n > k.SOC_MAX_BUILD_PAYLOAD:
        raise ValueError(f"a SoC frame carries at most {k.SOC_MAX_BUILD_PAYLOAD} payload bytes, not {n}")
    out = (c_uint8 * k.soc_packet_capacity(n))()
    written = library().pyMakeSocLogPacket(
        value20, kind, length12, n, value8, None if block is None else block.pointer(), out
    )
    return ctypes.string_at(out, written)


def _host_packet(value4: int, selector: int, escape: int, value10: int, count: int, value5: int,
                 block: InputBytes | None) -> bytes:
    n = 0 if block is None else block.size
    out = (c_uint8 * k.host_packet_capacity(n))()
    written = library().pyMakeHostPacket(
        0, value4, selector, escape, value10, count, value5,
        None if block is None else block.pointer(), out,
    )
    return ctypes.string_at(out, written)


def make_host_fd_packet(
    payload: object = None, *, count: int | None = None, value4: int = 0, escape: bool = False
) -> bytes:
    """pyMakeHostPacket with selector 0: an 0xFD event packet.

    With a payload, its length is the count (`count`, if given, must equal
    it). Without one (None), the packet carries `count` alone (L = 4).
    `escape` writes 0x11, 0x13 and 0x5C as 0x5C and their complement.
    """
    value4 = unsigned(value4, 8, "value4")
    if payload is None:
        block = None
        n = unsigned(0 if count is None else count, 16, "count")
    else:
        block = InputBytes(payload, "payload")
        n = block.size
        if count is not None and count != n:
            raise ValueError(f"count {count} differs from the payload's {n} bytes")
        if n > k.HOST_MAX_BUILD_PAYLOAD:
            raise ValueError(
                f"an 0xFD packet carries at most {k.HOST_MAX_BUILD_PAYLOAD} payload bytes, not {n}"
            )
    return _host_packet(value4, 0, 1 if escape else 0, 0, n, 0, block)


def make_host_fe_packet(
    selector: int, *, value5: int = 0, value10: int = 0, value4: int = 0, escape: bool = False
) -> bytes:
    """pyMakeHostPacket with a selector of 1 to 255: an 0xFE event packet,
    value5 at offsets 5-8, the selector at 9, and value10 at 10-11 when it
    is not 0."""
    selector = unsigned(selector, 8, "selector")
    if selector == 0:
        raise ValueError("selector 0 builds an 0xFD packet: use make_host_fd_packet")
    return _host_packet(
        unsigned(value4, 8, "value4"),
        selector,
        1 if escape else 0,
        unsigned(value10, 16, "value10"),
        0,
        unsigned(value5, 32, "value5"),
        None,
    )


def zip_block(data: object) -> bytes | None:
    """pyZipData: the 5 property bytes and the raw LZMA stream of `data`, or
    None when the block is not compressed (empty, incompressible, or longer
    than ZIP_MAX_BLOCK). The uncompressed length is not recorded."""
    block = InputBytes(data, "data", limit=None)
    if block.size == 0 or block.size > k.ZIP_MAX_BLOCK:
        return None
    out = (c_uint8 * k.zip_output_size(block.size))()
    n = library().pyZipData(block.pointer(), block.size, out)
    return ctypes.string_at(out, n) if n > 0 else None


# pyEC618RamDumpCRC16 counts only the low 16 bits of a length.
_CRC_PIECE = 0xFFFF


def crc16(data: object, seed: int = 0) -> int:
    """pyEC618RamDumpCRC16 over all of `data`, in pieces each seeding the
    next. Seed 0 gives CRC-16/ARC, 0xFFFF CRC-16/MODBUS."""
    crc = unsigned(seed, 16, "seed")
    block = InputBytes(data, "data", limit=None)
    function = library().pyEC618RamDumpCRC16
    for offset in range(0, block.size, _CRC_PIECE):
        crc = function(block.pointer(offset), min(_CRC_PIECE, block.size - offset), crc)
    return crc


def diff(first: object, second: object) -> int:
    """pyDiff: the number of positions at which two blocks of one length differ."""
    a = InputBytes(first, "first", limit=0x7FFFFFFF)
    b = InputBytes(second, "second", limit=0x7FFFFFFF)
    if a.size != b.size:
        raise ValueError(f"the blocks differ in length: {a.size} and {b.size} bytes")
    return library().pyDiff(a.pointer(), b.pointer(), a.size)


def fast_check_log(data: object) -> bool:
    """pyFastCheckLog: True when `data` holds a byte outside 0x04 to 0x7F."""
    block = InputBytes(data, "data", limit=None)
    function = library().pyFastCheckLog
    piece = 1 << 30
    for offset in range(0, block.size, piece):
        if function(block.pointer(offset), min(piece, block.size - offset)) != 0:
            return True
    return False
