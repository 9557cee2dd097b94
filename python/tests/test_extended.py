"""Streams, panels by symbol and thresholds, against the batch calls."""

import copy
import pickle
import threading
import time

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
    """Three symbols' bars in one frame, rows shuffled across symbols, each
    symbol's rows in time order: the panel must gather them."""
    parts = []
    for k, symbol in enumerate(["AAA", "BBB", "CCC"]):
        part = sample.iloc[k * 100: k * 100 + 900].copy()
        part[["Open", "High", "Low", "Close"]] *= 1 + k
        part["symbol"] = symbol
        parts.append(part)
    frame = pd.concat(parts).reset_index()
    shuffled = frame.sample(frac=1.0, random_state=3).sort_values("Date", kind="stable")
    return shuffled.reset_index(drop=True), parts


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


def test_candles_by_symbol_reads_each_series_newest_first(sample):
    """The frame's order is each symbol's order: newest_first reads every
    symbol in reverse, and its time must run newest to oldest."""
    frame, parts = interleaved_panel(sample)
    want = teskorin.candles(frame, by="symbol")
    newest = frame.sort_values("Date", ascending=False, kind="stable")
    with pytest.warns(teskorin.OrderWarning, match="row order"):
        got = teskorin.candles(newest.drop(columns="Date"), by="symbol", newest_first=True)
    assert same(got.loc[frame.index], want)
    assert same(teskorin.candles(newest, by="symbol", newest_first=True).loc[frame.index], want)


def test_candles_by_symbol_newest_first_with_shared_stamps(sample):
    """Bars that share a stamp, newest first: each symbol is read in the
    reverse of the frame's order, ties included, as one call on it would."""
    parts = []
    for k, symbol in enumerate(["AAA", "BBB"]):
        part = sample.iloc[k * 300: k * 300 + 400].reset_index()
        part["Date"] = part["Date"].dt.to_period("M").dt.to_timestamp()  # about 21 bars a stamp
        part["symbol"] = symbol
        parts.append(part.iloc[::-1])
    frame = pd.concat(parts).sort_values("Date", ascending=False, kind="stable").reset_index(drop=True)
    got = teskorin.candles(frame, by="symbol", newest_first=True, allow_repeated_times=True)
    for part in parts:
        rows = frame.index[frame.symbol == part.symbol.iloc[0]]
        want = teskorin.candles(frame.loc[rows], newest_first=True, allow_repeated_times=True)
        assert same(got.loc[rows], want)
        assert not same(got.loc[rows].CandleCode, want.CandleCode[::-1].to_numpy())


def test_candles_by_symbol_newest_first_without_a_time_and_of_different_lengths(sample):
    """No time: each symbol's rows are read in the reverse of the frame's
    order, whatever their number."""
    lengths = {"AAA": 400, "BBB": 130, "CCC": 57, "DDD": 3}
    parts = [sample.iloc[:n].reset_index(drop=True).assign(symbol=s)
             for s, n in lengths.items()]
    frame = pd.concat([p.iloc[::-1] for p in parts]).sample(frac=1.0, random_state=2)
    frame = frame.sort_index(ascending=False, kind="stable").reset_index(drop=True)
    got = teskorin.candles(frame, by="symbol", newest_first=True, check_order=False)
    for symbol, n in lengths.items():
        rows = frame.index[frame.symbol == symbol]
        want = teskorin.candles(frame.loc[rows].drop(columns="symbol"), newest_first=True,
                                check_order=False)
        assert same(got.loc[rows], want)
        oldest_first = teskorin.candles(sample.iloc[:n].reset_index(drop=True), check_order=False)
        assert same(got.loc[rows][::-1], oldest_first)


def test_a_symbol_and_date_index_goes_by_its_levels(sample):
    frame, _ = interleaved_panel(sample)
    want = teskorin.candles(frame, by="symbol")
    indexed = frame.set_index(["symbol", "Date"])
    assert same(teskorin.candles(indexed, by="symbol"), want)
    text = frame.assign(Date=frame.Date.dt.strftime("%Y-%m-%d")).set_index(["symbol", "Date"])
    assert same(teskorin.candles(text, by="symbol"), want)
    assert same(teskorin.candles(frame.set_index("symbol"), by="symbol", time="Date"), want)


@pytest.mark.parametrize("value", ["52", b"52", None, True, np.bool_(False), [52.0], np.array([52.0, 53.0]),
                                   1j, object()],
                         ids=["str", "bytes", "None", "True", "numpy bool", "list", "array", "complex", "object"])
def test_stream_refuses_what_the_batch_calls_refuse(value):
    stream = teskorin.Stream()
    stream.push(51.0, 53.0, 50.0, 52.0)
    with pytest.raises(TypeError, match="close must be a real number"):
        stream.push(51.0, 53.0, 50.0, value)
    with pytest.raises(TypeError, match="open must be a real number"):
        stream.revise(value, 53.0, 50.0, 52.0)
    assert stream.bars == 1


def test_stream_takes_what_the_batch_calls_take():
    stream = teskorin.Stream()
    prices = (np.float32(51), np.int64(53), 50, np.array(52.0))
    assert np.isnan(stream.push(*prices)).all() and stream.bars == 1


def pickled(stream):
    return pickle.loads(pickle.dumps(stream))


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, pickled])
def test_a_copied_stream_is_independent(sample, duplicate):
    history, first, second = sample.iloc[:300], sample.iloc[300:360], sample.iloc[360:420].copy()
    second[["Open", "High", "Low", "Close"]] *= 2

    def feed(stream, bars):
        return [stream.push(r.Open, r.High, r.Low, r.Close) for r in bars.itertuples()]

    original = teskorin.Stream.from_history(history)
    twin = duplicate(original)
    assert twin.bars == 300
    got_original, got_twin = feed(original, first), feed(twin, second)
    assert same(got_original, feed(teskorin.Stream.from_history(history), first))
    assert same(got_twin, feed(teskorin.Stream.from_history(history), second))
    assert (original.bars, twin.bars) == (360, 360)
    assert same(twin.revise(1, 2, 0.5, 1.5), original.revise(1, 2, 0.5, 1.5))


def test_a_pickled_state_of_another_library_build_is_refused():
    state = teskorin.Stream().__getstate__()
    state["_layout"] = b"\x01" * len(state["_state"])
    with pytest.raises(ValueError, match="another build of the Teskorin library"):
        teskorin.Stream.__new__(teskorin.Stream).__setstate__(state)


def test_two_threads_on_one_stream_equal_one_thread_in_the_same_order(sample, monkeypatch):
    """The C stream promises nothing to two threads at once; the Python
    Stream takes their calls one at a time. Each call is held open (the GIL
    let go) so that, unserialised, the other thread would come in."""
    import teskorin._library as library

    real = library.extended.TeskorinStreamPush
    taken, inside, overlapped = [], [0], []

    def push_held_open(state, *bar_and_results):
        inside[0] += 1
        overlapped.append(inside[0] > 1)
        time.sleep(0)  # lets the other thread run
        real(state, *bar_and_results)
        taken.append((threading.get_ident(), bar_and_results[:4]))
        inside[0] -= 1

    monkeypatch.setattr(library.extended, "TeskorinStreamPush", push_held_open)
    bars = sample.iloc[:1200][["Open", "High", "Low", "Close"]].to_numpy()
    stream = teskorin.Stream()
    results = {}
    start = threading.Barrier(2)

    def work(rows):
        start.wait()
        results[threading.get_ident()] = [stream.push(*bars[k]) for k in rows]

    threads = [threading.Thread(target=work, args=(range(j, len(bars), 2),)) for j in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    monkeypatch.undo()
    assert not any(overlapped) and stream.bars == len(bars) == len(taken)
    alone = teskorin.Stream()
    returned = {ident: iter(values) for ident, values in results.items()}
    for ident, bar in taken:  # the same bars in the order the stream took them
        assert same(alone.push(*bar), next(returned[ident]))
    assert same(stream.push(1, 2, 0.5, 1.5), alone.push(1, 2, 0.5, 1.5))
