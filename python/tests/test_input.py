"""Input a pandas user passes: alignment, order, nullable dtypes, mappings,
MultiIndex columns, gaps, contradictions, and decoding codes by name."""

import warnings

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import ROOT

SAMPLE = ROOT / "examples" / "daily-bars.csv"


@pytest.fixture(scope="module")
def bars():
    return pd.read_csv(SAMPLE, parse_dates=["Date"], index_col="Date").iloc[:400]


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64),
                          equal_nan=True)


@pytest.mark.parametrize("shift, words", [
    pytest.param(lambda s: s.iloc[::-1], "different indexes.*at position 0", id="reversed"),
    pytest.param(lambda s: s.shift(1, freq="D"), "different indexes.*at position 0", id="shifted by a day"),
    pytest.param(lambda s: s.iloc[1:], "close has 399", id="one row short"),
])
@pytest.mark.parametrize("function", [teskorin.candle_code, teskorin.thresholds])
def test_series_with_different_indexes_are_refused(bars, shift, words, function):
    with pytest.raises(ValueError, match=words):
        function(bars.Open, bars.High, bars.Low, shift(bars.Close))


def test_arrays_and_lists_stay_positional(bars):
    want = teskorin.candle_code(bars.Open, bars.High, bars.Low, bars.Close)
    got = teskorin.candle_code(bars.Open.values, list(bars.High), bars.Low.to_numpy(), bars.Close)
    assert same(got, want)


def as_text(frame, fmt="%Y-%m-%d"):
    """The dates of the index as read_csv leaves them without parse_dates."""
    return frame.set_axis(pd.Index(frame.index.strftime(fmt), name=frame.index.name))


NEXT_BAR = (52.0, 52.5, 51.5, 52.25)


@pytest.mark.parametrize("call", [
    pytest.param(lambda f, **k: teskorin.candle_code(f.Open, f.High, f.Low, f.Close, **k), id="candle_code"),
    pytest.param(lambda f, **k: teskorin.candles(f, **k).CandleCode, id="candles, datetime index"),
    pytest.param(lambda f, **k: teskorin.candles(f.reset_index(), **k).CandleCode, id="candles, Date column"),
    pytest.param(lambda f, **k: teskorin.candles(as_text(f), **k).CandleCode, id="candles, text index"),
    pytest.param(lambda f, **k: teskorin.candles(as_text(f, "%d.%m.%Y"), **k).CandleCode,
                 id="candles, day-first text index"),
    pytest.param(lambda f, **k: teskorin.candles(as_text(f).reset_index(), **k).CandleCode,
                 id="candles, text Date column"),
    pytest.param(lambda f, **k: teskorin.candle_weight(*(as_text(f)[c] for c in ["Open", "High", "Low", "Close"]),
                                                       **k), id="candle_weight, text index"),
    pytest.param(lambda f, **k: teskorin.thresholds(f, **k), id="thresholds, frame"),
    pytest.param(lambda f, **k: teskorin.thresholds(as_text(f).reset_index(), **k), id="thresholds, text Date column"),
    pytest.param(lambda f, **k: teskorin.thresholds(f.Open, f.High, f.Low, f.Close, **k), id="thresholds, Series"),
    pytest.param(lambda f, **k: [teskorin.Stream.from_history(f, **k).push(*NEXT_BAR)], id="Stream.from_history"),
    pytest.param(lambda f, **k: [teskorin.Stream.from_history(as_text(f), **k).push(*NEXT_BAR)],
                 id="Stream.from_history, text index"),
])
def test_bars_newest_first_are_refused_or_read_in_reverse(bars, call):
    want = np.asarray(call(bars))
    newest_first = bars.iloc[::-1]
    with pytest.raises(ValueError, match="oldest first"):
        call(newest_first)
    got = np.asarray(call(newest_first, newest_first=True))
    assert same(got[::-1], want)  # each bar its own value, on the rows as given


def test_the_readme_example_reads_its_text_dates():
    """read_csv(index_col="Date") leaves the dates as text: they are read as
    dates, so the same bars reversed are refused instead of answered."""
    text = pd.read_csv(SAMPLE, index_col="Date")
    dated = pd.read_csv(SAMPLE, index_col="Date", parse_dates=True)
    assert not isinstance(text.index, pd.DatetimeIndex)  # text: object, or str on pandas 3
    assert same(teskorin.candles(text), teskorin.candles(dated))
    with pytest.raises(ValueError, match=r"oldest first.*position 1 \(2006-12-28 after 2006-12-29"):
        teskorin.candles(text.iloc[::-1])


def with_index(frame, index):
    return frame.set_axis(pd.Index(index, name="Date"))


def stamped(frame, column, values):
    frame = frame.reset_index(drop=True)
    frame[column] = values
    return frame


def dated_ns(frame):
    return frame.index.asi8


@pytest.mark.parametrize("make, kwargs, words", [
    pytest.param(lambda f: with_index(f, [f"bar {k}" for k in range(len(f))]), {},
                 r"index holds values that cannot be read as dates \('bar 0' at position 0\).*check_order=False",
                 id="text that is not dates"),
    pytest.param(lambda f: with_index(f, list(f.index[:100].strftime("%Y-%m-%d"))
                                      + list(f.index[100:].strftime("%d.%m.%Y"))), {},
                 r"cannot be read as dates in the format of its first stamp '1985-01-02'.*position 100",
                 id="two formats"),
    pytest.param(lambda f: with_index(f, f.index.where(np.arange(len(f)) != 50)), {},
                 r"missing time stamp \(NaT\) at position 50", id="NaT in the index"),
    pytest.param(lambda f: stamped(f, "Date", f.index.where(np.arange(len(f)) != 50)).assign(symbol="A"),
                 {"by": "symbol"}, r"column 'Date' has a missing time stamp \(NaT\) at position 50",
                 id="NaT in the Date column, by symbol"),
    pytest.param(lambda f: stamped(f, "time", pd.array(np.where(np.arange(len(f)) == 7, None, dated_ns(f)),
                                                       dtype="Int64")), {"time": "time"},
                 r"column 'time' has a missing time stamp \(<NA>\) at position 7", id="NA in an Int64 time"),
    pytest.param(lambda f: stamped(f, "time", pd.array(np.where(np.arange(len(f)) == 7, None, dated_ns(f)),
                                                       dtype="Int64")).assign(symbol="A"),
                 {"time": "time", "by": "symbol"}, r"missing time stamp \(<NA>\) at position 7",
                 id="NA in an Int64 time, by symbol"),
    pytest.param(lambda f: stamped(f, "Timestamp", np.where(np.arange(len(f)) == 9, np.nan,
                                                            np.arange(len(f), dtype=float))), {},
                 r"column 'Timestamp' has a missing time stamp \(nan\) at position 9", id="NaN in a float time"),
    pytest.param(lambda f: pd.concat([f.assign(symbol="AAA"), f.assign(symbol="BBB")]), {},
                 r"time goes back at position 400 \(1985-01-02 00:00:00 after 1986-08-01",
                 id="two symbols one after the other, datetime index"),
    pytest.param(lambda f: pd.concat([f.assign(symbol="AAA"), f.assign(symbol="BBB")])
                 .sort_index(kind="stable").reset_index(), {},
                 r"column 'Date' repeats the time stamp.*position 1", id="two symbols interleaved, Date column"),
    pytest.param(lambda f: pd.concat([f.assign(symbol="AAA"), f.assign(symbol="BBB")])
                 .reset_index().set_index(["symbol", "Date"]), {},
                 r"levels \('symbol', 'Date'\).*pass by='symbol'", id="MultiIndex symbol, Date"),
    pytest.param(lambda f: pd.concat([as_text(f).assign(symbol="AAA"), as_text(f).assign(symbol="BBB")])
                 .reset_index().set_index(["symbol", "Date"]), {"check_order": False},
                 r"levels \('symbol', 'Date'\).*pass by='symbol'", id="MultiIndex of text dates, order unchecked"),
    pytest.param(lambda f: stamped(f, "Date", f.index).assign(symbol="A").iloc[[0, 1, 2, 2, 3]]
                 .reset_index(drop=True), {"by": "symbol"},
                 r"repeats the time stamp 1985-01-04 00:00:00 within symbol 'A' \(position 3\).*time of day",
                 id="a stamp repeated within a symbol"),
])
def test_time_that_cannot_order_the_bars_is_refused(bars, make, kwargs, words):
    frame = make(bars)
    with pytest.raises(ValueError, match=words):
        teskorin.candles(frame, **kwargs)
    if "by" not in kwargs:  # the other calls that take a frame check it the same way
        with pytest.raises(ValueError, match=words):
            teskorin.thresholds(frame, **kwargs)
        with pytest.raises(ValueError, match=words):
            teskorin.Stream.from_history(frame, **kwargs)


@pytest.mark.parametrize("make, kwargs", [
    pytest.param(lambda f: with_index(f, [f"bar {k}" for k in range(len(f))]), {"check_order": False},
                 id="text that is not dates, order unchecked"),
    pytest.param(lambda f: with_index(f, f.index[::-1]), {"check_order": False},
                 id="time going back, order unchecked"),
    pytest.param(lambda f: with_index(f, f.index.floor("30D")), {"allow_repeated_times": True},
                 id="bars sharing stamps"),
    pytest.param(lambda f: with_index(f, f.index.floor("30D").strftime("%Y-%m-%d")), {"allow_repeated_times": True},
                 id="bars sharing text stamps"),
])
def test_the_order_checks_waived_by_name_take_the_rows_as_given(bars, make, kwargs):
    frame = make(bars)
    want = teskorin.candle_code(*(bars[c].to_numpy() for c in ["Open", "High", "Low", "Close"]))
    assert same(teskorin.candles(frame, **kwargs).CandleCode, want)
    assert same(teskorin.candle_code(frame.Open, frame.High, frame.Low, frame.Close, **kwargs), want)
    assert same(teskorin.thresholds(frame, **kwargs), teskorin.thresholds(bars))
    newest = frame.iloc[::-1]
    assert same(teskorin.candles(newest, newest_first=True, **kwargs).CandleCode, want[::-1])


def test_equal_stamps_are_no_step_back(bars):
    """Bars sharing a stamp, allowed, pass either way round; a step back does not."""
    frame = with_index(bars, bars.index.floor("30D"))
    teskorin.candles(frame, allow_repeated_times=True)
    teskorin.candles(frame.iloc[::-1], newest_first=True, allow_repeated_times=True)
    with pytest.raises(ValueError, match="oldest first"):
        teskorin.candles(frame.iloc[::-1], allow_repeated_times=True)


def test_check_order_false_reads_no_time(bars):
    with pytest.raises(TypeError, match="check_order=False"):
        teskorin.candles(bars.reset_index(), time="Date", check_order=False)


def test_unsigned_stamps_that_go_back_are_refused(bars):
    frame = stamped(bars, "time", np.arange(len(bars), dtype=np.uint64)[::-1])
    with pytest.raises(ValueError, match="oldest first: the time goes back at position 1"):
        teskorin.candles(frame, time="time")


def test_nullable_dtypes_read_na_as_nan(bars):
    frame = bars.astype("Float64")
    frame.iloc[100, frame.columns.get_loc("Low")] = pd.NA
    plain = bars.copy()
    plain.iloc[100, plain.columns.get_loc("Low")] = np.nan
    assert same(teskorin.candles(frame).CandleCode, teskorin.candles(plain).CandleCode)
    ints = (bars * 100).round().astype("Int64")
    assert same(teskorin.candle_weight(ints.Open, ints.High, ints.Low, ints.Close),
                teskorin.candle_weight(*(ints[c].astype(float) for c in ["Open", "High", "Low", "Close"])))


def test_any_mapping_of_columns(bars):
    mapping = {name: bars[name].to_numpy() for name in ["Open", "High", "Low", "Close"]}
    with pytest.warns(teskorin.OrderWarning, match="row order"):
        got = teskorin.candles(mapping)
    assert same(got.CandleCode, teskorin.candles(bars).CandleCode)


def test_multiindex_columns_get_a_hint(bars):
    wide = pd.concat({"AAA": bars, "BBB": bars}, axis=1).swaplevel(axis=1)
    with pytest.raises(ValueError, match="MultiIndex.*xs"):
        teskorin.candles(wide)


def test_a_frame_mostly_of_gaps_warns_once(bars):
    resampled = bars.resample("D").last()  # weekends and holidays become rows of NaN
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        teskorin.candles(resampled)
    assert len(caught) == 1 and "dropna" in str(caught[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        teskorin.candles(resampled.dropna())
    # Newest first the warm-up stands at the end of the result: a short
    # series without gaps is no cause to warn.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        teskorin.candles(bars.iloc[-120:].iloc[::-1], newest_first=True)


def test_contradictory_bars_are_counted(bars):
    frame = bars.copy()
    assert teskorin.contradictions(frame) == 0
    frame.iloc[10, frame.columns.get_loc("High")] = frame.Open.iloc[10] - 1  # high below the body
    frame.iloc[20, frame.columns.get_loc("Low")] = frame.Close.iloc[20] + 1  # low above the body
    assert teskorin.contradictions(frame) == 2
    assert teskorin.contradictions(frame.Open, frame.High, frame.Low, frame.Close) == 2
    # A count needs no order: rows out of order, on a ticker index, still count.
    shuffled = frame.iloc[::-1].set_axis([f"T{k}" for k in range(len(frame))])
    assert teskorin.contradictions(shuffled) == 2


# Codes and their classes, from the code's layout: bits 4-6 the body scale
# (long black 0 .. long white 7, dojis 3 and 4), bits 2-3 the upper shadow,
# bits 0-1 the lower shadow inverted.
CODES = [
    (0, ("black", "large", "none", "large")),     # the lowest code
    (127, ("white", "large", "large", "none")),   # the highest
    (8, ("black", "large", "medium", "large")),   # the example series' bar 55
    (31, ("black", "medium", "large", "none")),
    (49, ("doji", "none", "none", "medium")),     # a doji, lower shadow longer
    (67, ("doji", "none", "none", "none")),       # a flat bar
    (104, ("white", "medium", "medium", "large")),
    (115, ("white", "large", "none", "none")),
    (38, ("black", "small", "small", "small")),
]


@pytest.mark.parametrize("code, classes", CODES)
def test_decode_one_code(code, classes):
    assert tuple(teskorin.decode(code)) == classes
    assert teskorin.decode(code).direction == classes[0]


def test_decode_a_series_to_categoricals():
    codes = pd.Series([c for c, _ in CODES] + [np.nan], index=list("abcdefghij"))
    frame = teskorin.decode(codes)
    assert list(frame.columns) == ["direction", "body", "upper_shadow", "lower_shadow", "label"]
    assert all(str(frame[c].dtype) == "category" for c in frame.columns)
    assert frame.index.equals(codes.index)
    for (code, classes), (_, row) in zip(CODES, frame.iterrows()):
        assert tuple(None if pd.isna(v) else v for v in row.iloc[:4]) == classes
    assert frame.iloc[-1].isna().all()
    with pytest.raises(ValueError, match="not a CandleCode"):
        teskorin.decode(128)


def test_warmup_bars_exported():
    assert teskorin.WARMUP_BARS == 55
