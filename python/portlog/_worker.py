"""A decode_files worker (processes.py): `python -m portlog._worker`, or
the same loop in a fork of the caller (main with the fork's pipes).

Its standard input brings the setup (protocol, table, chunk size, whether
diagnostics are wanted among the records, whether they are logged, the
directory to leave Columns in or None for entries, whether raw records
keep their times), then one capture at a time, (index, path), or None to
end; its standard output takes, for each capture, frames of (index,
marshal of a list of _records.Ordered: the kinds and values of its
batches' records, in order), or one frame of (index, (the file its
Columns were spooled into, the diagnostics to log)); then (index, None),
or (index, the exception that stopped it).
"""

from __future__ import annotations

import functools
import logging
import marshal
import os
import signal
import sys
from typing import IO, Any

from ._files import file_chunks
from ._records import LEVEL, Ordered, Protocol, collector_paused, logger, ordered
from ._pipes import read_frame, spool_columns, write_frame
from .stream import Stream


# Records handed over at once, at most (and a capture's last ones).
RECORDS_PER_FRAME = 4096


def main(source: IO[bytes] | None = None, out: IO[bytes] | None = None) -> None:
    """The worker's loop, on its standard input and output, or on the
    pipes given (a fork's)."""
    source = source or sys.stdin.buffer
    out = out or sys.stdout.buffer
    # A fork has its parent's handlers: its records go nowhere but where
    # columns_of takes them.
    logger.handlers = []
    logger.propagate = False
    logger.setLevel(logging.WARNING)
    # An interrupt is the caller's to handle (it stops the workers), not
    # one more traceback from each worker.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _tune_memory()
    protocol, table, chunk_size, diagnostics, log, spool, stamps = read_frame(source)
    while (job := read_frame(source)) is not None:
        index, path = job
        try:
            if spool is not None:
                made, logged = columns_of(path, protocol, table, chunk_size, diagnostics, log,
                                          stamps)
                spooled = os.path.join(spool, f"{index}.pickle")
                spool_columns(spooled, made)
                del made
                write_frame(out, (index, (spooled, logged)))
                write_frame(out, (index, None))
                continue
            with Stream(protocol, table, name=path) as stream:
                batches: list[Ordered] = []
                records = 0
                for chunk, last in file_chunks(path, chunk_size):
                    with collector_paused():
                        for count, parts in stream._parts(chunk, last, diagnostics or log):
                            batches.append(ordered(parts, count))
                            records += count
                    if last or records >= RECORDS_PER_FRAME:
                        write_frame(out, (index, marshal.dumps(batches)))
                        batches, records = [], 0
        except Exception as e:  # raised in the caller, where it belongs
            write_frame(out, (index, e))
        write_frame(out, (index, None))


# glibc's malloc: blocks up to this size come from the heap, and freed
# memory up to this much is kept (by default it returns most of it, and
# the next capture's arrays fault in every page again: a third of a
# worker's time on a 16 MiB capture).
_MMAP_THRESHOLD = 32 << 20
_TRIM_THRESHOLD = 256 << 20
_PR_SET_THP_DISABLE = 41


def _tune_memory() -> None:
    """Keeps the memory this worker frees for its next capture, where the
    C library lets it (glibc's mallopt), and has it use no transparent huge
    pages: numpy asks for them for its large arrays, and where the system
    compacts memory to find them (its default for memory that asks), four
    workers' first captures, faulting in their pages at the same time, took
    up to 0.75 s instead of 0.25 to 0.35, in the system's time."""
    if not sys.platform.startswith("linux"):
        return
    import ctypes

    try:
        c = ctypes.CDLL(None)
        mallopt, prctl = c.mallopt, c.prctl
    except (OSError, AttributeError):
        return
    mallopt(-1, _TRIM_THRESHOLD)  # M_TRIM_THRESHOLD
    mallopt(-3, _MMAP_THRESHOLD)  # M_MMAP_THRESHOLD
    prctl(_PR_SET_THP_DISABLE, 1, 0, 0, 0)


class _Told(logging.Handler):
    """Keeps the diagnostics a stream logs, for the caller to log."""

    def __init__(self) -> None:
        super().__init__(LEVEL)
        self.told: list[Any] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.told.append(getattr(record, "diagnostic"))


@functools.cache
def _block() -> Any:
    """The worker's one Block, for every capture's columns."""
    from .columns import Block

    return Block()


def columns_of(path: str, protocol: Protocol, table: Any, chunk_size: int, diagnostics: bool,
               log: bool, stamps: bool) -> tuple[Any, list[Any]]:
    """A capture's Columns, as read_columns gives them, and, when they are
    to be logged, its diagnostics (which the caller logs). They are made
    in the worker's Block: they last until the next capture's."""
    from .frames import decode_piece

    handler = _Told()
    if log:
        logger.addHandler(handler)
        logger.setLevel(LEVEL)
    try:
        gather, _ = decode_piece(path, protocol, table, 0, None, None, diagnostics, stamps,
                                 chunk_size, _block())
        return gather.columns(), handler.told
    finally:
        logger.removeHandler(handler)


if __name__ == "__main__":
    main()
