#!/usr/bin/env python3
"""The Python binding's benchmark: the Stream path against the legacy
Session path and against the `portlog` tool, and decode_files on threads.

    PYTHONPATH=python python3 python/bench/bench.py [--rounds R] [--tool PATH] [--protocols ...]

Every figure is measured in this one process (the tool as a child process)
over the same files. The machine may be shared, and its speed then changes
from one second to the next, so each ratio is taken from runs made back to
back: the sides run in turn, `--rounds` times, and the ratio shown is the
median of the rounds' ratios (the rates shown are the sides' medians). One
stream's figures count processor time (of this process, or of the tool's);
the thread figures wall time, as parallel work must. The single-stream
captures are the committed samples repeated to `--bytes` bytes (4 MiB by
default) per protocol, the decode_files captures to `--file-bytes` (16 MiB),
read in the tool's 64 KiB chunks; the host and diag captures with the
samples' catalogues.

Figures, per protocol:
  - entries/s of Session.decoder(p).iter_file and of Stream(p).iter_file,
    and their ratio (target: at least 5);
  - the tool's rate on the same file (`portlog decode`, text to /dev/null),
    and the Stream path's over it (target: at least 0.5);
  - decode_files over 4 copies of the capture with 4 workers against 1
    (target: at least 3), and, for comparison, 4 streams on 4 threads that
    decode without building entries against one.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))

import portlog  # noqa: E402
from portlog import native  # noqa: E402
from portlog._buffers import InputBytes  # noqa: E402

PROTOCOLS = ("common", "soc", "host", "diag")


def capture(directory: Path, protocol: str, size: int, name: str) -> Path:
    sample = (REPO / "samples" / f"{protocol}.bin").read_bytes()
    path = directory / f"{protocol}-{name}.bin"
    path.write_bytes(sample * (size // len(sample) + 1))
    return path


def catalogue(protocol: str) -> portlog.TraceTable | None:
    if protocol not in ("host", "diag"):
        return None
    return portlog.TraceTable.from_csv(REPO / "samples" / f"{protocol}.csv")


class Quiet:
    """The process's standard output sent to /dev/null: the legacy
    decoders print their lines there."""

    def __enter__(self) -> None:
        sys.stdout.flush()
        self._saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)

    def __exit__(self, *exc: object) -> None:
        ctypes.CDLL(None).fflush(None)
        os.dup2(self._saved, 1)
        os.close(self._saved)


def processor_time() -> float:
    """Processor time of this process and of its finished children."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def rounds(sides: dict, count: int, clock) -> list[dict[str, float]]:
    """Rates (count / seconds by `clock`) of every side, round by round,
    the sides running in turn."""
    out = []
    for _ in range(count):
        rates = {}
        for name, run in sides.items():
            start = clock()
            n = run()
            rates[name] = n / (clock() - start)
        out.append(rates)
    return out


def median_rate(results: list[dict[str, float]], name: str) -> float:
    return statistics.median(r[name] for r in results)


def median_ratio(results: list[dict[str, float]], top: str, bottom: str) -> float:
    return statistics.median(r[top] / r[bottom] for r in results)


def session_run(protocol: str, path: Path, table):
    def run() -> int:
        with Quiet(), portlog.Session(trace_table=table) as session:
            return sum(1 for _ in session.decoder(protocol).iter_file(path))
    return run


def stream_run(protocol: str, path: Path, table):
    def run() -> int:
        with portlog.Stream(protocol, table) as stream:
            return sum(1 for _ in stream.iter_file(path))
    return run


def tool_run(tool: Path, protocol: str, path: Path, entries: int):
    args = [str(tool), "decode", "--protocol", protocol, str(path)]
    if protocol in ("host", "diag"):
        args[4:4] = ["--trace-db", str(REPO / "samples" / f"{protocol}.csv")]

    def run() -> int:
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return entries
    return run


def files_run(protocol: str, paths: list[Path], table, workers: int):
    def run() -> int:
        return sum(1 for _ in portlog.decode_files(paths, protocol, table, workers=workers))
    return run


def records_only(stream: portlog.Stream, chunk: bytes) -> None:
    """The library's decoding of one chunk into the stream's batch area,
    without reading the records."""
    block = InputBytes(chunk, "chunk")
    result = native.DecodeResult()
    taken = 0
    with stream._using():
        while True:
            stream._lib.portlog_stream_decode(stream._handle, block.pointer(taken), block.size - taken,
                                              0, stream._area, stream._size, ctypes.byref(result))
            taken += result.taken
            if not result.more and taken == block.size:
                return


def records_on_threads(protocol: str, paths: list[Path], table, threads: int):
    """Streams on threads that decode without building entries: the
    library's share of the work, which runs outside the GIL. The count is
    of bytes decoded."""

    def decode(path: Path) -> None:
        with portlog.Stream(protocol, table) as stream, open(path, "rb") as f:
            while chunk := f.read(65536):
                records_only(stream, chunk)

    def run() -> int:
        for group in range(0, len(paths), threads):
            workers = [threading.Thread(target=decode, args=(p,)) for p in paths[group:group + threads]]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
        return sum(p.stat().st_size for p in paths)
    return run


def batches(protocol: str, path: Path, table) -> list[tuple[object, int, int]]:
    """Copies of the batch areas of a capture's decoding: (area, written, records)."""
    out = []
    with portlog.Stream(protocol, table) as stream, open(path, "rb") as f:
        result = native.DecodeResult()
        while chunk := f.read(65536):
            block = InputBytes(chunk, "chunk")
            taken = 0
            while True:
                stream._lib.portlog_stream_decode(stream._handle, block.pointer(taken),
                                                  block.size - taken, 0, stream._area,
                                                  stream._size, ctypes.byref(result))
                area = (ctypes.c_uint64 * (result.written // 8 + 1))()
                ctypes.memmove(area, stream._area, result.written)
                out.append((area, result.written, result.records))
                taken += result.taken
                if not result.more and taken == block.size:
                    break
    return out


def to_dict_runs(protocol: str, path: Path, table) -> dict:
    """The objects of every record of a capture: by the schema (entries,
    then to_dict) and by the library's JSON (portlog_entry_render, then
    json.loads), each from the batch areas the stream wrote."""
    import json
    import struct

    areas = batches(protocol, path, table)
    lib = native.library()
    options = native.RenderOptions(format=portlog.constants.FORMAT_JSON)
    out = ctypes.create_string_buffer(1 << 20)
    length = ctypes.c_uint32()
    size_of = struct.Struct("<I").unpack_from

    def schema() -> int:
        reader = portlog._records.BatchReader(portlog._records.protocol_of(protocol))
        n = 0
        for area, written, records in areas:
            entries = []
            reader.read(area, written, records, entries, diagnostics=True, log=None)
            n += len([e.to_dict() for e in entries])
        return n

    def rendered() -> int:
        render, loads, reference = lib.portlog_entry_render, json.loads, ctypes.byref(options)
        n = 0
        for area, written, records in areas:
            view = memoryview(area).cast("B")
            base = ctypes.addressof(area)
            at = 0
            while at < written:
                record = ctypes.cast(base + at, ctypes.POINTER(native.Entry))
                render(record, reference, out, len(out), ctypes.byref(length))
                loads(ctypes.string_at(out, length.value))
                n += 1
                at += size_of(view, at)[0]
        return n

    return {"to_dict by the schema": schema, "by the library's JSON": rendered}


# One side of a comparison with another version of the binding, in a child
# process of its own: the rates of Stream entries and of to_dict over a
# capture, by this process's processor time.
_VERSION_CHILD = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
import portlog
protocol, path, catalogue = sys.argv[2], sys.argv[3], sys.argv[4]
table = portlog.TraceTable.from_csv(catalogue) if catalogue else None
with portlog.Stream(protocol, table) as stream:
    start = time.process_time()
    entries = stream.decode_file(path)
    decoded = time.process_time() - start
start = time.process_time()
objects = [e.to_dict() for e in entries]
print(json.dumps({"entries": len(entries) / decoded,
                  "to_dict": len(objects) / (time.process_time() - start)}))
"""


def version_rounds(protocol: str, path: Path, versions: dict[str, Path], count: int) -> list[dict]:
    """Rates of each version of the package, the versions in turn, round by round."""
    import json

    catalogue_path = REPO / "samples" / f"{protocol}.csv" if protocol in ("host", "diag") else ""
    out = []
    for _ in range(count):
        rates = {}
        for name, directory in versions.items():
            done = subprocess.run(
                [sys.executable, "-c", _VERSION_CHILD, str(directory), protocol, str(path),
                 str(catalogue_path)], capture_output=True, text=True, check=True)
            for what, rate in json.loads(done.stdout).items():
                rates[f"{name} {what}"] = rate
        out.append(rates)
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes", type=int, default=4 << 20, help="single-stream capture size")
    parser.add_argument("--file-bytes", type=int, default=16 << 20, help="decode_files capture size")
    parser.add_argument("--rounds", type=int, default=7, help="runs of each side")
    parser.add_argument("--tool", type=Path, default=None, help="the portlog program")
    parser.add_argument("--protocols", nargs="*", default=PROTOCOLS, choices=PROTOCOLS)
    args = parser.parse_args()
    tool = args.tool or native.find_library().parent / "portlog"
    directory = Path(tempfile.mkdtemp(prefix="portlog-bench-"))
    try:
        print(f"library {native.find_library()}, tool {tool}; {os.cpu_count()} cores; "
              f"{args.bytes / (1 << 20):.1f} MiB per protocol, decode_files on 4 x "
              f"{args.file_bytes / (1 << 20):.1f} MiB, {args.rounds} rounds")
        print(f"{'protocol':9}{'Session/s':>11}{'Stream/s':>11}{'ratio':>7}"
              f"{'tool/s':>11}{'ratio':>7}{'files 1':>10}{'files 4':>10}{'ratio':>7}"
              f"{'records x4':>12}")
        for protocol in args.protocols:
            path = capture(directory, protocol, args.bytes, "single")
            table = catalogue(protocol)
            large = capture(directory, protocol, args.file_bytes, "large")
            copies = []
            for i in range(4):
                copy = directory / f"{protocol}-{i}.bin"
                shutil.copyfile(large, copy)
                copies.append(copy)
            entries = stream_run(protocol, path, table)()
            single = rounds({
                "session": session_run(protocol, path, table),
                "stream": stream_run(protocol, path, table),
                "tool": tool_run(tool, protocol, path, entries),
            }, args.rounds, processor_time)
            many = rounds({
                "files 1": files_run(protocol, copies, table, 1),
                "files 4": files_run(protocol, copies, table, 4),
                "records 1": records_on_threads(protocol, copies, table, 1),
                "records 4": records_on_threads(protocol, copies, table, 4),
            }, max(3, args.rounds // 2), time.perf_counter)
            print(f"{protocol:9}{median_rate(single, 'session'):11.0f}"
                  f"{median_rate(single, 'stream'):11.0f}"
                  f"{median_ratio(single, 'stream', 'session'):7.1f}"
                  f"{median_rate(single, 'tool'):11.0f}"
                  f"{median_ratio(single, 'stream', 'tool'):7.2f}"
                  f"{median_rate(many, 'files 1'):10.0f}{median_rate(many, 'files 4'):10.0f}"
                  f"{median_ratio(many, 'files 4', 'files 1'):7.2f}"
                  f"{median_ratio(many, 'records 4', 'records 1'):12.2f}", flush=True)
        print("(entries/s; ratios: Stream over Session, Stream over the tool, 4 workers over 1; "
              "records x4: 4 streams on 4 threads that build no entries, over one)")
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
