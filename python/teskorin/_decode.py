"""Naming the classes a CandleCode packs, and counting contradictory bars."""

from collections import namedtuple

import numpy as np

from ._api import _prepare, _prices_from

Classes = namedtuple("Classes", "direction body upper_shadow lower_shadow")

SIZES = ("none", "small", "medium", "large")
DIRECTIONS = ("black", "doji", "white")
# Bits 4-6 of a code, the body scale: long black 0 .. long white 7; the dojis'
# body size plays no part, 3 is a doji whose lower shadow is the longer.
_SCALES = (("black", "large"), ("black", "medium"), ("black", "small"), ("doji", None),
           ("doji", None), ("white", "small"), ("white", "medium"), ("white", "large"))


def _decode_one(code):
    if code is None or code != code:  # NaN: a bar without a value
        return Classes(None, None, None, None)
    value = int(code)
    if value != code or not 0 <= value <= 127:
        raise ValueError(f"{code!r} is not a CandleCode (a whole number from 0 to 127)")
    direction, body = _SCALES[value >> 4]
    return Classes(direction, body, SIZES[(value >> 2) & 3], SIZES[3 - (value & 3)])


def decode(code):
    """The classes a CandleCode packs.

    Parameters
    ----------
    code : number or array-like of numbers
        CandleCode values, NaN for a bar without a value.

    Returns
    -------
    For one code, a Classes tuple (direction, body, upper_shadow,
    lower_shadow): direction "black", "doji" or "white"; body "small",
    "medium" or "large" (None for a doji, whose body size plays no part);
    each shadow "none", "small", "medium" or "large". All None for NaN.
    For an array-like, a DataFrame of those four categorical columns, on the
    Series' index when given one.
    """
    if np.ndim(code) == 0:
        return _decode_one(code)
    import pandas as pd

    rows = [_decode_one(c) for c in np.asarray(code, dtype=np.float64)]
    index = code.index if isinstance(code, pd.Series) else None
    frame = pd.DataFrame(rows, columns=Classes._fields, index=index)
    categories = {"direction": DIRECTIONS, "body": SIZES[1:], "upper_shadow": SIZES,
                  "lower_shadow": SIZES}
    for column, values in categories.items():
        frame[column] = pd.Categorical(frame[column], categories=values)
    return frame


def contradictions(open, high=None, low=None, close=None):
    """How many bars contradict themselves: a high below the body (below the
    larger of open and close) or a low above it. They are computed as defined
    (a negative shadow), but usually mean a data error.

    Takes a frame (columns found as for candles) or four array-likes; returns
    the count.
    """
    _, (o, h, l, c), _, _ = _prepare(_prices_from(open, high, low, close), newest_first=False)
    with np.errstate(invalid="ignore"):
        return int(np.count_nonzero((h < np.maximum(o, c)) | (l > np.minimum(o, c))))
