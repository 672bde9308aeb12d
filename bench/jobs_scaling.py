#!/usr/bin/env python3
"""portlog decode --jobs N over --jobs 1 on a large capture per protocol,
timed by turns in one run: each round runs every job count once, in a
shuffled order, and the fastest and the median run of each count are
compared. The output (to /dev/null while timed) is checked to be the same
bytes for every job count, standard error and exit status too, and the peak
resident memory of the largest job count is measured with /usr/bin/time.

    python3 bench/jobs_scaling.py build/linux/bin [--bytes N] [--rounds R]
        [--jobs 1,2,4,8] [--protocols common,soc,host,diag] [--format text|jsonl]

The captures are the benchmarks' workloads (portlog_workload): 128 MiB made
once and repeated up to --bytes (default 1 GB), written to a temporary
directory under /tmp and deleted afterwards.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PIECE = 128 << 20


def make_capture(bin_dir, protocol, size, work):
    """The workload of `protocol` repeated up to `size` bytes, and its catalogue."""
    piece, path = os.path.join(work, "piece.bin"), os.path.join(work, protocol + ".bin")
    catalogue = os.path.join(work, protocol + ".csv")
    subprocess.run([os.path.join(bin_dir, "portlog_workload"), protocol, str(min(size, PIECE)),
                    piece, catalogue], check=True)
    with open(piece, "rb") as f:
        block = f.read()
    os.remove(piece)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            n = min(len(block), size - written)
            out.write(block[:n])
            written += n
    return path, catalogue


def command(tool, protocol, capture, catalogue, jobs, fmt):
    traced = ["--trace-db", catalogue] if protocol in ("host", "diag") else []
    return [tool, "decode", "--protocol", protocol, *traced, "--no-stamps", "--format", fmt,
            "--jobs", str(jobs), capture]


def digest(cmd):
    """The SHA-256 of the output and of standard error, and the exit status."""
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err)
        h = hashlib.sha256()
        for block in iter(lambda: p.stdout.read(1 << 20), b""):
            h.update(block)
        status = p.wait()
        err.seek(0)
        return h.hexdigest(), hashlib.sha256(err.read()).hexdigest(), status


def peak_rss_mib(cmd):
    r = subprocess.run(["/usr/bin/time", "-v", *cmd], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) / 1024 if m else float("nan")


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("bin", help="the build's bin directory (portlog, portlog_workload)")
    p.add_argument("--bytes", type=int, default=1_000_000_000)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--jobs", default="1,2,4,8")
    p.add_argument("--protocols", default="common,soc,host,diag")
    p.add_argument("--format", default="text", choices=("text", "jsonl"))
    a = p.parse_args()
    tool = os.path.join(a.bin, "portlog")
    counts = [int(j) for j in a.jobs.split(",")]
    rows = []
    for protocol in a.protocols.split(","):
        work = tempfile.mkdtemp(prefix="portlog-jobs-", dir="/tmp")
        try:
            capture, catalogue = make_capture(a.bin, protocol, a.bytes, work)
            size = os.path.getsize(capture)
            want = digest(command(tool, protocol, capture, catalogue, counts[0], a.format))
            same = all(digest(command(tool, protocol, capture, catalogue, j, a.format)) == want
                       for j in counts[1:])
            times = {j: [] for j in counts}
            for _ in range(a.rounds):
                order = counts[:]
                random.shuffle(order)
                for j in order:
                    start = time.perf_counter()
                    subprocess.run(command(tool, protocol, capture, catalogue, j, a.format),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    times[j].append(time.perf_counter() - start)
            rss = peak_rss_mib(command(tool, protocol, capture, catalogue, counts[-1], a.format))
            rows.append((protocol, size, times, same, rss))
        finally:
            shutil.rmtree(work)
        base = min(times[counts[0]])
        print(f"{protocol}: {size:,} bytes, {a.format}, same bytes out: {'yes' if same else 'NO'}, "
              f"peak RSS at --jobs {counts[-1]}: {rss:.0f} MiB", flush=True)
        for j in counts:
            fast, med = min(times[j]), statistics.median(times[j])
            print(f"  --jobs {j:<3} fastest {fast:7.3f} s ({size / fast / 1e6:7.1f} MB/s, "
                  f"{base / fast:5.2f}x)   median {med:7.3f} s "
                  f"({statistics.median(times[counts[0]]) / med:5.2f}x)", flush=True)
    print("\n| --jobs | " + " | ".join(r[0] for r in rows) + " |")
    print("|---|" + "---|" * len(rows))
    for j in counts:
        cells = []
        for _, size, times, _, _ in rows:
            fast = min(times[j])
            cells.append(f"{size / fast / 1e6:.0f} MB/s, {min(times[counts[0]]) / fast:.2f}x")
        print(f"| {j} | " + " | ".join(cells) + " |")
    print(f"| peak RSS at {counts[-1]} | " + " | ".join(f"{r[4]:.0f} MiB" for r in rows) + " |")
    return 0 if all(r[3] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
