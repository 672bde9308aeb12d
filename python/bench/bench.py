#!/usr/bin/env python3
"""The Python binding's benchmark: its paths against the `portlog` tool,
decode_files in processes, and to_dict against an earlier version.

    PYTHONPATH=python python3 python/bench/bench.py [--rounds R] [--tool PATH] [--protocols ...]
                                                   [--before DIR]

Every figure is measured in this one run (the tool, and the versions
compared, as child processes) over the same files. The machine may be
shared, and its speed then changes from one second to the next, so each
ratio is taken from runs made back to back: the sides run in turn,
`--rounds` times, and the ratio shown is the median of the rounds' ratios
(the rates shown are the sides' medians). One stream's figures count
processor time (of this process, or of the tool's); decode_files wall
time, as parallel work must. The single-stream captures are the committed
samples repeated to `--bytes` bytes (4 MiB by default) per protocol, the
decode_files captures to `--file-bytes` (4 MiB) each, read in the tool's
64 KiB chunks; the host and diag captures with the samples' catalogues.

Figures, per protocol, each path's time per entry over the tool's
(`portlog decode`, text to /dev/null; targets in brackets):
  - Stream(p).iter_file, entries made (2.5), and the legacy Session's;
  - read_columns: numpy arrays of every field (1.5), and read_frame: a
    pandas DataFrame, texts included (4), where numpy and pandas are found;
  - decode_files over 8 captures with 4 worker processes against 1
    (a speed-up of at least 3), entries and columns=True, and read_columns of one of those captures
    in 4 pieces on threads (jobs=4) against 1;
  - with --before DIR (the python/ directory of another checkout, built,
    whose library it finds itself): Stream entries and to_dict() of this
    version against that one (at least 1).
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
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))

import portlog  # noqa: E402
from portlog import native  # noqa: E402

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


def columns_run(protocol: str, path: Path, table, jobs: int = 1):
    def run() -> int:
        return portlog.read_columns(path, protocol, table, jobs=jobs).rows
    return run


def frame_run(protocol: str, path: Path, table):
    def run() -> int:
        return len(portlog.read_frame(path, protocol, table))
    return run


def files_run(protocol: str, paths: list[Path], table, workers: int, columns: bool = False):
    def run() -> int:
        if columns:
            return sum(c.rows for _, c in portlog.decode_files(paths, protocol, table,
                                                               workers=workers, columns=True))
        return sum(1 for _ in portlog.decode_files(paths, protocol, table, workers=workers))
    return run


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
    """Rates of each version of the package, the versions in turn, round by
    round. Each finds its own library: PORTLOG_LIBRARY is left to this one."""
    import json

    catalogue_path = REPO / "samples" / f"{protocol}.csv" if protocol in ("host", "diag") else ""
    out = []
    for _ in range(count):
        rates = {}
        for name, directory in versions.items():
            env = dict(os.environ)
            if directory != HERE.parent:
                env.pop(native.ENVIRONMENT_VARIABLE, None)
            done = subprocess.run(
                [sys.executable, "-c", _VERSION_CHILD, str(directory), protocol, str(path),
                 str(catalogue_path)], capture_output=True, text=True, check=True, env=env)
            for what, rate in json.loads(done.stdout).items():
                rates[f"{name} {what}"] = rate
        out.append(rates)
    return out


def have_frames() -> bool:
    try:
        import numpy  # noqa: F401
        import pandas  # noqa: F401
    except ImportError:
        return False
    return True


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes", type=int, default=4 << 20, help="single-stream capture size")
    parser.add_argument("--file-bytes", type=int, default=4 << 20, help="decode_files capture size")
    parser.add_argument("--rounds", type=int, default=7, help="runs of each side")
    parser.add_argument("--tool", type=Path, default=None, help="the portlog program")
    parser.add_argument("--protocols", nargs="*", default=PROTOCOLS, choices=PROTOCOLS)
    parser.add_argument("--before", type=Path, default=None,
                        help="the python/ directory of a version to compare to_dict with")
    args = parser.parse_args()
    tool = args.tool or native.find_library().parent / "portlog"
    frames = have_frames()
    directory = Path(tempfile.mkdtemp(prefix="portlog-bench-"))
    try:
        print(f"library {native.find_library()}, tool {tool}; {os.cpu_count()} cores; "
              f"{args.bytes / (1 << 20):.1f} MiB per protocol, decode_files on 8 x "
              f"{args.file_bytes / (1 << 20):.1f} MiB, {args.rounds} rounds"
              + ("" if frames else "; no numpy and pandas here: no columns or frames"))
        print(f"{'protocol':9}{'tool/s':>11}{'Stream/s':>11}{'/tool':>7}{'Session':>9}"
              f"{'columns/s':>11}{'/tool':>7}{'frame/s':>11}{'/tool':>7}"
              f"{'files 1':>10}{'files 4':>10}{'4/1':>6}"
              + (f"{'cols 4/1':>10}{'jobs 4/1':>10}" if frames else ""), flush=True)
        versions = []
        for protocol in args.protocols:
            path = capture(directory, protocol, args.bytes, "single")
            table = catalogue(protocol)
            large = capture(directory, protocol, args.file_bytes, "large")
            copies = []
            for i in range(8):
                copy = directory / f"{protocol}-{i}.bin"
                shutil.copyfile(large, copy)
                copies.append(copy)
            entries = stream_run(protocol, path, table)()
            sides = {"tool": tool_run(tool, protocol, path, entries),
                     "stream": stream_run(protocol, path, table),
                     "session": session_run(protocol, path, table)}
            if frames:
                sides["columns"] = columns_run(protocol, path, table)
                sides["frame"] = frame_run(protocol, path, table)
            single = rounds(sides, args.rounds, processor_time)
            parallel = {"files 1": files_run(protocol, copies, table, 1),
                        "files 4": files_run(protocol, copies, table, 4)}
            if frames:
                parallel["files columns 1"] = files_run(protocol, copies, table, 1, True)
                parallel["files columns 4"] = files_run(protocol, copies, table, 4, True)
                parallel["columns 1"] = columns_run(protocol, large, table)
                parallel["columns 4"] = columns_run(protocol, large, table, jobs=4)
            many = rounds(parallel, max(3, args.rounds // 2), time.perf_counter)

            def over_tool(side: str) -> str:  # time per entry over the tool's
                if side not in sides:
                    return f"{'-':>11}{'-':>7}"
                return (f"{median_rate(single, side):11.0f}"
                        f"{median_ratio(single, 'tool', side):7.2f}")

            print(f"{protocol:9}{median_rate(single, 'tool'):11.0f}{over_tool('stream')}"
                  f"{median_ratio(single, 'tool', 'session'):9.2f}"
                  f"{over_tool('columns')}{over_tool('frame')}"
                  f"{median_rate(many, 'files 1'):10.0f}{median_rate(many, 'files 4'):10.0f}"
                  f"{median_ratio(many, 'files 4', 'files 1'):6.2f}"
                  + (f"{median_ratio(many, 'files columns 4', 'files columns 1'):10.2f}"
                     f"{median_ratio(many, 'columns 4', 'columns 1'):10.2f}" if frames else ""),
                  flush=True)
            if args.before is not None:
                versions.append((protocol, version_rounds(
                    protocol, path, {"before": args.before.resolve(), "now": HERE.parent},
                    args.rounds)))
        print("(entries/s; /tool: time per entry over the tool's; Session: the legacy path's "
              "over the tool's; 4/1: decode_files with 4 workers over 1; cols 4/1: the same with "
              "columns=True; jobs 4/1: "
              "read_columns of one decode_files capture in 4 pieces over 1)")
        if versions:
            print(f"\n{'protocol':9}{'entries before':>16}{'now':>11}{'now/before':>12}"
                  f"{'to_dict before':>16}{'now':>11}{'now/before':>12}")
            for protocol, results in versions:
                print(f"{protocol:9}"
                      f"{median_rate(results, 'before entries'):16.0f}"
                      f"{median_rate(results, 'now entries'):11.0f}"
                      f"{median_ratio(results, 'now entries', 'before entries'):12.2f}"
                      f"{median_rate(results, 'before to_dict'):16.0f}"
                      f"{median_rate(results, 'now to_dict'):11.0f}"
                      f"{median_ratio(results, 'now to_dict', 'before to_dict'):12.2f}")
            print("(rates per second of processor time; now/before: this version's rate over "
                  "the other's)")
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
