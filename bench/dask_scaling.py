#!/usr/bin/env python3
"""Bars per second of teskorin.dask on 1, 2 and 4 local worker processes
(one thread each): 100 million bars by default, 1,000 symbols of 100,000
daily bars in 100 partitions that each hold whole symbols, generated on the
workers themselves. Prints the rate and the scaling against one worker.

    TESKORIN_LIBRARY=build PYTHONPATH=python python3 bench/dask_scaling.py [BARS]

Not a test: a figure to report. Point it at a real cluster by replacing the
LocalCluster with Client("scheduler:8786")."""

import sys
import time

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster, wait

import teskorin.dask as tdask

SYMBOLS_PER_PARTITION = 10
BARS_PER_SYMBOL = 100_000


def partition(seed):
    """Whole symbols' random walks near 100, rounded to a 0.01 tick."""
    rng = np.random.default_rng(seed)
    n = SYMBOLS_PER_PARTITION * BARS_PER_SYMBOL
    o = 100 + np.cumsum(rng.normal(0, 0.5, n)) % 50
    c = o + rng.normal(0, 0.5, n)
    symbols = np.repeat(np.arange(SYMBOLS_PER_PARTITION, dtype=np.int32)
                        + seed * SYMBOLS_PER_PARTITION, BARS_PER_SYMBOL)  # symbol ids
    price = lambda v: v.round(2).astype(np.float32)  # as a host holds them
    return pd.DataFrame({
        "symbol": symbols, "Open": price(o), "High": price(np.maximum(o, c) + rng.uniform(0, 0.4, n)),
        "Low": price(np.minimum(o, c) - rng.uniform(0, 0.4, n)), "Close": price(c)})


def main(bars):
    partitions = max(1, bars // (SYMBOLS_PER_PARTITION * BARS_PER_SYMBOL))
    total = partitions * SYMBOLS_PER_PARTITION * BARS_PER_SYMBOL
    meta = partition(0).iloc[:0]
    rates = {}
    for workers in (1, 2, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster) as client:
            ddf = dd.from_delayed([dask.delayed(partition)(p) for p in range(partitions)], meta=meta)
            data = client.persist(ddf)  # generated first, not timed
            wait(data)
            start = time.perf_counter()
            valued = tdask.candles(data, by="symbol", shuffle=False).CandleCode.count().compute()
            seconds = time.perf_counter() - start
            rates[workers] = total / seconds
            print(f"{workers} worker(s): {total:,} bars in {seconds:.1f} s, "
                  f"{rates[workers] / 1e6:.1f} M bars/s, {rates[workers] / rates[1]:.2f}x one worker; "
                  f"{valued:,} bars with a value", flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100_000_000)
