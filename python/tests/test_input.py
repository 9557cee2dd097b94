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


@pytest.mark.parametrize("call", [
    pytest.param(lambda f, **k: teskorin.candle_code(f.Open, f.High, f.Low, f.Close, **k), id="candle_code"),
    pytest.param(lambda f, **k: teskorin.candles(f, **k).CandleCode, id="candles, datetime index"),
    pytest.param(lambda f, **k: teskorin.candles(f.reset_index(), **k).CandleCode, id="candles, Date column"),
])
def test_bars_newest_first_are_refused_or_read_in_reverse(bars, call):
    want = np.asarray(call(bars))
    newest_first = bars.iloc[::-1]
    with pytest.raises(ValueError, match="oldest first"):
        call(newest_first)
    got = np.asarray(call(newest_first, newest_first=True))
    assert same(got[::-1], want)  # each bar its own value, on the rows as given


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
    assert same(teskorin.candles(mapping).CandleCode, teskorin.candles(bars).CandleCode)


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


def test_contradictory_bars_are_counted(bars):
    frame = bars.copy()
    assert teskorin.contradictions(frame) == 0
    frame.iloc[10, frame.columns.get_loc("High")] = frame.Open.iloc[10] - 1  # high below the body
    frame.iloc[20, frame.columns.get_loc("Low")] = frame.Close.iloc[20] + 1  # low above the body
    assert teskorin.contradictions(frame) == 2
    assert teskorin.contradictions(frame.Open, frame.High, frame.Low, frame.Close) == 2


# Codes and their classes, from the code's layout: bits 4-6 the body scale
# (long black 0 .. long white 7, dojis 3 and 4), bits 2-3 the upper shadow,
# bits 0-1 the lower shadow inverted.
CODES = [
    (0, ("black", "large", "none", "large")),     # the lowest code
    (127, ("white", "large", "large", "none")),   # the highest
    (8, ("black", "large", "medium", "large")),   # the example series' bar 55
    (31, ("black", "medium", "large", "none")),
    (49, ("doji", None, "none", "medium")),       # a doji, lower shadow longer
    (67, ("doji", None, "none", "none")),         # a flat bar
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
    assert list(frame.columns) == ["direction", "body", "upper_shadow", "lower_shadow"]
    assert all(str(frame[c].dtype) == "category" for c in frame.columns)
    assert frame.index.equals(codes.index)
    for (code, classes), (_, row) in zip(CODES, frame.iterrows()):
        assert tuple(None if pd.isna(v) else v for v in row) == classes
    assert frame.iloc[-1].isna().all()
    with pytest.raises(ValueError, match="not a CandleCode"):
        teskorin.decode(128)


def test_warmup_bars_exported():
    assert teskorin.WARMUP_BARS == 55
