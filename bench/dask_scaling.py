#!/usr/bin/env python3
"""Bars per second of teskorin.dask.candles on 1, 2 and 4 local worker
processes (one thread each): 100 million bars by default, 1,000 symbols of
100,000 daily bars in 100 partitions that each hold whole symbols.

What is timed: from handing the graph to the scheduler to every partition
done, by candles(ddf, by="symbol", shuffle=False) and, on each partition, a
count of the bars with a value (persist, then wait: the results stay on the
workers and are dropped once counted; --persist holds them all in the
workers' memory instead, which adds the cost of mapping fresh pages for 16
bytes a bar). Each partition already holds whole symbols, so no shuffle; no
time column, so no order check (check_order=False; --time adds a Date
column, checked). Not
timed: generating the bars (on the workers themselves, spread evenly over
them, kept in their memory), importing teskorin on the workers, one warm-up
partition per worker. Each worker count runs --repeat times; the best and
the median are printed with the machine's load average, since a shared
machine's other work shows in the figures.

    TESKORIN_LIBRARY=build PYTHONPATH=python python3 bench/dask_scaling.py [BARS] [--repeat N] [--persist] [--time]

Not a test: a figure to report. Point it at a real cluster by replacing the
LocalCluster with Client("scheduler:8786")."""

import argparse
import os
import statistics
import time

import dask.dataframe as dd
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster, wait

import teskorin.dask as tdask

SYMBOLS_PER_PARTITION = 10
BARS_PER_SYMBOL = 100_000


def partition(seed, dated=False):
    """Whole symbols' random walks near 100, rounded to a 0.01 tick; with
    `dated`, a Date column of daily stamps from 1700 (checked in order)."""
    rng = np.random.default_rng(seed)
    n = SYMBOLS_PER_PARTITION * BARS_PER_SYMBOL
    o = 100 + np.cumsum(rng.normal(0, 0.5, n)) % 50
    c = o + rng.normal(0, 0.5, n)
    symbols = np.repeat(np.arange(SYMBOLS_PER_PARTITION, dtype=np.int32)
                        + seed * SYMBOLS_PER_PARTITION, BARS_PER_SYMBOL)  # symbol ids
    price = lambda v: v.round(2).astype(np.float32)  # as a host holds them
    frame = pd.DataFrame({
        "symbol": symbols, "Open": price(o), "High": price(np.maximum(o, c) + rng.uniform(0, 0.4, n)),
        "Low": price(np.minimum(o, c) - rng.uniform(0, 0.4, n)), "Close": price(c)})
    if dated:
        days = pd.date_range("1700-01-01", periods=BARS_PER_SYMBOL, freq="D").to_numpy()
        frame["Date"] = np.tile(days, SYMBOLS_PER_PARTITION)
    return frame


def _load_library():
    import teskorin  # noqa: F401  (loads both libraries)


def _data(client, partitions, dated):
    """The bars in the workers' memory, partition p on worker p mod the
    workers: placed by the scheduler, 40 partitions fell 9/10/10/11 over four
    workers, and the worker with 11 set the time (tasks run where their data
    is)."""
    workers = sorted(client.scheduler_info()["workers"])
    futures = [client.submit(partition, p, dated, workers=[workers[p % len(workers)]], pure=False)
               for p in range(partitions)]
    wait(futures)
    return futures


def _frame(futures, run, dated):
    """The bars as a frame named afresh for each run: the same name would
    find the results of the run before still held."""
    return dd.from_delayed(futures, meta=partition(0, dated).iloc[:0], prefix=f"bars-run{run}",
                           verify_meta=False)


def _valued(part):
    return pd.Series([np.count_nonzero(~np.isnan(part["CandleCode"].to_numpy()))])


def _load():
    return "load average " + " ".join(f"{v:.2f}" for v in os.getloadavg())


def main(bars, repeat, counts, persist, dated):
    partitions = max(1, bars // (SYMBOLS_PER_PARTITION * BARS_PER_SYMBOL))
    total = partitions * SYMBOLS_PER_PARTITION * BARS_PER_SYMBOL
    print(f"{total:,} bars, {partitions} partitions of {SYMBOLS_PER_PARTITION} symbols, results "
          f"{'held' if persist else 'counted'}, {'a Date column checked' if dated else 'no time column'}; "
          f"{os.cpu_count()} processors; {_load()}", flush=True)
    best, median = {}, {}
    for workers in counts:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster) as client:
            client.run(_load_library)
            data = _data(client, partitions, dated)
            time_column = "Date" if dated else None
            rates, valued = [], None
            wait(client.persist(tdask.candles(_frame(data, "warm", dated).partitions[:workers], by="symbol",
                                              time=time_column, shuffle=False, check_order=dated)))
            for run in range(repeat):
                frame = client.persist(_frame(data, run, dated))  # a name of its own, placed: not timed
                wait(frame)
                start = time.perf_counter()
                result = tdask.candles(frame, by="symbol", time=time_column, shuffle=False,
                                       check_order=dated)
                # The collection's own persist, as a user calls it: today's Dask
                # fuses the tasks of a partition there, not in Client.persist.
                held = (result if persist else
                        result.map_partitions(_valued, meta=(None, "int64"))).persist()
                wait(held)
                rates.append(total / (time.perf_counter() - start))
                if valued is None:
                    tally = held.map_partitions(_valued, meta=(None, "int64")) if persist else held
                    valued = int(tally.sum().compute())
                del result, held, frame
            best[workers], median[workers] = max(rates), statistics.median(rates)
            one = counts[0]
            print(f"{workers} worker(s): best {best[workers] / 1e6:.1f} M bars/s "
                  f"({best[workers] / best[one]:.2f}x), median {median[workers] / 1e6:.1f} M bars/s "
                  f"({median[workers] / median[one]:.2f}x) of {', '.join(f'{r / 1e6:.1f}' for r in rates)}; "
                  f"{valued:,} bars with a value; {_load()}", flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bars", nargs="?", type=int, default=100_000_000)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each worker count")
    parser.add_argument("--workers", type=lambda s: [int(w) for w in s.split(",")], default=[1, 2, 4],
                        help="worker counts, the first the one the others are compared with")
    parser.add_argument("--persist", action="store_true",
                        help="hold every result in the workers' memory instead of counting them")
    parser.add_argument("--time", action="store_true",
                        help="give the bars a Date column, whose order each worker checks")
    arguments = parser.parse_args()
    main(arguments.bars, arguments.repeat, arguments.workers, arguments.persist, arguments.time)
