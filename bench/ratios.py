#!/usr/bin/env python3
"""Ratios of every path's bars per second to the one-bar-at-a-time
reference's, from a Google Benchmark JSON report:

    ./build/bench/teskorin_bench --benchmark_repetitions=3 \\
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
    for b in report["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or "bars/s" not in b:
            continue
        name = b.get("run_name", b["name"])  # Indicator/Kind/Path/count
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


if __name__ == "__main__":
    main(sys.argv[1])
