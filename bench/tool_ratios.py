#!/usr/bin/env python3
"""Prints portlog decode's throughput over the stream API alone, per protocol
and output format, from one run of portlog_bench: from the medians of
BM_Stream and BM_ToolDecode, and timed by turns (BM_ToolVsStream: jsonl's
target is 0.8 or more), with jsonl's throughput over text's by turns
(BM_JsonlVsText: the target is 0.9 or more); and what a pcapng capture costs
the decoding (BM_CaptureCost, timed by turns with the decoding alone; the
target is 1.10 or less).
The benchmarks run five times in random order, and the medians are compared,
so that a machine busy with other work tilts neither side; those timed by
turns give the median of the five fastest-pass ratios.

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
                              "--benchmark_filter=BM_Stream/|BM_ToolDecode/|BM_ToolVsStream/|BM_JsonlVsText/"
                              "|BM_CaptureCost/",
                              "--benchmark_repetitions=5",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true", *argv[1:]],
                             check=True, stdout=subprocess.PIPE).stdout
        data = json.loads(out)
    else:
        sys.exit(__doc__)
    rate, turns = {}, {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if "ratio" in b and b.get("aggregate_name", "median") == "median":
            turns[name.split("/min_time")[0].split("/iterations")[0]] = b["ratio"]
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
    # A by-turns ratio is the first pass's time over the second's: throughput
    # is its inverse.
    if any(k.startswith(("BM_ToolVsStream/", "BM_JsonlVsText/")) for k in turns):
        print(f"\nby turns{'text / stream':>16}{'jsonl / stream':>16}{'jsonl / text':>14}")
        for p in ("common", "soc", "host", "diag"):
            cells = [turns.get(f"BM_ToolVsStream/{p}/text"), turns.get(f"BM_ToolVsStream/{p}/jsonl"),
                     turns.get(f"BM_JsonlVsText/{p}")]
            print(f"{p:8}" + "".join(f"{(1 / c if c else float('nan')):{w}.2f}"
                                      for c, w in zip(cells, (16, 16, 14))))
    capture = {k.split("/")[1]: v for k, v in turns.items() if k.startswith("BM_CaptureCost/")}
    if capture:
        print(f"\n{'protocol':10}{'capturing / decoding alone (by turns, median)':>48}")
        for p, ratio in capture.items():
            print(f"{p:10}{ratio:48.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
