"""The Python face of the two indicators."""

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


def candles(frame):
    """A DataFrame with CandleCode and CandleWeight columns for a frame of bars.

    The Open, High, Low and Close columns are found by name, in any case.
    """
    import pandas as pd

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
    prices = [frame[by_lower[name]] for name in _PRICE_NAMES]
    return pd.DataFrame({"CandleCode": candle_code(*prices), "CandleWeight": candle_weight(*prices)},
                        index=frame.index)
