"""The paths a Dask worker's candles(by=) takes for speed, against the
library's own calls bit for bit: one thread cuts a long series into chunks
that each start a window early, and the panel writes codes and weights in
one call."""

import numpy as np
import pandas as pd
import pytest

import teskorin
from teskorin import _calls

# The bars contradict themselves on purpose.
pytestmark = pytest.mark.filterwarnings("ignore::teskorin.ContradictionWarning")


def same_bits(a, b):
    a = np.ascontiguousarray(np.asarray(a, dtype=np.float64))
    b = np.ascontiguousarray(np.asarray(b, dtype=np.float64))
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def odd_bars(rng, n):
    """Bars of every kind the codes tell apart: dojis, shadows from none to
    large, highs below the body and lows above it, NaN and infinite prices."""
    o = rng.integers(95, 105, n).astype(float)
    c = np.where(rng.random(n) < 0.3, o, o + rng.integers(-6, 7, n) * rng.choice([0.01, 1.0], n))
    h = np.maximum(o, c) + rng.choice([0, 0.01, 0.3, 2, 8], n) - (rng.random(n) < 0.05) * 3
    l = np.minimum(o, c) - rng.choice([0, 0.01, 0.3, 2, 8], n) + (rng.random(n) < 0.05) * 3
    h[rng.integers(0, n, n // 10000)] = np.nan  # few: more would blank most bars, and warn
    l[rng.integers(0, n, n // 40000)] = np.inf
    return pd.DataFrame({"Open": o, "High": h, "Low": l, "Close": c})


@pytest.fixture(scope="module")
def frame():
    """Series longer than a chunk (one a whole chunk plus one bar, one
    several chunks and a bit), short ones, one shorter than the warm-up,
    laid one after another."""
    rng = np.random.default_rng(23)
    chunk = _calls.CHUNK
    lengths = [chunk + 1, 30, 3 * chunk + 77, 1, 200, chunk, 2 * chunk - 54]
    parts = []
    for k, n in enumerate(lengths):
        bars = odd_bars(rng, n)
        bars["symbol"] = f"S{k}"
        bars["Date"] = pd.date_range("1990-01-01", periods=n, freq="min")
        parts.append(bars)
    return pd.concat(parts, ignore_index=True)


def one_by_one(frame, function):
    """Each series through the library's own export for the indicator."""
    out = np.empty(len(frame))
    for _, rows in frame.groupby("symbol", sort=False).indices.items():
        bars = frame.iloc[rows]
        out[rows] = function(bars.Open.to_numpy(), bars.High.to_numpy(), bars.Low.to_numpy(),
                             bars.Close.to_numpy())
    return out


@pytest.fixture(scope="module")
def want(frame):
    return (one_by_one(frame, teskorin.candle_code), one_by_one(frame, teskorin.candle_weight))


@pytest.mark.parametrize("threads", [1, 2, 0])
@pytest.mark.parametrize("layout", ["series by series", "shuffled", "float32"])
def test_candles_by_symbol_equal_each_series_own_call(frame, want, threads, layout):
    bars = frame
    if layout == "shuffled":  # interleaved, each symbol in time order: gathered through an order
        bars = frame.sample(frac=1.0, random_state=5).sort_values("Date", kind="stable")
    elif layout == "float32":  # read in place
        bars = frame.astype({c: np.float32 for c in ("Open", "High", "Low", "Close")})
    got = teskorin.candles(bars, by="symbol", time="Date", threads=threads).loc[frame.index]
    code, weight = want
    assert same_bits(got.CandleCode, code) and same_bits(got.CandleWeight, weight)


def test_the_bars_reach_every_code_a_bar_can_have(frame, want):
    """The seven codes missing cannot occur: a doji whose longer shadow is
    the lower one with no lower shadow, and the like."""
    code, _ = want
    seen = set(code[~np.isnan(code)].astype(int))
    assert len(seen) >= 121
    window = teskorin.WARMUP_BARS
    assert np.isnan(code).sum() > 6 * window + 20 * window  # warm-ups and the windows of NaN and infinite prices


@pytest.mark.parametrize("dtype", ["float32", "Int16"])
def test_other_dtypes_equal_the_library_too(frame, want, dtype):
    got = teskorin.candles(frame, by="symbol", time="Date", threads=1, dtype=dtype)
    for column, values in zip(("CandleCode", "CandleWeight"), want):
        as_float = got[column].astype("float64") if dtype == "float32" else \
            got[column].to_numpy(dtype=np.float64, na_value=np.nan)
        assert same_bits(as_float, values)


def two_symbols(a_days, b_days):
    rng = np.random.default_rng(4)
    parts = []
    for symbol, days in (("A", a_days), ("B", b_days)):
        bars = odd_bars(rng, len(days))
        bars["symbol"] = symbol
        bars["Date"] = pd.Timestamp("2001-01-01") + pd.to_timedelta(np.asarray(days), unit="D")
        parts.append(bars)
    return pd.concat(parts, ignore_index=True)


DAYS = np.arange(80)


@pytest.mark.parametrize("a_days, b_days, words", [
    pytest.param(np.r_[DAYS[:40], 39, DAYS[40:]], DAYS, r"2001-02-09.*within symbol 'A' \(position 40\), "
                 r"in 1 row", id="a stamp repeated within a symbol"),
    pytest.param(DAYS, np.r_[DAYS[:9], 8, 8, DAYS[9:]], r"within symbol 'B' \(position 89\), in 2 row",
                 id="a stamp three times"),
    pytest.param(np.r_[DAYS[:50], 60, 60, DAYS[50:60]], DAYS,
                 r"goes back within symbol 'A' \(position 52: 2001-02-20 00:00:00 after 2001-03-02",
                 id="a repeated stamp before the time goes back"),
    pytest.param(DAYS, DAYS + 79, None, id="one symbol's last stamp the next one's first"),
    pytest.param(np.r_[DAYS[:60], 70, DAYS[60:70], DAYS[71:]], DAYS,
                 r"goes back within symbol 'A' \(position 61: 2001-03-02 00:00:00 after 2001-03-12",
                 id="the time goes back"),
])
def test_order_checks_on_rows_that_come_series_by_series(a_days, b_days, words):
    frame = two_symbols(a_days, b_days)
    goes_back = words is not None and "goes back" in words
    if words is not None:
        with pytest.raises(ValueError, match=words):
            teskorin.candles(frame, by="symbol", time="Date", threads=1)
    if goes_back:  # bars that may share a stamp still may not go back
        with pytest.raises(ValueError, match=words):
            teskorin.candles(frame, by="symbol", time="Date", threads=1, allow_repeated_times=True)
        got = teskorin.candles(frame, by="symbol", threads=1, check_order=False)
    else:
        got = teskorin.candles(frame, by="symbol", time="Date", threads=1, allow_repeated_times=True)
    # Each symbol's rows in the frame's order, one call each.
    want = pd.concat([teskorin.candles(rows.drop(columns=["symbol", "Date"]), check_order=False)
                      for _, rows in frame.groupby("symbol", sort=False)]).loc[frame.index]
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)
