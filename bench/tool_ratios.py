#!/usr/bin/env python3
"""Prints portlog decode's throughput over the stream API alone, per protocol
and output format, from one run of portlog_bench (the target is 0.7 or more),
and what a pcapng capture costs the decoding (BM_CaptureCost, timed by turns
with the decoding alone; the target is 1.10 or less).
The benchmarks run five times in random order, and the medians are compared,
so that a machine busy with other work tilts neither side.

    python3 bench/tool_ratios.py build/linux/bin/portlog_bench [benchmark flags...]
    python3 bench/tool_ratios.py --json results.json
"""
import json
import subprocess
import sys


def main(argv):
    if len(argv) >= 2 and argv[0] == "--json":
        with open(argv[1]) as f:
            data = json.load(f)
    elif argv:
        out = subprocess.run([argv[0], "--benchmark_format=json",
                              "--benchmark_filter=BM_Stream/|BM_ToolDecode/|BM_CaptureCost/",
                              "--benchmark_repetitions=5",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true", *argv[1:]],
                             check=True, stdout=subprocess.PIPE).stdout
        data = json.loads(out)
    else:
        sys.exit(__doc__)
    rate, capture = {}, {}
    for b in data["benchmarks"]:
        if "ratio" in b and b.get("aggregate_name", "median") == "median":
            capture[b.get("run_name", b["name"]).split("/")[1]] = b["ratio"]
        if b.get("run_type", "iteration") == "iteration":
            rate.setdefault(b["name"], b.get("bytes_per_second", 0.0) / 1e6)
        elif b.get("aggregate_name") == "median":
            rate[b["run_name"]] = b.get("bytes_per_second", 0.0) / 1e6
    print(f"{'protocol':10}{'stream MB/s':>13}{'text MB/s':>11}{'ratio':>7}"
          f"{'jsonl MB/s':>12}{'ratio':>7}")
    for p in ("common", "soc", "host", "diag"):
        base = rate.get(f"BM_Stream/{p}")
        text = rate.get(f"BM_ToolDecode/{p}/text")
        jsonl = rate.get(f"BM_ToolDecode/{p}/jsonl")
        if not base or text is None or jsonl is None:
            continue
        print(f"{p:10}{base:13.1f}{text:11.1f}{text / base:7.2f}{jsonl:12.1f}{jsonl / base:7.2f}")
    if capture:
        print(f"\n{'protocol':10}{'capturing / decoding alone (by turns, median)':>48}")
        for p, ratio in capture.items():
            print(f"{p:10}{ratio:48.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
