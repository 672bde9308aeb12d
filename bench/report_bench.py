#!/usr/bin/env python3
"""The report of a million entries, measured: its size, the time to write it
against decode of the same capture (by turns, in one run: the fastest of
each), and its first view in headless Chromium.

    python3 bench/report_bench.py build/linux/bin [--entries N] [--rounds R]

It makes a diag workload of about N entries (default 1,000,000) with the
benchmarks' generator (portlog_workload), and needs node and chromium for the
first view (report/bench/first_render.mjs).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

BYTES_PER_ENTRY = 77.4  # of the diag workload


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("bin", help="the build's bin directory (portlog, portlog_workload)")
    p.add_argument("--entries", type=int, default=1_000_000)
    p.add_argument("--rounds", type=int, default=5)
    a = p.parse_args()
    tool = os.path.join(a.bin, "portlog")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        capture, catalogue = os.path.join(work, "diag.bin"), os.path.join(work, "diag.csv")
        report, text = os.path.join(work, "report.html"), os.path.join(work, "decode.txt")
        subprocess.run([os.path.join(a.bin, "portlog_workload"), "diag",
                        str(int(a.entries * BYTES_PER_ENTRY)), capture, catalogue], check=True)
        inputs = ["--protocol", "diag", "--trace-db", catalogue, capture]
        quiet = {"stderr": subprocess.DEVNULL, "stdout": subprocess.DEVNULL}
        decode_s, report_s = [], []
        for _ in range(a.rounds):
            with open(text, "wb") as out:
                decode_s.append(timed([tool, "decode", *inputs], stdout=out, stderr=subprocess.DEVNULL))
            report_s.append(timed([tool, "report", *inputs, "-o", report], **quiet))
        summary = subprocess.run([tool, "decode", *inputs], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, check=True).stderr.splitlines()[-1]
        renders = []
        for _ in range(3):
            out = subprocess.run(["node", os.path.join(source, "report/bench/first_render.mjs"), report],
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
            renders.append(json.loads(out))
        print(f"capture: {os.path.getsize(capture):,} bytes; {summary}")
        print(f"decode's text output: {os.path.getsize(text):,} bytes")
        print(f"report: {os.path.getsize(report):,} bytes "
              f"({os.path.getsize(report) / os.path.getsize(capture):.2f} of the capture, "
              f"{os.path.getsize(report) / os.path.getsize(text):.2f} of decode's text)")
        print(f"decode, by turns: fastest {min(decode_s):.3f} s, median {statistics.median(decode_s):.3f} s")
        print(f"report, by turns: fastest {min(report_s):.3f} s, median {statistics.median(report_s):.3f} s")
        print(f"report over decode: {min(report_s) / min(decode_s):.2f} (fastest), "
              f"{statistics.median(report_s) / statistics.median(decode_s):.2f} (median)")
        drawn = sorted(r["portlog-drawn"] for r in renders)
        print("first view in headless Chromium, ms from navigation: " +
              ", ".join(f"{d:.0f}" for d in drawn) + " (page parsed at "
              + ", ".join(f"{r['portlog-start']:.0f}" for r in renders) + ")")


if __name__ == "__main__":
    sys.exit(main())
