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

import os
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, BinaryIO

from . import constants as k
from ._buffers import InputBytes, unsigned
from ._files import DEFAULT_CHUNK_SIZE, chunk_size_of
from ._schema import layouts, protocol_code
from .columns import Block, ColumnGather, Columns, Texts, numpy_module
from ._records import Protocol, protocol_of
from .source import SourceName, _is_capture, open_source, split_protocol
from .stream import Stream, Table
from .trace import TraceTable, table_of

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
    jobs: int = 1,
) -> Columns:
    """Every record of a source (named as open_source names it: a path, a
    binary file, "PROTOCOL:SOURCE", a live input) until its end, as
    columns; diagnostics among them with `diagnostics`; raw records' times
    as 0 with stamps=False (--no-stamps). `jobs`: a FILE (a path, not a
    capture) decoded in that many pieces on threads, into the columns that
    one stream makes of it whole (see _pieces)."""
    jobs = unsigned(jobs, 16, "jobs")
    if jobs == 0:
        raise ValueError("jobs must be at least 1")
    if jobs > 1:
        if not isinstance(source, (str, os.PathLike)):
            raise TypeError("read_columns decodes a file in pieces by its path")
        text = os.fspath(source)
        if protocol is None:
            protocol, text = split_protocol(text)
        if os.path.isfile(text) and not _is_capture(text):
            return _pieces(text, protocol, table_of(table), jobs, diagnostics, stamps,
                           chunk_size_of(chunk_size))
    with open_source(source, protocol, table, chunk_size=chunk_size,
                     diagnostics=diagnostics) as opened:
        return opened.read_columns(stamps=stamps)


# The bytes before a piece that a guess of its state decodes: enough for
# the frames or packets to be found again.
_GUESS = 1 << 16


def piece_starts(size: int, chunk_size: int, reads: int) -> list[int]:
    """Where the pieces of a file of `size` bytes start, each `reads` whole
    reads of `chunk_size` bytes long (the reads of one stream over it)."""
    return list(range(0, max(size, 1), reads * chunk_size))


def _read(f: BinaryIO, start: int, end: int | None, chunk_size: int) -> Iterator[bytes]:
    f.seek(start)
    while end is None or start < end:
        chunk = f.read(chunk_size if end is None else min(chunk_size, end - start))
        if not chunk:
            return
        start += len(chunk)
        yield chunk


def guess_state(path: str, protocol: Protocol, table: TraceTable | None, start: int,
                chunk_size: int, guess: int | None = None) -> bytes | None:
    """The state that a stream fed the `guess` bytes (_GUESS) before
    `start` ends in; None (a new stream's) at the start of the file."""
    if start == 0:
        return None
    back = max(0, start - (_GUESS if guess is None else guess))
    with Stream(protocol, table, offset=back) as stream, open(path, "rb") as f:
        for chunk in _read(f, back, start, chunk_size):
            stream._decode(InputBytes(chunk, "data"), 0, lambda *records: None)
        return stream.state()


def decode_piece(path: str, protocol: Protocol, table: TraceTable | None, start: int,
                 end: int | None, state: bytes | None, diagnostics: bool, stamps: bool,
                 chunk_size: int, block: Block | None = None) -> tuple[ColumnGather, bytes]:
    """The records of the bytes from `start` to `end` (None: to the end of
    the file, which ends the input) decoded from `state`, and the state
    the stream ends in; gathered into `block`, when given."""
    gather = ColumnGather(protocol_of(protocol), diagnostics, stamps, block)
    with Stream(protocol, table, state=state) as stream, open(path, "rb") as f:
        size = max(1, (os.fstat(f.fileno()).st_size if end is None else end) - start)
        read = 0
        for chunk in _read(f, start, end, chunk_size):
            read += len(chunk)
            gather.share = read / size
            stream._gather(chunk, False, gather, None)
        if end is None:
            stream._gather(b"", True, gather, None)
        gather.flush()
        return gather, stream.state()


def _pieces(path: str, protocol: Protocol, table: TraceTable | None, jobs: int,
            diagnostics: bool, stamps: bool, chunk_size: int) -> Columns:
    """A file decoded in `jobs` pieces on threads. Piece k starts in the
    state that guess_state() gives; once piece k-1 is decoded, its end
    state is compared with that guess, and piece k is decoded again from it
    when they differ. So the columns are one stream's over the whole file,
    whatever the guesses."""
    size = os.path.getsize(path)
    reads = max(1, -(-size // chunk_size))
    starts = piece_starts(size, chunk_size, -(-reads // jobs))
    ends: list[int | None] = [*starts[1:], None]

    def guess(start: int) -> bytes | None:
        return guess_state(path, protocol, table, start, chunk_size)

    def decode(start: int, end: int | None, state: bytes | None) -> tuple[ColumnGather, bytes]:
        return decode_piece(path, protocol, table, start, end, state, diagnostics, stamps,
                            chunk_size)

    with ThreadPoolExecutor(max_workers=len(starts)) as pool:
        guesses = list(pool.map(guess, starts))
        done = list(pool.map(decode, starts, ends, guesses))
    for n in range(1, len(starts)):
        if done[n - 1][1] != guesses[n]:
            done[n] = decode(starts[n], ends[n], done[n - 1][1])
    whole = ColumnGather(protocol_of(protocol), diagnostics, stamps)
    whole._parts = [part for gather, _ in done for part in gather._parts]
    return whole.columns()


def read_frame(
    source: SourceName,
    protocol: Protocol | None = None,
    table: Table = None,
    *,
    diagnostics: bool = False,
    stamps: bool = True,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    complete: bool = False,
    jobs: int = 1,
) -> pandas.DataFrame:
    """read_columns() as a pandas DataFrame (see to_frame)."""
    columns = read_columns(source, protocol, table, diagnostics=diagnostics, stamps=stamps,
                           chunk_size=chunk_size, jobs=jobs)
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
    # Bytes as hex, of the rows that have them only (the arena holds the
    # texts too).
    rows = np.flatnonzero(present)
    arena = texts.arena
    starts = texts.starts[rows].tolist()
    ends = (texts.starts[rows] + texts.lengths[rows]).tolist()
    out[:] = None
    out[rows] = [arena[a:b].hex() for a, b in zip(starts, ends)]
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
