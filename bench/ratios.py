#!/usr/bin/env python3
"""Ratios of every path's bars per second, from a Google Benchmark JSON
report: one table against the library's one-bar-at-a-time reference, one
against the straightforward C code (bench/straightforward.c), then the
fastest path of each kind in ns and cycles per bar, a stream push and the
panel's threads:

    ./build/bench/teskorin_bench --benchmark_repetitions=5 \\
        --benchmark_enable_random_interleaving=true \\
        --benchmark_report_aggregates_only=true --benchmark_format=json > bench.json
    python3 bench/ratios.py bench.json [--mhz 2600]

Cycles are counted at the report's mhz_per_cpu (the nominal clock) unless
--mhz gives another.
"""

import argparse
import json
from collections import defaultdict

KINDS = ["Real", "Walk", "CrossingZero", "AllTied", "Short"]
BASES = ["Reference", "Straightforward"]
# Columns in the library's order, fastest first; a path not listed goes
# before the bases.
PATH_ORDER = ["Avx512", "Avx2", "Sse2", "Neon", "Portable"]


def path_order(path):
    if path in BASES:
        return (len(PATH_ORDER) + 1 + BASES.index(path), path)
    return (PATH_ORDER.index(path) if path in PATH_ORDER else len(PATH_ORDER), path)


def extra_order(name):
    """The stream first, then the panel by threads, every processor (0) last."""
    parts = name.split("/")
    if parts[0] == "Panel":
        return (1, int(parts[2]) or 1 << 30, name)
    return (0, 0, name)


def row_order(key):
    indicator, kind, count = key
    rank = KINDS.index(kind) if kind in KINDS else len(KINDS)
    return (rank, kind, indicator, int(count))


def table(rows, paths, base):
    """Each path against `base`, whose own column gives its M bars/s."""
    width = max(10, max(len(p) for p in paths) + 1)
    print(f"\nbars/s against {base} ({base}'s own column: M bars/s)")
    print(f"{'indicator/kind/bars':34}" + "".join(f"{p:>{width}}" for p in paths))
    for key in sorted(rows, key=row_order):
        reference = rows[key].get(base)
        cells = []
        for p in paths:
            value = rows[key].get(p)
            if value is None or not reference:
                cells.append(f"{'-':>{width}}")
            elif p == base:
                cells.append(f"{value / 1e6:>{width - 1}.2f}M")
            else:
                cells.append(f"{value / reference:>{width - 1}.2f}x")
        print(f"{'/'.join(key):34}" + "".join(cells))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("report")
    parser.add_argument("--mhz", type=float, help="clock for cycles per bar")
    args = parser.parse_args()
    with open(args.report) as f:
        report = json.load(f)
    rate = {}
    extras = []
    spread = []  # coefficients of variation over the repetitions
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])  # Indicator/Kind/Path/count
        if b.get("aggregate_name") == "cv" and "bars/s" in b:
            spread.append((b["bars/s"], name))
        if b.get("aggregate_name", "median") != "median" or "bars/s" not in b:
            continue
        if name.startswith(("Stream/", "Panel/")):
            extras.append((name, b["bars/s"]))
            continue
        indicator, kind, path, count = name.split("/")[:4]
        rate[(indicator, kind, count, path)] = b["bars/s"]
    rows = defaultdict(dict)
    paths = []
    for (indicator, kind, count, path), value in rate.items():
        rows[(indicator, kind, count)][path] = value
        if path not in paths:
            paths.append(path)
    paths.sort(key=path_order)
    extras.sort(key=lambda extra: extra_order(extra[0]))
    context = report["context"]
    mhz = args.mhz or context.get("mhz_per_cpu")
    load = context.get("load_avg", [])
    print(context.get("host_name", ""), context.get("num_cpus", ""), "cpus,", mhz, "MHz,",
          "load average", " ".join(f"{x:.2f}" for x in load) or "-")
    if spread:
        print("largest coefficients of variation of bars/s over the repetitions: " +
              ", ".join(f"{100 * cv:.1f}% {name}" for cv, name in sorted(spread)[::-1][:3]))
    for base in BASES:
        if base in paths:
            table(rows, paths, base)

    # The fastest path of each kind on the long series.
    print(f"\nfastest path, 1M bars{'':21}{'path':>16}{'M bars/s':>10}{'ns/bar':>9}"
          f"{'cycles/bar':>12}")
    for key in sorted(rows, key=row_order):
        if key[1] == "Short":
            continue
        path, value = max(rows[key].items(), key=lambda item: item[1])
        cycles = f"{1e6 * mhz / value:>12.1f}" if mhz else f"{'-':>12}"
        print(f"{'/'.join(key):42}{path:>16}{value / 1e6:>10.1f}{1e9 / value:>9.2f}{cycles}")

    # A stream push against each base's cost of one bar; a panel's threads
    # against one thread.
    long_real = rows.get(("CandleCode", "Real", "1000000"), {})
    one_thread = dict(extras).get("Panel/Threads/1/real_time")
    print()
    for name, value in extras:
        if name.startswith("Stream/"):
            shares = ", ".join(f"{long_real[b] / value:.3f} of {b}'s" for b in BASES
                               if b in long_real)
            print(f"{name}: {value / 1e6:.2f}M calls/s, {1e9 / value:.0f} ns a call: "
                  f"{shares} time for one bar (CandleCode, Real)")
        elif one_thread:
            print(f"{name}: {value / 1e6:.1f}M bars/s, {value / one_thread:.2f}x one thread")


if __name__ == "__main__":
    main()
