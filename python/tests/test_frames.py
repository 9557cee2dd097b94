"""polars and Arrow in and out, nullable integer results, column names as
arguments, results written a chunk at a time, rows already series by
series, repeated index labels, and what decode names."""

import csv
import subprocess
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import teskorin
from teskorin import _calls, _inputs
from conftest import BUILD, ROOT

SAMPLE = ROOT / "examples" / "daily-bars.csv"
PRICES = ["Open", "High", "Low", "Close"]


@pytest.fixture(scope="module")
def bars():
    return pd.read_csv(SAMPLE, parse_dates=["Date"])


def bits(values):
    """The bit patterns of a result column, NaN and null as NaN."""
    array = np.asarray(values.to_numpy() if hasattr(values, "to_numpy") else values)
    if array.dtype == np.float32:
        return array.view(np.uint32)
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def same_bits(got, want):
    return np.array_equal(bits(got), bits(want))


def panel_of(bars, symbols=3):
    parts = [bars.assign(symbol=f"S{k}", **{c: bars[c] + k for c in PRICES}) for k in range(symbols)]
    return pd.concat(parts).sort_values("Date", kind="stable").reset_index(drop=True)


# ---- polars and Arrow ------------------------------------------------------

@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_polars_frames_and_series_equal_pandas_bit_for_bit(bars, dtype):
    pl = pytest.importorskip("polars")
    frame = bars.astype({c: dtype for c in PRICES})
    frame.loc[300, "Low"] = np.nan
    want = teskorin.candles(frame)
    got = teskorin.candles(pl.from_pandas(frame))
    assert isinstance(got, pl.DataFrame) and got.columns == ["CandleCode", "CandleWeight"]
    assert got["CandleCode"].null_count() == want.CandleCode.isna().sum()  # null, not NaN
    assert same_bits(got["CandleCode"], want.CandleCode)
    assert same_bits(got["CandleWeight"], want.CandleWeight)
    series = [pl.Series(c, frame[c].to_numpy()) for c in PRICES]
    code = teskorin.candle_code(*series)
    assert isinstance(code, pl.Series) and code.name == "CandleCode"
    assert same_bits(code, want.CandleCode)
    assert same_bits(teskorin.candle_weight(*series), want.CandleWeight)
    table = teskorin.thresholds(pl.from_pandas(frame))
    assert isinstance(table, pl.DataFrame)
    want_table = teskorin.thresholds(frame)
    assert all(same_bits(table[c], want_table[c]) for c in teskorin.THRESHOLD_NAMES)


def test_polars_by_symbol_and_lazy_frames_equal_pandas(bars):
    pl = pytest.importorskip("polars")
    panel = panel_of(bars)
    want = teskorin.candles(panel, by="symbol", time="Date")
    got = teskorin.candles(pl.from_pandas(panel), by="symbol", time="Date")
    assert same_bits(got["CandleCode"], want.CandleCode)
    assert same_bits(got["CandleWeight"], want.CandleWeight)
    lazy = teskorin.candles(pl.from_pandas(panel).lazy(), by="symbol", time="Date", dtype="Int8")
    assert isinstance(lazy, pl.LazyFrame)
    collected = lazy.collect()
    assert collected.schema["CandleCode"] == pl.Int8
    assert same_bits(collected["CandleWeight"].cast(pl.Float64), want.CandleWeight)


def test_polars_nulls_read_as_pandas_na(bars):
    pl = pytest.importorskip("polars")
    frame = bars.astype({"High": "Float64"})
    frame.loc[[100, 101], "High"] = pd.NA
    polars_frame = pl.from_pandas(bars).with_columns(
        pl.when(pl.int_range(pl.len()).is_in([100, 101])).then(None).otherwise(pl.col("High"))
        .alias("High"))
    assert polars_frame["High"].null_count() == 2
    assert same_bits(teskorin.candles(polars_frame)["CandleCode"], teskorin.candles(frame).CandleCode)


@pytest.mark.parametrize("change, kwargs, error, words", [
    pytest.param(lambda f: f.reverse(), {}, ValueError, "oldest first", id="newest first"),
    pytest.param(lambda f: f.with_columns(f["Date"].dt.strftime("bar %Y")), {}, ValueError,
                 "cannot be read as dates", id="text that is not dates"),
    pytest.param(lambda f: f.with_columns(f["Close"].cast(str)), {}, TypeError,
                 "close must hold real numbers", id="prices as text"),
    pytest.param(lambda f: f.with_columns(f["Date"].shift(1)), {}, ValueError,
                 r"missing time stamp", id="a missing stamp"),
    pytest.param(lambda f: f.drop("High"), {}, ValueError, "missing column.*high", id="no High"),
])
def test_polars_input_is_refused_as_pandas_input_is(bars, change, kwargs, error, words):
    pl = pytest.importorskip("polars")
    frame = change(pl.from_pandas(bars))
    with pytest.raises(error, match=words):
        teskorin.candles(frame, **kwargs)


def test_polars_repeated_stamps_and_missing_symbols_are_refused(bars):
    pl = pytest.importorskip("polars")
    panel = pl.from_pandas(panel_of(bars))
    with pytest.raises(ValueError, match="repeats the time stamp"):
        teskorin.candles(panel)
    missing = panel.with_columns(pl.when(pl.int_range(pl.len()) == 5).then(None)
                                 .otherwise(pl.col("symbol")).alias("symbol"))
    with pytest.raises(ValueError, match="'symbol' has missing values, in 1 rows"):
        teskorin.candles(missing, by="symbol", time="Date")


def test_arrow_tables_and_arrays_equal_pandas_and_are_read_in_place(bars):
    pa = pytest.importorskip("pyarrow")
    frame = bars.astype({c: "float32" for c in PRICES})
    want = teskorin.candles(frame)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    got = teskorin.candles(table)
    assert isinstance(got, pa.Table)
    assert got.column("CandleCode").null_count == want.CandleCode.isna().sum()
    assert same_bits(got.column("CandleCode").to_numpy(), want.CandleCode)
    chunked = [table.column(c) for c in PRICES]
    assert same_bits(teskorin.candle_weight(*chunked), want.CandleWeight)
    arrays = [c.chunk(0) for c in chunked]
    assert same_bits(teskorin.candle_code(*arrays), want.CandleCode)
    read = _inputs.as_real("open", arrays[0])
    buffer = np.frombuffer(arrays[0].buffers()[1], dtype=np.float32)
    assert read.dtype == np.float32 and np.shares_memory(read, buffer)  # no copy
    with_null = pa.array(frame.Low.to_numpy().tolist()[:200] + [None] + frame.Low.tolist()[201:])
    nullable = frame.astype({"Low": "Float64"})
    nullable.loc[200, "Low"] = pd.NA
    got = teskorin.candle_code(frame.Open.to_numpy(), frame.High.to_numpy(), with_null,
                               frame.Close.to_numpy())
    assert same_bits(got, teskorin.candles(nullable).CandleCode)


def test_arrow_input_of_several_chunks_is_read_whole(bars):
    """A ChunkedArray, and a Table whose columns are chunked, hold every
    chunk's bars, not the first chunk's alone."""
    pa = pytest.importorskip("pyarrow")
    want = teskorin.candles(bars)
    cuts = [0, 150, 151, 700, len(bars)]
    table = pa.concat_tables([pa.Table.from_pandas(bars.iloc[a:b], preserve_index=False)
                              for a, b in zip(cuts, cuts[1:])])
    assert table.column("Open").num_chunks == 4
    got = teskorin.candles(table)
    assert same_bits(got.column("CandleCode").to_numpy(), want.CandleCode)
    assert same_bits(got.column("CandleWeight").to_numpy(), want.CandleWeight)
    chunked = [table.column(c) for c in PRICES]
    assert same_bits(teskorin.candle_code(*chunked), want.CandleCode)
    assert same_bits(teskorin.thresholds(table).to_pandas(), teskorin.thresholds(bars))


# ---- dtype= ----------------------------------------------------------------

def _spellings():
    """Every dtype= spelling the docstrings accept, with the result kind it
    names: numpy's and pandas' names and dtypes, and polars' types."""
    rows = [(None, "float64"), ("float64", "float64"), (np.float64, "float64"), (float, "float64"),
            (np.dtype("float64"), "float64"), ("float32", "float32"), (np.float32, "float32"),
            (np.dtype("float32"), "float32"), ("f4", "float32"), ("Float32", "float32"),
            (pd.Float32Dtype(), "float32"), ("Float64", "float64")]
    for bits_ in (8, 16, 32, 64):
        rows += [(f"Int{bits_}", f"Int{bits_}"), (pd.api.types.pandas_dtype(f"Int{bits_}"), f"Int{bits_}"),
                 (type(pd.api.types.pandas_dtype(f"Int{bits_}")), f"Int{bits_}")]
    try:
        import polars as pl
    except ImportError:
        return rows
    for name in ("Float32", "Float64", "Int8", "Int16", "Int32", "Int64"):
        kind = name.lower() if name.startswith("Float") else name
        rows += [(getattr(pl, name), kind), (getattr(pl, name)(), kind)]
    return rows


@pytest.mark.parametrize("dtype, kind", _spellings(), ids=lambda v: repr(v) if not isinstance(v, str) else v)
def test_every_dtype_spelling_gives_its_dtype_and_the_values(bars, dtype, kind):
    want = teskorin.candles(bars)
    got = teskorin.candles(bars, dtype=dtype)
    expected = pd.api.types.pandas_dtype(kind)
    arrays = [bars[c].to_numpy() for c in PRICES]
    code = teskorin.candle_code(*arrays, dtype=dtype)
    weight = teskorin.candle_weight(*(bars[c] for c in PRICES), dtype=dtype)
    for column, one in (("CandleCode", code), ("CandleWeight", weight)):
        assert got[column].dtype == expected and one.dtype == expected
        for values in (got[column], pd.Series(one)):
            as_float = values.astype("Float64").to_numpy(dtype=np.float64, na_value=np.nan)
            assert same_bits(as_float, want[column])
    pl = pytest.importorskip("polars")
    polars_got = teskorin.candles(pl.from_pandas(bars), dtype=dtype)
    assert polars_got["CandleCode"].dtype == getattr(pl, {"float64": "Float64", "float32": "Float32"}
                                                    .get(kind, kind))
    assert same_bits(polars_got["CandleWeight"].cast(pl.Float64).to_numpy(), want.CandleWeight)


@pytest.mark.parametrize("dtype, suggested", [("int8", "Int8"), (np.uint8, "Int8"), ("uint16", "Int16"),
                                              (np.int64, "Int64")])
def test_an_integer_dtype_without_a_missing_value_suggests_one_that_is_taken(bars, dtype, suggested):
    with pytest.raises(TypeError, match=f"dtype='{suggested}'"):
        teskorin.candles(bars, dtype=dtype)
    assert teskorin.candles(bars, dtype=suggested).CandleCode.dtype == pd.api.types.pandas_dtype(suggested)


@pytest.mark.parametrize("dtype", ["Int8", "Int64", pd.Int16Dtype(), "float32"])
def test_results_as_nullable_integers_or_float32(bars, dtype):
    want = teskorin.candles(bars)
    got = teskorin.candles(bars, dtype=dtype)
    assert str(got.CandleCode.dtype) == str(pd.api.types.pandas_dtype(dtype))
    for column in ["CandleCode", "CandleWeight"]:
        assert got[column].isna().equals(want[column].isna())
        assert (got[column].dropna().astype(np.float64) == want[column].dropna()).all()
    series = teskorin.candle_weight(bars.Open, bars.High, bars.Low, bars.Close, dtype=dtype)
    assert str(series.dtype) == str(got.CandleWeight.dtype)
    assert teskorin.decode(got.CandleCode).equals(teskorin.decode(want.CandleCode))


@pytest.mark.parametrize("dtype, words", [("int8", "dtype='Int8'"), ("object", "nullable integer")])
def test_a_dtype_without_a_missing_value_is_refused(bars, dtype, words):
    with pytest.raises(TypeError, match=words):
        teskorin.candles(bars, dtype=dtype)


# ---- column names ----------------------------------------------------------

def test_column_names_as_arguments(bars):
    renamed = bars.rename(columns={"Open": "o", "High": "h", "Low": "l", "Close": "c"})
    want = teskorin.candles(bars)
    got = teskorin.candles(renamed, open="o", high="h", low="l", close="c")
    assert same_bits(got.CandleCode, want.CandleCode)
    both = bars.assign(close=bars.Close * 2, **{"Adj Close": bars.Close * 3})
    with pytest.raises(ValueError, match="more than one column named 'close'.*close="):
        teskorin.candles(both)
    assert same_bits(teskorin.candles(both, close="Close").CandleWeight, want.CandleWeight)
    with pytest.raises(ValueError, match="close='Adj.Close': no such column"):
        teskorin.candles(bars, close="Adj.Close")


# ---- chunks, batches and rows already in series order -------------------------

@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("newest_first", [False, True])
@pytest.mark.filterwarnings("ignore::teskorin.ContradictionWarning")  # an infinite low
def test_chunked_calls_equal_one_call(bars, monkeypatch, dtype, newest_first):
    """Chunks start 55 bars early: a gap just before a chunk's start, and
    the bars of the overlap, get what one call over the series gives."""
    frame = bars.astype({c: dtype for c in PRICES}).set_index("Date")
    frame.iloc[[290, 299, 350], 2] = [np.nan, np.inf, np.nan]
    if newest_first:
        frame = frame.iloc[::-1]
    want = teskorin.candles(frame, newest_first=newest_first)
    monkeypatch.setattr(_calls, "CHUNK", 100)
    got = teskorin.candles(frame, newest_first=newest_first)
    assert same_bits(got.CandleCode, want.CandleCode)
    assert same_bits(got.CandleWeight, want.CandleWeight)
    assert same_bits(teskorin.candle_code(frame.Open, frame.High, frame.Low, frame.Close,
                                          newest_first=newest_first), want.CandleCode)


def test_rows_in_series_order_batches_and_sorted_rows_agree(bars, monkeypatch):
    interleaved = panel_of(bars, 5)
    in_order = interleaved.sort_values(["symbol", "Date"], kind="stable")
    want = teskorin.candles(interleaved, by="symbol", time="Date")
    got = teskorin.candles(in_order, by="symbol", time="Date")
    assert got.index.equals(in_order.index)
    assert same_bits(got.CandleCode, want.CandleCode.loc[in_order.index])
    monkeypatch.setattr(_calls, "BATCH", 700)  # several panel calls
    again = teskorin.candles(interleaved, by="symbol", time="Date")
    assert same_bits(again.CandleWeight, want.CandleWeight)
    # One symbol coming back later, in time order, is not in series order.
    first = in_order.symbol == "S0"
    split = pd.concat([in_order[first].iloc[:100], in_order[~first], in_order[first].iloc[100:]])
    got = teskorin.candles(split, by="symbol", time="Date")
    assert same_bits(got.CandleCode, want.CandleCode.loc[split.index])


@pytest.mark.parametrize("by", ["symbol", "Date"])
def test_float32_prices_are_not_copied(by, monkeypatch):
    """Measured with tracemalloc: a float32 frame costs its output, a few
    bytes a bar, and no copy of the prices (16 bytes a bar)."""
    monkeypatch.setattr(_calls, "BATCH", 1 << 16)  # scratch of a batch, small beside n
    n = 400_000
    rng = np.random.default_rng(3)
    o = (100 + np.cumsum(rng.normal(0, 0.5, n))).astype(np.float32)
    frame = pd.DataFrame({"Open": o, "High": o + 1, "Low": o - 1, "Close": o + 0.5,
                          "symbol": np.repeat(np.arange(40, dtype=np.int32), n // 40)})
    if by == "Date":
        frame = frame.drop(columns="symbol")
    tracemalloc.start()
    try:
        teskorin.candles(frame, by="symbol" if by == "symbol" else None, check_order=False)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert (peak - 16 * n) / n < 8


# ---- repeated index labels -------------------------------------------------

def test_results_join_back_after_a_concat_with_repeated_labels(bars):
    a = bars.iloc[:300].assign(symbol="A")
    b = bars.iloc[:300].assign(symbol="B", **{c: bars[c].iloc[:300] + 1 for c in PRICES})
    both = pd.concat([a, b])  # labels 0..299 twice
    result = teskorin.candles(both, by="symbol", time="Date")
    assert result.index.equals(both.index)
    joined = pd.concat([both, result], axis=1)
    assert len(joined) == len(both)
    for frame, rows in ((a, slice(0, 300)), (b, slice(300, 600))):
        assert same_bits(joined.CandleCode.iloc[rows], teskorin.candles(frame).CandleCode)
    assigned = both.assign(**teskorin.candles(both, by="symbol", time="Date"))
    assert same_bits(assigned.CandleWeight, joined.CandleWeight)


# ---- decode --------------------------------------------------------------

def test_a_groupby_on_direction_and_body_keeps_the_dojis(bars):
    codes = pd.Series(np.arange(128, dtype=np.float64))
    classes = teskorin.decode(codes)
    counts = classes.groupby(["direction", "body"], observed=True).size()
    assert counts.sum() == 128 and counts[("doji", "none")] == 32
    assert classes.direction.cat.ordered and list(classes.body.cat.categories) == [
        "none", "small", "medium", "large"]
    assert (classes.sort_values(["direction", "body"]).direction.iloc[[0, -1]] == ["black", "white"]).all()


def test_decode_takes_nullable_integers_polars_and_arrow():
    codes = pd.Series([0, 67, None, 127], dtype="Int8", index=[5, 5, 6, 7])
    frame = teskorin.decode(codes)
    assert frame.index.equals(codes.index)
    assert frame.label.tolist()[:2] == ["black-large up-none lo-large", "doji up-none lo-none"]
    assert frame.iloc[2].isna().all()
    assert teskorin.decode(pd.NA) == (None, None, None, None)
    pl = pytest.importorskip("polars")
    assert teskorin.decode(pl.Series([0, 67, None, 127], dtype=pl.Int8)).reset_index(drop=True).equals(
        frame.reset_index(drop=True))


def test_labels_equal_the_tools_explain(bars, tmp_path):
    tool = BUILD / "tools" / "teskorin"
    if not tool.exists():
        pytest.skip("the tool is not built")
    out = tmp_path / "explained.csv"
    subprocess.run([str(tool), str(SAMPLE), "-o", str(out), "--explain"], check=True)
    with open(out) as f:
        rows = list(csv.DictReader(f))
    want = [r["CandleClass"] for r in rows]
    codes = teskorin.candles(bars).CandleCode
    got = teskorin.decode(codes).label
    assert [("" if pd.isna(v) else v) for v in got] == want
    assert [teskorin.label(c) or "" for c in codes] == want


def test_the_table_of_codes_in_the_docs():
    from teskorin._codes import markdown
    assert (ROOT / "docs" / "codes.md").read_text() == markdown()


def test_a_code_fixes_the_weight(bars):
    from teskorin._decode import weight_of
    result = teskorin.candles(bars).dropna()
    assert result.CandleCode.nunique() > 60
    assert [weight_of(c) for c in result.CandleCode] == result.CandleWeight.astype(int).tolist()


# ---- one library pass, the library's own numbers ---------------------------

def counted_calls(monkeypatch, names):
    """Wraps the named exports of both libraries to count their calls and
    record whether each output pointer was given."""
    from teskorin import _library

    calls = {name: [] for name in names}
    for name in names:
        library = _library.main if hasattr(_library.main, name) and name.startswith("Candle") \
            else _library.extended
        real = getattr(library, name)

        def wrapper(*args, _real=real, _name=name):
            calls[_name].append(args)
            return _real(*args)

        monkeypatch.setattr(library, name, wrapper)
    return calls


@pytest.mark.parametrize("call, used, unused", [
    pytest.param(lambda f: teskorin.candles(f), "TeskorinCandles", ["CandleCode", "CandleWeight"],
                 id="candles"),
    pytest.param(lambda f: teskorin.candles(f.assign(symbol="A"), by="symbol"), "TeskorinPanel",
                 ["CandleCode", "CandleWeight", "TeskorinCandles"], id="candles by symbol"),
])
def test_both_columns_come_from_one_library_call(bars, monkeypatch, call, used, unused):
    """Code and weight of a series in one call that writes both."""
    want = teskorin.candles(bars)
    calls = counted_calls(monkeypatch, [used] + unused)
    got = call(bars)
    assert len(calls[used]) == 1 and not any(calls[name] for name in unused)
    code, weight = calls[used][0][-2:]
    assert code is not None and weight is not None
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)


def test_the_time_column_names_are_the_shipped_list():
    """The names come from data/time-columns.txt, shipped in the package."""
    from teskorin import _order

    shipped = [line.split()[0] for line in (ROOT / "data" / "time-columns.txt").read_text().splitlines()
               if line.strip()]
    assert list(_order.TIME_NAMES) == shipped


@pytest.mark.parametrize("columns, chosen", [
    (["Time", "Date"], "Date"),
    (["date", "Timestamp"], "Timestamp"),
    (["TIME", "DateTime", "timestamp"], "DateTime"),
    (["Date", "date "], "Date"),  # the same name twice: the first in the frame
])
def test_several_time_columns_order_by_the_most_preferred(bars, columns, chosen):
    """The chosen column orders the bars; the others run backwards and would be refused."""
    frame = bars.reset_index(drop=True).drop(columns="Date")
    for name in columns:
        frame[name] = np.arange(len(frame))[::-1] if name != chosen else np.arange(len(frame))
    assert same_bits(teskorin.candles(frame).CandleCode, teskorin.candles(bars).CandleCode)
    with pytest.raises(ValueError, match=f"column {chosen!r}"):
        teskorin.candles(frame.iloc[::-1])
