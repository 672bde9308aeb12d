"""What decode_files' workers and their caller pass: frames on pipes, and
Columns spooled into files (processes.py, _worker.py).

A frame is a 4-byte length, then a pickle. A spooled file holds a small
pickle whose arrays' bytes follow it out of band, so that the reader maps
the file and makes the arrays on it without a copy.
"""

from __future__ import annotations

import mmap
import os
import pickle
import struct
import sys
from typing import IO, Any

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


# A spooled file: the pickle's length and the buffers' count (8 bytes
# each), the buffers' lengths, the pickle, then each buffer at a multiple
# of _ALIGN, so that the arrays made on them are aligned.
_ALIGN = 64
_COUNT = struct.Struct("<QQ")


def spool_columns(path: str, columns: object) -> None:
    """Pickles `columns` into the file `path`, its arrays' bytes out of band."""
    buffers: list[pickle.PickleBuffer] = []
    data = pickle.dumps(columns, protocol=5, buffer_callback=buffers.append)
    views = [b.raw() for b in buffers]
    lengths = [v.nbytes for v in views]
    with open(path, "wb") as f:
        f.write(_COUNT.pack(len(data), len(views)))
        f.write(struct.pack(f"<{len(views)}Q", *lengths))
        f.write(data)
        for view in views:
            f.write(bytes(-f.tell() % _ALIGN))
            f.write(view)


def unspool_columns(path: str) -> Any:
    """The columns spooled into `path`, which is then deleted. Where the
    system lets a mapped file be deleted, the arrays are made on a private
    mapping of the file (copy on write: they can be changed); elsewhere
    they are read in."""
    with open(path, "rb") as f:
        if sys.platform == "win32":
            whole: Any = bytearray(os.fstat(f.fileno()).st_size)
            f.readinto(whole)
        else:
            whole = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_COPY)
    os.remove(path)
    view = memoryview(whole)
    size, count = _COUNT.unpack_from(view)
    at = _COUNT.size
    lengths = struct.unpack_from(f"<{count}Q", view, at)
    at += 8 * count
    data = view[at: at + size]
    at += size
    buffers = []
    for length in lengths:
        at += -at % _ALIGN
        buffers.append(view[at: at + length])
        at += length
    return pickle.loads(data, buffers=buffers)
