"""The Python face of the two indicators."""

import ctypes

import numpy as np

from . import _library

NO_VALUE_BITS = 0x7F7FC99E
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
        value = value.to_numpy()
    array = np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float32)


def _run(function, prices, name):
    count = _lengths(prices)
    arrays = [_as_float32(n, p) for n, p in zip(_PRICE_NAMES, prices)]
    out = np.empty(count, dtype=np.float32)
    pointer = lambda a: a.ctypes.data_as(_library._FLOATS)
    function(*(pointer(a) for a in arrays), count, pointer(out))
    result = out.astype(np.float64)
    result[out.view(np.uint32) == NO_VALUE_BITS] = np.nan
    for value in prices:
        if _is_series(value):
            import pandas as pd

            return pd.Series(result, index=value.index, name=name)
    return result


def candle_code(open, high, low, close):
    """CandleCode of every bar: a whole number 0..127, NaN where a bar has no value.

    Inputs are array-likes of equal length (lists, numpy arrays of any real
    dtype, pandas Series), read as single precision. Given pandas Series, the
    result is a Series on the same index named "CandleCode"; otherwise a
    float64 numpy array.
    """
    return _run(_library.CandleCode, (open, high, low, close), "CandleCode")


def candle_weight(open, high, low, close):
    """CandleWeight of every bar: a multiple of 4 in -124..124, NaN where a bar has no value.

    Inputs and result as for candle_code; a Series result is named "CandleWeight".
    """
    return _run(_library.CandleWeight, (open, high, low, close), "CandleWeight")


def _price_columns(frame):
    """The Open, High, Low and Close columns of a frame, found by name in any case."""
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


def _extended():
    if _library.extended is None:
        raise RuntimeError("the Teskorin extended library (libteskorin-extended) was not found "
                           f"beside {_library.library_path}; build it with the library")
    return _library.extended


def _time_key(frame, time=None):
    """What orders a frame's rows in time: the column `time` when given, else a
    datetime index, or a column named date, time, datetime or timestamp; None
    when there is none of these."""
    import pandas as pd

    def as_key(values):
        if pd.api.types.is_numeric_dtype(values) and not pd.api.types.is_bool_dtype(values):
            return np.asarray(values)
        if not pd.api.types.is_datetime64_any_dtype(values):
            values = pd.to_datetime(values)
        return np.asarray(pd.Series(values).values.astype("datetime64[ns]").astype(np.int64))

    if time is not None:
        if time not in frame.columns:
            raise ValueError(f"no column {time!r} to order the bars by")
        return as_key(frame[time])
    if isinstance(frame.index, pd.DatetimeIndex):
        return np.asarray(frame.index.asi8)
    for column in frame.columns:
        if str(column).strip().lower() in ("date", "time", "datetime", "timestamp"):
            return as_key(frame[column])
    return None


def _pointer(array):
    return array.ctypes.data_as(_library._FLOATS)


def candles(frame, by=None, time=None, threads=0):
    """A DataFrame with CandleCode and CandleWeight columns for a frame of bars.

    The Open, High, Low and Close columns are found by name, in any case. With
    ``by`` (a column name) the frame holds many series, one per value of that
    column: each is taken in time order (by a datetime index or a date/time
    column when there is one, or by the column named by ``time``, else in the
    frame's order) and computed on its own, all in one call on ``threads``
    threads (0: every core); results come back on the original rows.
    """
    import pandas as pd

    prices = _price_columns(frame)
    if by is None:
        return pd.DataFrame({"CandleCode": candle_code(*prices),
                             "CandleWeight": candle_weight(*prices)}, index=frame.index)
    if by not in frame.columns:
        raise ValueError(f"no column {by!r} to group by")
    codes, uniques = pd.factorize(frame[by], sort=False)  # -1 marks a missing key
    if (codes < 0).any():
        raise ValueError(f"column {by!r} has missing values, in {int((codes < 0).sum())} rows")
    key = _time_key(frame, time)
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

    prices = _price_columns(open) if high is None and low is None and close is None else (
        open, high, low, close)
    count = _lengths(prices)
    arrays = [_as_float32(n, p) for n, p in zip(_PRICE_NAMES, prices)]
    out = np.empty(6 * count, dtype=np.float32)
    _extended().TeskorinThresholds(*(_pointer(a) for a in arrays), count, _pointer(out))
    index = None
    for value in (open,) + tuple(prices):
        if hasattr(value, "index") and not isinstance(value, np.ndarray):
            index = value.index
            break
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
        prices = _price_columns(open) if high is None and low is None and close is None else (
            open, high, low, close)
        count = _lengths(prices)
        arrays = [_as_float32(n, p) for n, p in zip(_PRICE_NAMES, prices)]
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
