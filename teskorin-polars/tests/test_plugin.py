"""The polars expressions against the main package's teskorin.candles on the
same bars, compared by bit pattern, and against tests/golden."""

from pathlib import Path

import numpy as np
import polars as pl
import pytest

import teskorin
import teskorin_polars as tp

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "daily-bars.csv"
PRICES = ["Open", "High", "Low", "Close"]


@pytest.fixture(scope="module")
def bars():
    return pl.read_csv(SAMPLE, try_parse_dates=True)


def golden(name):
    table = pl.read_csv(ROOT / "tests" / "golden" / name)
    return table["CandleCode"], table["CandleWeight"]


def expect_same(got, want, what):
    """An Int8 or Float32 column with nulls against float64 values with NaN
    (the main package's): the same bars without a value, the same bits as
    single precision elsewhere."""
    got = got.cast(pl.Float32).to_numpy()  # null becomes NaN
    want = np.asarray(want, dtype=np.float64)
    missing = np.isnan(want)
    np.testing.assert_array_equal(np.isnan(got), missing, err_msg=f"{what}: bars without a value")
    np.testing.assert_array_equal(got[~missing].view(np.uint32),
                                  want[~missing].astype(np.float32).view(np.uint32),
                                  err_msg=f"{what}: values")


def random_walk(n, seed, start=100.0):
    rng = np.random.default_rng(seed)
    close = start * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
    open_ = np.concatenate([[start], close[:-1]])
    spread = np.abs(rng.normal(0, 0.005, n)) * close
    high = np.maximum(open_, close) + spread
    low = np.minimum(open_, close) - np.abs(rng.normal(0, 0.005, n)) * close
    return pl.DataFrame({"Open": open_, "High": high, "Low": low, "Close": close})


def test_golden_sample_eager_and_every_expression(bars):
    code, weight = golden("daily-bars.csv")
    both = bars.select(tp.candles()).unnest("candles")
    assert both.schema == pl.Schema({"CandleCode": pl.Int8, "CandleWeight": pl.Int8})
    assert both["CandleCode"].equals(code.cast(pl.Int8))
    assert both["CandleWeight"].equals(weight.cast(pl.Int8))
    alone = bars.select(tp.candle_code(), tp.candle_weight())
    assert alone["CandleCode"].equals(both["CandleCode"])
    assert alone["CandleWeight"].equals(both["CandleWeight"])
    want = teskorin.candles(bars)
    expect_same(both["CandleCode"], want["CandleCode"], "code")
    expect_same(both["CandleWeight"], want["CandleWeight"], "weight")


def test_null_for_no_value_never_the_marker(bars):
    both = bars.select(tp.candles()).unnest("candles")
    assert both["CandleCode"].null_count() == teskorin.WARMUP_BARS
    assert both["CandleCode"].head(teskorin.WARMUP_BARS).is_null().all()
    assert both["CandleCode"].max() <= 127 and both["CandleWeight"].abs().max() <= 124


def test_lazy_and_streaming_engine_match_eager(bars):
    eager = bars.with_columns(tp.candles(time="Date").struct.unnest())
    lazy = bars.lazy().with_columns(tp.candles(time="Date").struct.unnest())
    assert lazy.collect().equals(eager)
    assert lazy.collect(engine="streaming").equals(eager)


def panel(bars):
    """The sample as three symbols whose rows interleave by date: one
    doubled, one a shorter tail with a missing close."""
    first = bars.with_columns(pl.lit("TTRC").alias("symbol"))
    double = bars.tail(1000).with_columns([pl.col(p) * 2 for p in PRICES]).with_columns(
        pl.lit("DBL").alias("symbol"))
    tail = bars.tail(300).with_columns(
        pl.when(pl.int_range(pl.len()) == 120).then(None).otherwise(pl.col("Close"))
        .alias("Close"), pl.lit("GAP").alias("symbol"))
    return pl.concat([first, double, tail]).sort("Date", maintain_order=True)


@pytest.mark.parametrize("engine", ["in-memory", "streaming"])
def test_over_symbol_matches_the_panel(bars, engine):
    frame = panel(bars)
    got = frame.lazy().with_columns(
        tp.candles(time="Date", group="symbol").over("symbol").struct.unnest()).collect(
        engine=engine)
    want = teskorin.candles(frame, by="symbol", time="Date")
    expect_same(got["CandleCode"], want["CandleCode"], "code")
    expect_same(got["CandleWeight"], want["CandleWeight"], "weight")
    assert got.filter(pl.col("symbol") == "GAP")["CandleCode"].null_count() == 55 + 55


def test_group_by_agg_matches_the_panel(bars):
    frame = panel(bars)
    got = (frame.group_by("symbol", maintain_order=True)
           .agg("Date", tp.candles(time="Date").struct.unnest())
           .explode("Date", "CandleCode", "CandleWeight"))
    want = teskorin.candles(frame, by="symbol", time="Date")
    joined = frame.with_columns(want).join(got, on=["symbol", "Date"], suffix="_agg")
    assert joined.height == frame.height
    expect_same(joined["CandleCode_agg"], joined["CandleCode"], "code")
    expect_same(joined["CandleWeight_agg"], joined["CandleWeight"], "weight")


def test_long_series_cut_into_pieces_matches_one_call():
    # Long enough to be computed on several threads, in blocks with the
    # window before each.
    frame = random_walk(1_500_003, seed=7).with_columns(
        pl.when(pl.int_range(pl.len()) == 700_000).then(float("nan")).otherwise(pl.col("High"))
        .alias("High"))
    got = frame.select(tp.candles().struct.unnest())
    # No time column: the rows are in order, as the main package is told.
    want = teskorin.candles(frame, check_order=False)
    expect_same(got["CandleCode"], want["CandleCode"], "code")
    expect_same(got["CandleWeight"], want["CandleWeight"], "weight")
    assert got["CandleCode"].slice(700_000, 55).is_null().all()
    assert not got["CandleCode"][700_055] is None


def test_thresholds_match(bars):
    got = bars.select(tp.thresholds(time="Date")).unnest("thresholds")
    assert got.columns == list(tp.THRESHOLD_NAMES)
    assert all(dtype == pl.Float32 for dtype in got.dtypes)
    want = teskorin.thresholds(bars)
    for name in tp.THRESHOLD_NAMES:
        expect_same(got[name], want[name], name)


def test_columns_found_in_any_case_or_named():
    frame = random_walk(300, seed=1)
    want = frame.select(tp.candles()).unnest("candles")
    renamed = frame.rename({"Open": "OPEN", "High": "high", "Low": "lOw", "Close": "close"})
    assert renamed.select(tp.candles()).unnest("candles").equals(want)
    named = frame.rename({"Open": "o", "High": "h", "Low": "l", "Close": "c"})
    assert named.select(tp.candles("o", "h", "l", pl.col("c"))).unnest("candles").equals(want)
    # Expressions of any numeric type, the others still found by name.
    scaled = frame.with_columns(pl.col("Close").alias("Adj")).select(
        tp.candles(close=pl.col("Adj") * 1.0)).unnest("candles")
    assert scaled.equals(want)


@pytest.mark.parametrize("columns, message", [
    (["Open", "OPEN", "High", "Low", "Close"], "more than one column named open"),
    (["Open", "High", "Low", "Last"], "no column named close"),
])
def test_columns_missing_or_doubled_are_refused(columns, message):
    frame = pl.DataFrame({c: [1.0] * 60 for c in columns})
    with pytest.raises(pl.exceptions.PolarsError, match=message):
        frame.select(tp.candles())


def test_integer_prices_read_as_the_main_package_reads_them():
    # Near 2^60, one past a tie of single precision: rounded once it goes up,
    # through float64 first it would tie to even and go down.
    frame = pl.DataFrame({p: (np.arange(200) % 13 + k * 3) * 2**36 + 2**60 + 1
                          for k, p in enumerate(PRICES)})
    got = frame.select(tp.candles().struct.unnest())
    # Lows above the body: the main package says so, and computes them as they stand.
    with pytest.warns(teskorin.ContradictionWarning):
        want = teskorin.candles(frame, check_order=False)
    expect_same(got["CandleCode"], want["CandleCode"], "code")


def test_missing_prices_blank_their_windows_as_the_main_package(bars):
    frame = bars.head(400).with_columns(
        pl.when(pl.int_range(pl.len()) == 100).then(None).otherwise(pl.col("Open")).alias("Open"),
        pl.when(pl.int_range(pl.len()) == 250).then(float("nan")).otherwise(pl.col("Low"))
        .alias("Low"))
    got = frame.select(tp.candles().struct.unnest())
    want = teskorin.candles(frame)
    expect_same(got["CandleCode"], want["CandleCode"], "code")
    expect_same(got["CandleWeight"], want["CandleWeight"], "weight")
    assert got["CandleCode"].null_count() == 55 * 3


@pytest.mark.parametrize("dtype", [pl.Float64, pl.Float32])
def test_a_price_beyond_single_precision_is_refused_by_row(dtype):
    frame = random_walk(100, seed=3).with_columns(
        pl.when(pl.int_range(pl.len()) == 17).then(1e39).otherwise(pl.col("High")).alias("High"))
    if dtype == pl.Float64:
        with pytest.raises(pl.exceptions.PolarsError,
                           match=r"high is 1e39 at row 17: beyond single"):
            frame.select(tp.candles())
    else:
        # Already single precision: it is infinity, a missing price's rule.
        frame = frame.with_columns(pl.col("High").cast(pl.Float32))
        assert frame.select(tp.candle_code())["CandleCode"].null_count() == 17 + 55


def stamps(frame, symbol, rows):
    return frame.with_columns(
        pl.when((pl.col("symbol") == symbol) & pl.int_range(pl.len()).over("symbol").is_in(rows))
        .then(pl.datetime(2000, 1, 1)).otherwise(pl.col("Date")).alias("Date"))


def two_symbols():
    first = random_walk(120, seed=5).with_columns(symbol=pl.lit("AAA"))
    second = random_walk(120, seed=6).with_columns(symbol=pl.lit("BBB"))
    frame = pl.concat([first, second]).with_columns(
        Date=pl.datetime(2020, 1, 1) + pl.duration(days=pl.int_range(pl.len()).over("symbol")))
    return frame


def test_time_going_back_names_its_row_and_group():
    frame = stamps(two_symbols(), "BBB", [70])
    expression = tp.candles(time="Date", group="symbol").over("symbol")
    with pytest.raises(pl.exceptions.PolarsError,
                       match=r"time goes back at row 70 of symbol \"BBB\": 2000-01-01"):
        frame.select(expression)
    with pytest.raises(pl.exceptions.PolarsError, match=r"time goes back at row 70 of symbol"):
        frame.lazy().select(expression).collect(engine="streaming")
    with pytest.raises(pl.exceptions.PolarsError, match=r"time goes back at row 70"):
        frame.group_by("symbol").agg(tp.candle_code(time="Date"))
    # Across groups the time may start again: each series is checked alone.
    assert two_symbols().select(expression).height == 240


def test_repeated_and_missing_stamps():
    frame = two_symbols().filter(pl.col("symbol") == "AAA")
    repeated = frame.with_columns(
        pl.when(pl.int_range(pl.len()) == 9).then(pl.col("Date").shift(1))
        .otherwise(pl.col("Date")).alias("Date"))
    with pytest.raises(pl.exceptions.PolarsError,
                       match=r"time repeats at row 9.*allow_repeated_times"):
        repeated.select(tp.candles(time="Date"))
    allowed = repeated.select(tp.candles(time="Date", allow_repeated_times=True))
    assert allowed.equals(frame.select(tp.candles(time="Date")))
    missing = frame.with_columns(
        pl.when(pl.int_range(pl.len()) == 4).then(None).otherwise(pl.col("Date")).alias("Date"))
    with pytest.raises(pl.exceptions.PolarsError, match=r"time is missing at row 4"):
        missing.select(tp.candles(time="Date"))
    with pytest.raises(pl.exceptions.PolarsError, match=r"parse it first"):
        frame.with_columns(pl.col("Date").cast(pl.String)).select(tp.candles(time="Date"))


def test_a_symbol_interleaved_and_reversed_is_refused_without_over():
    frame = two_symbols().sort("Date")
    with pytest.raises(pl.exceptions.PolarsError, match=r"time repeats at row 1"):
        frame.select(tp.candles(time="Date"))
