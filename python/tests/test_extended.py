"""Streams, panels by symbol and thresholds, against the batch calls."""

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import ROOT

SAMPLE = ROOT / "examples" / "daily-bars.csv"


@pytest.fixture(scope="module")
def sample():
    return pd.read_csv(SAMPLE, parse_dates=["Date"], index_col="Date")


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64),
                          equal_nan=True)


def test_stream_equals_the_batch_at_every_bar(sample):
    bars = sample.iloc[:800].copy()
    bars.iloc[300, bars.columns.get_loc("High")] = np.nan  # a gap blanks 55 bars
    want = teskorin.candles(bars)
    stream = teskorin.Stream()
    got = [stream.push(r.Open, r.High, r.Low, r.Close) for r in bars.itertuples()]
    assert same([c for c, _ in got], want.CandleCode)
    assert same([w for _, w in got], want.CandleWeight)
    assert stream.bars == len(bars)


def test_a_forming_bar_revised_tick_by_tick_ends_at_the_batch_value(sample):
    history, last = sample.iloc[:-1], sample.iloc[-1]
    stream = teskorin.Stream.from_history(history)
    stream.push(last.Open, last.Open, last.Open, last.Open)  # the bar's first tick
    stream.revise(last.Open, last.High, last.Open, last.High)
    code, weight = stream.revise(last.Open, last.High, last.Low, last.Close)
    want = teskorin.candles(sample).iloc[-1]
    assert (code, weight) == (want.CandleCode, want.CandleWeight)
    with pytest.raises(ValueError, match="push one first"):
        teskorin.Stream().revise(1, 2, 0.5, 1.5)


def interleaved_panel(sample):
    """Three symbols' bars in one frame, rows shuffled across symbols but each
    symbol's rows dated: the panel must put them back in time order."""
    parts = []
    for k, symbol in enumerate(["AAA", "BBB", "CCC"]):
        part = sample.iloc[k * 100: k * 100 + 900].copy()
        part["Open"] *= 1 + k
        part["symbol"] = symbol
        parts.append(part)
    frame = pd.concat(parts).reset_index()
    return frame.sample(frac=1.0, random_state=3).reset_index(drop=True), parts


def test_candles_by_symbol_equals_one_call_per_symbol(sample):
    frame, parts = interleaved_panel(sample)
    result = teskorin.candles(frame, by="symbol")
    assert result.index.equals(frame.index)
    for part in parts:
        want = teskorin.candles(part)
        symbol = part["symbol"].iloc[0]
        rows = frame.index[frame.symbol == symbol]
        mine = result.loc[rows].set_axis(frame.loc[rows, "Date"]).sort_index()
        assert same(mine.CandleCode, want.CandleCode) and same(mine.CandleWeight, want.CandleWeight)


def test_candles_by_refuses_a_missing_column_or_symbol(sample):
    frame, _ = interleaved_panel(sample)
    with pytest.raises(ValueError, match="no column 'ticker'"):
        teskorin.candles(frame, by="ticker")
    frame.loc[5, "symbol"] = None
    with pytest.raises(ValueError, match="missing values"):
        teskorin.candles(frame, by="symbol")


def test_thresholds_as_six_named_columns(sample):
    table = teskorin.thresholds(sample)
    assert list(table.columns) == list(teskorin.THRESHOLD_NAMES)
    assert table.index.equals(sample.index)
    assert table.iloc[:55].isna().all().all() and not table.iloc[55:].isna().any().any()
    assert (table.body_lower <= table.body_upper).iloc[55:].all()
    # Single-precision values.
    assert same(table.iloc[55:].astype(np.float32).astype(np.float64), table.iloc[55:])
    same_from_arrays = teskorin.thresholds(sample.Open.values, sample.High.values, sample.Low.values,
                                           sample.Close.values)
    assert same(same_from_arrays.values, table.values)
