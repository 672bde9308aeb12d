"""Columns and data frames of whole captures and live sources.

    columns = portlog.read_columns("diag:samples/diag.bin", table=table)
    frame = portlog.read_frame("samples/diag.bin", "diag", table)
    frame[frame.level >= "W"]

read_frame() gives a pandas DataFrame whose columns are the keys of the
tool's jsonl objects, holding their values: pandas.read_json of the tool's
jsonl of the same bytes (lines=True) has the same content. Besides the
jsonl's keys it has "level", an ordered categorical of the SourceTag's
level (V < D < I < W < E < N), after "tag"; and the receive times, where
the source has them, as "received" (datetime64, UTC) after "kind", where
the tool's jsonl has them with --timestamps. numpy and pandas are optional
dependencies (Debian: python3-numpy, python3-pandas).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import constants as k
from ._files import DEFAULT_CHUNK_SIZE
from ._schema import layouts, protocol_code
from .columns import Columns, Texts, numpy_module
from ._records import Protocol
from .source import SourceName, open_source
from .stream import Table

if TYPE_CHECKING:
    import numpy
    import pandas

__all__ = ["LEVELS", "read_columns", "read_frame", "to_frame"]

# The level categories, least severe first.
LEVELS = ("V", "D", "I", "W", "E", "N")
# SourceTag: four name bytes, '/', then the level letter.
_LEVEL_BYTE = 5


def pandas_module() -> Any:
    """pandas, or an ImportError that says where to get it."""
    try:
        import pandas
    except ImportError as e:
        raise ImportError("portlog's data frames need pandas (Debian: python3-pandas)") from e
    return pandas


def read_columns(
    source: SourceName,
    protocol: Protocol | None = None,
    table: Table = None,
    *,
    diagnostics: bool = False,
    stamps: bool = True,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
) -> Columns:
    """Every record of a source (named as open_source names it: a path, a
    binary file, "PROTOCOL:SOURCE", a live input) until its end, as
    columns; diagnostics among them with `diagnostics`; raw records' times
    as 0 with stamps=False (--no-stamps)."""
    with open_source(source, protocol, table, chunk_size=chunk_size,
                     diagnostics=diagnostics) as opened:
        return opened.read_columns(stamps=stamps)


def read_frame(
    source: SourceName,
    protocol: Protocol | None = None,
    table: Table = None,
    *,
    diagnostics: bool = False,
    stamps: bool = True,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    complete: bool = False,
) -> pandas.DataFrame:
    """read_columns() as a pandas DataFrame (see to_frame)."""
    columns = read_columns(source, protocol, table, diagnostics=diagnostics, stamps=stamps,
                           chunk_size=chunk_size)
    return to_frame(columns, complete=complete, diagnostics=diagnostics)


def frame_keys(protocol: str, diagnostics: bool) -> tuple[tuple[str, ...], frozenset[str]]:
    """Every key of the protocol's records, in the schema's order of kinds,
    and the keys that every one of those kinds has."""
    code = protocol_code(protocol)
    keys: dict[str, None] = {}
    common: set[str] | None = None
    for (p, kind), layout in sorted(layouts().items()):
        if p == code and (diagnostics or kind != k.ENTRY_DIAGNOSTIC):
            own = ("kind", *(f.key for f in layout.fields))
            keys.update(dict.fromkeys(own))
            common = set(own) if common is None else common & set(own)
    return tuple(keys), frozenset(common or ())


def to_frame(columns: Columns, *, complete: bool = False,
             diagnostics: bool = False) -> pandas.DataFrame:
    """The columns as a DataFrame: the keys of the kinds that occur, in the
    order their first records come (as pandas reads the tool's jsonl), or,
    `complete`, every key of the protocol's kinds (diagnostics' with
    `diagnostics`), so that frames of several captures stack alike. A
    number column that not every row has is of a nullable type (Int64;
    complete: one that not every kind has)."""
    pd = pandas_module()
    if complete:
        keys, everywhere = frame_keys(columns.protocol, diagnostics)
    else:
        keys, everywhere = columns.present_keys, frozenset()
    data: dict[str, Any] = {}
    for key in keys:
        data[key] = _values(pd, columns[key], nullable=complete and key not in everywhere)
        if key == "kind" and "received" in columns:
            data["received"] = pd.to_datetime(columns["received"]).tz_localize("UTC")
        if key == "tag" and columns.protocol != "soc":
            data["level"] = _levels(pd, columns["tag"])
    return pd.DataFrame(data, index=pd.RangeIndex(columns.rows))


def _values(pd: Any, column: Any, nullable: bool) -> Any:
    """A column's values as the jsonl holds them, in a pandas array."""
    np = numpy_module()
    if isinstance(column, Texts):
        return _texts(np, column)
    if column.dtype == object:
        if len(column) and isinstance(next((v for v in column if v is not None), None), tuple):
            return np.array([None if v is None else list(v) for v in column] + [None],
                            dtype=object)[:-1]  # lists, as JSON's
        return column
    mask = np.ma.getmaskarray(column)
    values = np.ma.getdata(column)
    if nullable or mask.any():  # Int64, or UInt64 for the 64-bit unsigned fields
        return pd.arrays.IntegerArray(values, mask)
    return values


def _texts(np: Any, texts: Texts) -> numpy.ndarray:
    """A Texts column as an object array: str for TEXT, hex for HEX (as
    JSON shows bytes), None where a row has none. Values of up to 8 bytes
    are made once each, by their keys."""
    out = np.empty(len(texts), dtype=object)
    present = texts.present
    if texts.keys is not None:
        unique, codes = np.unique(texts.keys, return_inverse=True)
        values = np.empty(len(unique), dtype=object)
        lengths = np.zeros(len(unique), np.int64)
        lengths[codes] = texts.lengths
        values[:] = [_short(int(key), int(n), texts.is_text) for key, n in zip(unique, lengths)]
        out[:] = values[codes]
        out[~present] = None
        return out
    if texts.is_text:
        out[:] = texts.tolist()
        return out
    arena = texts.arena.hex()
    starts = (2 * texts.starts).tolist()
    ends = (2 * (texts.starts + texts.lengths)).tolist()
    out[:] = [arena[a:b] if p else None for a, b, p in zip(starts, ends, present.tolist())]
    return out


def _short(key: int, length: int, is_text: bool) -> str:
    value = key.to_bytes(8, "little")[:length]
    return value.decode("latin-1") if is_text else value.hex()


def _levels(pd: Any, tags: Texts) -> Any:
    """The ordered level of each row with a SourceTag (NaN without one)."""
    np = numpy_module()
    letters = np.full(256, -1, np.int8)
    for code, letter in enumerate(LEVELS):
        letters[ord(letter)] = code
    if tags.keys is not None:
        level_bytes = ((tags.keys >> np.uint64(8 * _LEVEL_BYTE)) & np.uint64(0xFF)).astype(np.intp)
    else:
        arena = np.frombuffer(tags.arena, np.uint8)
        level_bytes = arena[np.minimum(tags.starts + _LEVEL_BYTE, max(len(arena) - 1, 0))] \
            if len(arena) else np.zeros(len(tags), np.intp)
    codes = letters[level_bytes]
    codes[~tags.present | (tags.lengths <= _LEVEL_BYTE)] = -1
    categories = pd.CategoricalDtype(LEVELS, ordered=True)
    return pd.Categorical.from_codes(codes, dtype=categories)
