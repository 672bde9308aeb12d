"""What decode_files' workers and their caller pass: frames on pipes, and
Columns spooled into files (processes.py, _worker.py).

A frame is a 4-byte length, then a pickle. A spooled file holds a small
pickle whose arrays' bytes follow it out of band, so that the reader maps
the file and makes the arrays on it without a copy, and so do its bytes
objects (texts' arenas: the reader makes each once).
"""

from __future__ import annotations

import io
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


# A spooled file: the pickle's length, the out-of-band buffers' count and
# the bytes objects' (8 bytes each), the lengths of those buffers and
# objects, the pickle, then each buffer and each object at a multiple of
# _ALIGN, so that the arrays made on them are aligned.
_ALIGN = 64
_COUNT = struct.Struct("<QQQ")


class _Spooler(pickle.Pickler):
    """Pickles arrays' bytes out of band, and bytes objects (texts' arenas)
    as references to what follows the pickle: in it, they were copied once
    more, which took a worker as long as the rest of spooling. An object
    met again is the same reference (the arena that several texts share)."""

    def __init__(self, file: IO[bytes]) -> None:
        self.buffers: list[pickle.PickleBuffer] = []
        super().__init__(file, protocol=5, buffer_callback=self.buffers.append)
        self.objects: list[bytes] = []
        self._known: dict[int, int] = {}

    def persistent_id(self, obj: Any) -> int | None:
        if type(obj) is not bytes:
            return None
        index = self._known.get(id(obj))
        if index is None:
            index = self._known[id(obj)] = len(self.objects)
            self.objects.append(obj)
        return index


class _Unspooler(pickle.Unpickler):
    def __init__(self, data: memoryview, buffers: list[memoryview],
                 objects: list[memoryview]) -> None:
        super().__init__(io.BytesIO(data), buffers=buffers)
        self._objects = objects
        self._made: dict[int, bytes] = {}

    def persistent_load(self, pid: Any) -> bytes:
        made = self._made.get(pid)
        if made is None:
            made = self._made[pid] = bytes(self._objects[pid])
        return made


def spool_columns(path: str, columns: object) -> None:
    """Pickles `columns` into the file `path`, its arrays' and arenas'
    bytes after the pickle."""
    pickled = io.BytesIO()
    spooler = _Spooler(pickled)
    spooler.dump(columns)
    data = pickled.getbuffer()
    views = [b.raw() for b in spooler.buffers] + [memoryview(o) for o in spooler.objects]
    lengths = [v.nbytes for v in views]
    with open(path, "wb") as f:
        f.write(_COUNT.pack(len(data), len(spooler.buffers), len(spooler.objects)))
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
    size, count, objects = _COUNT.unpack_from(view)
    at = _COUNT.size
    lengths = struct.unpack_from(f"<{count + objects}Q", view, at)
    at += 8 * (count + objects)
    data = view[at: at + size]
    at += size
    buffers = []
    for length in lengths:
        at += -at % _ALIGN
        buffers.append(view[at: at + length])
        at += length
    return _Unspooler(data, buffers[:count], buffers[count:]).load()
