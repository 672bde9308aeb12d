"""What the decoders produce: one dataclass per kind of entry and protocol.

Texts are str holding the library's bytes as Latin-1 (each byte one code
point from U+0000 to U+00FF); `.encode("latin-1")` gives the bytes back.
Every entry keeps `result`, the decoder's result for it, and `to_dict()`
(also called `to_json()`) gives the object that `portlog decode --format
jsonl` writes for it: the same kind, field names, order and values (bytes as
lower-case hex). Entries of a Stream also know where their frame or packet
stood in the stream, `offset` and `wire_length`; the legacy decoders do not
(None), and their objects leave the two out.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from typing import Any, ClassVar

from .constants import names

__all__ = [
    "CommonLog",
    "CommonReject",
    "Diagnostic",
    "DiagLog",
    "DiagOther",
    "DiagRaw",
    "Entry",
    "HostEvent",
    "HostLog",
    "HostOther",
    "HostRaw",
    "HostTime",
    "LogEntry",
    "OtherFrame",
    "RawRecord",
    "Reject",
    "SocData",
    "SocLog",
    "stamp_time",
]

_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def stamp_time(seconds: int, microseconds: int) -> datetime:
    """A StampedRecord's time as an aware datetime in UTC."""
    return _EPOCH + timedelta(seconds=seconds, microseconds=microseconds)


@dataclass(frozen=True, kw_only=True)
class Entry:
    """One decoded entry. `kind` is the jsonl kind.

    `offset` is the stream offset of the first byte of the entry's frame or
    packet (its start flag or start byte), `wire_length` its bytes on the
    wire, flags included; both None for the legacy decoders' entries.
    """

    kind: ClassVar[str]
    # (json name, attribute) in the jsonl order, after "kind".
    _json: ClassVar[tuple[tuple[str, str], ...]]
    # Appended to the object when the entry knows its place in the stream.
    _position: ClassVar[tuple[tuple[str, str], ...]] = (
        ("offset", "offset"),
        ("wireLength", "wire_length"),
    )

    result: int
    offset: int | None = None
    wire_length: int | None = None

    def to_dict(self, *, stamps: bool = True) -> dict[str, Any]:
        """The jsonl object of this entry, then "offset" and "wireLength"
        when they are known. `stamps=False` shows a raw record's time as 0
        seconds and 0 microseconds, as --no-stamps."""
        out: dict[str, Any] = {"kind": self.kind}
        for name, attribute in self._json:
            value = getattr(self, attribute)
            if isinstance(value, bytes):
                value = value.hex()
            elif isinstance(value, tuple):
                value = list(value)
            out[name] = value
        if self.offset is not None:
            for name, attribute in self._position:
                out[name] = getattr(self, attribute)
        return out

    def to_json(self, *, stamps: bool = True) -> dict[str, Any]:
        """to_dict(), by its earlier name."""
        return self.to_dict(stamps=stamps)


class _Tagged:
    """An entry with a SourceTag: four source characters, '/', the level."""

    tag: str

    @property
    def source(self) -> str:
        """The four source characters."""
        return self.tag[:4]

    @property
    def level(self) -> str:
        """The level letter: one of "NEWIDV" ('D' for the common log)."""
        return self.tag[5:6]


@dataclass(frozen=True, kw_only=True)
class LogEntry(Entry):
    """A rendered log text, of any protocol."""

    kind: ClassVar[str] = "log"
    text: str


@dataclass(frozen=True, kw_only=True)
class RawRecord(Entry):
    """A raw record (host and diag): the library's time stamp and payload."""

    kind: ClassVar[str] = "raw"
    seconds: int
    microseconds: int
    length: int  # the record's payload length n
    data: bytes  # the payload bytes copied, at most n
    time: datetime = field(init=False, compare=False, repr=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "time", stamp_time(self.seconds, self.microseconds))

    def to_dict(self, *, stamps: bool = True) -> dict[str, Any]:
        out = super().to_dict()
        if not stamps:
            out["seconds"] = 0
            out["microseconds"] = 0
        return out


@dataclass(frozen=True, kw_only=True)
class Reject(Entry):
    """A frame or packet the decoder consumed and dropped; `code` is its
    negative result."""

    kind: ClassVar[str] = "reject"
    _json = (("result", "result"),)

    @property
    def code(self) -> int:
        return self.result


@dataclass(frozen=True, kw_only=True)
class OtherFrame(Entry):
    """A frame or packet that is neither log, event, time nor raw record."""

    kind: ClassVar[str] = "other"


# Common log ------------------------------------------------------------------


@dataclass(frozen=True, kw_only=True)
class CommonLog(_Tagged, LogEntry):
    lead: bytes  # the frame's 8-byte leading field
    tag: str
    _json = (("result", "result"), ("lead", "lead"), ("tag", "tag"), ("text", "text"))

    @property
    def lead_value(self) -> int:
        """The leading field as a little-endian 64-bit number."""
        return int.from_bytes(self.lead, "little")


@dataclass(frozen=True, kw_only=True)
class CommonReject(Reject):
    """A rejected common-log frame: `raw` holds the unescaped bytes of a
    misaligned frame, None for COMMON_BAD_FRAME."""

    raw: bytes | None
    _json = (("result", "result"), ("raw", "raw"))


# SoC log ---------------------------------------------------------------------


@dataclass(frozen=True, kw_only=True)
class SocLog(LogEntry):
    value0: int
    value20: int
    tag: str  # the source name, up to eight characters
    tag_length: int  # SocSourceTag.length: characters before the first zero, plus one
    tag_value: int  # SocSourceTag.value: header offset 8
    value23: int
    value22: int
    frame_kind: int  # 0
    _json = (
        ("result", "result"),
        ("value0", "value0"),
        ("value20", "value20"),
        ("tag", "tag"),
        ("tagLength", "tag_length"),
        ("tagValue", "tag_value"),
        ("value23", "value23"),
        ("value22", "value22"),
        ("frameKind", "frame_kind"),
        ("text", "text"),
    )


@dataclass(frozen=True, kw_only=True)
class SocData(Entry):
    """A SoC data frame: its header values and payload."""

    kind: ClassVar[str] = "data"
    value0: int
    value20: int
    value23: int
    value22: int
    frame_kind: int  # header offset 16, not 0
    value8: int
    data: bytes
    _json = (
        ("result", "result"),
        ("value0", "value0"),
        ("value20", "value20"),
        ("value23", "value23"),
        ("value22", "value22"),
        ("frameKind", "frame_kind"),
        ("value8", "value8"),
        ("data", "data"),
    )


# Host ------------------------------------------------------------------------

_HOST_HEAD = (
    ("result", "result"),
    ("value6", "value6"),
    ("value4", "value4"),
    ("tag", "tag"),
    ("traceId", "trace_id"),
)


@dataclass(frozen=True, kw_only=True)
class HostLog(_Tagged, LogEntry):
    value6: int
    value4: int
    tag: str
    trace_id: int  # 0 for an inline text
    _json = _HOST_HEAD + (("text", "text"),)


@dataclass(frozen=True, kw_only=True)
class HostRaw(_Tagged, RawRecord):
    value6: int
    value4: int
    tag: str
    trace_id: int
    _json = _HOST_HEAD + (
        ("seconds", "seconds"),
        ("microseconds", "microseconds"),
        ("length", "length"),
        ("data", "data"),
    )


@dataclass(frozen=True, kw_only=True)
class HostTime(Entry):
    """A time packet: "DateTime: YYYY-MM-DD hh:mm:ss.mmm"."""

    kind: ClassVar[str] = "time"
    text: str
    _json = (("result", "result"), ("text", "text"))


@dataclass(frozen=True, kw_only=True)
class HostEvent(Entry):
    """An 0xFD, 0xFE or 0xFF event.

    `flow` is 0xFD, 0xFE or 0xFF, or None where the outputs do not tell 0xFD
    from 0xFE (both event bytes 0 and bytes copied, or none to copy).
    `ff_value` is None unless 0xFF; `data` is None when no bytes were copied.
    """

    kind: ClassVar[str] = "event"
    flow: int | None
    fd_byte: int
    fe_byte: int
    count: int
    ff_flag: int
    ff_value: int | None
    data: bytes | None
    _json = (
        ("result", "result"),
        ("flow", "flow"),
        ("fdByte", "fd_byte"),
        ("feByte", "fe_byte"),
        ("count", "count"),
        ("ffFlag", "ff_flag"),
        ("ffValue", "ff_value"),
        ("data", "data"),
    )


@dataclass(frozen=True, kw_only=True)
class HostOther(OtherFrame):
    """A positive host result that is no time packet, event or trace entry."""

    _json = (("result", "result"),)


# Diag ------------------------------------------------------------------------

_DIAG_HEAD = (
    ("result", "result"),
    ("word12", "word12"),
    ("word0", "word0"),
    ("tag", "tag"),
    ("traceId", "trace_id"),
)


@dataclass(frozen=True, kw_only=True)
class DiagLog(_Tagged, LogEntry):
    word12: int
    word0: int
    tag: str
    trace_id: int  # 0 for an inline text
    _json = _DIAG_HEAD + (("text", "text"),)


@dataclass(frozen=True, kw_only=True)
class DiagRaw(_Tagged, RawRecord):
    word12: int
    word0: int
    tag: str
    trace_id: int
    _json = _DIAG_HEAD + (
        ("seconds", "seconds"),
        ("microseconds", "microseconds"),
        ("length", "length"),
        ("data", "data"),
    )


@dataclass(frozen=True, kw_only=True)
class DiagOther(OtherFrame):
    """A frame whose id bytes are not a diag log frame's."""

    not_diag: int
    _json = (("result", "result"), ("notDiag", "not_diag"))


# Irregularities -----------------------------------------------------------------


@dataclass(frozen=True, kw_only=True)
class Diagnostic(Entry):
    """An irregularity in a stream: what the legacy decoder prints as a line.

    `code` is one of constants.DIAG_*, `values` the numbers the line shows
    (as it shows them: %d values signed), `text` the line itself, byte for
    byte. `offset` is the stream offset of the first byte it dropped (or of
    the first byte pending when it dropped none), `wire_length` (also
    `dropped`) the number of bytes dropped, and `reason` why (one of
    constants.DROP_*, 0 when none were).
    """

    kind: ClassVar[str] = "diagnostic"
    result: int = 0
    code: int
    reason: int
    values: tuple[int, ...]
    text: str
    _json = (
        ("code", "code"),
        ("reason", "reason"),
        ("values", "values"),
        ("offset", "offset"),
        ("dropped", "wire_length"),
        ("text", "text"),
    )
    _position = ()

    @property
    def dropped(self) -> int:
        """The bytes this irregularity dropped."""
        return self.wire_length or 0

    @property
    def name(self) -> str:
        """The code's name: "LOST_END" for constants.DIAG_LOST_END."""
        return _DIAGNOSTIC_NAMES.get(self.code, str(self.code))


_DIAGNOSTIC_NAMES = names("DIAG_")
