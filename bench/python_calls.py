#!/usr/bin/env python3
"""Seconds a call of the Python package takes on one series of 10 M rows
(float32 columns, best of five): candles, which asks the library for both
columns in one pass, against candle_code and candle_weight alone.

    TESKORIN_LIBRARY=build PYTHONPATH=python python3 bench/python_calls.py [ROWS]

Not a test: figures to report."""

import sys
import time

import numpy as np
import pandas as pd

import teskorin


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    rng = np.random.default_rng(3)
    o = 100 + np.cumsum(rng.normal(0, 0.5, n)) % 50
    c = o + rng.normal(0, 0.5, n)
    frame = pd.DataFrame({"Open": o, "High": np.maximum(o, c) + 0.2,
                          "Low": np.minimum(o, c) - 0.2, "Close": c}).astype(np.float32)
    prices = [frame[k].to_numpy() for k in ("Open", "High", "Low", "Close")]
    calls = {
        "candle_code": lambda: teskorin.candle_code(*prices),
        "candle_weight": lambda: teskorin.candle_weight(*prices),
        "candles (both)": lambda: teskorin.candles(frame, check_order=False),
    }
    best = {}
    for name, call in calls.items():
        call()  # first touch of the library and the pages
        times = []
        for _ in range(5):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
        best[name] = min(times)
    one = min(best["candle_code"], best["candle_weight"])
    for name, seconds in best.items():
        print(f"{name:15s} {seconds * 1e3:8.1f} ms  {n / seconds / 1e6:6.1f} M bars/s  "
              f"{seconds / one:5.2f} x one indicator")


if __name__ == "__main__":
    main()
