#!/usr/bin/env python3
"""Prints portlog's benchmark figures as ratios to their baselines.

    python3 bench/ratios.py build/linux/bin/portlog_bench [benchmark flags...]
    python3 bench/ratios.py --json results.json

Runs the benchmark binary (or reads a JSON file it wrote with
--benchmark_format=json) and prints, side by side with the baseline measured
in the same run over the same bytes: decode throughput per protocol and chunk
size, each decoder's nanoseconds per entry by turns with its practical limit,
framing over a bare escape-removal loop, the SoC CRC over a bare bit-by-bit
loop and, by turns, at the frame-size mix against slicing-by-8, each
conversion's rendering time over a bare snprintf, the trace lookup over a
bare binary search, pyZipData over a bare LzmaEncode with peak memory, and
the throughput at 1 MiB chunks over that at 4 KiB chunks. With
--benchmark_repetitions=N the fastest repetition of each figure is shown.
"""
import json
import os
import subprocess
import sys


def load(argv):
    if len(argv) >= 2 and argv[0] == "--json":
        with open(argv[1]) as f:
            return json.load(f)
    if not argv:
        sys.exit(__doc__)
    out = subprocess.run([argv[0], "--benchmark_format=json", *argv[1:]], check=True,
                         stdout=subprocess.PIPE).stdout
    return json.loads(out)


def main(argv):
    data = load(argv)
    # With --benchmark_repetitions=N, the fastest repetition of each stands:
    # on a shared machine the others carry other work's time.
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        name = name.split("/min_time")[0].split("/iterations")[0].split("/real_time")[0]
        if name not in runs or b["real_time"] < runs[name]["real_time"]:
            runs[name] = b

    def rate(name):
        b = runs.get(name)
        return b.get("bytes_per_second", 0.0) / 1e6 if b else None

    def ns(name):
        b = runs.get(name)
        if not b:
            return None
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        return b["real_time"] * scale

    ctx = data.get("context", {})
    print(f"machine: {ctx.get('num_cpus', '?')} cores at {ctx.get('mhz_per_cpu', '?')} MHz, "
          f"workload {runs.get('BM_Decode/common/4096', {}).get('stream_MiB', 0):.1f} MiB per protocol")

    print("\ndecode, MB/s and entries/s by chunk size; 1 MiB over 4 KiB")
    print(f"{'protocol':10}{'64 B':>12}{'4 KiB':>12}{'64 KiB':>12}{'1 MiB':>12}{'1M/4K':>8}{'Mentries/s@4K':>15}")
    for p in ("common", "soc", "host", "diag"):
        cells = [rate(f"BM_Decode/{p}/{c}") for c in (64, 4096, 65536, 1048576)]
        if cells[1] is None:
            continue
        ratio = cells[3] / cells[1] if cells[3] else 0
        eps = runs[f"BM_Decode/{p}/4096"].get("entries_per_s", 0) / 1e6
        print(f"{p:10}" + "".join(f"{c:12.1f}" if c else f"{'-':>12}" for c in cells) + f"{ratio:8.3f}{eps:15.2f}")

    print("\ndecoders by turns with their practical limit (bench/limits.h), ns per entry, 64 KiB chunks")
    print(f"{'protocol':10}{'decoder':>10}{'limit':>10}{'ratio':>8}")
    for p in ("common", "soc", "host", "diag"):
        b = runs.get(f"BM_DecodeVsLimit/{p}")
        if b and "ratio" in b:
            print(f"{p:10}{b['first_ns']:10.1f}{b['second_ns']:10.1f}{b['ratio']:8.2f}")

    print("\nframing (find, unescape) over the bare loops, MB/s")
    print(f"{'protocol':10}{'framing':>10}{'escape loop':>13}{'ratio':>8}{'memchr+memcpy':>15}")
    for p in ("common", "diag", "soc"):
        f, u, m = rate(f"BM_Framing/{p}"), rate(f"BM_BareUnescape/{p}"), rate(f"BM_BareMemchrMemcpy/{p}")
        if f and u:
            print(f"{p:10}{f:10.1f}{u:13.1f}{f / u:8.3f}" + (f"{m:15.1f}" if m else f"{'-':>15}"))

    crc, bare_crc, unescape = rate("BM_Crc16"), rate("BM_BareCrc16Bitwise"), rate("BM_BareUnescape/soc")
    if crc and bare_crc:
        share = f"; {crc / unescape:.2f} of the escape loop" if unescape else ""
        print(f"\nSoC CRC-16: {crc:.1f} MB/s, bare bit-by-bit loop {bare_crc:.1f} MB/s: "
              f"{crc / bare_crc:.2f}x{share}")

    mix = runs.get("BM_Crc16Mix")
    if mix and "ratio" in mix:
        print(f"SoC CRC-16 at the frame mix ({mix['frames']:.0f} frames, mean {mix['mean_bytes']:.1f} bytes), "
              f"by turns: prvCrc16 {mix['first_ns']:.1f} ns per frame, slicing-by-8 {mix['second_ns']:.1f} ns: "
              f"{1 / mix['ratio']:.2f}x")

    x, xb, x32 = rate("BM_XorCheck"), rate("BM_BareXorBytes"), rate("BM_BareXor32")
    if x and xb and x32:
        print(f"host check byte: {x:.0f} MB/s, byte loop {xb:.0f} MB/s ({x / xb:.2f}x), "
              f"32-byte steps {x32:.0f} MB/s ({x / x32:.2f}x)")

    print("\nrendering, ns per conversion over a bare snprintf")
    print(f"{'conversion':12}{'portlog':>10}{'snprintf':>10}{'ratio':>8}")
    for i in range(64):
        r, s = runs.get(f"BM_Render/{i}"), runs.get(f"BM_BareSnprintf/{i}")
        if not r or not s:
            break
        print(f"{r.get('label', i):12}{ns(f'BM_Render/{i}'):10.1f}{ns(f'BM_BareSnprintf/{i}'):10.1f}"
              f"{ns(f'BM_Render/{i}') / ns(f'BM_BareSnprintf/{i}'):8.2f}")
    e, se = ns("BM_RenderEntry"), ns("BM_BareSnprintfEntry")
    if e and se:
        print(f"{'entry':12}{e:10.1f}{se:10.1f}{e / se:8.2f}   other work {e - se:.0f} ns per entry")

    t, bs = ns("BM_TraceLookup"), ns("BM_BareBinarySearch")
    if t and bs:
        print(f"\ntrace lookup over a bare binary search: {t / bs:.2f}")

    z, bz = runs.get("BM_ZipData"), runs.get("BM_BareLzmaEncode")
    if z and bz:
        print(f"\npyZipData on {z.get('block_MiB', 0):.2f} MiB: {rate('BM_ZipData'):.2f} MB/s, bare LzmaEncode "
              f"{rate('BM_BareLzmaEncode'):.2f} MB/s: {rate('BM_ZipData') / rate('BM_BareLzmaEncode'):.2f}; "
              f"peak {z.get('peak_MiB', 0):.1f} MiB ({z.get('peak_MiB', 0) / max(z.get('block_MiB', 1), 1e-9):.1f}x "
              f"the block), bare {bz.get('peak_MiB', 0):.1f} MiB")


if __name__ == "__main__":
    main(sys.argv[1:])
