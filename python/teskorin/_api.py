"""The public calls: candle_code, candle_weight, candles and thresholds,
from the bars read (_inputs) and ordered (_order) to the library's values
(_calls) in the result kind asked for (_results)."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Mapping, Sequence, TypeVar, overload

import numpy as np

from . import _calls, _inputs, _order, _results
from ._constants import THRESHOLDS_PER_BAR, WINDOW_BARS

if TYPE_CHECKING:
    import pandas as pd
    import polars as pl
    from numpy.typing import NDArray

# Prices: lists, numpy arrays, pandas, polars or Arrow columns (duck-typed,
# none of those libraries needed).
ArrayLike = Any
# A result dtype as numpy, pandas or polars spell it, or None for float64.
DtypeLike = Any
_F = TypeVar("_F", bound=Callable[..., Any])


def _blanked_by_gaps(column: _results.Column, count: int, newest_first: bool) -> bool:
    """Whether more than half the bars after the warm-up have no value: past
    it, a bar has none only when a price in its window is missing. Read from
    the result, which costs no pass over the prices; its rows stand as given,
    so newest first the warm-up is at the end."""
    if count <= WINDOW_BARS:
        return False
    past = slice(None, count - WINDOW_BARS) if newest_first else slice(WINDOW_BARS, None)
    if column.mask is not None:
        return bool(column.mask[past].mean() > 0.5)
    return bool(np.isnan(column.values[past]).mean() > 0.5)


def _warn_gaps(stacklevel: int) -> None:
    import warnings

    warnings.warn(f"more than half the bars have no value because a price in their {WINDOW_BARS}-bar "
                  "window is missing (NaN), as with a resampled frame whose empty periods are rows; "
                  "drop the rows without prices first (frame.dropna())", UserWarning,
                  stacklevel=stacklevel + 1)


def _one_series(bars: _inputs.Bars, what: str, names: Sequence[str], kind: str, time: Any,
                newest_first: bool, check_order: bool, allow_repeated_times: bool,
                stacklevel: int) -> tuple[list[_results.Column], NDArray[Any] | None]:
    """The values of one series (`what`: one indicator or both) as result
    columns, once its time is checked; returns them and their block (or None)."""
    bars.check_time(time, newest_first, check_order, allow_repeated_times, stacklevel + 1)
    columns, block = _results.new_columns(kind, bars.count, len(names))
    found = _calls.Contradictions()
    try:
        _calls.series(bars.arrays(), bars.count, newest_first, what, columns, found)
    except _calls.Beyond:
        _inputs.refuse_beyond(bars.arrays(), bars.call)
    _calls.warn_contradictions(found, bars.call, stacklevel + 1)
    if _blanked_by_gaps(columns[0], bars.count, newest_first):
        _warn_gaps(stacklevel + 1)
    return columns, block


# The options each call takes, for the hints its messages give.
_ARRAY_CALL = ("newest_first", "check_order", "allow_repeated_times")
_FRAME_CALL = _ARRAY_CALL + ("time", "by")


def _indicator(what: str, name: str, prices: tuple[ArrayLike, ArrayLike, ArrayLike, ArrayLike],
               newest_first: bool, check_order: bool, allow_repeated_times: bool,
               dtype: DtypeLike) -> Any:
    kind = _results.result_kind(dtype)
    bars = _inputs.array_bars(*prices).for_call(_ARRAY_CALL)
    (column,), _ = _one_series(bars, what, [name], kind, None, newest_first, check_order,
                               allow_repeated_times, stacklevel=3)
    if bars.flavour == "polars":
        return _results.polars_series(name, column)
    if bars.index is not None:
        import pandas as pd

        return pd.Series(column.data(), index=bars.index, name=name, copy=False)
    return column.data()


_ORDER = """
    newest_first : bool, default False
        The bars run newest first: they are read in reverse and the result
        comes back in the order given.
    check_order : bool, default True
        Check that the time runs oldest first (newest first with
        newest_first): {where}. Dates held as text are read as dates,
        all in the format of the first; text that is not dates, and missing
        stamps (NaT, NA), raise ValueError. False takes the rows in the
        order given without reading any time.
    allow_repeated_times : bool, default False
        Equal time stamps in a row (bars sharing a stamp, as tick or range
        bars may) are accepted; without it they raise ValueError, as they
        mark several series in one (pass a frame with by= to candles). A
        stamp that goes back is refused either way.
"""

_COMMON = """
    Parameters
    ----------
    open, high, low, close : array-like
        Prices of equal length, bar 0 the oldest: lists, numpy arrays of any
        real dtype, pandas Series (nullable Float64/Int64 included: NA reads
        as NaN), polars Series, pyarrow Arrays (a null reads as NaN), numpy
        masked arrays (a masked value reads as NaN). Read as single
        precision, in place where they already are (float32, contiguous, no
        nulls); a finite price beyond single precision raises ValueError
        naming its position; bars with a high below the body or a low above
        it give a ContradictionWarning. Series must share one index; they
        are combined by position, so differing indexes raise ValueError.""" + _ORDER.format(
    where="the Series' index when it holds dates, periods or text; a MultiIndex with a time "
          "level is refused") + """
    dtype : default float64
        float32, or a nullable integer ('Int8', 'Int16', 'Int32', 'Int64',
        pandas' dtypes or polars' types) with NA (null) for no value.

    Returns
    -------
    pandas.Series on the inputs' index, given pandas Series; a polars Series
        given polars Series; else a numpy array (a pandas IntegerArray for a
        nullable dtype). NaN (null in polars) for the first {window} bars
        (WARMUP_BARS) and for every bar whose {window}-bar window holds a NaN or
        infinite price.
"""


# The result's kind follows the input's: pandas Series give a Series,
# polars Series a polars Series; arrays a numpy array (or a pandas
# IntegerArray for a nullable dtype).
@overload
def candle_code(open: pd.Series, high: pd.Series, low: pd.Series, close: pd.Series, *,
                newest_first: bool = ..., check_order: bool = ...,
                allow_repeated_times: bool = ..., dtype: DtypeLike = ...) -> pd.Series: ...
@overload
def candle_code(open: pl.Series, high: pl.Series, low: pl.Series, close: pl.Series, *,
                newest_first: bool = ..., check_order: bool = ...,
                allow_repeated_times: bool = ..., dtype: DtypeLike = ...) -> pl.Series: ...
@overload
def candle_code(open: ArrayLike, high: ArrayLike, low: ArrayLike, close: ArrayLike, *,
                newest_first: bool = ..., check_order: bool = ...,
                allow_repeated_times: bool = ..., dtype: DtypeLike = ...) -> Any: ...
def candle_code(open: ArrayLike, high: ArrayLike, low: ArrayLike, close: ArrayLike, *,
                newest_first: bool = False, check_order: bool = True,
                allow_repeated_times: bool = False, dtype: DtypeLike = None) -> Any:
    return _indicator(_calls.CODE, "CandleCode", (open, high, low, close), newest_first,
                      check_order, allow_repeated_times, dtype)


candle_code.__doc__ = """CandleCode of every bar: a whole number 0..127.

    The code packs the bar's classes: bits 4-6 the direction and body size
    (long black 0 .. long white 7, dojis 3 and 4), bits 2-3 the upper shadow
    (none 0 .. large 3), bits 0-1 the lower shadow inverted (large 0 .. none
    3); teskorin.decode names them.
""" + _COMMON


@overload
def candle_weight(open: pd.Series, high: pd.Series, low: pd.Series, close: pd.Series, *,
                  newest_first: bool = ..., check_order: bool = ...,
                  allow_repeated_times: bool = ..., dtype: DtypeLike = ...) -> pd.Series: ...
@overload
def candle_weight(open: pl.Series, high: pl.Series, low: pl.Series, close: pl.Series, *,
                  newest_first: bool = ..., check_order: bool = ...,
                  allow_repeated_times: bool = ..., dtype: DtypeLike = ...) -> pl.Series: ...
@overload
def candle_weight(open: ArrayLike, high: ArrayLike, low: ArrayLike, close: ArrayLike, *,
                  newest_first: bool = ..., check_order: bool = ...,
                  allow_repeated_times: bool = ..., dtype: DtypeLike = ...) -> Any: ...
def candle_weight(open: ArrayLike, high: ArrayLike, low: ArrayLike, close: ArrayLike, *,
                  newest_first: bool = False, check_order: bool = True,
                  allow_repeated_times: bool = False, dtype: DtypeLike = None) -> Any:
    return _indicator(_calls.WEIGHT, "CandleWeight", (open, high, low, close), newest_first,
                      check_order, allow_repeated_times, dtype)


candle_weight.__doc__ = """CandleWeight of every bar: a multiple of 4 in -124..124, never 0.

    Positive for white (rising) bars, negative for black ones, dojis by their
    longer shadow.
""" + _COMMON


def _fill(function: _F) -> _F:
    """The library's window, and the time-column names, into a docstring."""
    # python -OO strips docstrings: nothing to fill then.
    if function.__doc__ is not None:
        function.__doc__ = function.__doc__.replace("{window}", str(WINDOW_BARS)).replace(
            "{time_names}", ", ".join(_order.TIME_NAMES))
    return function


candle_code, candle_weight = _fill(candle_code), _fill(candle_weight)


# A frame of the input's kind: pandas for pandas (and mappings), polars for
# polars, a LazyFrame for a LazyFrame, Arrow for Arrow.
@overload
def candles(frame: pd.DataFrame | Mapping[Any, Any], by: Any = ..., time: Any = ...,
            threads: int = ..., *, newest_first: bool = ..., check_order: bool = ...,
            allow_repeated_times: bool = ..., dtype: DtypeLike = ..., open: Any = ...,
            high: Any = ..., low: Any = ..., close: Any = ...) -> pd.DataFrame: ...
@overload
def candles(frame: pl.DataFrame, by: Any = ..., time: Any = ..., threads: int = ..., *,
            newest_first: bool = ..., check_order: bool = ..., allow_repeated_times: bool = ...,
            dtype: DtypeLike = ..., open: Any = ..., high: Any = ..., low: Any = ...,
            close: Any = ...) -> pl.DataFrame: ...
@overload
def candles(frame: pl.LazyFrame, by: Any = ..., time: Any = ..., threads: int = ..., *,
            newest_first: bool = ..., check_order: bool = ..., allow_repeated_times: bool = ...,
            dtype: DtypeLike = ..., open: Any = ..., high: Any = ..., low: Any = ...,
            close: Any = ...) -> pl.LazyFrame: ...
@overload
def candles(frame: Any, by: Any = ..., time: Any = ..., threads: int = ..., *,
            newest_first: bool = ..., check_order: bool = ..., allow_repeated_times: bool = ...,
            dtype: DtypeLike = ..., open: Any = ..., high: Any = ..., low: Any = ...,
            close: Any = ..., _rows: Any = ..., _takes: Sequence[str] | None = ...,
            _warn_order: bool = ..., _order_only: bool = ..., _stacklevel: int = ...) -> Any: ...
@_fill
def candles(frame: Any, by: Any = None, time: Any = None, threads: int = 0, *,
            newest_first: bool = False, check_order: bool = True,
            allow_repeated_times: bool = False, dtype: DtypeLike = None, open: Any = None,
            high: Any = None, low: Any = None, close: Any = None, _rows: Any = None,
            _takes: Sequence[str] | None = None, _warn_order: bool = True,
            _order_only: bool = False, _stacklevel: int = 1) -> Any:
    """CandleCode and CandleWeight of every bar of a frame.

    Parameters
    ----------
    frame : DataFrame or mapping of column names to values
        A pandas or polars DataFrame, a polars LazyFrame, an Arrow Table
        or a mapping: bars oldest first, with Open, High, Low and Close
        columns found by name (any case, brackets and separators aside:
        <OPEN>) or named by ``open`` .... What orders them in time: the
        column or index level ``time`` when given, else a datetime index,
        the time level of a MultiIndex (with ``by``), the first column of a
        datetime type (any name, any time zone), a column whose folded name
        is one of {time_names} (the first of these when several; a date
        with a time-of-day column beside it read as one stamp), or an index
        of text (dates as read_csv leaves them). A frame with none of these
        is taken in row order with an OrderWarning. Time that goes back
        raises ValueError, as do repeated stamps and a MultiIndex with a
        time level without ``by``.
    by : str, optional
        A column (or index level) naming the series each row belongs to (a
        symbol): each series is taken in the frame's order, its time checked
        as one series' is, and computed on its own, all in one call on
        ``threads`` threads (0: every core).
    time : str, optional
        The column (or index level) that orders the bars in time.
    newest_first : bool, default False
        The bars run newest first: they are read in reverse and the
        results come back on the frame's rows (with ``by``, each series'
        rows in reverse).
    check_order : bool, default True
        False takes the rows in the order given without reading any time
        (nor checking it, nor warning that none orders them).
    allow_repeated_times : bool, default False
        Accept equal time stamps in a row (within a series, with ``by``):
        tick or range bars may share a stamp. Without it they raise
        ValueError, as they mark several series in one frame.

    dtype : default float64
        The columns' dtype: float32, or a nullable integer ('Int8', 'Int16',
        'Int32', 'Int64', pandas' dtypes or polars' types), NA for no value.
    open, high, low, close : str, optional
        The names of the price columns (as the tool's --open, ...), for a
        frame whose names differ or hold more than one match in any case.

    Prices are real numbers (text, booleans: TypeError); NaN, NA, nulls and
    masked values are missing; a finite price beyond single precision
    raises ValueError naming its position. Bars with a high below the body
    or a low above it give a ContradictionWarning and their values.

    Returns
    -------
    A frame of the input's kind (pandas on the frame's index, exactly as
    given, repeated labels included; polars, a LazyFrame for a LazyFrame;
    Arrow) with columns CandleCode and CandleWeight, one row per input row
    in the input's order: NaN (null in polars and Arrow) for the first {window}
    bars of each series and for every bar whose {window}-bar window holds a NaN
    or infinite price.
    """
    kind = _results.result_kind(dtype)
    options = dict(by=by, time=time, threads=threads, newest_first=newest_first,
                   check_order=check_order, allow_repeated_times=allow_repeated_times, dtype=dtype,
                   open=open, high=high, low=low, close=close, _warn_order=_warn_order)
    if _inputs.origin(frame) == "polars-lazy":
        return _lazy_candles(frame, kind, options)
    bars = _inputs.frame_bars(frame, dict(open=open, high=high, low=low, close=close), time, by)
    bars.for_call(_takes or _FRAME_CALL, by=by, rows=_rows)
    bars.warn_order = _warn_order
    stacklevel = 1 + _stacklevel
    if _order_only:  # the checks of the time alone, for Dask to gather before it computes
        if by is None:
            bars.check_time(time, newest_first, check_order, allow_repeated_times)
        else:
            values, label = bars.time(time, by, check_order)
            _order.series_layout(bars.series_keys(by), values, label, by, newest_first,
                                 allow_repeated_times, bars.call)
        return None
    if by is None:
        columns, block = _one_series(bars, _calls.BOTH, _COLUMNS, kind, time, newest_first,
                                     check_order, allow_repeated_times, stacklevel)
    else:
        columns, block = _by_series(bars, by, time, threads, kind, newest_first, check_order,
                                    allow_repeated_times, stacklevel)
    return _results.frame_of(bars.flavour, list(zip(_COLUMNS, columns)), bars.index, block)


_COLUMNS = ("CandleCode", "CandleWeight")


def _by_series(bars: _inputs.Bars, by: Any, time: Any, threads: int, kind: str,
               newest_first: bool, check_order: bool, allow_repeated_times: bool,
               stacklevel: int) -> tuple[list[_results.Column], NDArray[Any] | None]:
    """candles(by=): the rows of each series in the frame's order, their
    time checked, all in panel calls."""
    keys = bars.series_keys(by)
    values, label = bars.time(time, by, check_order, stacklevel + 1)
    order, offsets = _order.series_layout(keys, values, label, by, newest_first,
                                          allow_repeated_times, bars.call)
    columns, block = _results.new_columns(kind, len(keys), len(_COLUMNS))
    found = _calls.Contradictions()
    try:
        _calls.panel(bars.arrays(), order, offsets, threads, columns, found)
    except _calls.Beyond:
        _inputs.refuse_beyond(bars.arrays(), bars.call)
    _calls.warn_contradictions(found, bars.call, stacklevel + 1)
    return columns, block


def _lazy_candles(frame: Any, kind: str, options: dict[str, Any]) -> Any:
    """candles of a LazyFrame, as a LazyFrame: the whole frame is computed
    at once when collected (a bar needs the window before it)."""
    import polars as pl

    output = _results.polars_type(kind)

    def run(bars: Any) -> Any:
        return candles(bars.struct.unnest(), **options).to_struct("candles")

    names = frame.collect_schema().names()
    expression = pl.struct(names).map_batches(
        run, return_dtype=pl.Struct({name: output for name in _COLUMNS}))
    return frame.select(expression.alias("candles")).unnest("candles")


THRESHOLD_NAMES = ("body_lower", "body_upper", "upper_shadow_lower", "upper_shadow_upper",
                   "lower_shadow_lower", "lower_shadow_upper")
if len(THRESHOLD_NAMES) != THRESHOLDS_PER_BAR:
    raise ImportError(f"the library gives {THRESHOLDS_PER_BAR} thresholds a bar, which this package "
                      f"does not name ({len(THRESHOLD_NAMES)})")


@overload
def thresholds(open: pd.DataFrame | pd.Series, high: pd.Series | None = ...,
               low: pd.Series | None = ..., close: pd.Series | None = ..., *, time: Any = ...,
               newest_first: bool = ..., check_order: bool = ...,
               allow_repeated_times: bool = ...) -> pd.DataFrame: ...
@overload
def thresholds(open: pl.DataFrame | pl.Series, high: pl.Series | None = ...,
               low: pl.Series | None = ..., close: pl.Series | None = ..., *, time: Any = ...,
               newest_first: bool = ..., check_order: bool = ...,
               allow_repeated_times: bool = ...) -> pl.DataFrame: ...
@overload
def thresholds(open: Any, high: ArrayLike = ..., low: ArrayLike = ..., close: ArrayLike = ..., *,
               time: Any = ..., newest_first: bool = ..., check_order: bool = ...,
               allow_repeated_times: bool = ..., _stacklevel: int = ...) -> Any: ...
def thresholds(open: Any, high: ArrayLike = None, low: ArrayLike = None, close: ArrayLike = None,
               *, time: Any = None, newest_first: bool = False, check_order: bool = True,
               allow_repeated_times: bool = False, _stacklevel: int = 1) -> Any:
    """The six thresholds each bar's body and shadows were sized against.

    Takes a frame of bars (columns found, and its time checked, as for
    candles; ``time`` names the column or index level that orders them) or
    four array-likes (Series' index checked as for candle_code).
    ``newest_first``, ``check_order`` and ``allow_repeated_times`` as for
    candles.
    Returns a DataFrame with columns body_lower, body_upper,
    upper_shadow_lower, upper_shadow_upper, lower_shadow_lower and
    lower_shadow_upper (single-precision values as float64), NaN where a bar
    has no value; on the frame's or the Series' index when given one, in
    the order given (newest_first: read in reverse, as candles). A polars
    DataFrame or Series answers in polars, an Arrow Table in Arrow (null
    for no value).
    """
    bars = _inputs.any_bars(open, high, low, close, time).for_call(_ARRAY_CALL + ("time",))
    bars.check_time(time, newest_first, check_order, allow_repeated_times,
                    stacklevel=1 + _stacklevel)
    prices = bars.float32(newest_first)
    found = _calls.Contradictions()
    count = bars.count
    found.add(prices, (lambda k: count - 1 - k) if newest_first else (lambda k: k))
    _calls.warn_contradictions(found, bars.call, 1 + _stacklevel)
    table = _results.with_nan(_calls.thresholds(prices, bars.count))
    if newest_first:
        table = table[::-1].copy()
    flavour = "pandas" if bars.flavour == "numpy" else bars.flavour
    named = list(zip(THRESHOLD_NAMES, _results.float64_columns(table)))
    return _results.frame_of(flavour, named, bars.index)
