"""Naming the classes a CandleCode packs, and counting contradictory bars."""

from __future__ import annotations

import sys
from typing import TYPE_CHECKING, Any, NamedTuple, overload

import numpy as np

from ._inputs import any_bars, column_array, origin

if TYPE_CHECKING:
    import pandas as pd
    from numpy.typing import NDArray

SIZES = ("none", "small", "medium", "large")
DIRECTIONS = ("black", "doji", "white")
# Bits 4-6 of a code, the body scale: long black 0 .. long white 7. A doji
# opens and closes at one price: its body is none; 3 is a doji whose lower
# shadow is the longer, 4 one whose upper shadow is at least as long.
_SCALES = (("black", "large"), ("black", "medium"), ("black", "small"), ("doji", "none"),
           ("doji", "none"), ("white", "small"), ("white", "medium"), ("white", "large"))
# As the tool's --explain writes a code's classes.
_SCALE_LABELS = ("black-large", "black-medium", "black-small", "doji", "doji", "white-small",
                 "white-medium", "white-large")


class Classes(NamedTuple):
    """A code's classes; ``label`` names them as the tool's --explain does."""

    direction: str | None
    body: str | None
    upper_shadow: str | None
    lower_shadow: str | None

    @property
    def label(self) -> str | None:
        if self.direction is None:
            return None
        scale = "doji" if self.direction == "doji" else f"{self.direction}-{self.body}"
        return f"{scale} up-{self.upper_shadow} lo-{self.lower_shadow}"


def _is_missing(code: Any) -> bool:
    """NaN, None or pandas' NA: a bar without a value. pandas is looked at
    only where it is loaded already: plain codes need no pandas."""
    if code is None:
        return True
    pd = sys.modules.get("pandas")
    if pd is not None and code is pd.NA:
        return True
    return bool(code != code)


def _decode_one(code: Any) -> Classes:
    if _is_missing(code):
        return Classes(None, None, None, None)
    value = int(code)
    if value != code or not 0 <= value <= 127:
        raise ValueError(f"{code!r} is not a CandleCode (a whole number from 0 to 127)")
    direction, body = _SCALES[value >> 4]
    return Classes(direction, body, SIZES[(value >> 2) & 3], SIZES[3 - (value & 3)])


def label(code: Any) -> str | None:
    """The one-field class name the tool's --explain writes for a code, as
    "white-large up-small lo-none"; None for a bar without a value."""
    return _decode_one(code).label


def weight_of(code: Any) -> int:
    """The CandleWeight every bar of this CandleCode has: the code fixes the
    direction, body, shadows and, for a doji, which shadow is the longer."""
    value = int(code)
    scale, upper, lower_inverted = value >> 4, (value >> 2) & 3, value & 3
    if scale in (3, 4):  # dojis take the white signs for their shadow terms
        return (64 if scale == 4 else -64) + 4 * upper - 4 * lower_inverted
    sign = 1 if scale > 4 else -1
    body = scale - 4 if scale > 4 else 3 - scale
    return sign * (64 + 16 * body) + sign * 4 * upper - sign * 4 * lower_inverted


def _as_codes(code: Any) -> NDArray[np.float64]:
    """Codes as float64, NaN for a bar without a value: numpy, lists,
    pandas Series of any dtype (nullable Int8 with NA included), polars
    Series and Arrow arrays (null)."""
    foreign = column_array(code)
    if foreign is not None:
        code = foreign
    elif hasattr(code, "to_numpy") and hasattr(code, "dtype") and not isinstance(code.dtype, np.dtype):
        code = code.to_numpy(dtype=np.float64, na_value=np.nan)
    return np.asarray(code, dtype=np.float64)


@overload
def decode(code: float | None) -> Classes: ...
@overload
def decode(code: Any) -> pd.DataFrame: ...
def decode(code: Any) -> Classes | pd.DataFrame:
    """The classes a CandleCode packs.

    Parameters
    ----------
    code : number or array-like of numbers
        CandleCode values, NaN for a bar without a value.

    Returns
    -------
    For one code, a Classes tuple (direction, body, upper_shadow,
    lower_shadow): direction "black", "doji" or "white"; body "none" (a
    doji's), "small", "medium" or "large"; each shadow "none", "small",
    "medium" or "large". All None for NaN or NA. Its ``label`` is the
    tool's --explain name of the code.
    For an array-like (float codes, nullable integers, polars or Arrow),
    a pandas DataFrame of those four columns as ordered categoricals
    (black < doji < white, none < small < medium < large) and ``label``, a
    categorical of the tool's names; on the Series' index when given one.
    """
    if np.ndim(code) == 0 and origin(code) is None:
        return _decode_one(code)
    import pandas as pd

    values = _as_codes(code)
    if values.ndim != 1:
        raise ValueError(f"codes must be one-dimensional, not of shape {values.shape}")
    valued = ~np.isnan(values)
    whole = values[valued]
    if whole.size and ((whole != np.round(whole)) | (whole < 0) | (whole > 127)).any():
        bad = whole[(whole != np.round(whole)) | (whole < 0) | (whole > 127)][0]
        raise ValueError(f"{bad!r} is not a CandleCode (a whole number from 0 to 127)")
    # Each column looked up by code (-1: no value): 128 entries, not a tuple a bar.
    codes = np.where(valued, values, -1).astype(np.int16) if values.size else np.empty(0, np.int16)
    table = [_decode_one(c) for c in range(128)]
    index = code.index if isinstance(code, pd.Series) else None
    frame = pd.DataFrame(index=index if index is not None else pd.RangeIndex(len(values)))
    categories = {"direction": DIRECTIONS, "body": SIZES, "upper_shadow": SIZES,
                  "lower_shadow": SIZES}
    for k, (column, names) in enumerate(categories.items()):
        lookup = np.array([names.index(t[k]) for t in table] + [-1], dtype=np.int8)
        frame[column] = pd.Categorical.from_codes(lookup[codes], categories=pd.Index(names),
                                                  ordered=True)
    labels = list(dict.fromkeys(t.label for t in table))
    by_label = np.array([labels.index(t.label) for t in table] + [-1], dtype=np.int16)
    frame["label"] = pd.Categorical.from_codes(by_label[codes], categories=pd.Index(labels))
    return frame


def contradictions(open: Any, high: Any = None, low: Any = None, close: Any = None) -> int:
    """How many bars contradict themselves: a high below the body (below the
    larger of open and close) or a low above it. They are computed as defined
    (a negative shadow), but usually mean a data error.

    Takes a frame (columns found as for candles) or four array-likes; returns
    the count.
    """
    # A count needs no order: the rows are taken as given.
    o, h, l, c = any_bars(open, high, low, close).float32(newest_first=False)
    with np.errstate(invalid="ignore"):
        return int(np.count_nonzero((h < np.maximum(o, c)) | (l > np.minimum(o, c))))
