"""What the decoders produce: one class per protocol and kind of record.

An entry is an immutable record (a tuple underneath, as a named tuple is)
whose values are the fields of its kind in the library's entry schema, in
the order of its JSON object: `to_dict()` is that object, the same keys in
the same order as `portlog decode --format jsonl` writes them. Attributes
are the JSON keys in snake case (`wireLength` is `wire_length`). Each class
declares its attributes for type checkers; which ones it has, and where,
comes from the library when it is loaded (_schema.py), so a field the
library adds reaches every entry and its object with no change here.

Texts are str holding the library's bytes as Latin-1 (each byte one code
point from U+0000 to U+00FF); `.encode("latin-1")` gives the bytes back.
Bytes are bytes, shown in objects as lower-case hex. Entries of a Stream
know where their frame or packet stood in the stream, `offset` and
`wire_length`; those of the legacy decoders do not (None).
"""

from __future__ import annotations

import enum
from datetime import datetime, timedelta, timezone
from typing import Any, Callable, ClassVar, TypeVar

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
    "Level",
    "Link",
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


class Level(enum.IntEnum):
    """A SourceTag's level, ordered by severity: `entry.level >= Level.W`
    holds for W, E and N entries. The names are the tag's letters."""

    V = 0
    D = 1
    I = 2  # noqa: E741 - the tag's letter
    W = 3
    E = 4
    N = 5

    def __str__(self) -> str:
        return self.name


_LEVELS = {level.name: level for level in Level}


class _Schema:
    """The library's schema as these classes use it: _schema.py, which binds
    them to the library's fields (and so imports this module), hands over
    its readers when it is imported (schema_readers)."""

    layouts: Callable[[], object] = staticmethod(lambda: None)
    name_of: Callable[[str, int], str | None] = staticmethod(lambda family, code: None)


def schema_readers(layouts: Callable[[], object],
                   name_of: Callable[[str, int], str | None]) -> None:
    """Called by _schema.py: the readers that bind the classes to their
    fields on first use, and that name codes."""
    _Schema.layouts = staticmethod(layouts)
    _Schema.name_of = staticmethod(name_of)

E = TypeVar("E", bound="Entry")


class Entry(tuple[Any, ...]):
    """One decoded record. `kind` is its JSON kind.

    `offset` is the stream offset of the first byte of the entry's frame or
    packet (its start flag or start byte), `wire_length` its bytes on the
    wire, flags included; both None for the legacy decoders' entries.
    """

    __slots__ = ()

    kind: ClassVar[str]
    # Set from the schema (_schema.bind): the attributes and JSON keys of the
    # values, in order ("kind" first in _keys, then those of the values); the
    # values shown converted in the object (bytes as hex, lists as lists);
    # the keys that --no-stamps shows as 0.
    _attributes: ClassVar[tuple[str, ...]] = ()
    _keys: ClassVar[tuple[str, ...]] = ()
    _kind: ClassVar[tuple[str]]
    _converted: ClassVar[tuple[tuple[int, str], ...]] = ()
    _stamps: ClassVar[tuple[str, ...]] = ()
    # What an entry made by hand may leave out: where its frame stood.
    _unplaced: ClassVar[tuple[str, ...]] = ("offset", "wire_length")

    offset: int | None
    wire_length: int | None
    result: int

    def __new__(cls: type[E], **fields: Any) -> E:
        """An entry of the values given by attribute name: all of them, but
        `offset` and `wire_length`, which are None when left out."""
        _Schema.layouts()
        fields = {**{a: None for a in cls._unplaced if a in cls._attributes}, **fields}
        missing = [a for a in cls._attributes if a not in fields]
        unknown = [a for a in fields if a not in cls._attributes]
        if missing or unknown or not cls._attributes:
            raise TypeError(
                f"{cls.__name__} takes {', '.join(cls._attributes)}; "
                f"missing {missing}, unknown {unknown}"
            )
        return tuple.__new__(cls, [fields[a] for a in cls._attributes])

    def __reduce__(self) -> tuple[Any, ...]:
        return (tuple.__new__, (type(self), tuple(self)))

    def replace(self: E, **changes: Any) -> E:
        """A copy with the values given by attribute name changed."""
        return type(self)(**{**dict(zip(self._attributes, self)), **changes})

    def to_dict(self, *, stamps: bool = True) -> dict[str, Any]:
        """The record's JSON object, as the tool's jsonl holds it: the same
        keys in the same order and the same values. `stamps=False` shows a
        raw record's time as 0 seconds and 0 microseconds, as --no-stamps."""
        out: dict[str, Any] = dict(zip(self._keys, self._kind + self))
        for index, convert in self._converted:
            value = self[index]
            if value is not None:
                out[self._keys[index + 1]] = bytes.hex(value) if convert == "hex" else list(value)
        if not stamps:
            for key in self._stamps:
                out[key] = 0
        return out

    def to_json(self, *, stamps: bool = True) -> dict[str, Any]:
        """to_dict(), by its earlier name."""
        return self.to_dict(stamps=stamps)

    def __eq__(self, other: object) -> bool:
        return type(self) is type(other) and tuple.__eq__(self, other)

    def __ne__(self, other: object) -> bool:
        return not self == other

    def __hash__(self) -> int:
        return hash((type(self), tuple(self)))

    def __repr__(self) -> str:
        values = ", ".join(f"{a}={v!r}" for a, v in zip(self._attributes, self))
        return f"{type(self).__name__}({values})"


class _Tagged:
    """An entry with a SourceTag: four source characters, '/', the level."""

    __slots__ = ()
    tag: str

    @property
    def source(self) -> str:
        """The four source characters."""
        return self.tag[:4]

    @property
    def level(self) -> Level | None:
        """The level: Level.N (most severe) to Level.V; Level.D for every
        common log entry."""
        return _LEVELS.get(self.tag[5:6])


class LogEntry(Entry):
    """A rendered log text, of any protocol."""

    __slots__ = ()
    kind: ClassVar[str] = "log"
    text: str

    @property
    def level(self) -> Level | None:
        """The level (None where the protocol has none: SoC log)."""
        return None


class RawRecord(Entry):
    """A raw record (host and diag): the library's time stamp and payload."""

    __slots__ = ()
    kind: ClassVar[str] = "raw"
    tag: str
    seconds: int
    microseconds: int
    length: int  # the record's payload length n
    data: bytes  # the payload bytes held, at most n

    @property
    def time(self) -> datetime:
        """The time stamp as a UTC datetime."""
        return stamp_time(self.seconds, self.microseconds)


class Reject(Entry):
    """A frame or packet the decoder consumed and dropped; `code` is its
    negative result."""

    __slots__ = ()
    kind: ClassVar[str] = "reject"

    @property
    def code(self) -> int:
        return self.result


class OtherFrame(Entry):
    """A frame or packet that is neither log, event, time nor raw record."""

    __slots__ = ()
    kind: ClassVar[str] = "other"


# Common log ------------------------------------------------------------------


class CommonLog(_Tagged, LogEntry):
    __slots__ = ()
    lead: bytes  # the frame's 8-byte leading field
    tag: str

    @property
    def lead_value(self) -> int:
        """The leading field as a little-endian 64-bit number."""
        return int.from_bytes(self.lead, "little")


class CommonReject(Reject):
    """A rejected common-log frame: `raw` holds the unescaped bytes of a
    misaligned frame, None for COMMON_BAD_FRAME."""

    __slots__ = ()
    raw: bytes | None


# SoC log ---------------------------------------------------------------------


class SocLog(LogEntry):
    __slots__ = ()
    value0: int
    value20: int
    tag: str  # the source name, up to eight characters
    tag_length: int  # SocSourceTag.length: characters before the first zero, plus one
    tag_value: int  # SocSourceTag.value: header offset 8
    value23: int
    value22: int
    frame_kind: int  # 0


class SocData(Entry):
    """A SoC data frame: its header values and payload."""

    __slots__ = ()
    kind: ClassVar[str] = "data"
    value0: int
    value20: int
    value23: int
    value22: int
    frame_kind: int  # header offset 16, not 0
    value8: int
    data: bytes


# Host ------------------------------------------------------------------------


class HostLog(_Tagged, LogEntry):
    __slots__ = ()
    value6: int
    value4: int
    tag: str
    trace_id: int  # 0 for an inline text


class HostRaw(_Tagged, RawRecord):
    __slots__ = ()
    value6: int
    value4: int
    trace_id: int


class HostTime(Entry):
    """A time packet: "DateTime: YYYY-MM-DD hh:mm:ss.mmm"."""

    __slots__ = ()
    kind: ClassVar[str] = "time"
    text: str


class HostEvent(Entry):
    """An 0xFD, 0xFE or 0xFF event.

    `flow` is 0xFD, 0xFE or 0xFF, or, from the legacy decoders, None where
    their outputs do not tell 0xFD from 0xFE. `ff_value` is None unless
    0xFF; `data` is None when no bytes were copied.
    """

    __slots__ = ()
    kind: ClassVar[str] = "event"
    flow: int | None
    fd_byte: int
    fe_byte: int
    count: int  # type: ignore[assignment]  # the record's count, not tuple.count
    ff_flag: int
    ff_value: int | None
    data: bytes | None


class HostOther(OtherFrame):
    """A positive host result that is no time packet, event or trace entry."""

    __slots__ = ()


# Diag ------------------------------------------------------------------------


class DiagLog(_Tagged, LogEntry):
    __slots__ = ()
    word12: int
    word0: int
    tag: str
    trace_id: int  # 0 for an inline text


class DiagRaw(_Tagged, RawRecord):
    __slots__ = ()
    word12: int
    word0: int
    trace_id: int


class DiagOther(OtherFrame):
    """A frame whose id bytes are not a diag log frame's."""

    __slots__ = ()
    not_diag: int


# Irregularities -----------------------------------------------------------------


class Diagnostic(Entry):
    """An irregularity in a stream: what the legacy decoder prints as a line.

    `code` is one of constants.DIAG_* (`name` its name), `class_` the name
    of its class ("waiting", "loss" or "reject"), `values` the numbers the
    line shows (as it shows them: %d values signed), `text` the line
    itself, byte for byte. `offset` is the stream offset of the first byte
    it dropped (or of the first byte pending when it dropped none),
    `dropped` the number of bytes dropped, and `reason` why (a drop reason's
    name, as the ledger counts them; None when none were dropped).
    """

    __slots__ = ()
    kind: ClassVar[str] = "diagnostic"
    code: int
    class_: str
    reason: str | None
    dropped: int
    values: tuple[int, ...]
    text: str

    @property
    def result(self) -> int:  # type: ignore[override]
        """0: no decoder result stands for a diagnostic."""
        return 0

    @property
    def wire_length(self) -> int:  # type: ignore[override]
        """The bytes dropped, as a record's wire length counts them."""
        return self.dropped

    @property
    def name(self) -> str:
        """The code's name: "lost-end" for constants.DIAG_LOST_END."""
        return _Schema.name_of("diagnostic", self.code) or str(self.code)


class Link(Entry):
    """What happened to a port, as a source that reads it tells it among
    the entries: `event` ("connected", "disconnected", "reconnected",
    "truncated", "rotated", "ended") and a `detail` (why, where; may be "").
    No stream makes these."""

    __slots__ = ()
    kind: ClassVar[str] = "link"
    event: str
    detail: str

    @property
    def wire_length(self) -> int:  # type: ignore[override]
        """0: a link event stands for no bytes."""
        return 0

    @property
    def result(self) -> int:  # type: ignore[override]
        """0: no decoder result stands for a link event."""
        return 0


# The class of the records of each protocol and kind (diagnostics and link
# events: Diagnostic and Link, of every protocol).
CLASSES: dict[tuple[str, str], type[Entry]] = {
    ("common", "log"): CommonLog,
    ("common", "reject"): CommonReject,
    ("soc", "log"): SocLog,
    ("soc", "data"): SocData,
    ("soc", "reject"): Reject,
    ("host", "log"): HostLog,
    ("host", "event"): HostEvent,
    ("host", "time"): HostTime,
    ("host", "raw"): HostRaw,
    ("host", "other"): HostOther,
    ("host", "reject"): Reject,
    ("diag", "log"): DiagLog,
    ("diag", "raw"): DiagRaw,
    ("diag", "other"): DiagOther,
    ("diag", "reject"): Reject,
}
