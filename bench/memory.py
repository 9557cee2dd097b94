#!/usr/bin/env python3
"""Bytes a bar that teskorin.candles adds beyond its output, by tracemalloc
peak, on 10 M rows: one series (float32 and float64 columns) and 1,000
symbols with by= (rows series by series, and interleaved by date).

    TESKORIN_LIBRARY=build PYTHONPATH=python python3 bench/memory.py [ROWS]

Not a test: figures to report."""

import sys
import tracemalloc

import numpy as np
import pandas as pd

import teskorin


def bars(n, dtype, symbols=0, interleaved=False):
    rng = np.random.default_rng(1)
    o = 100 + np.cumsum(rng.normal(0, 0.5, n)) % 50
    c = o + rng.normal(0, 0.5, n)
    frame = pd.DataFrame({"Open": o, "High": np.maximum(o, c) + 0.2, "Low": np.minimum(o, c) - 0.2,
                          "Close": c}).astype(dtype)
    if symbols:
        per = n // symbols
        if interleaved:
            frame["symbol"] = np.tile(np.arange(symbols, dtype=np.int32), per)
            frame["Date"] = np.repeat(np.arange(per, dtype=np.int64), symbols)
        else:
            frame["symbol"] = np.repeat(np.arange(symbols, dtype=np.int32), per)
            frame["Date"] = np.tile(np.arange(per, dtype=np.int64), symbols)
    return frame


def measure(label, frame, **kwargs):
    tracemalloc.start()
    result = teskorin.candles(frame, **kwargs)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    output = result.memory_usage(index=False).sum()
    n = len(frame)
    print(f"{label}: peak {peak / 1e6:.0f} MB, output {output / 1e6:.0f} MB, "
          f"{(peak - output) / n:.1f} bytes a bar beyond it", flush=True)


def main(n):
    for dtype in ("float32", "float64"):
        measure(f"candles, one series, {dtype}", bars(n, dtype), check_order=False)
    for interleaved in (False, True):
        layout = "interleaved by date" if interleaved else "series by series"
        measure(f"candles(by=), 1,000 symbols {layout}, float32",
                bars(n, "float32", 1000, interleaved), by="symbol", time="Date")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000)
