"""Many captures at once, in processes: decode_files.

Each worker is a Python process of its own (`python -m portlog._worker`,
with the package on its path and this process's environment, so that it
finds the library as this process does). It decodes whole captures on
Streams of its own, reads each batch's records into the values of their
fields (the columns of _records.py) and hands those over as one tuple of
values per record, in order, with the records' kinds (marshal) on its
standard output. Decoding and reading run in the workers, outside this
process's GIL; this process only makes the entry objects, which bounds
how far more workers help (see README). A worker takes the next capture
when it has handed over the last one. Frames on the pipes are a 4-byte
length, then a pickle.
"""

from __future__ import annotations

import marshal
import os
import pickle
import queue
import struct
import subprocess
import sys
import threading
from collections import deque
from collections.abc import Iterable, Iterator
from itertools import repeat
from pathlib import Path
from typing import IO, Any

from . import constants as k
from ._buffers import unsigned
from ._files import DEFAULT_CHUNK_SIZE, chunk_size_of
from ._records import (LEVEL, Protocol, assemble_ordered, collector_paused, log_diagnostic, logger,
                       protocol_of)
from ._schema import layouts
from .entries import Diagnostic, Entry
from .stream import Table
from .trace import TraceTable, table_of

__all__ = ["decode_files", "read_frame", "write_frame"]

# Batches in flight per worker: enough to keep every worker busy, and a
# bound on memory when the caller is slower than the decoding.
_IN_FLIGHT = 4
_LENGTH = struct.Struct("<I")


def write_frame(pipe: IO[bytes], value: object) -> None:
    """One value on a pipe: its pickle's length, then the pickle."""
    data = pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL)
    pipe.write(_LENGTH.pack(len(data)) + data)
    pipe.flush()


def read_frame(pipe: IO[bytes]) -> Any:
    """The next value on a pipe (buffered, or raw: then read to the end of
    the frame); EOFError at its end."""
    (length,) = _LENGTH.unpack(_read_exactly(pipe, _LENGTH.size))
    return pickle.loads(_read_exactly(pipe, length))


def _read_exactly(pipe: IO[bytes], n: int) -> bytes:
    data = pipe.read(n)
    if data is None or len(data) < n:
        parts = [data or b""]
        got = len(parts[0])
        while got < n:
            more = pipe.read(n - got)
            if not more:
                raise EOFError("the pipe ended")
            parts.append(more)
            got += len(more)
        data = b"".join(parts)
    return data


def decode_files(
    paths: Iterable[str | os.PathLike[str]],
    protocol: Protocol,
    table: Table = None,
    *,
    workers: int | None = None,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
) -> Iterator[tuple[str | os.PathLike[str], Entry]]:
    """Decodes files in parallel, each on a Stream of its own, in `workers`
    processes (by default one per file, at most one per processor), and
    yields (path, entry) as the entries come: in order within each file,
    the files interleaved. One TraceTable serves them all (each worker
    makes the library's table of its entries once).

    The arguments are checked at once; the workers start when iteration
    begins, and stop when it ends or is abandoned. An error in one file
    (one that cannot be read, say) is raised where its entries would have
    come. Diagnostics are logged here, as a Stream logs them."""
    paths = list(paths)
    protocol_of(protocol)
    shared = table_of(table)
    chunk_size_of(chunk_size)
    if workers is None:
        workers = min(len(paths), os.cpu_count() or 1)
    else:
        workers = unsigned(workers, 16, "workers")
        if workers == 0:
            raise ValueError("workers must be at least 1")
    return _decode_files(paths, protocol, shared, max(1, min(workers, len(paths))), chunk_size,
                         diagnostics)


class _Worker:
    """One worker process: its pipes, and the captures it was given."""

    def __init__(self, setup: tuple[Any, ...]) -> None:
        package = str(Path(__file__).resolve().parent.parent)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [package, *filter(None, [os.environ.get("PYTHONPATH")])]))
        # Unbuffered: a frame that has come is in the pipe, where select sees it.
        self.process = subprocess.Popen([sys.executable, "-m", "portlog._worker"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                        bufsize=0)
        assert self.process.stdin is not None and self.process.stdout is not None
        self.stdin, self.stdout = self.process.stdin, self.process.stdout
        _widen(self.stdout)
        write_frame(self.stdin, setup)

    def give(self, job: tuple[int, str] | None) -> None:
        """The next capture, or None: no more."""
        write_frame(self.stdin, job)

    def stop(self) -> None:
        for pipe in (self.stdin, self.stdout):
            try:
                pipe.close()
            except OSError:
                pass
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)


def _widen(pipe: IO[bytes]) -> None:
    """A larger pipe (Linux), so that a worker hands over a whole frame or
    more while this process is busy with another."""
    try:
        import fcntl

        fcntl.fcntl(pipe.fileno(), getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
    except (ImportError, OSError):
        pass


def _frames(workers: list[_Worker]) -> Iterator[tuple[_Worker, Any]]:
    """What the workers hand over, as it comes, until every one has ended
    (EOFError names one that ended before it should have). Read here, on
    this thread, where the system can wait on several pipes at once; on
    Windows, a thread per worker reads its pipe."""
    if sys.platform == "win32":
        yield from _frames_by_threads(workers)
        return
    import selectors

    with selectors.DefaultSelector() as selector:
        for worker in workers:
            selector.register(worker.stdout, selectors.EVENT_READ, worker)
        while selector.get_map():
            for key, _ in selector.select():
                worker = key.data
                try:
                    frame = read_frame(worker.stdout)
                except EOFError:
                    selector.unregister(worker.stdout)
                    frame = None
                yield worker, frame


def _frames_by_threads(workers: list[_Worker]) -> Iterator[tuple[_Worker, Any]]:
    arrived: queue.Queue[tuple[_Worker, Any]] = queue.Queue(maxsize=_IN_FLIGHT * len(workers))

    def relay(worker: _Worker) -> None:
        while True:
            try:
                frame = read_frame(worker.stdout)
            except (EOFError, OSError):
                arrived.put((worker, None))
                return
            arrived.put((worker, frame))

    for worker in workers:
        threading.Thread(target=relay, args=(worker,), name="portlog-decode-relay",
                         daemon=True).start()
    running = len(workers)
    while running:
        worker, frame = arrived.get()
        running -= frame is None
        yield worker, frame


def _decode_files(
    paths: list[str | os.PathLike[str]],
    protocol: Protocol,
    table: TraceTable | None,
    count: int,
    chunk_size: int,
    diagnostics: bool,
) -> Iterator[tuple[str | os.PathLike[str], Entry]]:
    if not paths:
        return
    log = logger.isEnabledFor(LEVEL)
    code = protocol_of(protocol)
    classes: list[type[Entry] | None] = [None] * k.ENTRY_KINDS
    for (p, kind), layout in layouts().items():
        if p == code:
            classes[kind] = layout.cls
    jobs = deque((i, os.fspath(p)) for i, p in enumerate(paths))
    setup = (protocol, table, chunk_size, diagnostics or log)
    workers: list[_Worker] = []
    try:
        for _ in range(count):
            worker = _Worker(setup)
            workers.append(worker)
            worker.give(jobs.popleft() if jobs else None)
        for worker, frame in _frames(workers):
            if frame is None:  # the worker's output ended
                if worker.process.wait(timeout=30) != 0:
                    raise RuntimeError(f"a decode_files worker ended with status "
                                       f"{worker.process.returncode}")
                continue
            index, payload = frame
            if isinstance(payload, BaseException):
                raise payload
            if payload is None:  # that capture is done: the next one
                worker.give(jobs.popleft() if jobs else None)
                continue
            path = paths[index]
            name = os.fspath(path)

            def told(d: Diagnostic) -> None:
                log_diagnostic(name, d)

            entries: list[Entry] = []
            with collector_paused():
                for batch in marshal.loads(payload):
                    assemble_ordered(classes, batch, entries, diagnostics=diagnostics,
                                     log=told if log else None)
            yield from zip(repeat(path), entries)
    finally:
        for worker in workers:
            worker.stop()
