"""The plugin against the main package, side by side in one run: one series
of 10 M bars, and 1,000 symbols of 10,000 bars (rows interleaved by date)
through .over("symbol") and through teskorin.candles(..., by="symbol").
Best and median of `--repeat` runs, in ms.

    PYTHONPATH=python TESKORIN_LIBRARY=build python polars/bench/speed.py
"""

import argparse
import os
import resource
import statistics
import time

import numpy as np
import polars as pl

import teskorin
import teskorin_polars as tp


def walk(n, seed):
    rng = np.random.default_rng(seed)
    close = (100 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))).astype(np.float32)
    open_ = np.concatenate([[np.float32(100)], close[:-1]])
    high = np.maximum(open_, close) * np.float32(1.002)
    low = np.minimum(open_, close) * np.float32(0.998)
    return {"Open": open_, "High": high, "Low": low, "Close": close}


def timed(label, run, repeat):
    times, busy = [], []
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_SELF)
        start = time.perf_counter()
        run()
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_SELF)
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        times.append(wall * 1e3)
        busy.append(cpu / wall)
    # Processors busy: CPU time over wall time of the run, median.
    print(f"{label:58s} best {min(times):8.1f} ms   median {statistics.median(times):8.1f} ms"
          f"   cores {statistics.median(busy):4.1f}", flush=True)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"polars {pl.__version__}, {os.cpu_count()} processors, "
          f"polars thread pool {pl.thread_pool_size()}")

    one = pl.DataFrame(walk(10_000_000, 1))
    one = one.with_columns(pl.int_range(pl.len(), dtype=pl.Int64).alias("t"))
    timed("10 M bars, one series: plugin candles()",
          lambda: one.select(tp.candles()), args.repeat)
    timed("10 M bars, one series: plugin candles(time=)",
          lambda: one.select(tp.candles(time="t")), args.repeat)
    timed("10 M bars, one series: teskorin.candles(frame)",
          lambda: teskorin.candles(one, check_order=False), args.repeat)

    symbols, bars = 1_000, 10_000
    parts = []
    for s in range(symbols):
        part = pl.DataFrame(walk(bars, 100 + s)).with_columns(
            pl.lit(f"S{s:04d}").alias("symbol"), pl.int_range(pl.len(), dtype=pl.Int64).alias("t"))
        parts.append(part)
    panel = pl.concat(parts).sort("t", "symbol")  # interleaved by date
    timed("1,000 x 10,000 bars: plugin candles(time=).over(symbol)",
          lambda: panel.select(tp.candles(time="t").over("symbol")), args.repeat)
    timed("1,000 x 10,000 bars: plugin ... streaming engine",
          lambda: panel.lazy().select(tp.candles(time="t").over("symbol")).collect(
              engine="streaming"), args.repeat)
    timed("1,000 x 10,000 bars: teskorin.candles(by=symbol, time=)",
          lambda: teskorin.candles(panel, by="symbol", time="t"), args.repeat)
    timed("1,000 x 10,000 bars: plugin candles().over(symbol), no time",
          lambda: panel.select(tp.candles().over("symbol")), args.repeat)
    timed("1,000 x 10,000 bars: teskorin.candles(by=, check_order=False)",
          lambda: teskorin.candles(panel, by="symbol", check_order=False), args.repeat)


if __name__ == "__main__":
    main()
