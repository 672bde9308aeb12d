"""Decoding a collection of captures on a Dask cluster, one task per file
(or per block of a large file).

    import portlog.dask
    from distributed import Client

    with Client("tcp://scheduler:8786"):
        bag = portlog.dask.decode_bag(paths, "host", table)
        logs = bag.filter(lambda e: e["kind"] == "log").count().compute()
        portlog.dask.write_jsonl(paths, "host", "out/", table)
        frame = portlog.dask.read_frame(paths, "host", table)  # a dask DataFrame
        big = portlog.dask.read_frame([soak], "host", table, blocksize=64 << 20)

Each task decodes one capture on a Stream of its own in the worker process
that runs it, so a worker process holds its own streams and nothing is
shared between processes but the trace table's entries, which travel with
the tasks (a TraceTable pickles as its entries). The paths must be readable
where the workers run, and every worker must find the library as
portlog.native says (PORTLOG_LIBRARY, say).

This module needs Dask (Debian: python3-dask, and python3-distributed for a
cluster; read_frame also numpy and pandas); the rest of the package does
not, and does not import it.
"""

from __future__ import annotations

import json
import os
from collections.abc import Iterable
from pathlib import Path
from typing import Any

from ._files import DEFAULT_CHUNK_SIZE, chunk_size_of
from .columns import Columns
from . import frames as _frames
from .frames import read_frame as _read_frame
from .frames import to_frame
from .source import _is_capture
from ._records import Protocol, protocol_of
from .stream import Stream, Table
from .trace import TraceTable, table_of

try:
    import dask
    import dask.bag as _bag
except ImportError as e:  # pragma: no cover - depends on the machine
    raise ImportError(
        "portlog.dask needs Dask: install python3-dask (and python3-distributed to use a "
        "cluster)"
    ) from e

__all__ = ["decode_bag", "read_frame", "write_jsonl"]


def _captures(paths: Iterable[str | os.PathLike[str]]) -> list[str]:
    return [os.fspath(p) for p in paths]


def _entries(
    path: str, protocol: Protocol, table: TraceTable | None, chunk_size: int, diagnostics: bool,
    stamps: bool,
) -> tuple[list[dict[str, Any]], dict[str, Any]]:
    with Stream(protocol, table, name=path) as stream:
        entries = [
            e.to_dict(stamps=stamps)
            for e in stream.iter_file(path, chunk_size, diagnostics=diagnostics)
        ]
        return entries, stream.ledger.to_dict()


def _decode_partition(
    paths: list[str], protocol: Protocol, table: TraceTable | None, chunk_size: int,
    diagnostics: bool, stamps: bool,
) -> list[dict[str, Any]]:
    out: list[dict[str, Any]] = []
    for path in paths:
        out += _entries(path, protocol, table, chunk_size, diagnostics, stamps)[0]
    return out


def decode_bag(
    paths: Iterable[str | os.PathLike[str]],
    protocol: Protocol,
    table: Table = None,
    *,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
    stamps: bool = True,
) -> _bag.Bag:
    """A dask.bag of the entries of the captures as dicts (Entry.to_dict),
    one partition and one task per capture, in the order of `paths`;
    partition i holds the entries of paths[i], in order. Nothing is decoded
    until the bag is computed."""
    captures = _captures(paths)
    protocol_of(protocol)
    shared = table_of(table)
    chunk_size_of(chunk_size)
    if not captures:
        return _bag.from_sequence([], npartitions=1)
    return _bag.from_sequence(captures, npartitions=len(captures)).map_partitions(
        _decode_partition, protocol, shared, chunk_size, diagnostics, stamps
    )


def _write(
    path: str, protocol: Protocol, table: TraceTable | None, directory: str, chunk_size: int,
    diagnostics: bool, stamps: bool,
) -> tuple[str, str]:
    entries, ledger = _entries(path, protocol, table, chunk_size, diagnostics, stamps)
    Path(directory).mkdir(parents=True, exist_ok=True)  # where this worker writes
    name = Path(path).name
    jsonl = Path(directory, name + ".jsonl")
    ledger_file = Path(directory, name + ".ledger.json")
    # Written beside, then renamed: a task run again, or one that failed,
    # leaves no half file under the final name.
    partial = jsonl.with_name(jsonl.name + ".partial")
    with open(partial, "w", encoding="ascii", newline="\n") as f:
        for entry in entries:
            f.write(json.dumps(entry, separators=(",", ":")))
            f.write("\n")
    os.replace(partial, jsonl)
    partial = ledger_file.with_name(ledger_file.name + ".partial")
    with open(partial, "w", encoding="ascii", newline="\n") as f:
        json.dump({"capture": path, "protocol": protocol, **ledger}, f, indent=1)
        f.write("\n")
    os.replace(partial, ledger_file)
    return os.fspath(jsonl), os.fspath(ledger_file)


def write_jsonl(
    paths: Iterable[str | os.PathLike[str]],
    protocol: Protocol,
    directory: str | os.PathLike[str],
    table: Table = None,
    *,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
    stamps: bool = True,
    compute: bool = True,
) -> list[tuple[str, str]] | _bag.Bag:
    """Decodes each capture in a task of its own into DIRECTORY/NAME.jsonl,
    one object per line as `portlog decode --format jsonl` writes them (with
    offset and wireLength), and its byte ledger into NAME.ledger.json beside
    it; NAME is the capture's file name, so the names must differ. The
    directory is made where it is missing. Returns
    the pairs of files written, in the order of `paths`; with compute=False,
    the dask.bag that writes them when computed."""
    captures = _captures(paths)
    protocol_of(protocol)
    shared = table_of(table)
    chunk_size_of(chunk_size)
    names = [Path(p).name for p in captures]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise ValueError(f"captures share a file name, and would share their output: {twice}")
    out = os.fspath(directory)
    bag = _bag.from_sequence(captures, npartitions=max(1, len(captures))).map(
        _write, protocol, shared, out, chunk_size, diagnostics, stamps
    )
    return list(bag.compute()) if compute else bag


def read_frame(
    paths: Iterable[str | os.PathLike[str]],
    protocol: Protocol,
    table: Table = None,
    *,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
    stamps: bool = True,
    blocksize: int | None = None,
) -> Any:
    """A dask.dataframe of the captures, one partition per capture in the
    order of `paths`, each made by a task of its own where it runs: the
    frame that portlog.read_frame(path, ..., complete=True) gives, so that
    every partition has every column of the protocol's records, of one
    type. Nothing is decoded until the frame is computed.

    With `blocksize`, a file of more than that many bytes (not a pcapng
    capture) is cut into partitions of about `blocksize` bytes (whole reads
    of `chunk_size`), decoded in parallel, each from the state guessed
    from the bytes before it; a partition whose guess differs from the
    state that the partition before it ends in is decoded again from that
    state, so the partitions hold, in order, exactly the rows of the
    whole file's frame. The file's size is taken here, when the frame is
    made."""
    import dask.dataframe as dd

    captures = _captures(paths)
    protocol_of(protocol)
    shared = table_of(table)
    chunk_size_of(chunk_size)
    if blocksize is not None and (not isinstance(blocksize, int) or blocksize < 1):
        raise ValueError("blocksize must be a number of bytes, at least 1")
    meta = _empty_frame(protocol, diagnostics)
    parts = []
    for path in captures:
        if blocksize is not None and os.path.isfile(path) and not _is_capture(path) and \
                os.path.getsize(path) > blocksize:
            parts += _blocks(path, protocol, shared, blocksize, chunk_size, diagnostics, stamps)
        else:
            parts.append(dask.delayed(_read_frame)(
                path, protocol, shared, diagnostics=diagnostics, stamps=stamps,
                chunk_size=chunk_size, complete=True))
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=True)


def _blocks(path: str, protocol: Protocol, table: TraceTable | None, blocksize: int,
            chunk_size: int, diagnostics: bool, stamps: bool) -> list[Any]:
    """The partitions of one file cut into blocks: a task per block decodes
    it from its guessed state, in parallel; a task per block then settles
    it on the state the block before it ends in (one after the other, each
    handed only the state before it, a few kilobytes)."""
    starts = _frames.piece_starts(os.path.getsize(path), chunk_size,
                                  max(1, blocksize // chunk_size))
    ends: list[int | None] = [*starts[1:], None]
    guess = _frames._GUESS  # taken here, where the frame is made
    args = (path, protocol, table, diagnostics, stamps, chunk_size)
    parts = []
    before: Any = None
    for start, end in zip(starts, ends):
        piece = dask.delayed(_block, nout=3)(*args, start, end, guess)
        settled = dask.delayed(_settle, nout=2)(*args, start, end, piece, before)
        parts.append(settled[0])
        before = settled[1]
    return parts


def _block(path: str, protocol: Protocol, table: TraceTable | None, diagnostics: bool,
           stamps: bool, chunk_size: int, start: int, end: int | None,
           guess: int) -> tuple[Any, bytes | None, bytes]:
    """A block's frame decoded from its guessed state; that state; the
    state it ends in."""
    state = _frames.guess_state(path, protocol, table, start, chunk_size, guess)
    gather, after = _frames.decode_piece(path, protocol, table, start, end, state, diagnostics,
                                         stamps, chunk_size)
    return to_frame(gather.columns(), complete=True, diagnostics=diagnostics), state, after


def _settle(path: str, protocol: Protocol, table: TraceTable | None, diagnostics: bool,
            stamps: bool, chunk_size: int, start: int, end: int | None,
            piece: tuple[Any, bytes | None, bytes], before: bytes | None) -> tuple[Any, bytes]:
    """The block's frame and end state, decoded again from `before` (the
    state the block before it ends in; None for the first) when its guess
    was another."""
    frame, guessed, after = piece
    if start != 0 and before != guessed:
        gather, after = _frames.decode_piece(path, protocol, table, start, end, before,
                                             diagnostics, stamps, chunk_size)
        frame = to_frame(gather.columns(), complete=True, diagnostics=diagnostics)
    return frame, after


def _empty_frame(protocol: Protocol, diagnostics: bool) -> Any:
    """A frame of no rows with the columns and types of every partition."""
    with Stream(protocol) as stream:
        columns: Columns = stream.feed_columns(b"", diagnostics=diagnostics)
    return to_frame(columns, complete=True, diagnostics=diagnostics)
