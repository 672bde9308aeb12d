"""Reading a capture in chunks, for the decoders of both kinds."""

from __future__ import annotations

import os
from collections.abc import Iterator
from typing import BinaryIO, Union

from ._buffers import integer
from .constants import MAX_COUNT

# What `portlog decode` reads at a time; the same chunks give the same entries.
DEFAULT_CHUNK_SIZE = 65536

File = Union[str, "os.PathLike[str]", BinaryIO]


def chunk_size_of(chunk_size: object) -> int:
    """A chunk size from 1 to MAX_COUNT (the exports count in 32 bits)."""
    size = integer(chunk_size, "chunk_size")
    if size < 1:
        raise ValueError(f"chunk_size must be at least 1, not {size}")
    if size > MAX_COUNT:
        raise OverflowError(f"chunk_size is {size}; one call takes at most {MAX_COUNT} bytes")
    return size


def file_chunks(file: File, chunk_size: object) -> Iterator[tuple[bytes, bool]]:
    """The chunks of a path or a binary file, each with whether it is the
    last, as the tool reads them: each read hands over what has arrived (at
    most `chunk_size` bytes; a pipe's bytes as soon as they come), and the
    end of the file is an empty last chunk. The arguments are checked at
    once; the file is opened when iteration begins."""
    size = chunk_size_of(chunk_size)
    if not isinstance(file, (str, os.PathLike)) and not hasattr(file, "read"):
        raise TypeError(f"iter_file reads a path or a binary file, not {type(file).__name__}")
    return _chunks(file, size)


def _chunks(file: File, size: int) -> Iterator[tuple[bytes, bool]]:
    if isinstance(file, (str, os.PathLike)):
        # Unbuffered: each read is one read of the file, as the tool's.
        with open(file, "rb", buffering=0) as f:
            yield from _read(f, size)
    else:
        yield from _read(file, size)


def _read(f: BinaryIO, size: int) -> Iterator[tuple[bytes, bool]]:
    read = getattr(f, "read1", f.read)
    while chunk := read(size):
        yield chunk, False
    yield b"", True
