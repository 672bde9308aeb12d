"""Many captures at once, in processes: decode_files.

Each worker is a process of its own: on Linux, while this process runs
one thread, a fork of it (started at once, with everything this process
has imported: see _Forked); else a new Python program (`python -m
portlog._worker`, with the package on its path and this process's
environment, so that it finds the library as this process does), which
takes a fifth of a second or more to start. It decodes whole captures on
Streams of its own, reads each batch's records into the values of their
fields (the columns of _records.py) and hands those over as one tuple of
values per record, in order, with the records' kinds (marshal), on its
pipe. Decoding and reading run in the workers, outside this process's
GIL; this process only makes the entry objects, which bounds how far
more workers help (see README). With columns=True a worker hands over
each capture's Columns whole instead, spooled into a file of its own in
a directory of this run's (in memory, /dev/shm, where it has room), whose
name it sends (_pipes.py: the arrays' bytes after the pickle, which
this process maps: a pipe moved them at a fraction of the speed), and
this process makes no object per record. A worker takes the next capture
when it has handed over the last one (with columns, once this process
has its file, so that it decodes while the caller uses the columns).
Frames on the pipes are a 4-byte length, then a pickle.
"""

from __future__ import annotations

import gc
import marshal
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import deque
from collections.abc import Iterable, Iterator
from itertools import repeat
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Literal, overload

from . import constants as k
from ._buffers import unsigned
from ._files import DEFAULT_CHUNK_SIZE, chunk_size_of
from ._pipes import read_frame, unspool_columns, write_frame
from ._records import (LEVEL, Protocol, assemble_ordered, collector_paused, log_diagnostic, logger,
                       protocol_of)
from ._schema import layouts
from .entries import Diagnostic, Entry
from .stream import Table
from .trace import TraceTable, table_of

if TYPE_CHECKING:
    from .columns import Columns

__all__ = ["decode_files", "read_frame", "write_frame"]

# Batches in flight per worker: enough to keep every worker busy, and a
# bound on memory when the caller is slower than the decoding.
_IN_FLIGHT = 4


Path_ = str | os.PathLike[str]


@overload
def decode_files(paths: Iterable[Path_], protocol: Protocol, table: Table = None, *,
                 workers: int | None = None, chunk_size: int = DEFAULT_CHUNK_SIZE,
                 diagnostics: bool = False, columns: Literal[False] = False,
                 stamps: bool = True) -> Iterator[tuple[Path_, Entry]]: ...


@overload
def decode_files(paths: Iterable[Path_], protocol: Protocol, table: Table = None, *,
                 workers: int | None = None, chunk_size: int = DEFAULT_CHUNK_SIZE,
                 diagnostics: bool = False, columns: Literal[True],
                 stamps: bool = True) -> Iterator[tuple[Path_, Columns]]: ...


def decode_files(
    paths: Iterable[Path_],
    protocol: Protocol,
    table: Table = None,
    *,
    workers: int | None = None,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    diagnostics: bool = False,
    columns: bool = False,
    stamps: bool = True,
) -> Iterator[tuple[Path_, Any]]:
    """Decodes files in parallel, each on a Stream of its own, in `workers`
    processes (by default one per file, at most one per processor), and
    yields (path, entry) as the entries come: in order within each file,
    the files interleaved. One TraceTable serves them all (each worker
    makes the library's table of its entries once). `stamps=False` shows
    raw records' times as 0, as --no-stamps.

    With columns=True it yields (path, Columns) instead, once per file as
    each is done: what read_columns(path, protocol, table,
    diagnostics=..., stamps=...) gives (numpy, here and in the workers).
    No object is made per record here, so more workers help as far as
    there are files and processors.

    The arguments are checked at once; the workers start when iteration
    begins, and stop when it ends or is abandoned. An error in one file
    (one that cannot be read, say) is raised where its entries would have
    come. Diagnostics are logged here, as a Stream logs them."""
    paths = list(paths)
    protocol_of(protocol)
    shared = table_of(table)
    chunk_size_of(chunk_size)
    if columns:
        from .columns import numpy_module

        numpy_module()
    if workers is None:
        workers = min(len(paths), os.cpu_count() or 1)
    else:
        workers = unsigned(workers, 16, "workers")
        if workers == 0:
            raise ValueError("workers must be at least 1")
    return _decode_files(paths, protocol, shared, max(1, min(workers, len(paths))), chunk_size,
                         diagnostics, columns, stamps)


class _Worker:
    """One worker process: its pipes, and the captures it was given."""

    def __init__(self, setup: tuple[Any, ...], siblings: list[_Worker]) -> None:
        self.process: subprocess.Popen[bytes] | _Forked
        self.stdin: IO[bytes]
        self.stdout: IO[bytes]
        if _can_fork():
            forked = _Forked(siblings)
            self.process, self.stdin, self.stdout = forked, forked.stdin, forked.stdout
        else:
            package = str(Path(__file__).resolve().parent.parent)
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(
                [package, *filter(None, [os.environ.get("PYTHONPATH")])]))
            # Unbuffered: a frame that has come is in the pipe, where select sees it.
            self.process = subprocess.Popen([sys.executable, "-m", "portlog._worker"],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            env=env, bufsize=0)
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


def _can_fork() -> bool:
    """Whether a worker may be a fork of this process: on Linux, when the
    process runs one thread. A fork has only the thread that made it, and
    another thread could hold a lock that the fork would wait on forever;
    then, and elsewhere, a worker is a new Python program, which takes a
    fifth of a second or more to start."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        return len(os.listdir("/proc/self/task")) == 1
    except OSError:
        return False


class _Forked:
    """A worker forked from this process, with what decode_files uses of a
    subprocess.Popen. The fork closes this process's ends of the other
    workers' pipes, keeps its logger's records to itself, runs the worker's
    loop on its pipes and ends with os._exit (nothing of this process's
    is flushed or finalised twice). The objects it inherits are frozen
    for the collector first, so that its collections do not copy this
    process's memory (unless the application froze objects itself, whose
    freeze is left as it is)."""

    def __init__(self, siblings: list[_Worker]) -> None:
        down_read, down_write = os.pipe()
        up_read, up_write = os.pipe()
        freeze = gc.get_freeze_count() == 0
        if freeze:
            gc.freeze()
        try:
            pid = os.fork()
        except BaseException:
            if freeze:
                gc.unfreeze()
            for fd in (down_read, down_write, up_read, up_write):
                os.close(fd)
            raise
        if pid == 0:
            _run_forked(down_read, up_write, [down_write, up_read] + [
                pipe.fileno() for w in siblings for pipe in (w.stdin, w.stdout)
                if not pipe.closed])
        if freeze:
            gc.unfreeze()
        os.close(down_read)
        os.close(up_write)
        self.pid = pid
        self.returncode: int | None = None
        self.stdin: IO[bytes] = os.fdopen(down_write, "wb", buffering=0)
        self.stdout: IO[bytes] = os.fdopen(up_read, "rb", buffering=0)

    def poll(self) -> int | None:
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout: float) -> int:
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(f"decode_files worker {self.pid}", timeout)
            time.sleep(0.001)
        assert self.returncode is not None
        return self.returncode

    def kill(self) -> None:
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _run_forked(source: int, out: int, others: list[int]) -> None:
    """The forked worker: never returns."""
    code = 1
    try:
        for fd in others:
            os.close(fd)
        from . import _worker

        with os.fdopen(source, "rb") as reading, os.fdopen(out, "wb") as writing:
            _worker.main(reading, writing)
        code = 0
    except (EOFError, BrokenPipeError):  # the caller stopped: nothing to tell
        pass
    except BaseException:
        try:
            import traceback

            traceback.print_exc()
            sys.stderr.flush()
        except BaseException:
            pass
    finally:
        os._exit(code)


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
    columns: bool,
    stamps: bool,
) -> Iterator[tuple[Path_, Any]]:
    if not paths:
        return
    log = logger.isEnabledFor(LEVEL)
    code = protocol_of(protocol)
    classes: list[type[Entry] | None] = [None] * k.ENTRY_KINDS
    for (p, kind), layout in layouts().items():
        if p == code:
            classes[kind] = layout.cls
    jobs = deque((i, os.fspath(p)) for i, p in enumerate(paths))
    # Where the workers leave each capture's Columns for this process.
    spool = tempfile.mkdtemp(prefix="portlog-", dir=_memory()) if columns else None
    setup = (protocol, table, chunk_size, diagnostics, log, spool, stamps)
    workers: list[_Worker] = []
    try:
        for _ in range(count):
            worker = _Worker(setup, workers)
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
            if payload is None:  # that capture is done: the next one (given already with columns)
                if not columns:
                    worker.give(jobs.popleft() if jobs else None)
                continue
            path = paths[index]
            name = os.fspath(path)

            def told(d: Diagnostic) -> None:
                log_diagnostic(name, d)

            if columns:  # the file of the capture's Columns, and the diagnostics to log
                spooled, logged = payload
                # The worker's next capture at once: it decodes while this
                # process and its caller use these columns.
                worker.give(jobs.popleft() if jobs else None)
                made = unspool_columns(spooled)
                for d in logged:
                    told(d)
                yield path, made
                continue
            entries: list[Entry] = []
            with collector_paused():
                for batch in marshal.loads(payload):
                    assemble_ordered(classes, batch, entries, diagnostics=diagnostics,
                                     log=told if log else None)
            yield from zip(repeat(path), entries)
    finally:
        for worker in workers:
            worker.stop()
        if spool is not None:
            shutil.rmtree(spool, ignore_errors=True)


# The room a directory in memory must have to be used for spooled files
# (which stay there while their arrays are used): a container's /dev/shm
# may hold only 64 MiB.
_MEMORY_ROOM = 4 << 30


def _memory() -> str | None:
    """A directory in memory for temporary files (Linux: /dev/shm) with
    room to spare, or None: the system's temporary directory."""
    shm = "/dev/shm"
    try:
        room = os.statvfs(shm)
    except (AttributeError, OSError):
        return None
    if room.f_bavail * room.f_frsize < _MEMORY_ROOM or not os.access(shm, os.W_OK | os.X_OK):
        return None
    return shm
