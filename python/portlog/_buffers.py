"""Checked conversions of Python arguments for the exports."""

from __future__ import annotations

import ctypes
import operator
from ctypes import POINTER, c_uint8

from .constants import MAX_COUNT

_u8p = POINTER(c_uint8)


class InputBytes:
    """A bytes-like argument as a pointer for the library, without a copy
    where the object allows it. Holds the object while it is alive."""

    __slots__ = ("size", "_keep", "_address")

    def __init__(self, data: object, what: str, limit: int | None = MAX_COUNT) -> None:
        if isinstance(data, str):
            raise TypeError(
                f"{what} must be bytes-like (bytes, bytearray, memoryview), not str; "
                "encode the text first"
            )
        try:
            view = memoryview(data)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError(
                f"{what} must be bytes-like (bytes, bytearray, memoryview), "
                f"not {type(data).__name__}"
            ) from None
        size = view.nbytes
        if limit is not None and size > limit:
            raise OverflowError(f"{what} holds {size} bytes; one call takes at most {limit}")
        self.size = size
        if isinstance(data, bytes):
            self._keep: object = data
            self._address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        elif not view.readonly and view.c_contiguous:
            area = (c_uint8 * size).from_buffer(view.cast("B"))
            self._keep = area
            self._address = ctypes.addressof(area)
        else:
            area = (c_uint8 * size).from_buffer_copy(view.tobytes() if not view.c_contiguous else view)
            self._keep = area
            self._address = ctypes.addressof(area)

    def pointer(self, offset: int = 0) -> ctypes._Pointer[c_uint8]:
        """The pointer to the byte at `offset` (never null, also when empty)."""
        return ctypes.cast(self._address + offset, _u8p)  # type: ignore[operator]


def integer(value: object, what: str) -> int:
    """An integer (anything with __index__), or a clear TypeError. A bool
    is refused: True where a number belongs is a mistake."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def unsigned(value: object, bits: int, what: str) -> int:
    """An integer from 0 to 2**bits - 1, or a clear TypeError / ValueError."""
    number = integer(value, what)
    if not 0 <= number < (1 << bits):
        raise ValueError(f"{what} must be from 0 to {(1 << bits) - 1:#x}, not {number}")
    return number


def latin1(text: object, what: str) -> bytes:
    """A text as the library's bytes: str as Latin-1, bytes-like as it stands."""
    if isinstance(text, str):
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError as e:
            raise ValueError(
                f"{what} holds {text[e.start]!r}, which is not Latin-1; "
                "pass bytes for other encodings"
            ) from None
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")
