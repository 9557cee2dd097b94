"""The Python face of the two indicators."""

import ctypes

import numpy as np

from . import _library

NO_VALUE_BITS = 0x7F7FC99E
WARMUP_BARS = 55  # bars before the first value of a series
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


def _as_float32(name, value):
    if _is_series(value):
        # Nullable dtypes (Float64, Int64) hold pd.NA: read it as NaN.
        if getattr(value.dtype, "kind", "O") in "iuf" or str(value.dtype) in _NULLABLE:
            value = value.to_numpy(dtype=np.float64, na_value=np.nan)
        else:
            value = value.to_numpy()
    array = np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float32)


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


def _check_order(keys, shown, newest_first):
    """Bars run oldest first: `keys` (numbers that order the bars, or None
    when nothing does) must not decrease, or with newest_first not increase.
    `shown` gives the value to name at a position."""
    if keys is None or len(keys) < 2:
        return
    steps = np.diff(np.asarray(keys))
    if newest_first:
        if (steps > 0).any():
            raise ValueError("newest_first: the bars must run newest to oldest, and do not")
        return
    back = np.flatnonzero(steps < 0)
    if back.size:
        at = int(back[0]) + 1
        raise ValueError(f"bars must run oldest first: the time goes back at position {at} "
                         f"({shown[at]} after {shown[at - 1]}); sort them, or pass "
                         "newest_first=True for bars that run newest first")


def _index_keys(index):
    """The numbers that order a datetime index, or None for another index."""
    import pandas as pd

    return index.asi8 if isinstance(index, pd.DatetimeIndex) else None


def _blanked_by_gaps(arrays, count):
    """Whether more than half the bars after the warm-up have no value
    because a price in their window is missing."""
    if count <= WARMUP_BARS:
        return False
    bad = ~np.isfinite(arrays[0]) | ~np.isfinite(arrays[1]) | ~np.isfinite(arrays[2]) | ~np.isfinite(arrays[3])
    bad[0] = False  # bar 0 lies in no window
    if not bad.any():
        return False
    # A bar is blank when its window (itself and the 54 before) holds a bad bar.
    window = np.convolve(bad.astype(np.int32), np.ones(WARMUP_BARS, dtype=np.int32))[:count] > 0
    return window[WARMUP_BARS:].mean() > 0.5


def _warn_gaps():
    import warnings

    warnings.warn("more than half the bars have no value because a price in their 55-bar window "
                  "is missing (NaN), as with a resampled frame whose empty periods are rows; drop "
                  "the rows without prices first (frame.dropna())", UserWarning, stacklevel=3)


def _prepare(prices, newest_first):
    """The prices as single-precision arrays in the library's order (oldest
    first), their count, the index of the Series among them (or None) and
    whether they were reversed. Checks lengths, alignment and order."""
    count = _lengths(prices)
    index = _aligned_index(prices)
    if index is not None:
        _check_order(_index_keys(index), index, newest_first)
    arrays = [_as_float32(n, p) for n, p in zip(_PRICE_NAMES, prices)]
    if newest_first:
        arrays = [np.ascontiguousarray(a[::-1]) for a in arrays]
    return count, arrays, index, newest_first


def _compute(functions, prices, newest_first=False):
    """Runs each library function over the prices; returns the float64 results
    (NaN for no value) and the index of the Series among the prices, or None."""
    count, arrays, index, reversed_ = _prepare(prices, newest_first)
    if _blanked_by_gaps(arrays, count):
        _warn_gaps()
    results = []
    for function in functions:
        out = np.empty(count, dtype=np.float32)
        function(*(_pointer(a) for a in arrays), count, _pointer(out))
        result = _with_nan(out)
        results.append(result[::-1].copy() if reversed_ else result)
    return results, index


def _run(function, prices, name, newest_first=False):
    (result,), index = _compute([function], prices, newest_first)
    if index is not None:
        import pandas as pd

        return pd.Series(result, index=index, name=name)
    return result


_COMMON = """
    Parameters
    ----------
    open, high, low, close : array-like
        Prices of equal length, bar 0 the oldest: lists, numpy arrays of any
        real dtype, pandas Series (nullable Float64/Int64 included: NA reads
        as NaN). Read as single precision. Series must share one index; they
        are combined by position, so differing indexes raise ValueError.
    newest_first : bool, default False
        The bars run newest first: they are read in reverse and the result
        comes back in the order given. Without it, Series on a datetime index
        that goes back in time raise ValueError.

    Returns
    -------
    pandas.Series on the inputs' index, given Series; else a float64 array.
        NaN for the first 55 bars (WARMUP_BARS) and for every bar whose 55-bar
        window holds a NaN or infinite price.
"""


def candle_code(open, high, low, close, *, newest_first=False):
    return _run(_library.CandleCode, (open, high, low, close), "CandleCode", newest_first)


candle_code.__doc__ = """CandleCode of every bar: a whole number 0..127.

    The code packs the bar's classes: bits 4-6 the direction and body size
    (long black 0 .. long white 7, dojis 3 and 4), bits 2-3 the upper shadow
    (none 0 .. large 3), bits 0-1 the lower shadow inverted (large 0 .. none
    3); teskorin.decode names them.
""" + _COMMON


def candle_weight(open, high, low, close, *, newest_first=False):
    return _run(_library.CandleWeight, (open, high, low, close), "CandleWeight", newest_first)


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


def _price_columns(frame):
    """The Open, High, Low and Close columns of a frame, found by name in any case."""
    frame = _as_frame(frame)
    by_lower = {}
    for column in frame.columns:
        key = str(column).strip().lower()
        if key in _PRICE_NAMES:
            if key in by_lower:
                raise ValueError(f"more than one column named {key!r} (any case)")
            by_lower[key] = column
    missing = [name for name in _PRICE_NAMES if name not in by_lower]
    if missing:
        raise ValueError(f"missing column(s): {', '.join(missing)} (looked for them in any case)")
    return [frame[by_lower[name]] for name in _PRICE_NAMES]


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


def _time_key(frame, time=None):
    """What orders a frame's rows in time, as numbers, and the values to name
    them by: the column `time` when given, else a datetime index, or a column
    named date, time, datetime or timestamp; (None, None) when there is none."""
    import pandas as pd

    def as_key(values):
        if pd.api.types.is_numeric_dtype(values) and not pd.api.types.is_bool_dtype(values):
            return np.asarray(values), list(values)
        stamps = pd.to_datetime(values)
        return np.asarray(pd.Series(stamps).values.astype("datetime64[ns]").astype(np.int64)), list(stamps)

    if time is not None:
        if time not in frame.columns:
            raise ValueError(f"no column {time!r} to order the bars by")
        return as_key(frame[time])
    if isinstance(frame.index, pd.DatetimeIndex):
        return frame.index.asi8, frame.index
    for column in frame.columns:
        if str(column).strip().lower() in ("date", "time", "datetime", "timestamp"):
            return as_key(frame[column])
    return None, None


def _pointer(array):
    return array.ctypes.data_as(_library._FLOATS)


def candles(frame, by=None, time=None, threads=0, *, newest_first=False):
    """CandleCode and CandleWeight of every bar of a frame.

    Parameters
    ----------
    frame : DataFrame or mapping of column names to values
        Bars oldest first, with Open, High, Low and Close columns found by
        name in any case. A datetime index or a date/time column (or the
        column ``time``) that goes back in time raises ValueError.
    by : str, optional
        A column naming the series each row belongs to (a symbol): each
        series is taken in time order (by ``time``, a datetime index or a
        date/time column, else the frame's order) and computed on its own,
        all in one call on ``threads`` threads (0: every core).
    time : str, optional
        The column that orders the bars in time.
    newest_first : bool, default False
        Without ``by``: the bars run newest first; they are read in reverse
        and the results come back on the frame's rows.

    Returns
    -------
    DataFrame on the frame's index with float64 columns CandleCode and
    CandleWeight, NaN for the first 55 bars of each series and for every bar
    whose 55-bar window holds a NaN or infinite price.
    """
    import pandas as pd

    frame = _as_frame(frame)
    prices = _price_columns(frame)
    if by is None:
        _check_order(*_time_key(frame, time), newest_first)
        arrays = [_as_float32(n, p) for n, p in zip(_PRICE_NAMES, prices)]
        (code, weight), _ = _compute([_library.CandleCode, _library.CandleWeight], arrays,
                                     newest_first)
        return pd.DataFrame({"CandleCode": code, "CandleWeight": weight}, index=frame.index)
    if by not in frame.columns:
        raise ValueError(f"no column {by!r} to group by")
    codes, uniques = pd.factorize(frame[by], sort=False)  # -1 marks a missing key
    if (codes < 0).any():
        raise ValueError(f"column {by!r} has missing values, in {int((codes < 0).sum())} rows")
    key, _ = _time_key(frame, time)
    order = np.lexsort((key, codes)) if key is not None else np.argsort(codes, kind="stable")
    arrays = [_as_float32(n, p)[order] for n, p in zip(_PRICE_NAMES, prices)]
    counts = np.bincount(codes, minlength=len(uniques))
    if counts.size and counts.max() > _INT32_MAX:
        raise ValueError(f"a series of {counts.max()} bars is more than a 32-bit count holds")
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    code = np.empty(len(frame), dtype=np.float32)
    weight = np.empty(len(frame), dtype=np.float32)
    _extended().TeskorinPanel(*(_pointer(a) for a in arrays),
                              offsets.ctypes.data_as(_library._INT64S), len(uniques), int(threads),
                              _pointer(code), _pointer(weight))
    result = {}
    for name, values in (("CandleCode", code), ("CandleWeight", weight)):
        on_rows = np.empty(len(frame), dtype=np.float64)
        on_rows[order] = _with_nan(values)
        result[name] = on_rows
    return pd.DataFrame(result, index=frame.index)


def _with_nan(values):
    result = values.astype(np.float64)
    result[values.view(np.uint32) == NO_VALUE_BITS] = np.nan
    return result


THRESHOLD_NAMES = ("body_lower", "body_upper", "upper_shadow_lower", "upper_shadow_upper",
                   "lower_shadow_lower", "lower_shadow_upper")


def thresholds(open, high=None, low=None, close=None):
    """The six thresholds each bar's body and shadows were sized against.

    Takes a frame of bars (columns found as for candles) or four array-likes.
    Returns a DataFrame with columns body_lower, body_upper,
    upper_shadow_lower, upper_shadow_upper, lower_shadow_lower and
    lower_shadow_upper (single-precision values as float64), NaN where a bar
    has no value; on the frame's or the Series' index when given one.
    """
    import pandas as pd

    prices = _prices_from(open, high, low, close)
    count, arrays, index, _ = _prepare(prices, newest_first=False)
    out = np.empty(6 * count, dtype=np.float32)
    _extended().TeskorinThresholds(*(_pointer(a) for a in arrays), count, _pointer(out))
    if high is None:  # a frame: on its index
        index = _as_frame(open).index
    return pd.DataFrame(_with_nan(out).reshape(count, 6), columns=list(THRESHOLD_NAMES), index=index)


class Stream:
    """Bars one at a time, as they come: push a finished bar, revise the
    newest one (the forming bar's latest tick). Each call returns the bar's
    (code, weight), NaN while it has no value; they equal what candle_code and
    candle_weight give for that bar over the whole series, bit for bit. The
    state is the last 55 bars; nothing grows."""

    def __init__(self):
        self._state = _library.StreamState()
        self._bars = 0
        _extended().TeskorinStreamInit(ctypes.byref(self._state))

    @classmethod
    def from_history(cls, open, high=None, low=None, close=None):
        """A stream that has seen these bars (a frame, or four array-likes)."""
        count, arrays, _, _ = _prepare(_prices_from(open, high, low, close), newest_first=False)
        stream = cls()
        _extended().TeskorinStreamSeed(ctypes.byref(stream._state),
                                       *(_pointer(a) for a in arrays), count)
        stream._bars = count
        return stream

    @property
    def bars(self):
        """Bars seen so far."""
        return self._bars

    def _call(self, function, bar):
        code, weight = ctypes.c_float(), ctypes.c_float()
        done = function(ctypes.byref(self._state), *(float(v) for v in bar), ctypes.byref(code),
                        ctypes.byref(weight))
        if done == 0:
            raise ValueError("no bar to revise: push one first")
        return tuple(np.nan if ctypes.c_uint32.from_buffer(v).value == NO_VALUE_BITS else float(v.value)
                     for v in (code, weight))

    def push(self, open, high, low, close):
        """Appends a finished bar; returns its (code, weight)."""
        values = self._call(_extended().TeskorinStreamPush, (open, high, low, close))
        self._bars += 1
        return values

    def revise(self, open, high, low, close):
        """Replaces the newest bar; returns its (code, weight) again."""
        return self._call(_extended().TeskorinStreamRevise, (open, high, low, close))
