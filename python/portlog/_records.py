"""Records: the packed batch layout of the stream API, and the one place
where a record becomes an Entry.

A record is a 64-byte head (portlog_entry) and its payload. The head is read
with one struct per protocol, so that its values come out in the order of
the header's value struct; the legacy decoders describe each of their calls
as a head of the same layout (legacy_entry() below), so both paths build
their entries with the same functions.
"""

from __future__ import annotations

import logging
import struct
from collections.abc import Callable
from typing import Any

from . import constants as k
from .entries import (
    CommonLog,
    CommonReject,
    Diagnostic,
    DiagLog,
    DiagOther,
    DiagRaw,
    Entry,
    HostEvent,
    HostLog,
    HostOther,
    HostRaw,
    HostTime,
    Reject,
    SocData,
    SocLog,
)

__all__ = [
    "BUILDERS", "DIAGNOSTIC_LAYOUT", "LAYOUTS", "PROTOCOLS", "WRITES_OUT", "WRITES_RAW",
    "legacy_entry", "logger", "protocol_of", "read_batch",
]

PROTOCOLS: dict[str, int] = {
    "common": k.PROTOCOL_COMMON,
    "soc": k.PROTOCOL_SOC,
    "host": k.PROTOCOL_HOST,
    "diag": k.PROTOCOL_DIAG,
}


def protocol_of(protocol: object) -> int:
    """PROTOCOL_* of "common", "soc", "host" or "diag"; ValueError otherwise."""
    try:
        return PROTOCOLS[protocol]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(f"unknown protocol {protocol!r} (common, soc, host or diag)") from None


# size, kind, written, result, length, offset, wire_length, protocol, code
_HEAD = "<IHHiIQIHH"
LAYOUTS: dict[int, struct.Struct] = {
    k.PROTOCOL_COMMON: struct.Struct(_HEAD + "8s6s18x"),  # lead, tag
    # value0, frame_kind, value8, value20, value23, value22, tag name, length, value
    k.PROTOCOL_SOC: struct.Struct(_HEAD + "QIIHBB8sBB2x"),
    # value6, value4, trace_id, ff_value, count, fd_byte, fe_byte, time_flag,
    # ff_flag, flow, tag
    k.PROTOCOL_HOST: struct.Struct(_HEAD + "IIIIHBBBBBx6s2x"),
    k.PROTOCOL_DIAG: struct.Struct(_HEAD + "IIII6s10x"),  # word12, word0, trace_id, not_diag, tag
}
# reason, diag_class, value_count, values[3], signed_values, dropped
DIAGNOSTIC_LAYOUT = struct.Struct(_HEAD + "HHI3IIQ")
_STAMP = struct.Struct("<III")

# `written` bits: the export writes its parameter 3 (the output area), and
# the common-log decoder its parameter 6 (the raw area).
WRITES_OUT = 1 << 3
WRITES_RAW = 1 << 6

# Streams log every diagnostic here, at LEVEL. The package gives the logger a
# NullHandler, so that none reaches standard error unless the application
# configures logging to show them.
logger = logging.getLogger("portlog")
LEVEL = logging.DEBUG


def legacy_entry(
    protocol: int, kind: int, result: int, written: int, values: tuple[Any, ...], payload: bytes
) -> Entry:
    """The entry of a legacy decoder's call, described as a record: no size
    or position, the protocol's values in layout order, and the payload."""
    head = (0, kind, written, result, len(payload), None, None, protocol, 0, *values)
    return BUILDERS[protocol](head, payload, payload.decode("latin-1"), 0)


# Builders: (head, raw, text, start) -> Entry ----------------------------------------
#
# The payload of the record is raw[start:start + length]; `text` is `raw`
# decoded as Latin-1, byte for character, so that a text is a slice of it.

_new = object.__new__
# The entries are frozen dataclasses. Their fields are all given here at
# once, as the instance's __dict__ (entry = _new(cls); _set(entry, fields)),
# without the generated __init__, which sets them one at a time through
# object.__setattr__.
_set = Entry.__dict__["__dict__"].__set__

def _reject(result: int, offset: int | None, wire_length: int | None) -> Entry:
    entry = _new(Reject)
    _set(entry, {"result": result, "offset": offset, "wire_length": wire_length})
    return entry


def _stamped(raw: bytes, start: int, end: int) -> dict[str, Any]:
    """The fields of the StampedRecord that a raw record's payload is."""
    seconds, microseconds, length = _STAMP.unpack_from(raw, start)
    data = start + k.STAMPED_RECORD_HEAD_SIZE
    return {
        "seconds": seconds,
        "microseconds": microseconds,
        "length": length,
        "data": raw[data : min(data + length, end)],
    }


Head = tuple[Any, ...]


def common_entry(head: Head, raw: bytes, text: str, start: int) -> Entry:
    _, kind, written, result, length, offset, wire_length, _, _, lead, tag = head
    if kind == k.ENTRY_REJECT:
        entry = _new(CommonReject)
        frame = raw[start : start + length] if written & WRITES_RAW else None
        _set(entry, {"result": result, "offset": offset, "wire_length": wire_length, "raw": frame})
        return entry
    entry = _new(CommonLog)
    _set(entry, {
        "result": result,
        "offset": offset,
        "wire_length": wire_length,
        "lead": lead,
        "tag": tag.decode("latin-1"),
        "text": text[start : start + length],
    })
    return entry


def soc_entry(head: Head, raw: bytes, text: str, start: int) -> Entry:
    (_, kind, _, result, length, offset, wire_length, _, _,
     value0, frame_kind, value8, value20, value23, value22, name, name_length, name_value) = head
    if kind == k.ENTRY_LOG:
        entry = _new(SocLog)
        _set(entry, {
            "result": result,
            "offset": offset,
            "wire_length": wire_length,
            "value0": value0,
            "value20": value20,
            # the characters before the first zero one: `length` minus one
            "tag": name[: min(name_length - 1, 8)].decode("latin-1") if name_length else "",
            "tag_length": name_length,
            "tag_value": name_value,
            "value23": value23,
            "value22": value22,
            "frame_kind": frame_kind,
            "text": text[start : start + length],
        })
        return entry
    if kind == k.ENTRY_DATA:
        entry = _new(SocData)
        _set(entry, {
            "result": result,
            "offset": offset,
            "wire_length": wire_length,
            "value0": value0,
            "value20": value20,
            "value23": value23,
            "value22": value22,
            "frame_kind": frame_kind,
            "value8": value8,
            "data": raw[start : start + length],
        })
        return entry
    return _reject(result, offset, wire_length)


def host_entry(head: Head, raw: bytes, text: str, start: int) -> Entry:
    (_, kind, written, result, length, offset, wire_length, _, _, value6, value4, trace_id,
     ff_value, count, fd_byte, fe_byte, _, ff_flag, flow, tag) = head
    if kind == k.ENTRY_LOG:
        entry = _new(HostLog)
        _set(entry, {
            "result": result,
            "offset": offset,
            "wire_length": wire_length,
            "value6": value6,
            "value4": value4,
            "tag": tag.decode("latin-1"),
            "trace_id": trace_id,
            "text": text[start : start + length],
        })
        return entry
    if kind == k.ENTRY_EVENT:
        # 0xFF events copy nothing; an 0xFD event that carries its count
        # alone neither.
        copied = not ff_flag and (count == 0 or written & WRITES_OUT)
        entry = _new(HostEvent)
        _set(entry, {
            "result": result,
            "offset": offset,
            "wire_length": wire_length,
            "flow": flow,
            "fd_byte": fd_byte,
            "fe_byte": fe_byte,
            "count": count,
            "ff_flag": ff_flag,
            "ff_value": ff_value if ff_flag else None,
            "data": raw[start : start + length] if copied else None,
        })
        return entry
    if kind == k.ENTRY_REJECT:
        return _reject(result, offset, wire_length)
    if kind == k.ENTRY_TIME:
        return HostTime(
            result=result, offset=offset, wire_length=wire_length, text=text[start : start + length]
        )
    if kind == k.ENTRY_RAW:
        return HostRaw(
            result=result, offset=offset, wire_length=wire_length, value6=value6, value4=value4,
            tag=tag.decode("latin-1"), trace_id=trace_id,
            **_stamped(raw, start, start + length),
        )
    return HostOther(result=result, offset=offset, wire_length=wire_length)


def diag_entry(head: Head, raw: bytes, text: str, start: int) -> Entry:
    (_, kind, _, result, length, offset, wire_length, _, _,
     word12, word0, trace_id, not_diag, tag) = head
    if kind == k.ENTRY_LOG:
        entry = _new(DiagLog)
        _set(entry, {
            "result": result,
            "offset": offset,
            "wire_length": wire_length,
            "word12": word12,
            "word0": word0,
            "tag": tag.decode("latin-1"),
            "trace_id": trace_id,
            "text": text[start : start + length],
        })
        return entry
    if kind == k.ENTRY_REJECT:
        return _reject(result, offset, wire_length)
    if kind == k.ENTRY_OTHER:
        return DiagOther(result=result, offset=offset, wire_length=wire_length, not_diag=not_diag)
    return DiagRaw(
        result=result, offset=offset, wire_length=wire_length, word12=word12, word0=word0,
        tag=tag.decode("latin-1"), trace_id=trace_id,
        **_stamped(raw, start, start + length),
    )


BUILDERS: dict[int, Callable[[Head, bytes, str, int], Entry]] = {
    k.PROTOCOL_COMMON: common_entry,
    k.PROTOCOL_SOC: soc_entry,
    k.PROTOCOL_HOST: host_entry,
    k.PROTOCOL_DIAG: diag_entry,
}

def diagnostic(batch: bytes, text: str, at: int) -> Diagnostic:
    """The diagnostic record at `at`."""
    (_, _, _, _, length, offset, dropped, _, code,
     reason, _, count, *values, signed, _) = DIAGNOSTIC_LAYOUT.unpack_from(batch, at)
    # Values shown with %d are 32-bit two's complement.
    shown = [v - (1 << 32) if signed >> i & 1 and v & 0x80000000 else v
             for i, v in enumerate(values[: min(count, 3)])]
    start = at + k.ENTRY_HEAD_SIZE
    return Diagnostic(
        offset=offset, wire_length=dropped, code=code, reason=reason, values=tuple(shown),
        text=text[start : start + length],
    )


def read_batch(
    batch: bytes,
    protocol: int,
    out: list[Entry],
    diagnostics: bool,
    log: Callable[[Diagnostic], None] | None,
) -> None:
    """Appends the entries of the records in `batch` to `out`; diagnostics
    go to `log` (when given) and, with `diagnostics`, to `out` as well."""
    unpack = LAYOUTS[protocol].unpack_from
    build = BUILDERS[protocol]
    append = out.append
    keep = diagnostics or log is not None
    text = batch.decode("latin-1")
    diagnostic_kind, head_size = k.ENTRY_DIAGNOSTIC, k.ENTRY_HEAD_SIZE
    at, end = 0, len(batch)
    while at < end:
        head = unpack(batch, at)
        if head[1] != diagnostic_kind:
            append(build(head, batch, text, at + head_size))
        elif keep:
            found = diagnostic(batch, text, at)
            if log is not None:
                log(found)
            if diagnostics:
                append(found)
        at += head[0]
