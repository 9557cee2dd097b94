"""What a price is, through every call that takes one: masked values are
missing, as NaN is; a finite price beyond single precision is refused
naming its position rather than read as infinity; text, booleans and
complex numbers are refused as not numbers."""

import warnings

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import ROOT

SAMPLE = ROOT / "examples" / "daily-bars.csv"
PRICES = ["Open", "High", "Low", "Close"]
AT = 70  # the row given the odd price


@pytest.fixture(scope="module")
def bars():
    frame = pd.read_csv(SAMPLE, parse_dates=["Date"]).iloc[:400].reset_index(drop=True)
    return frame[["Date"] + PRICES]


def bits(values):
    return np.ascontiguousarray(np.asarray(values, dtype=np.float64)).view(np.uint64)


def with_price(frame, column, value):
    """The frame with `value` at row AT of `column` (an object column for a
    value that is not a float)."""
    frame = frame.copy()
    if not isinstance(value, float):
        frame[column] = frame[column].astype(object)
    frame.loc[AT, column] = value
    return frame


def dask_frame(frame):
    dd = pytest.importorskip("dask.dataframe")
    return dd.from_pandas(frame.assign(symbol="A"), npartitions=2)


def computed(collection):
    import dask

    with dask.config.set(scheduler="sync"):
        return collection.compute()


# Every entry that takes prices, given a frame (a row holding the value).
ENTRIES = {
    "candles": lambda f: teskorin.candles(f),
    "candles, newest first": lambda f: teskorin.candles(f.iloc[::-1], newest_first=True),
    "candles by symbol": lambda f: teskorin.candles(f.assign(symbol="A"), by="symbol"),
    "candle_code": lambda f: teskorin.candle_code(*(f[c].to_numpy() for c in PRICES)),
    "candle_weight": lambda f: teskorin.candle_weight(*(f[c] for c in PRICES)),
    "thresholds": lambda f: teskorin.thresholds(f),
    "contradictions": lambda f: teskorin.contradictions(f),
    "Stream.from_history": lambda f: teskorin.Stream.from_history(f),
    "Stream.push": lambda f: [teskorin.Stream().push(*f.loc[AT, PRICES])],
    "Stream.revise": lambda f: [_revised(f.loc[AT, PRICES])],
    "teskorin.dask.candles": lambda f: computed(
        __import__("teskorin.dask").dask.candles(dask_frame(f), by="symbol")),
    "teskorin.dask.candles_by_time": lambda f: computed(
        __import__("teskorin.dask").dask.candles_by_time(dask_frame(f).set_index("Date", sorted=True))),
}


def _revised(prices):
    stream = teskorin.Stream()
    stream.push(1.0, 2.0, 0.5, 1.5)
    return stream.revise(*prices)


BEYOND = [pytest.param(1e39, "High", id="1e39"), pytest.param(-1e39, "Low", id="-1e39"),
          pytest.param(2.0**128 - 2.0**103, "High", id="the least double that rounds to inf")]
NOT_NUMBERS = [pytest.param("52.5", id="text"), pytest.param(True, id="bool"),
               pytest.param(1 + 2j, id="complex")]


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("value, column", BEYOND)
def test_a_price_beyond_single_precision_is_refused_naming_its_position(bars, entry, value, column):
    frame = with_price(bars, column, value)
    if column == "Low":
        frame.loc[AT, "High"] = 1e30  # the bar stays a bar
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)  # no "overflow encountered in cast"
        with pytest.raises(ValueError, match="beyond single precision") as refused:
            ENTRIES[entry](frame)
    if not entry.startswith("Stream.push") and not entry.startswith("Stream.revise"):
        at = len(frame) - 1 - AT if "newest first" in entry else AT  # of the frame as given
        assert f"position {at}" in str(refused.value)


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("value", NOT_NUMBERS)
def test_a_price_that_is_not_a_number_is_refused(bars, entry, value):
    frame = with_price(bars, "Close", value)
    with pytest.raises(TypeError, match="real number"):
        ENTRIES[entry](frame)


@pytest.mark.parametrize("value", [np.float64(3.4028235e38), 2.0**128 - 2.0**103 - 2.0**75],
                         ids=["FLT_MAX", "the largest double that rounds to FLT_MAX"])
def test_prices_that_round_to_the_largest_single_are_taken(bars, value):
    frame = with_price(bars, "High", float(value))
    exact = with_price(bars, "High", float(np.finfo(np.float32).max))
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        got = teskorin.candles(frame)
        assert np.array_equal(bits(got), bits(teskorin.candles(exact)))
        assert teskorin.Stream().push(1.0, value, 0.5, 1.5) == teskorin.Stream().push(
            1.0, float(np.finfo(np.float32).max), 0.5, 1.5)


def test_masked_prices_are_missing_as_nan_is(bars):
    prices = [bars[c].to_numpy() for c in PRICES]
    mask = np.zeros(len(bars), dtype=bool)
    mask[AT] = True
    masked = [np.ma.masked_array(p, mask=mask if c == "Low" else None) for c, p in zip(PRICES, prices)]
    with_nan = [p.copy() for p in prices]
    with_nan[2][AT] = np.nan
    want = teskorin.candle_code(*with_nan)
    assert np.isnan(want[AT:AT + 55]).all()
    assert np.array_equal(bits(teskorin.candle_code(*masked)), bits(want))
    assert np.array_equal(bits(teskorin.candle_weight(*masked)), bits(teskorin.candle_weight(*with_nan)))
    assert np.array_equal(bits(teskorin.thresholds(*masked)), bits(teskorin.thresholds(*with_nan)))
    frame = dict(zip(PRICES, masked))
    frame["Date"] = bars.Date.to_numpy()
    assert np.array_equal(bits(teskorin.candles(frame).CandleCode), bits(want))
    # Integers under a mask: the number under it is no price either.
    ints = [np.ma.masked_array((p * 100).round().astype(np.int64), mask=mask) for p in prices]
    plain = [np.where(mask, np.nan, (p * 100).round()) for p in prices]
    assert np.array_equal(bits(teskorin.candle_code(*ints)), bits(teskorin.candle_code(*plain)))
    assert np.isnan(teskorin.Stream().push(1.0, 2.0, np.ma.masked, 1.5)).all()
