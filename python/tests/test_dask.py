"""teskorin.dask on a LocalCluster of 4 worker processes, one thread each,
on the loopback address: results equal the in-process calls bit for bit,
NaN positions included, the work spreads over the workers, and a worker
killed in the middle of a run changes nothing."""

import os
import time

import numpy as np
import pandas as pd
import pytest

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")

import teskorin  # noqa: E402
import teskorin.dask as tdask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def walk(rng, n, start):
    o = start + np.cumsum(rng.normal(0, 0.5, n))
    c = o + rng.normal(0, 0.5, n)
    return pd.DataFrame({"Open": o.round(2), "High": (np.maximum(o, c) + rng.uniform(0, 0.4, n)).round(2),
                         "Low": (np.minimum(o, c) - rng.uniform(0, 0.4, n)).round(2),
                         "Close": c.round(2)})


@pytest.fixture(scope="module")
def panel():
    """300 symbols of 40 to 700 daily bars, some with gaps, their rows
    interleaved by date so that every symbol straddles partitions."""
    rng = np.random.default_rng(8)
    parts = []
    for s in range(300):
        n = int(rng.integers(40, 700))
        bars = walk(rng, n, 100 + s)
        if s % 7 == 0:
            bars.loc[n // 2, "High"] = np.nan
        bars["Date"] = pd.bdate_range("2020-01-01", periods=n) + pd.Timedelta(days=int(rng.integers(0, 300)))
        bars["symbol"] = f"S{s:03d}"
        parts.append(bars)
    frame = pd.concat(parts).sort_values("Date", kind="stable").reset_index(drop=True)
    return frame


def same_bits(a, b):
    a = np.ascontiguousarray(np.asarray(a, dtype=np.float64))
    b = np.ascontiguousarray(np.asarray(b, dtype=np.float64))
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def test_many_symbols_equal_the_in_process_call_and_spread_over_workers(client, panel):
    ddf = dd.from_pandas(panel, npartitions=16)
    result = client.persist(tdask.candles(ddf, by="symbol", time="Date"))
    distributed.wait(result)
    holders = {w for ws in client.who_has(result).values() for w in ws}
    assert len(holders) > 1, "all partitions ran on one worker"
    got = result.compute().sort_index()
    want = teskorin.candles(panel, by="symbol", time="Date")
    assert got.index.equals(want.index)
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)
    assert got.CandleCode.isna().sum() > 300 * 55  # warm-ups and gaps, as in-process


@pytest.mark.filterwarnings("ignore::teskorin.ContradictionWarning")  # an infinite low
def test_one_long_series_cut_by_time_equals_the_whole(client):
    rng = np.random.default_rng(9)
    bars = walk(rng, 50000, 100)
    bars.loc[[1000, 20000, 20001], "Low"] = [np.nan, np.inf, -np.inf]
    bars.index = pd.bdate_range("1900-01-01", periods=len(bars))
    ddf = dd.from_pandas(bars, npartitions=12)
    result = tdask.candles_by_time(ddf)
    assert result.npartitions == ddf.npartitions
    got = result.compute()
    want = teskorin.candles(bars)
    assert got.index.equals(want.index)
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)


def test_a_worker_killed_mid_run_changes_nothing(client, panel):
    ddf = dd.from_pandas(panel, npartitions=24)
    slow = ddf.map_partitions(lambda part: (time.sleep(0.4), part)[1], meta=ddf._meta)
    future = client.compute(tdask.candles(slow, by="symbol", time="Date"))
    time.sleep(1.0)  # some partitions done, others running or waiting
    assert not future.done()
    before = set(client.scheduler_info()["workers"])
    victim = sorted(before)[0]
    try:
        client.run(os._exit, 1, workers=[victim])
    except Exception:  # the worker dies before it can answer
        pass
    got = future.result().sort_index()
    want = teskorin.candles(panel, by="symbol", time="Date")
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)
    assert victim not in set(client.scheduler_info()["workers"]), "the worker was not killed"


def test_repeated_stamps_within_a_symbol_are_refused_unless_allowed(client, panel):
    """Bars that share a stamp (tick or range bars), as in-process."""
    frame = panel[panel.symbol.isin(["S001", "S002", "S003"])].copy()
    frame["Date"] = frame.Date.dt.to_period("M").dt.start_time  # a month of bars on one stamp
    ddf = dd.from_pandas(frame, npartitions=4)
    with pytest.raises(ValueError, match="repeats the time stamp"):
        tdask.candles(ddf, by="symbol", time="Date").compute()
    got = tdask.candles(ddf, by="symbol", time="Date", allow_repeated_times=True).compute().sort_index()
    want = teskorin.candles(frame, by="symbol", time="Date", allow_repeated_times=True)
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)
    series = frame[frame.symbol == "S001"].set_index("Date")
    long = dd.from_pandas(series, npartitions=2)
    with pytest.raises(ValueError, match="repeats the time stamp"):
        tdask.candles_by_time(long).compute()
    got = tdask.candles_by_time(long, allow_repeated_times=True).compute()
    want = teskorin.candles(series, allow_repeated_times=True)
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)
