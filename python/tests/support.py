"""Shared pieces of the binding's tests: paths, the tool, stdout capture, and
a small encoder for hand-built streams."""

from __future__ import annotations

import ctypes
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PYTHON_DIR = HERE.parent
REPO = PYTHON_DIR.parent
SAMPLES = REPO / "samples"
HEADER = REPO / "include" / "portlog.h"
EXPECTED = REPO / "tests" / "tools" / "expected"

if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))

import portlog  # noqa: E402
from portlog import native  # noqa: E402

PROTOCOLS = ("common", "soc", "host", "diag")


def catalogue(protocol: str) -> Path | None:
    """The committed catalogue of a protocol's sample, if it has one."""
    path = SAMPLES / f"{protocol}.csv"
    return path if protocol in ("host", "diag") else None


def tool() -> Path | None:
    """The portlog program of the build under test: PORTLOG_TOOL, or the one
    beside the library."""
    configured = os.environ.get("PORTLOG_TOOL")
    if configured:
        return Path(configured)
    exe = "portlog.exe" if sys.platform.startswith("win") else "portlog"
    beside = native.find_library().parent / exe
    return beside if beside.is_file() else None


def run_tool(*args: str, stdin: bytes | None = None) -> subprocess.CompletedProcess:
    program = tool()
    if program is None:
        raise unittest.SkipTest("no portlog program beside the library (set PORTLOG_TOOL)")
    return subprocess.run(
        [str(program), *args], input=stdin, capture_output=True, timeout=300, check=False
    )


# Where a record stood in the stream: what only a stream tells.
_STREAM_ONLY = ("offset", "wireLength")


def unplaced(o):
    """A JSON object without where its record stood."""
    return {k: v for k, v in o.items() if k not in _STREAM_ONLY}


def entry_objects(lines):
    """The entries' objects of the tool's jsonl lines, as far as the exported
    decoders' outputs tell them: without what only a stream tells (where each
    record stood, diagnostics), which is also the flow of an 0xFD or 0xFE
    event whose byte at offset 4 is 0, and whether an event of count 0 copied
    its (no) bytes."""
    out = []
    for line in lines:
        o = json.loads(line)
        if o["kind"] == "diagnostic":
            continue
        o = unplaced(o)
        if o["kind"] == "event" and o["flow"] != 255:
            if o["fdByte"] == 0 and o["feByte"] == 0 and (o["count"] == 0 or o["data"] is not None):
                o["flow"] = None
            if o["count"] == 0:
                o["data"] = ""
        out.append(o)
    return out


def tool_objects(protocol: str, capture: Path, trace_db: Path | None = None,
                 chunk: int | None = None):
    """The objects of the tool's jsonl for a capture, every record's (the
    waiting diagnostics too: --verbose), decoded with --no-stamps."""
    args = ["decode", "--protocol", protocol, "--format", "jsonl", "--no-stamps", "--verbose"]
    if trace_db is not None:
        args += ["--trace-db", str(trace_db)]
    if chunk is not None:
        args += ["--chunk", str(chunk)]
    done = run_tool(*args, str(capture))
    if done.returncode != 0:
        raise AssertionError(f"portlog decode failed: {done.stderr.decode(errors='replace')}")
    return [json.loads(line) for line in done.stdout.decode("ascii").splitlines()]


def diag_capture(directory: Path, entries: int = 400) -> tuple[Path, Path]:
    """A diag capture of the tool's sample generator, without damage, cut
    after its first `entries` entries, and its catalogue."""
    capture = directory / "diag.bin"
    done = run_tool("make-sample", "--protocol", "diag", "--seed", "5", "--no-damage",
                    str(capture))
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode(errors="replace"))
    db = capture.with_suffix(".csv")
    objects = [o for o in tool_objects("diag", capture, db) if o["kind"] != "diagnostic"]
    last = objects[entries - 1]
    capture.write_bytes(capture.read_bytes()[: last["offset"] + last["wireLength"]])
    return capture, db


def tool_jsonl(protocol: str, capture: Path, trace_db: Path | None = None, chunk: int | None = None):
    """The tool's jsonl entries for a capture as the legacy decoders see
    them (entry_objects), decoded with --no-stamps."""
    lines = [json.dumps(o) for o in tool_objects(protocol, capture, trace_db, chunk)]
    return entry_objects(lines)


def legacy_objects(entries):
    """The objects of the legacy decoders' entries, without where their
    records stood (which those decoders do not know: null)."""
    return [unplaced(e.to_dict(stamps=False)) for e in entries]


def ordered(objects):
    """JSON objects as lists of (name, value), so that order counts."""
    return [list(o.items()) for o in objects]


class StdoutCapture:
    """Sends the process's standard output (file descriptor 1, where the
    library prints) to a temporary file while it is entered."""

    def __enter__(self) -> StdoutCapture:
        self._file = tempfile.TemporaryFile()
        self._active = sys.platform.startswith("linux")
        if self._active:
            self._flush()
            self._saved = os.dup(1)
            os.dup2(self._file.fileno(), 1)
        return self

    def __exit__(self, *exc: object) -> None:
        if self._active:
            self._flush()
            os.dup2(self._saved, 1)
            os.close(self._saved)
        self._file.close()

    @staticmethod
    def _flush() -> None:
        sys.stdout.flush()
        ctypes.CDLL(None).fflush(None)

    def read(self) -> bytes:
        """Everything printed since the capture began (b"" off Linux)."""
        if not self._active:
            return b""
        self._flush()
        return os.pread(self._file.fileno(), 1 << 24, 0)


class LibraryTest(unittest.TestCase):
    """Keeps the library's lines off the test output (self.printed() has
    them) and leaves no Session open behind a failed test."""

    def setUp(self) -> None:
        self._capture = StdoutCapture().__enter__()
        self.addCleanup(self._capture.__exit__, None, None, None)
        self.addCleanup(self._close_session)

    def printed(self) -> bytes:
        """What the library printed so far in this test."""
        return self._capture.read()

    @staticmethod
    def _close_session() -> None:
        current = portlog.Session.current()
        if current is not None:
            current.close()


class Server:
    """A loopback TCP server for one client: sends `pieces`, each after the
    client has taken what came before (`gate` released), then closes."""

    def __init__(self, pieces, gated=False):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.pieces = pieces
        self.gate = threading.Semaphore(0) if gated else None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(30)
        connection, _ = self.listener.accept()
        with connection:
            for piece in self.pieces:
                if self.gate is not None and not self.gate.acquire(timeout=30):
                    return
                connection.sendall(piece)
        self.listener.close()

    def join(self):
        self.thread.join(timeout=30)
        self.listener.close()


def write_temp(test: unittest.TestCase, name: str, data: bytes) -> Path:
    """A file in a directory removed after the test."""
    directory = Path(tempfile.mkdtemp(prefix="portlog-py-"))
    test.addCleanup(shutil.rmtree, directory, True)
    path = directory / name
    path.write_bytes(data)
    return path


# A small encoder for hand-built streams ---------------------------------------

u16 = lambda v: struct.pack("<H", v)  # noqa: E731
u32 = lambda v: struct.pack("<I", v)  # noqa: E731
u64 = lambda v: struct.pack("<Q", v)  # noqa: E731


def flag_frame(flag: int, escape: int, flag_code: int, escape_code: int, body: bytes) -> bytes:
    out = bytearray([flag])
    for b in body:
        if b == flag:
            out += bytes([escape, flag_code])
        elif b == escape:
            out += bytes([escape, escape_code])
        else:
            out.append(b)
    out.append(flag)
    return bytes(out)


def common_frame_of(body: bytes) -> bytes:
    return flag_frame(0x7E, 0x7D, 0x02, 0x01, body)


def soc_frame_of(body: bytes) -> bytes:
    return flag_frame(0xA5, 0xA6, 0x01, 0x02, body)


def diag_frame_of(body: bytes) -> bytes:
    return flag_frame(0x7E, 0x7D, 0x5E, 0x5D, body)


def text_area(fmt: bytes) -> bytes:
    out = fmt + b"\0"
    return out + b"\0" * (-len(out) % 4)


def source_word(name: str, level: int = 0, trace: bool = False) -> int:
    w = 0
    for i, c in enumerate(name.encode("latin-1")[:4]):
        w |= (c & 0x7F) << (7 * i)
    return w | (level & 7) << 28 | (0x80000000 if trace else 0)


def common_body(lead: int, source: int, fmt: bytes, args: bytes = b"") -> bytes:
    return u64(lead) + u32(source) + text_area(fmt) + args


def crc16_arc(data: bytes, crc: int = 0) -> int:
    """The bitwise reference: reflected 0x8005 (0xA001), no final XOR."""
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xA001 if crc & 1 else 0)
    return crc


def soc_frame(
    payload: bytes, *, value0=0, word8=0, kind=0, value20=0, value22=0, value23=0, crc=None
) -> bytes:
    body = u64(value0) + u64(word8) + u32(kind) + u16(value20) + bytes([value22, value23]) + payload
    return soc_frame_of(body + u16(crc16_arc(body) if crc is None else crc))


def soc_name_word(name: str, value: int) -> int:
    w = value
    for i, c in enumerate(name.encode("latin-1")[:8]):
        w |= (c & 0x7F) << (8 + 7 * i)
    return w


def host_packet(flow: int, content: bytes) -> bytes:
    return bytes([0xAD]) + struct.pack(">H", len(content)) + bytes([flow]) + content


def host_event(flow: int, content: bytes) -> bytes:
    check = flow
    for b in content:
        check ^= b
    return host_packet(flow, content + bytes([check]))


def host_time(day: int, month: int, year: int, ms: int) -> bytes:
    return host_packet(0xA2, bytes([day, month]) + u16(year) + u32(ms))


def pad4(b: bytes) -> bytes:
    return b + b"\0" * (-len(b) % 4)


def host_trace_text(value4, value6, source, fmt: bytes, args=b"", flow=0x70) -> bytes:
    content = u16(value4) + u16(value6) + u32(source & 0x7FFFFFFF) + text_area(fmt) + args
    return host_packet(flow, pad4(content))


def host_trace_id(value4, value6, source, id_, args=b"", flow=0x98) -> bytes:
    content = u16(value4) + u16(value6) + u32(source | 0x80000000) + u32(id_) + args
    return host_packet(flow, pad4(content))


def diag_body(rest: bytes, *, word0=0, word12=0, source=0) -> bytes:
    return (
        u32(word0) + u16(20 + len(rest)) + bytes([0x98, 0, 0x98, 0x91, 0, 0])
        + u32(word12) + u32(source) + rest
    )


def diag_text_frame(fmt: bytes, args=b"", **header) -> bytes:
    header["source"] = header.get("source", 0) & 0x7FFFFFFF
    return diag_frame_of(diag_body(text_area(fmt) + args, **header))


def diag_trace_frame(id_: int, args=b"", **header) -> bytes:
    header["source"] = header.get("source", 0) | 0x80000000
    return diag_frame_of(diag_body(u32(id_) + args, **header))


def diag_star(value: int, data: bytes) -> bytes:
    """"%*s" / "%.*s" arguments of the diag variant: value, 16-bit length, data, padding."""
    return pad4(u32(value) + u16(len(data)) + data)
