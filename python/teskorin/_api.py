"""The Python face of the two indicators."""

import ctypes
import threading

import numpy as np

from . import _foreign, _kernel, _library
from ._kernel import NO_VALUE_BITS, WARMUP_BARS
_INT32_MAX = 2**31 - 1
_PRICE_NAMES = ("open", "high", "low", "close")


def _is_series(value):
    return type(value).__name__ == "Series" and hasattr(value, "index")


def _lengths(prices):
    lengths = []
    for name, value in zip(_PRICE_NAMES, prices):
        try:
            lengths.append(len(value))
        except TypeError:
            raise TypeError(f"{name} must be an array-like of numbers, not {type(value).__name__}") from None
    if len(set(lengths)) > 1:
        described = ", ".join(f"{name} has {n}" for name, n in zip(_PRICE_NAMES, lengths))
        raise ValueError(f"open, high, low and close must have equal lengths: {described}")
    if lengths[0] > _INT32_MAX:
        raise ValueError(f"{lengths[0]} bars is more than a 32-bit count holds ({_INT32_MAX})")
    return lengths[0]


def _as_real(name, value):
    """A price input as a 1-D numpy array of real numbers, of its own dtype:
    a view where it already is one (a float32 column stays in place)."""
    foreign = _foreign.column_array(value)
    if foreign is not None:
        value = foreign
    elif _is_series(value):
        if isinstance(value.dtype, np.dtype):
            value = value.to_numpy()
        elif getattr(value.dtype, "kind", "O") in "iuf" or str(value.dtype) in _NULLABLE:
            # Nullable dtypes (Float64, Int64) hold pd.NA: read it as NaN.
            value = value.to_numpy(dtype=np.float64, na_value=np.nan)
        else:
            value = value.to_numpy()
    array = np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return array


def _as_float32(name, value):
    return np.ascontiguousarray(_as_real(name, value), dtype=np.float32)


_NULLABLE = {"Float32", "Float64", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32",
             "UInt64"}


def _aligned_index(prices):
    """The index of the Series among the prices, which must all share it:
    Series are combined by position, so differing indexes would mix bars."""
    series = [(name, p) for name, p in zip(_PRICE_NAMES, prices) if _is_series(p)]
    if not series:
        return None
    first_name, first = series[0]
    for name, other in series[1:]:
        if not other.index.equals(first.index):
            if len(other.index) != len(first.index):
                where = f"{name} has {len(other.index)} rows, {first_name} {len(first.index)}"
            else:
                at = int(np.flatnonzero(np.asarray(other.index != first.index))[0])
                where = (f"at position {at}, {name} has {other.index[at]!r} where {first_name} "
                         f"has {first.index[at]!r}")
            raise ValueError(f"the Series of {first_name} and {name} have different indexes ({where}); "
                             "line them up first (for instance with pandas.concat(..., axis=1)"
                             ".dropna() or .reindex)")
    return first.index


_TIME_NAMES = ("date", "time", "datetime", "timestamp")


def _is_time_name(name):
    return str(name).strip().lower() in _TIME_NAMES


def _at(values, position):
    """The value at a position of an Index or a Series, to name in a message."""
    return values.iloc[position] if hasattr(values, "iloc") else values[position]


def _shown(value):
    """Text quoted, anything else as printed (numpy 2 would repr nan as np.float64(nan))."""
    return repr(str(value)) if isinstance(value, str) else str(value)


def _guess_formats(first):
    """Formats the first stamp may be written in: month first (pandas'
    default reading), then day first when that differs."""
    try:
        from pandas.tseries.api import guess_datetime_format
    except ImportError:  # pandas < 2.2 keeps it private
        from pandas._libs.tslibs.parsing import guess_datetime_format
    import warnings

    formats = []
    for dayfirst in (False, True):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", UserWarning)  # "when dayfirst=True was specified"
                fmt = guess_datetime_format(first, dayfirst=dayfirst)
        except (TypeError, ValueError):
            fmt = None
        if fmt is not None and fmt not in formats:
            formats.append(fmt)
    return formats


_PARSE_ERRORS = (ValueError, TypeError, OverflowError)


def _parse_dates(values, label):
    """Strings (or other objects) read as instants, in UTC so that offsets
    count. One format, that of the first stamp, is held to for all: read
    stamp by stamp, 01.02.2006 and 13.02.2006 would mix day-first and
    month-first and the order check would judge the wrong dates. An
    ambiguous first stamp takes the format that reads every stamp."""
    import warnings

    import pandas as pd

    present = values[~np.asarray(pd.isna(values))]
    first = _at(present, 0) if len(present) else None
    formats = _guess_formats(first) if isinstance(first, str) else []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # "could not infer format": read stamp by stamp
        for fmt in formats or [None]:
            try:
                return pd.DatetimeIndex(pd.to_datetime(values, format=fmt, utc=True))
            except _PARSE_ERRORS:
                continue
        fmt = formats[0] if formats else None
        try:
            parsed = pd.to_datetime(values, format=fmt, utc=True, errors="coerce")
            bad = np.flatnonzero(np.asarray(pd.isna(parsed)) & ~np.asarray(pd.isna(values)))
        except _PARSE_ERRORS:
            bad = np.array([], dtype=np.int64)
    where = f" ({_shown(_at(values, int(bad[0])))} at position {int(bad[0])})" if bad.size else ""
    read = (f" in the format of its first stamp {_shown(first)} ({' or '.join(formats)})"
            if formats else "")
    raise ValueError(f"{label} holds values that cannot be read as dates{read}{where}, so the "
                     "order of the bars cannot be checked: convert them first "
                     "(pandas.to_datetime(..., format=...)), or pass check_order=False to take "
                     "the rows in the order given")


def _order_keys(values, label):
    """Numbers that order the stamps `values` (an Index or a Series): int64
    nanoseconds for dates, the numbers themselves for a numeric time. A
    missing stamp (NaT, NA, NaN) is refused: it has no place in the order."""
    import pandas as pd

    dtype = values.dtype
    missing = np.asarray(pd.isna(values))
    if missing.any():
        at = int(np.flatnonzero(missing)[0])
        raise ValueError(f"{label} has a missing time stamp ({_shown(_at(values, at))}) at position {at}, "
                         f"in {int(missing.sum())} row(s): drop or fill those rows first, or pass "
                         "check_order=False to take the rows in the order given")
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return np.asarray(pd.DatetimeIndex(values).asi8)
    if getattr(dtype, "kind", None) == "m":
        return np.asarray(pd.TimedeltaIndex(values).asi8)
    if isinstance(dtype, pd.PeriodDtype):
        return np.asarray(pd.PeriodIndex(values).asi8)
    if pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype):
        # Integers stay integers: epoch nanoseconds as double lose 100 ns steps.
        kind = getattr(dtype, "kind", "f")
        target = np.int64 if kind == "i" else np.uint64 if kind == "u" else np.float64
        return values.to_numpy(dtype=target)
    return _parse_dates(values, label).asi8


def _index_label(index):
    return f"the {index.name} index" if index.name is not None else "the index"


def _time_levels(index):
    """The levels of a MultiIndex that hold time: dates, or named as a time."""
    import pandas as pd

    return [k for k, name in enumerate(index.names)
            if _is_time_name(name) or pd.api.types.is_datetime64_any_dtype(index.levels[k].dtype)]


def _refuse_multiindex(index, levels, where):
    others = [str(n) for k, n in enumerate(index.names) if k not in levels]
    symbol = others[0] if others else "symbol"
    raise ValueError(f"the index has levels {tuple(index.names)!r} with time in "
                     f"{index.names[levels[0]]!r}: it holds several series (one per "
                     f"{symbol!r}), which one series would mix; {where}")


def _is_text_index(index):
    import pandas as pd

    return not isinstance(index, pd.MultiIndex) and (
        index.dtype == object or pd.api.types.is_string_dtype(index.dtype))


def _index_time(index):
    """What orders the bars of Series on `index`: (values, label) or (None, None)."""
    import pandas as pd

    if isinstance(index, pd.MultiIndex):
        levels = _time_levels(index)
        if levels:
            _refuse_multiindex(index, levels, "give a frame with candles(frame, by=...) instead")
        return None, None
    if isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex)) or _is_text_index(index):
        return index, _index_label(index)
    return None, None


def _frame_time(frame, time, by=None):
    """What orders a frame's rows in time, as (values, label), or (None,
    None) when nothing does: the column or index level `time` when given,
    else a datetime index, the time level of a MultiIndex, a column named
    date, time, datetime or timestamp, or an index of text (dates as
    read_csv leaves them)."""
    import pandas as pd

    index = frame.index
    multi = isinstance(index, pd.MultiIndex)
    levels = _time_levels(index) if multi else []
    if levels and by is None:
        symbol = [str(n) for k, n in enumerate(index.names) if k not in levels]
        _refuse_multiindex(index, levels, f"pass by={symbol[0] if symbol else 'symbol'!r} to "
                                          "compute each series on its own")
    if time is not None:
        if time in frame.columns:
            return frame[time], f"column {time!r}"
        if time in index.names:
            return index.get_level_values(time), f"index level {time!r}"
        raise ValueError(f"no column or index level {time!r} to order the bars by")
    if isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex)):
        return index, _index_label(index)
    if levels:
        return index.get_level_values(levels[0]), f"index level {index.names[levels[0]]!r}"
    for column in frame.columns:
        if _is_time_name(column):
            return frame[column], f"column {column!r}"
    if _is_text_index(index):
        return index, _index_label(index)
    return None, None


_REPEATS = ("as in a frame of several series (symbols) one after another: pass by='symbol' (the "
            "column naming the series) to compute each on its own, or allow_repeated_times=True "
            "for bars that share a stamp (tick or range bars)")


def _check_steps(keys, values, label, newest_first, allow_repeated_times):
    """Bars run oldest first: the stamps must not go back (with newest_first,
    forward). Equal stamps are no step back, but are refused unless allowed."""
    if len(keys) < 2:
        return
    before, after = keys[:-1], keys[1:]  # compared, not subtracted: unsigned stamps would wrap
    wrong = np.flatnonzero(after > before if newest_first else after < before)
    if wrong.size:
        at = int(wrong[0]) + 1
        shown = f"{_at(values, at)} after {_at(values, at - 1)}"
        if newest_first:
            raise ValueError(f"newest_first: the bars must run newest to oldest, and do not: {label} "
                             f"goes forward at position {at} ({shown})")
        raise ValueError(f"bars must run oldest first: the time goes back at position {at} "
                         f"({shown}, {label}); sort them, or pass newest_first=True for bars that "
                         "run newest first (or, for a frame of several series, by= to candles)")
    if not allow_repeated_times:
        repeated = np.flatnonzero(after == before)
        if repeated.size:
            at = int(repeated[0]) + 1
            raise ValueError(f"{label} repeats the time stamp {_at(values, at)} at position {at}, "
                             f"in {repeated.size} row(s), {_REPEATS}")


def _check_time(values, label, newest_first, allow_repeated_times):
    if values is not None:
        _check_steps(_order_keys(values, label), values, label, newest_first, allow_repeated_times)


def _blanked_by_gaps(column, count, newest_first):
    """Whether more than half the bars after the warm-up have no value: past
    it, a bar has none only when a price in its window is missing. Read from
    the result, which costs no pass over the prices; its rows stand as given,
    so newest first the warm-up is at the end."""
    if count <= WARMUP_BARS:
        return False
    past = slice(None, count - WARMUP_BARS) if newest_first else slice(WARMUP_BARS, None)
    if column.mask is not None:
        return column.mask[past].mean() > 0.5
    return np.isnan(column.values[past]).mean() > 0.5


def _warn_gaps(stacklevel):
    import warnings

    warnings.warn("more than half the bars have no value because a price in their 55-bar window "
                  "is missing (NaN), as with a resampled frame whose empty periods are rows; drop "
                  "the rows without prices first (frame.dropna())", UserWarning,
                  stacklevel=stacklevel + 1)


def _prepare(prices, newest_first, frame=None, time=None, check_order=True,
             allow_repeated_times=False):
    """The prices as single-precision arrays in the library's order (oldest
    first), their count, the index of the Series among them (or None) and
    whether they were reversed. Checks lengths, alignment and the order of
    the frame's time, or of the Series' index."""
    count, index = _checked(prices, newest_first, frame, time, check_order, allow_repeated_times)
    arrays = [_as_float32(n, p) for n, p in zip(_PRICE_NAMES, prices)]
    if newest_first:
        arrays = [np.ascontiguousarray(a[::-1]) for a in arrays]
    return count, arrays, index, newest_first


def _checked(prices, newest_first, frame, time, check_order, allow_repeated_times):
    """The count of bars and the index of the Series among the prices, once
    lengths, alignment and the order of the frame's time (or of the Series'
    index) are checked."""
    count = _lengths(prices)
    index = _aligned_index(prices)
    if frame is not None:
        values, label = _frame_order(frame, time, None, check_order)
    elif index is not None and check_order:
        values, label = _index_time(index)
    else:
        values = label = None
    _check_time(values, label, newest_first, allow_repeated_times)
    return count, index


def _frame_order(frame, time, by, check_order):
    """_frame_time, or with check_order=False nothing: the rows as given. A
    frame of several series is refused either way."""
    import pandas as pd

    if check_order:
        return _frame_time(frame, time, by)
    if time is not None:
        raise TypeError("time= orders the bars by a column, which check_order=False says not to read")
    if by is None and isinstance(frame.index, pd.MultiIndex) and _time_levels(frame.index):
        _frame_time(frame, None)
    return None, None


def _new_columns(kind, count, number):
    """Result columns allocated once; float columns of a frame as the rows
    of one block, which a DataFrame takes without a copy."""
    if kind in ("float64", "float32") and number > 1:
        block = np.empty((number, count), dtype=kind)
        return [_kernel.Column(kind, count, block[k]) for k in range(number)], block
    return [_kernel.Column(kind, count) for _ in range(number)], None


def _compute(functions, prices, kind, newest_first=False, stacklevel=1, **checks):
    """Runs the library functions over the prices into result columns;
    returns them, the block holding them (or None) and the index of the
    Series among the prices (or None)."""
    count, index = _checked(prices, newest_first, **checks)
    arrays = [_as_real(n, p) for n, p in zip(_PRICE_NAMES, prices)]
    columns, block = _new_columns(kind, count, len(functions))
    _kernel.series(arrays, count, newest_first, functions, columns)
    if _blanked_by_gaps(columns[0], count, newest_first):
        _warn_gaps(stacklevel + 1)
    return columns, block, index


def _column_data(column):
    if column.mask is None:
        return column.values
    # Only nullable integers need pandas: numpy input must work without it.
    import pandas as pd

    return pd.arrays.IntegerArray(column.values, column.mask)


def _flavour(prices):
    """Which library answers: pandas for any pandas Series (its index),
    else polars for a polars Series, else numpy."""
    if any(_is_series(p) for p in prices):
        return "pandas"
    if any(_foreign.origin(p) == "polars" for p in prices):
        return "polars"
    return "numpy"


def _run(function, prices, name, newest_first, check_order, allow_repeated_times, dtype):
    kind = _kernel.result_kind(dtype)
    (column,), _, index = _compute([function], prices, kind, newest_first, stacklevel=3,
                                   frame=None, time=None, check_order=check_order,
                                   allow_repeated_times=allow_repeated_times)
    flavour = _flavour(prices)
    if flavour == "polars":
        return _foreign.polars_series(name, column)
    if index is not None:
        import pandas as pd

        return pd.Series(_column_data(column), index=index, name=name, copy=False)
    return _column_data(column)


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
        mark several series in one (pass a frame with by= to candles).
"""

_COMMON = """
    Parameters
    ----------
    open, high, low, close : array-like
        Prices of equal length, bar 0 the oldest: lists, numpy arrays of any
        real dtype, pandas Series (nullable Float64/Int64 included: NA reads
        as NaN), polars Series, pyarrow Arrays (a null reads as NaN). Read
        as single precision, in place where they already are (float32,
        contiguous, no nulls). Series must share one index; they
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
        nullable dtype). NaN (null in polars) for the first 55 bars
        (WARMUP_BARS) and for every bar whose 55-bar window holds a NaN or
        infinite price.
"""


def candle_code(open, high, low, close, *, newest_first=False, check_order=True,
                allow_repeated_times=False, dtype=None):
    return _run(_library.CandleCode, (open, high, low, close), "CandleCode", newest_first,
                check_order, allow_repeated_times, dtype)


candle_code.__doc__ = """CandleCode of every bar: a whole number 0..127.

    The code packs the bar's classes: bits 4-6 the direction and body size
    (long black 0 .. long white 7, dojis 3 and 4), bits 2-3 the upper shadow
    (none 0 .. large 3), bits 0-1 the lower shadow inverted (large 0 .. none
    3); teskorin.decode names them.
""" + _COMMON


def candle_weight(open, high, low, close, *, newest_first=False, check_order=True,
                allow_repeated_times=False, dtype=None):
    return _run(_library.CandleWeight, (open, high, low, close), "CandleWeight", newest_first,
                check_order, allow_repeated_times, dtype)


candle_weight.__doc__ = """CandleWeight of every bar: a multiple of 4 in -124..124, never 0.

    Positive for white (rising) bars, negative for black ones, dojis by their
    longer shadow.
""" + _COMMON


def _as_frame(frame):
    """A DataFrame from a DataFrame or any mapping of column names to values."""
    import collections.abc

    import pandas as pd

    if isinstance(frame, pd.DataFrame):
        if isinstance(frame.columns, pd.MultiIndex):
            raise ValueError("the columns are a MultiIndex (several tickers side by side, as some "
                             "downloads give them): select one ticker, frame.xs('TICKER', axis=1, "
                             "level=1), or stack them into a symbol column and pass by='symbol'")
        return frame
    if isinstance(frame, collections.abc.Mapping):
        return pd.DataFrame(dict(frame))
    raise TypeError(f"expected a DataFrame or a mapping of columns, not {type(frame).__name__}")


def _price_names(columns, given=None):
    """The names of the open, high, low and close columns: those given
    (open=, high=, ... as the tool's --open, --high, ...), the others found
    by name in any case."""
    given = given or {}
    by_lower = {}
    for column in columns:
        key = str(column).strip().lower()
        if key in _PRICE_NAMES and given.get(key) is None:
            if key in by_lower:
                raise ValueError(f"more than one column named {key!r} (any case): name the one "
                                 f"to use with {key}=")
            by_lower[key] = column
    names = []
    for name in _PRICE_NAMES:
        chosen = given.get(name)
        if chosen is not None:
            if chosen not in list(columns):
                raise ValueError(f"{name}={chosen!r}: no such column")
            by_lower[name] = chosen
    missing = [name for name in _PRICE_NAMES if name not in by_lower]
    if missing:
        raise ValueError(f"missing column(s): {', '.join(missing)} (looked for them in any case; "
                         "name them with open=, high=, low=, close=)")
    return [by_lower[name] for name in _PRICE_NAMES]


def _frame_parts(frame, given=None, time=None, by=None):
    """A frame of bars read: (a pandas frame whose index and columns hold
    its time and symbols, the four price inputs, the library to answer in).
    A polars DataFrame or an Arrow Table keeps its prices in place; their
    time and symbol columns are read into a pandas frame on a RangeIndex
    for the same checks."""
    source = _foreign.origin(frame) if _foreign.is_frame(frame) else None
    if source is None:
        frame = _as_frame(frame)
        names = _price_names(frame.columns, given)
        return frame, [frame[n] for n in names], "pandas"
    columns = _foreign.columns(frame)
    names = _price_names(columns, given)
    kept = [c for c in columns if c not in names and (c == time or c == by or _is_time_name(c))]
    return (_foreign.shadow(frame, kept), [_foreign.column(frame, n) for n in names], source)


def _price_columns(frame):
    """The Open, High, Low and Close columns of a frame, found by name in any case."""
    return _frame_parts(frame)[1]


def _prices_from(open, high, low, close):
    """The four price inputs: a frame's columns, or the four array-likes."""
    if high is None and low is None and close is None:
        return _price_columns(open)
    if high is None or low is None or close is None:
        raise TypeError("give a frame of bars, or all four of open, high, low and close")
    return (open, high, low, close)


def _extended():
    if _library.extended is None:
        raise RuntimeError("the Teskorin extended library (libteskorin-extended) was not found "
                           f"beside {_library.library_path}; build it with the library")
    return _library.extended


def _group_keys(frame, by):
    """The values of the column or index level `by`."""
    if by in frame.columns:
        return frame[by]
    if by in frame.index.names:
        return frame.index.get_level_values(by)
    raise ValueError(f"no column {by!r} to group by (nor an index level of that name)")


def candles(frame, by=None, time=None, threads=0, *, newest_first=False, check_order=True,
            allow_repeated_times=False, dtype=None, open=None, high=None, low=None, close=None):
    """CandleCode and CandleWeight of every bar of a frame.

    Parameters
    ----------
    frame : DataFrame or mapping of column names to values
        A pandas or polars DataFrame, a polars LazyFrame, an Arrow Table
        or a mapping: bars oldest first, with Open, High, Low and Close
        columns found by name in any case (or named by ``open`` ...). What orders them in time: the column or index
        level ``time`` when given, else a datetime index, the time level of
        a MultiIndex (with ``by``), a column named date, time, datetime or
        timestamp, or an index of text (dates as read_csv leaves them).
        Time that goes back raises ValueError, as do repeated stamps and a
        MultiIndex with a time level without ``by``.
    by : str, optional
        A column (or index level) naming the series each row belongs to (a
        symbol): each series is taken in time order and computed on its
        own, all in one call on ``threads`` threads (0: every core). Without
        a time, each series is taken in the frame's order.
    time : str, optional
        The column (or index level) that orders the bars in time.
    newest_first : bool, default False
        The bars run newest first: they are read in reverse and the
        results come back on the frame's rows. With ``by`` and a time, each
        series is sorted by time anyway; without a time, each series' rows
        are read in reverse.
    check_order : bool, default True
        False takes the rows in the order given without reading any time
        (nor checking it): for a frame whose time cannot be read as dates.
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

    Returns
    -------
    A frame of the input's kind (pandas on the frame's index, exactly as
    given, repeated labels included; polars, a LazyFrame for a LazyFrame;
    Arrow) with columns CandleCode and CandleWeight, one row per input row
    in the input's order: NaN (null in polars and Arrow) for the first 55
    bars of each series and for every bar whose 55-bar window holds a NaN
    or infinite price.
    """
    kind = _kernel.result_kind(dtype)
    options = dict(by=by, time=time, threads=threads, newest_first=newest_first,
                   check_order=check_order, allow_repeated_times=allow_repeated_times, dtype=dtype,
                   open=open, high=high, low=low, close=close)
    if _foreign.origin(frame) == "polars-lazy":
        return _lazy_candles(frame, kind, options)
    given = dict(open=open, high=high, low=low, close=close)
    frame, prices, flavour = _frame_parts(frame, given, time, by)
    if by is None:
        columns, block, _ = _compute([_library.CandleCode, _library.CandleWeight], prices, kind,
                                     newest_first, stacklevel=2, frame=frame, time=time,
                                     check_order=check_order,
                                     allow_repeated_times=allow_repeated_times)
    else:
        columns, block = _by_series(frame, prices, by, time, threads, kind, newest_first,
                                    check_order, allow_repeated_times)
    named = list(zip(("CandleCode", "CandleWeight"), columns))
    if flavour == "polars":
        return _foreign.polars_frame(named)
    if flavour == "arrow":
        return _foreign.arrow_table(named)
    import pandas as pd

    if block is not None:
        return pd.DataFrame(block.T, columns=["CandleCode", "CandleWeight"], index=frame.index,
                            copy=False)
    return pd.DataFrame({n: _column_data(c) for n, c in named}, index=frame.index, copy=False)


def _lazy_candles(frame, kind, options):
    """candles of a LazyFrame, as a LazyFrame: the whole frame is computed
    at once when collected (a bar needs the 55 before it)."""
    import polars as pl

    output = getattr(pl, _foreign._POLARS_TYPES[kind])

    def run(bars):
        return candles(bars.struct.unnest(), **options).to_struct("candles")

    names = frame.collect_schema().names()
    expression = pl.struct(names).map_batches(
        run, return_dtype=pl.Struct({"CandleCode": output, "CandleWeight": output}))
    return frame.select(expression.alias("candles")).unnest("candles")


def _shown_key(value):
    return repr(value.item() if isinstance(value, np.generic) else value)


def _repeats_refused(label, values, by, key, first, count):
    at = int(first)
    raise ValueError(f"{label} repeats the time stamp {_at(values, at)} within "
                     f"{by} {_shown_key(key)} (position {at}), in "
                     f"{count} row(s): the frame holds several series under "
                     f"one {by!r}, or pass allow_repeated_times=True for bars that "
                     "share a stamp (tick or range bars)")


def _grouped(keys, stamps, newest_first):
    """Where rows already come series by series, each oldest first (one
    file per symbol, a partition of a shuffled Dask frame): the first row of
    each run of one symbol, and the rows within a run (each the row before
    one) whose next stamp repeats theirs; None when they do not come so, and
    the rows must be sorted. Three passes over the rows, the fewest that
    tell it (a Dask worker's time is mostly these passes and the library's)."""
    import pandas as pd

    if newest_first or len(keys) < 2:
        return None
    change = keys[1:] != keys[:-1]
    starts = np.concatenate([[0], np.flatnonzero(change) + 1])
    if len(pd.unique(keys[starts])) != len(starts):
        return None  # a symbol comes back later
    if stamps is None:
        return starts, np.empty(0, dtype=np.intp)
    held = stamps[1:] <= stamps[:-1]
    np.greater(held, change, out=held)  # and within a run
    at = np.flatnonzero(held)
    if at.size and (stamps[at + 1] < stamps[at]).any():
        return None  # the time goes back within a run
    return starts, at


def _by_series(frame, prices, by, time, threads, kind, newest_first, check_order,
               allow_repeated_times):
    """candles(by=): the rows of each series in time order, all in panel calls."""
    import pandas as pd

    groups = _group_keys(frame, by)
    keys = groups.to_numpy() if hasattr(groups, "to_numpy") else np.asarray(groups)
    if keys.dtype.kind not in "iub":
        missing = np.asarray(pd.isna(keys))
        if missing.any():
            raise ValueError(f"column {by!r} has missing values, in {int(missing.sum())} rows")
    values, label = _frame_order(frame, time, by, check_order)
    stamps = _order_keys(values, label) if values is not None else None
    grouped = _grouped(keys, stamps, newest_first)
    if grouped is not None:
        starts, repeated = grouped
        order = None
        offsets = np.append(starts, len(keys)).astype(np.int64)
        if repeated.size and not allow_repeated_times:
            at = repeated[0] + 1
            _repeats_refused(label, values, by, keys[at], at, repeated.size)
    else:
        order, offsets = _sorted_by_series(keys, stamps, values, label, by, newest_first,
                                           allow_repeated_times)
    if offsets.size > 1 and np.diff(offsets).max() > _INT32_MAX:
        raise ValueError(f"a series of {np.diff(offsets).max()} bars is more than a 32-bit count "
                         "holds")
    arrays = [_as_real(n, p) for n, p in zip(_PRICE_NAMES, prices)]
    _extended()
    columns, block = _new_columns(kind, len(keys), 2)
    _kernel.panel(arrays, order, offsets, threads, columns)
    return columns, block


def _sorted_by_series(keys, stamps, values, label, by, newest_first, allow_repeated_times):
    """The rows series by series, each in time order (ties, and every row
    without a time, in the frame's order, reversed for bars newest first;
    the sorts are stable), and where each series starts."""
    import pandas as pd

    codes, uniques = pd.factorize(keys, sort=False)
    if stamps is not None:
        if newest_first:
            order = np.lexsort((-np.arange(len(codes)), stamps, codes))
        else:
            order = np.lexsort((stamps, codes))
        if not allow_repeated_times:
            _refuse_repeats_in_order(order, stamps, codes, uniques, values, label, by)
    elif newest_first:
        order = len(codes) - 1 - np.argsort(codes[::-1], kind="stable")
    else:
        order = np.argsort(codes, kind="stable")
    counts = np.bincount(codes, minlength=len(uniques))
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    return order, offsets


def _refuse_repeats_in_order(order, stamps, codes, uniques, values, label, by):
    """Equal stamps within a series, found a slice of the sorted rows at a
    time (sorted copies of the stamps and symbols would cost 16 bytes a bar)."""
    step = 1 << 20
    first, count = None, 0
    for start in range(0, max(len(order) - 1, 0), step):
        rows = order[start:start + step + 1]
        k, c = stamps[rows], codes[rows]
        repeated = np.flatnonzero((k[1:] == k[:-1]) & (c[1:] == c[:-1]))
        if repeated.size and first is None:
            first = int(rows[repeated[0] + 1])
        count += repeated.size
    if first is not None:
        _repeats_refused(label, values, by, uniques[codes[first]], first, count)


def _with_nan(values):
    result = values.astype(np.float64)
    result[values.view(np.uint32) == NO_VALUE_BITS] = np.nan
    return result


THRESHOLD_NAMES = ("body_lower", "body_upper", "upper_shadow_lower", "upper_shadow_upper",
                   "lower_shadow_lower", "lower_shadow_upper")


def _history(open, high, low, close, time, newest_first, check_order, allow_repeated_times):
    """_prepare for a frame of bars or four array-likes, a frame's time checked as candles does."""
    if high is None and low is None and close is None:
        frame, prices, flavour = _frame_parts(open, time=time)
        return _prepare(prices, newest_first, frame=frame, time=time, check_order=check_order,
                        allow_repeated_times=allow_repeated_times), frame.index, flavour
    if time is not None:
        raise TypeError("time= names a column of a frame; with four array-likes, the Series' index "
                        "orders the bars")
    prices = _prices_from(open, high, low, close)
    prepared = _prepare(prices, newest_first, check_order=check_order,
                        allow_repeated_times=allow_repeated_times)
    return prepared, prepared[2], _flavour(prices)


def thresholds(open, high=None, low=None, close=None, *, time=None, newest_first=False,
               check_order=True, allow_repeated_times=False):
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
    import pandas as pd

    (count, arrays, _, reversed_), index, flavour = _history(open, high, low, close, time,
                                                             newest_first, check_order,
                                                             allow_repeated_times)
    out = np.empty(6 * count, dtype=np.float32)
    _extended().TeskorinThresholds(*(_kernel._pointer(a) for a in arrays), count, _kernel._pointer(out))
    table = _with_nan(out).reshape(count, 6)
    if reversed_:
        table = table[::-1].copy()
    if flavour in ("polars", "arrow"):
        named = []
        for k, name in enumerate(THRESHOLD_NAMES):
            column = _kernel.Column("float64", count, np.ascontiguousarray(table[:, k]))
            named.append((name, column))
        return _foreign.polars_frame(named) if flavour == "polars" else _foreign.arrow_table(named)
    return pd.DataFrame(table, columns=list(THRESHOLD_NAMES), index=index)


def _real(name, value):
    """A price of one bar as a float, refused as the batch calls refuse it:
    text, booleans, None and other objects are not real numbers."""
    if type(value) is float:
        return value
    array = np.asarray(value)
    if array.ndim != 0 or array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(array)


_STATE_SIZE = ctypes.sizeof(_library.StreamState)
_layout = None


def _state_layout():
    """A digest of an empty state, to tell a pickled state made by another
    build of the library from one this build can read."""
    import hashlib

    global _layout
    if _layout is None:
        empty = _library.StreamState()
        _extended().TeskorinStreamInit(ctypes.byref(empty))
        _layout = hashlib.sha256(bytes(empty)).digest()
    return _layout


class Stream:
    """Bars one at a time, as they come: push a finished bar, revise the
    newest one (the forming bar's latest tick). Each call returns the bar's
    (code, weight), NaN while it has no value; they equal what candle_code and
    candle_weight give for that bar over the whole series, bit for bit. The
    state is the last 55 bars; nothing grows.

    Calls on one Stream from several threads are taken one at a time (the
    C stream promises nothing to two threads at once). copy.copy,
    copy.deepcopy and pickle give an independent stream with the same state.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._state = _library.StreamState()
        self._bars = 0
        _extended().TeskorinStreamInit(ctypes.byref(self._state))

    @classmethod
    def from_history(cls, open, high=None, low=None, close=None, *, time=None, newest_first=False,
                     check_order=True, allow_repeated_times=False):
        """A stream that has seen these bars (a frame, or four array-likes),
        checked as candles checks them (``time``, ``newest_first``,
        ``check_order`` and ``allow_repeated_times`` as for candles)."""
        (count, arrays, _, _), _, _ = _history(open, high, low, close, time, newest_first,
                                               check_order, allow_repeated_times)
        stream = cls()
        _extended().TeskorinStreamSeed(ctypes.byref(stream._state),
                                       *(_kernel._pointer(a) for a in arrays), count)
        stream._bars = count
        return stream

    @property
    def bars(self):
        """Bars seen so far."""
        return self._bars

    def __getstate__(self):
        with self._lock:
            state = {k: v for k, v in self.__dict__.items() if k not in ("_lock", "_state")}
            state["_state"] = bytes(self._state)
        state["_layout"] = _state_layout()
        return state

    def __setstate__(self, state):
        state = dict(state)
        data, layout = state.pop("_state"), state.pop("_layout", None)
        if len(data) != _STATE_SIZE or layout != _state_layout():
            raise ValueError("this Stream was saved by another build of the Teskorin library, "
                             "whose state this one cannot read: make it again from the bars "
                             "(Stream.from_history)")
        self.__dict__.update(state)
        self._lock = threading.Lock()
        self._state = _library.StreamState.from_buffer_copy(data)

    def _call(self, function, bar, pushed):
        values = [_real(name, v) for name, v in zip(_PRICE_NAMES, bar)]
        code, weight = ctypes.c_float(), ctypes.c_float()
        with self._lock:
            done = function(ctypes.byref(self._state), *values, ctypes.byref(code),
                            ctypes.byref(weight))
            if done == 0:
                raise ValueError("no bar to revise: push one first")
            self._bars += pushed
        return tuple(np.nan if ctypes.c_uint32.from_buffer(v).value == NO_VALUE_BITS else float(v.value)
                     for v in (code, weight))

    def push(self, open, high, low, close):
        """Appends a finished bar; returns its (code, weight)."""
        return self._call(_extended().TeskorinStreamPush, (open, high, low, close), 1)

    def revise(self, open, high, low, close):
        """Replaces the newest bar; returns its (code, weight) again."""
        return self._call(_extended().TeskorinStreamRevise, (open, high, low, close), 0)
