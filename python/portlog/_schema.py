"""The library's entry schema and names, read once, and the entry classes
bound to it.

For each protocol and kind the library lists its records' fields in JSON
order, each with a key, a type and whether JSON may show it as null
(portlog_schema). That list is all that the binding knows of a record: the
entry classes take their attributes from it (the keys in snake case), the
batch reader its columns, to_dict() its keys. A field that the library
adds reaches all of them when the library is loaded, with no change here.
Names of codes (kinds, drop reasons, reject classes, diagnostics, ...) are
the library's too (portlog_name): one spelling everywhere.
"""

from __future__ import annotations

import ctypes
import keyword
import re
import threading
from dataclasses import dataclass
from operator import itemgetter

from . import constants as k
from . import native
from .entries import CLASSES, Diagnostic, Entry, Link, schema_readers

__all__ = ["Field", "Layout", "attribute_of", "layouts", "name_of", "names", "protocol_code"]

# What portlog_name names, by the names this package uses for them.
FAMILIES = {
    "protocol": k.NAME_PROTOCOL,
    "kind": k.NAME_KIND,
    "drop": k.NAME_DROP,
    "reject": k.NAME_REJECT,
    "diagnostic": k.NAME_DIAGNOSTIC,
    "class": k.NAME_CLASS,
    "result": k.NAME_RESULT,
    "link": k.NAME_LINK,
}
# Codes are looked for in this range; every family's codes lie within it.
_CODES = range(-64, 256)


@dataclass(frozen=True)
class Field:
    """One field of a record: its JSON key, the attribute that holds it,
    its type (constants.TYPE_*), whether JSON may show it as null, the
    family of its names (TYPE_NAME), its number in the schema, and its
    width in the record's head (0 for a field that is not there)."""

    key: str
    attribute: str
    type: int
    nullable: bool
    names: str | None
    index: int
    head_width: int


@dataclass(frozen=True)
class Layout:
    """The records of one protocol and kind: the class of their entries
    and their fields after "kind", in JSON order."""

    protocol: int
    kind: int
    cls: type[Entry]
    fields: tuple[Field, ...]


def attribute_of(key: str) -> str:
    """The attribute of a JSON key: snake case ("wireLength": "wire_length"),
    and a trailing "_" for a Python keyword ("class_")."""
    name = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", key).lower()
    return name + "_" if keyword.iskeyword(name) else name


_lock = threading.Lock()
_names: dict[str, dict[int, str]] = {}
_layouts: dict[tuple[int, int], Layout] = {}


def names(family: str) -> dict[int, str]:
    """Every code of a family ("kind", "drop", ...) with its name."""
    with _lock:
        return _names_of(family)


def _names_of(family: str) -> dict[int, str]:
    found = _names.get(family)
    if found is None:
        name = native.library().portlog_name
        what = FAMILIES[family]
        found = {}
        for code in _CODES:
            text = name(what, code)
            if text is not None:
                found[code] = text.decode("ascii")
        _names[family] = found
    return found


def name_of(family: str, code: int) -> str | None:
    """The name of a code, or None for a code without one."""
    return names(family).get(code)


def protocol_code(protocol: object) -> int:
    """PROTOCOL_* of "common", "soc", "host" or "diag"; ValueError otherwise."""
    for code, name in names("protocol").items():
        if name == protocol and isinstance(protocol, str):
            return code
    raise ValueError(f"unknown protocol {protocol!r} (common, soc, host or diag)")


def layouts() -> dict[tuple[int, int], Layout]:
    """The layout of the records of every (protocol, kind), read from the
    library on first use, with every entry class bound to its fields."""
    with _lock:
        if not _layouts:
            _layouts.update(_read_layouts())
        return _layouts


def _read_layouts() -> dict[tuple[int, int], Layout]:
    lib = native.library()
    families = {v: n for n, v in FAMILIES.items()}
    protocols = _names_of("protocol")
    kinds = _names_of("kind")
    out = {}
    for protocol, protocol_name in protocols.items():
        for kind, kind_name in kinds.items():
            fields = ctypes.POINTER(native.Field)()
            count = ctypes.c_uint32()
            if lib.portlog_schema(protocol, kind, ctypes.byref(fields), ctypes.byref(count)) != k.OK:
                continue
            schema = [fields[i] for i in range(count.value)]
            if not schema or schema[0].name != b"kind":
                raise RuntimeError(f"the {protocol_name} {kind_name} schema does not begin with kind")
            own = tuple(
                Field(
                    key=f.name.decode("ascii"),
                    attribute=attribute_of(f.name.decode("ascii")),
                    type=f.type,
                    nullable=bool(f.flags & k.FIELD_NULLABLE),
                    names=families.get(f.names) if f.type == k.TYPE_NAME else None,
                    index=i,
                    head_width=f.head_width,
                )
                for i, f in enumerate(schema)
                if i > 0
            )
            cls = _class_of(protocol_name, kind_name)
            _bind(cls, own, _stamps(lib, protocol, kind, own))
            out[protocol, kind] = Layout(protocol, kind, cls, own)
    return out


def _class_of(protocol: str, kind: str) -> type[Entry]:
    for shared in (Diagnostic, Link):  # of every protocol alike
        if kind == shared.kind:
            return shared
    cls = CLASSES.get((protocol, kind))
    if cls is None:  # a kind this package does not know yet: a class of its own
        name = protocol.capitalize() + kind.capitalize()
        cls = type(name, (Entry,), {"__slots__": (), "kind": kind, "__module__": __name__})
        CLASSES[protocol, kind] = cls
    if cls.kind != kind:
        raise RuntimeError(f"{cls.__name__} is a {cls.kind} entry, not {kind}")
    return cls


def _bind(cls: type[Entry], fields: tuple[Field, ...], stamps: tuple[str, ...]) -> None:
    """The class's values become the fields, in their order."""
    attributes = tuple(f.attribute for f in fields)
    if "_attributes" in vars(cls):
        if cls._attributes != attributes:
            raise RuntimeError(f"{cls.__name__} stands for records with other fields: "
                               f"{cls._attributes} and {attributes}")
        return
    cls._attributes = attributes
    cls._keys = ("kind", *(f.key for f in fields))
    cls._kind = (cls.kind,)
    cls._converted = tuple(
        (i, "hex" if f.type == k.TYPE_HEX else "list")
        for i, f in enumerate(fields)
        if f.type in (k.TYPE_HEX, k.TYPE_LIST)
    )
    cls._stamps = stamps
    for i, f in enumerate(fields):
        setattr(cls, f.attribute, property(itemgetter(i), doc=f"the record's {f.key!r}"))


def _stamps(lib: ctypes.CDLL, protocol: int, kind: int, fields: tuple[Field, ...]) -> tuple[str, ...]:
    """The keys whose values PORTLOG_RENDER_NO_STAMPS changes: found by
    reading a record of that protocol and kind, every byte of its head's
    values and of its payload set, with and without the flag."""
    area = (ctypes.c_uint64 * 16)()
    ctypes.memset(area, 0x5A, ctypes.sizeof(area))
    probe = native.Entry.from_buffer(area)
    probe.size = ctypes.sizeof(area)
    probe.length = ctypes.sizeof(area) - k.ENTRY_HEAD_SIZE
    probe.kind = kind
    probe.protocol = protocol
    found = []
    for f in fields:
        seen = []
        for flags in (0, k.RENDER_NO_STAMPS):
            value = native.Value()
            lib.portlog_entry_value(ctypes.byref(probe), f.index, flags, ctypes.byref(value))
            seen.append((value.present, value.number, value.length))
        if seen[0] != seen[1]:
            found.append(f.key)
    return tuple(found)


schema_readers(layouts, name_of)
