#!/usr/bin/env python3
"""Ratios of every path's bars per second to the one-bar-at-a-time
reference's, from a Google Benchmark JSON report:

    ./build/bench/teskorin_bench --benchmark_repetitions=5 \\
        --benchmark_enable_random_interleaving=true \\
        --benchmark_report_aggregates_only=true --benchmark_format=json > bench.json
    python3 bench/ratios.py bench.json
"""

import json
import sys
from collections import defaultdict


def main(path):
    with open(path) as f:
        report = json.load(f)
    rate = {}
    extras = []
    for b in report["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or "bars/s" not in b:
            continue
        name = b.get("run_name", b["name"])  # Indicator/Kind/Path/count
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
    print(report["context"].get("host_name", ""), report["context"].get("num_cpus", ""), "cpus")
    print(f"{'indicator/kind/bars':34}" + "".join(f"{p:>10}" for p in paths))
    for key in sorted(rows, key=lambda k: (k[0], k[1], int(k[2]))):
        reference = rows[key].get("Reference")
        cells = []
        for p in paths:
            value = rows[key].get(p)
            if value is None or not reference:
                cells.append(f"{'-':>10}")
            elif p == "Reference":
                cells.append(f"{value / 1e6:>9.2f}M")
            else:
                cells.append(f"{value / reference:>9.1f}x")
        print(f"{'/'.join(key):34}" + "".join(cells))
    # A stream push against the reference's cost of one bar; a panel's
    # threads against one thread.
    reference = rows.get(("CandleCode", "Real", "1000000"), {}).get("Reference")
    one_thread = dict(extras).get("Panel/Threads/1/real_time")
    for name, value in extras:
        if name.startswith("Stream/") and reference:
            print(f"{name}: {value / 1e6:.2f}M pushes/s, a push costs "
                  f"{reference / value:.2f} of the reference's time for one bar")
        elif one_thread:
            print(f"{name}: {value / 1e6:.1f}M bars/s, {value / one_thread:.1f}x one thread")


if __name__ == "__main__":
    main(sys.argv[1])
