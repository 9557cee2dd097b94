"""The order rule (docs/order.md) as the package follows it: what finds the
time column, the warning when nothing orders a frame, a date and a time of
day read as one stamp, contradictory bars reported, Dask's partitions, and
hints that name only options the call takes and that work when followed."""

import ast
import inspect
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import ROOT

SAMPLE = ROOT / "examples" / "daily-bars.csv"
PRICES = ["Open", "High", "Low", "Close"]


@pytest.fixture(scope="module")
def bars():
    return pd.read_csv(SAMPLE, parse_dates=["Date"]).iloc[:300].reset_index(drop=True)


def bits(values):
    return np.ascontiguousarray(np.asarray(values, dtype=np.float64)).view(np.uint64)


def same_bits(a, b):
    return np.array_equal(bits(a), bits(b))


def quiet(call):
    """The call's result, failing on any warning of the package's."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        return call()


def stacked(bars, time="Date"):
    """Two symbols, the second's rows after the first's (its time goes back)."""
    a = bars.assign(symbol="A")
    b = bars.iloc[:200].assign(symbol="B")
    return pd.concat([a, b], ignore_index=True).rename(columns={"Date": time})


def per_symbol(frame):
    return pd.concat([teskorin.candles(rows.drop(columns="symbol"), check_order=False)
                      for _, rows in frame.groupby("symbol", sort=False)]).loc[frame.index]


# ---- the time column, by its type or its folded name --------------------

def _typed(frame, name, kind):
    stamps = frame[name]
    if kind == "tz":
        return frame.assign(**{name: stamps.dt.tz_localize("America/New_York")})
    if kind == "polars":
        pl = pytest.importorskip("polars")
        return pl.from_pandas(frame)
    if kind == "polars date":
        pl = pytest.importorskip("polars")
        return pl.from_pandas(frame).with_columns(pl.col(name).cast(pl.Date))
    if kind == "arrow":
        pa = pytest.importorskip("pyarrow")
        return pa.Table.from_pandas(frame, preserve_index=False)
    return frame


def _as_pandas(result):
    return result if isinstance(result, pd.DataFrame) else result.to_pandas()


@pytest.mark.parametrize("kind", ["pandas", "tz", "polars", "polars date", "arrow"])
@pytest.mark.parametrize("name", ["trade_date", "when", "Open Time"])
def test_a_datetime_column_of_any_name_orders_the_bars(bars, kind, name):
    frame = stacked(bars, name)
    given = _typed(frame, name, kind)
    with pytest.raises(ValueError, match=r"goes back at position 300 .*by='symbol'"):
        teskorin.candles(given)
    got = _as_pandas(quiet(lambda: teskorin.candles(given, by="symbol")))
    want = per_symbol(frame)
    assert same_bits(got.CandleCode, want.CandleCode)
    assert same_bits(got.CandleWeight, want.CandleWeight)


@pytest.mark.parametrize("name", ["<DATE>", "trade_date", "TradeDate", "Open Time", "open_time",
                                  "Time (UTC)", "[Datum]", "gmt.time"])
def test_a_time_column_is_found_by_its_folded_name(bars, name):
    text = stacked(bars).assign(Date=lambda f: f.Date.dt.strftime("%Y-%m-%d %H:%M")).rename(
        columns={"Date": name})
    with pytest.raises(ValueError, match=f"goes back at position 300 .*{re.escape(repr(name))}"):
        teskorin.candles(text)
    quiet(lambda: teskorin.candles(text, by="symbol"))


def test_price_columns_are_found_by_their_folded_names(bars):
    bracketed = bars.rename(columns={c: f"<{c.upper()}>" for c in PRICES})
    want = teskorin.candles(bars)
    assert same_bits(quiet(lambda: teskorin.candles(bracketed)), want)
    spaced = bars.rename(columns={"Close": " close ", "Open": "OPEN"})
    assert same_bits(quiet(lambda: teskorin.candles(spaced)), want)


def test_integers_in_a_named_time_column_are_epoch_counts(bars):
    """Nanoseconds 100 apart, compared as integers (as doubles they would tie)."""
    start = 1_700_000_000_000_000_000
    frame = bars.drop(columns="Date").assign(stamp=start + 100 * np.arange(len(bars), dtype=np.int64))
    want = teskorin.candles(bars)
    assert same_bits(quiet(lambda: teskorin.candles(frame, time="stamp")), want)
    assert same_bits(quiet(lambda: teskorin.candles(frame.rename(columns={"stamp": "timestamp"}))), want)
    swapped = frame.copy()
    swapped.loc[[150, 151], "stamp"] = swapped.loc[[151, 150], "stamp"].to_numpy()
    with pytest.raises(ValueError, match="goes back at position 151"):
        teskorin.candles(swapped, time="stamp")


# ---- a frame that nothing orders warns; arrays do not --------------------

def test_a_frame_without_time_warns_and_saying_so_silences_it(bars):
    plain = bars.drop(columns="Date")
    want = teskorin.candles(bars)
    for call in (lambda **k: teskorin.candles(plain, **k),
                 lambda **k: teskorin.thresholds(plain, **k),
                 lambda **k: [teskorin.Stream.from_history(plain, **k).bars]):
        with pytest.warns(teskorin.OrderWarning, match="row order.*time=.*check_order=False"):
            call()
        quiet(lambda: call(check_order=False))
    assert same_bits(quiet(lambda: teskorin.candles(plain, check_order=False)), want)
    numbered = plain.assign(bar=np.arange(len(plain)))
    assert same_bits(quiet(lambda: teskorin.candles(numbered, time="bar")), want)
    with pytest.warns(teskorin.OrderWarning):
        teskorin.candles(plain.assign(symbol="A"), by="symbol")
    assert issubclass(teskorin.OrderWarning, UserWarning)


def test_arrays_and_series_handed_over_one_by_one_do_not_warn(bars):
    plain = bars.drop(columns="Date")
    for prices in ([plain[c].to_numpy() for c in PRICES], [plain[c] for c in PRICES],
                   [list(plain[c]) for c in PRICES]):
        quiet(lambda: teskorin.candle_code(*prices))
        quiet(lambda: teskorin.candle_weight(*prices))
        quiet(lambda: teskorin.thresholds(*prices))
        quiet(lambda: teskorin.Stream.from_history(*prices))


# ---- a date and a time of day side by side -------------------------------

def intraday(bars, days=3, per_day=100):
    """Bars of several days, a Date and a Time column."""
    frame = bars.iloc[:days * per_day].reset_index(drop=True).drop(columns="Date")
    day = np.repeat(pd.date_range("2024-03-04", periods=days, freq="D"), per_day)
    minute = pd.to_timedelta(np.tile(np.arange(per_day) * 5 + 570, days), unit="min")
    frame.insert(0, "Time", (pd.Timestamp("2000-01-01") + minute).strftime("%H:%M"))
    frame.insert(0, "Date", day.strftime("%Y-%m-%d"))
    return frame


@pytest.mark.parametrize("form", ["text", "datetime date", "integers", "bracketed integers"])
def test_a_date_and_a_time_column_are_read_as_one_stamp(bars, form):
    frame = intraday(bars)
    if form == "datetime date":
        frame["Date"] = pd.to_datetime(frame.Date)
    elif form.endswith("integers"):
        frame["Date"] = frame.Date.str.replace("-", "").astype(np.int64)
        frame["Time"] = frame.Time.str.replace(":", "").astype(np.int64) * 100
        if form.startswith("bracketed"):
            frame = frame.rename(columns=lambda c: f"<{c.upper()}>")
    want = teskorin.candles(bars.iloc[:300])
    assert same_bits(quiet(lambda: teskorin.candles(frame)), want)
    one_day_reversed = pd.concat([frame.iloc[:100], frame.iloc[100:200].iloc[::-1], frame.iloc[200:]],
                                 ignore_index=True)
    with pytest.raises(ValueError, match="goes back at position 101") as refused:
        teskorin.candles(one_day_reversed)
    assert "newest_first" not in str(refused.value)  # the series does not run backwards


def test_the_repeated_stamp_error_names_by_and_allow_repeated_times_where_they_fit(bars):
    dated = intraday(bars).drop(columns="Time")  # intraday bars by their date alone
    words = str(_refusal(lambda: teskorin.candles(dated)))
    assert "allow_repeated_times" not in words and "time of day" in words
    shared = bars.assign(Date=bars.Date.dt.to_period("M").dt.to_timestamp() + pd.Timedelta("9h30min"))
    for call, by in ((lambda f, **k: teskorin.candles(f, **k), True),
                     (lambda f, **k: teskorin.thresholds(f, **k), False),
                     (lambda f, **k: [teskorin.Stream.from_history(f, **k).bars], False),
                     (lambda f, **k: teskorin.candle_code(*(f.set_index("Date")[c] for c in PRICES), **k),
                      False)):
        frame = shared.assign(symbol="A")
        words = str(_refusal(lambda: call(frame)))
        assert "allow_repeated_times=True" in words
        assert ("by='symbol'" in words) == by
        quiet(lambda: call(frame, allow_repeated_times=True))
        # Shared stamps allowed, a stamp that goes back is still refused.
        back = frame.copy()
        back.loc[100, "Date"] = back.loc[0, "Date"]
        with pytest.raises(ValueError, match="goes back at position 100"):
            call(back, allow_repeated_times=True)
    within = stacked(bars).assign(Date=lambda f: f.Date.dt.to_period("M").dt.to_timestamp()
                                  + pd.Timedelta("9h30min"))
    words = str(_refusal(lambda: teskorin.candles(within, by="symbol")))
    assert "within symbol 'A'" in words and "by=" not in words and "allow_repeated_times=True" in words


def test_one_series_newest_first_among_others_oldest_first_is_named_not_waived(bars):
    """A symbol whose rows all run newest first, beside symbols that run oldest
    first: newest_first=True would refuse the others and check_order=False
    would compute that symbol backwards, so the message names the symbol and
    neither option."""
    a = bars.assign(symbol="A")
    b = bars.iloc[:200].iloc[::-1].assign(symbol="B")
    frame = pd.concat([a, b], ignore_index=True)
    words = str(_refusal(lambda: teskorin.candles(frame, by="symbol")))
    assert "symbol 'B' run newest first" in words and "position 301" in words
    assert "check_order" not in words and "newest_first=True" not in words
    # Every symbol newest first: the option that reads them so is named, and works.
    both = pd.concat([a.iloc[::-1], b], ignore_index=True)
    words = str(_refusal(lambda: teskorin.candles(both, by="symbol")))
    assert "newest_first=True" in words
    got = quiet(lambda: teskorin.candles(both, by="symbol", newest_first=True))
    want = per_symbol(both.iloc[::-1]).loc[both.index]
    assert same_bits(got.CandleCode, want.CandleCode) and same_bits(got.CandleWeight, want.CandleWeight)


# ---- contradictory bars --------------------------------------------------

def test_contradictory_bars_warn_with_their_count_and_first_position(bars):
    frame = bars.copy()
    frame.loc[40, "High"] = frame.loc[40, ["Open", "Close"]].max() - 0.5  # a high below the body
    frame.loc[90, "Low"] = frame.loc[90, ["Open", "Close"]].min() + 0.5   # a low above it
    words = "2 bar(s) with a high below the body or a low above it, the first at position {}; " \
            "computed as they stand"
    calls = {
        "candles": (lambda f, **k: teskorin.candles(f, **k), 40),
        "candles by symbol": (lambda f, **k: teskorin.candles(f.assign(symbol="A"), by="symbol", **k), 40),
        "candle_code": (lambda f, **k: teskorin.candle_code(*(f[c] for c in PRICES), **k), 40),
        "candle_weight": (lambda f, **k: teskorin.candle_weight(*(f[c].to_numpy() for c in PRICES), **k), 40),
        "thresholds": (lambda f, **k: teskorin.thresholds(f, **k), 40),
    }
    for name, (call, at) in calls.items():
        with pytest.warns(teskorin.ContradictionWarning) as caught:
            call(frame)
        assert [str(w.message) for w in caught] == [words.format(at)], name
        reversed_ = frame.iloc[::-1].reset_index(drop=True)  # positions of the frame as given
        with pytest.warns(teskorin.ContradictionWarning, match=re.escape(words.format(len(frame) - 91))):
            call(reversed_, newest_first=True)
        quiet(lambda: call(bars))
    assert teskorin.contradictions(frame) == 2  # counting is no cause to warn
    assert issubclass(teskorin.ContradictionWarning, UserWarning)


def test_contradictions_are_counted_across_chunks(bars, monkeypatch):
    from teskorin import _calls

    frame = bars.copy()
    frame.loc[[5, 150, 299], "High"] = 0.0
    monkeypatch.setattr(_calls, "CHUNK", 64)
    for newest_first in (False, True):
        given = frame.iloc[::-1].reset_index(drop=True) if newest_first else frame
        first = 0 if newest_first else 5
        with pytest.warns(teskorin.ContradictionWarning, match=f"^3 bar.*position {first};"):
            teskorin.candles(given, newest_first=newest_first)


# ---- Dask --------------------------------------------------------------

def test_dask_shuffle_false_refuses_a_symbol_across_partitions(bars, tmp_path):
    dd = pytest.importorskip("dask.dataframe")
    import dask
    import teskorin.dask as tdask

    frame = pd.concat([bars.assign(symbol="A"), bars.assign(symbol="B")], ignore_index=True)
    apart = dd.from_pandas(frame, npartitions=2)  # each symbol in a partition of its own
    split = dd.from_pandas(frame, npartitions=3)
    with dask.config.set(scheduler="sync"):
        want = teskorin.candles(frame, by="symbol")
        got = tdask.candles(apart, by="symbol", shuffle=False).compute()
        assert same_bits(got[["CandleCode", "CandleWeight"]], want)
        with pytest.raises(ValueError, match=r"shuffle=False.*'A' lies in partitions 0 and 1.*shuffle=True"):
            tdask.candles(split, by="symbol", shuffle=False).compute()
        got = tdask.candles(split, by="symbol", shuffle=True).compute().sort_index()
        assert same_bits(got[["CandleCode", "CandleWeight"]], want)


def test_dask_results_join_back_on_their_rows_from_read_csv_blocks(bars, tmp_path):
    """dd.read_csv restarts the index in every block: the result carries the
    input's columns, so that each row is found by its symbol and time."""
    dd = pytest.importorskip("dask.dataframe")
    import dask
    import teskorin.dask as tdask

    frame = pd.concat([bars.assign(symbol="A"), bars.assign(symbol="B", **{c: bars[c] * 2 for c in PRICES})])
    frame = frame.sort_values("Date", kind="stable").reset_index(drop=True)
    path = tmp_path / "bars.csv"
    frame.to_csv(path, index=False)
    cuts = 4
    while (ddf := dd.read_csv(path, blocksize=path.stat().st_size // cuts + 1)).npartitions < 4:
        cuts += 1
    with dask.config.set(scheduler="sync"):
        result = tdask.candles(ddf, by="symbol", time="Date").compute()
        assert not result.index.is_unique  # the index alone cannot join it back
    read = pd.read_csv(path)
    assert list(result.columns) == list(read.columns) + ["CandleCode", "CandleWeight"]
    back = read.merge(result, on=list(read.columns), how="left", validate="one_to_one")
    want = teskorin.candles(read, by="symbol")
    assert same_bits(back.CandleCode, want.CandleCode) and same_bits(back.CandleWeight, want.CandleWeight)


# ---- hints: each names an option of the call, and following it works ---------

def _refusal(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises((ValueError, TypeError)) as refused:
            call()
    return refused.value


SUMMER_TIME_ENDS = pd.date_range("2023-10-28 22:00", "2023-10-29 04:00", freq="5min",
                                 tz="Europe/Berlin")


def _dask(frame, function, **options):
    dd = pytest.importorskip("dask.dataframe")
    import dask
    import teskorin.dask as tdask

    with dask.config.set(scheduler="sync"):
        return getattr(tdask, function)(dd.from_pandas(frame, npartitions=2), **options).compute()


HINT_CASES = {
    "stacked, candles": (lambda b: stacked(b), lambda f, **k: teskorin.candles(f, **k)),
    "stacked, Stream.from_history": (lambda b: stacked(b).drop(columns="symbol"),
                                     lambda f, **k: [teskorin.Stream.from_history(f, **k).bars]),
    "stacked, thresholds": (lambda b: stacked(b), lambda f, **k: teskorin.thresholds(f, **k)),
    "newest first, candles": (lambda b: b.iloc[::-1], lambda f, **k: teskorin.candles(f, **k)),
    "newest first, Stream.from_history": (lambda b: b.iloc[::-1],
                                          lambda f, **k: [teskorin.Stream.from_history(f, **k).bars]),
    "newest first, dask.candles": (lambda b: b.iloc[::-1].reset_index(drop=True).assign(symbol="A"),
                                   lambda f, **k: _dask(f, "candles", by="symbol", **k)),
    "newest first, dask.candles_by_time": (lambda b: b.iloc[::-1].reset_index(drop=True),
                                           lambda f, **k: _dask(f, "candles_by_time", **k)),
    "stacked, dask.candles_by_time": (lambda b: stacked(b).drop(columns="symbol"),
                                      lambda f, **k: _dask(f, "candles_by_time", **k)),
    "shared stamps, candles": (lambda b: b.assign(Date=b.Date.dt.floor("7D") + pd.Timedelta("1h")),
                               lambda f, **k: teskorin.candles(f, **k)),
    "summer time ends, local stamps as text": (
        lambda b: b.iloc[:len(SUMMER_TIME_ENDS)].assign(
            Date=SUMMER_TIME_ENDS.tz_localize(None).strftime("%Y-%m-%d %H:%M")),
        lambda f, **k: teskorin.candles(f, **k)),
    "uint8 dtype": (lambda b: b, lambda f, **k: teskorin.candles(f, **{"dtype": np.uint8, **k})),
}
# The option a message names, and the value that follows it.
_HINT = re.compile(r"\b([a-z_]+)=((?:True|False|'[^']*'|\"[^\"]*\"))")


@pytest.mark.parametrize("case", HINT_CASES)
def test_every_hint_names_an_option_of_the_call_and_following_it_works(bars, case):
    make, call = HINT_CASES[case]
    frame = make(bars)
    words = str(_refusal(lambda: call(frame)))
    hints = {name: ast.literal_eval(value) for name, value in _HINT.findall(words)}
    if case == "newest first, dask.candles_by_time":
        # No option reads them: none is named (check_order=False would
        # compute them backwards).
        assert not hints and "newest first" in words, words
        return
    assert hints, words
    function = {"Stream.from_history": teskorin.Stream.from_history, "thresholds": teskorin.thresholds,
                "dask.candles_by_time": "candles_by_time", "dask.candles": "candles"}
    target = next((f for k, f in function.items() if case.endswith(k)), teskorin.candles)
    if isinstance(target, str):
        import teskorin.dask as tdask

        target = getattr(tdask, target)
    taken = set(inspect.signature(target).parameters)
    for name, value in hints.items():
        assert name in taken, f"{name}= is no option of {case}: {words}"
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", teskorin.ContradictionWarning)
            call(frame, **{name: value})  # followed, the call is answered


def test_local_times_repeated_as_summer_time_ends(bars):
    """The hour repeated at the end of summer time goes back: the message says
    so and suggests stamps with their UTC offset, which order the bars."""
    frame = bars.iloc[:len(SUMMER_TIME_ENDS)].copy()
    frame["Date"] = SUMMER_TIME_ENDS.tz_localize(None).strftime("%Y-%m-%d %H:%M")
    words = str(_refusal(lambda: teskorin.candles(frame)))
    assert "goes back at position 60" in words and "UTC offset" in words
    assert "sort" not in words and "newest_first" not in words
    offset = frame.assign(Date=SUMMER_TIME_ENDS.strftime("%Y-%m-%d %H:%M%z"))
    want = teskorin.candles(frame, check_order=False)
    assert same_bits(quiet(lambda: teskorin.candles(offset)), want)
    assert same_bits(quiet(lambda: teskorin.candles(frame.assign(Date=SUMMER_TIME_ENDS))), want)
