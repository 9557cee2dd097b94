"""What a call is given, read once: the four price inputs (lists, numpy,
pandas, polars, Arrow) as 1-D real arrays, their count and index, a frame's
price columns found by name, and the frame whose columns and index hold the
time and the symbols. polars and pyarrow are imported only for input of
theirs: an object's type tells where it comes from."""

from __future__ import annotations

import sys
from typing import TYPE_CHECKING, Any, Iterable, Mapping, NoReturn, Sequence

import numpy as np

from . import _order

if TYPE_CHECKING:
    import pandas as pd
    from numpy.typing import NDArray

PRICE_NAMES = ("open", "high", "low", "close")
_INT32_MAX = 2**31 - 1
_NULLABLE = {"Float32", "Float64", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32",
             "UInt64"}


# ---- polars and Arrow --------------------------------------------------------

def origin(value: object) -> str | None:
    """'polars', 'polars-lazy', 'arrow' or None."""
    module = type(value).__module__ or ""
    name = type(value).__name__
    if module.startswith("polars"):
        return "polars-lazy" if name == "LazyFrame" else "polars"
    if module.startswith("pyarrow") and "pyarrow" in sys.modules:
        return "arrow"
    return None


def _is_foreign_frame(value: object) -> bool:
    kind = origin(value)
    name = type(value).__name__
    return (kind == "polars" and name == "DataFrame") or (kind == "arrow" and name == "Table")


def column_array(value: Any) -> NDArray[Any] | None:
    """A polars Series or an Arrow (Chunked)Array as a 1-D numpy array, or
    None for anything else. A null reads as NaN, as pandas' NA does; a
    single chunk of float32 without nulls is a view, not a copy."""
    kind = origin(value)
    if kind == "polars" and type(value).__name__ == "Series":
        array: NDArray[Any] = value.to_numpy()  # integers with nulls come as float64
        return array
    if kind == "arrow":
        import pyarrow as pa

        if isinstance(value, pa.ChunkedArray):
            value = value.chunk(0) if value.num_chunks == 1 else value.combine_chunks()
        if isinstance(value, pa.Array):
            array = value.to_numpy(zero_copy_only=False)
            return array
    return None


def _foreign_columns(frame: Any) -> list[str]:
    return list(frame.columns) if origin(frame) == "polars" else list(frame.column_names)


def _foreign_column(frame: Any, name: str) -> Any:
    return frame[name] if origin(frame) == "polars" else frame.column(name)


def _is_temporal(frame: Any, name: str) -> bool:
    """A polars or Arrow column of a date or time type."""
    column = _foreign_column(frame, name)
    if origin(frame) == "polars":
        return bool(column.dtype.is_temporal())
    import pyarrow as pa

    kind = column.type
    return bool(pa.types.is_timestamp(kind) or pa.types.is_date(kind) or pa.types.is_time(kind))


def _shadow(frame: Any, names: Iterable[str]) -> pd.DataFrame:
    """A pandas frame of a polars or Arrow frame's columns `names` (time,
    symbol) on a RangeIndex, for the same order checks and grouping as a
    pandas frame."""
    import pandas as pd

    data: dict[str, Any] = {}
    for name in names:
        values = column_array(_foreign_column(frame, name))
        assert values is not None  # a polars or Arrow frame's column
        data[name] = pd.Series(values) if values.dtype.kind in "mMO" else values
    height = frame.height if origin(frame) == "polars" else frame.num_rows
    return pd.DataFrame(data, index=pd.RangeIndex(height))


# ---- prices --------------------------------------------------------------------

def is_series(value: object) -> bool:
    """A pandas Series (by its shape: pandas need not be loaded)."""
    return type(value).__name__ == "Series" and hasattr(value, "index")


def _count(prices: Sequence[Any], one_series: bool) -> int:
    """Their equal length; a single series at most a 32-bit count of bars
    (the panel counts each series of a frame on its own)."""
    lengths = []
    for name, value in zip(PRICE_NAMES, prices):
        try:
            lengths.append(len(value))
        except TypeError:
            raise TypeError(f"{name} must be an array-like of numbers, not {type(value).__name__}") from None
    if len(set(lengths)) > 1:
        described = ", ".join(f"{name} has {n}" for name, n in zip(PRICE_NAMES, lengths))
        raise ValueError(f"open, high, low and close must have equal lengths: {described}")
    if one_series and lengths[0] > _INT32_MAX:
        raise ValueError(f"{lengths[0]} bars is more than a 32-bit count holds ({_INT32_MAX})")
    return lengths[0]


def as_real(name: str, value: Any) -> NDArray[Any]:
    """A price input as a 1-D numpy array of real numbers, of its own dtype:
    a view where it already is one (a float32 column stays in place)."""
    foreign = column_array(value)
    if foreign is not None:
        value = foreign
    elif is_series(value):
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
    if isinstance(value, np.ma.MaskedArray) and np.ma.is_masked(value):
        # A masked price is missing, as NaN is: np.asarray would read the
        # number under the mask.
        real = array.dtype if array.dtype.kind == "f" else np.float64
        array = np.ma.MaskedArray(value, dtype=real).filled(np.nan)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return array


def _aligned_index(prices: Sequence[Any]) -> Any:
    """The index of the Series among the prices, which must all share it:
    Series are combined by position, so differing indexes would mix bars."""
    series = [(name, p) for name, p in zip(PRICE_NAMES, prices) if is_series(p)]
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


def _flavour(prices: Sequence[Any]) -> str:
    """Which library answers four array-likes: pandas for any pandas Series
    (its index), else polars for a polars Series, else numpy."""
    if any(is_series(p) for p in prices):
        return "pandas"
    if any(origin(p) == "polars" for p in prices):
        return "polars"
    return "numpy"


# ---- frames ---------------------------------------------------------------------

def _as_frame(frame: Any) -> pd.DataFrame:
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


def _price_names(columns: Iterable[Any], given: Mapping[str, Any] | None = None) -> list[Any]:
    """The names of the open, high, low and close columns: those given
    (open=, high=, ... as the tool's --open, --high, ...), the others found
    by name in any case."""
    given = given or {}
    by_lower = {}
    for column in columns:
        key = _order.fold(column)
        if key in PRICE_NAMES and given.get(key) is None:
            if key in by_lower:
                raise ValueError(f"more than one column named {key!r} (any case): name the one "
                                 f"to use with {key}=")
            by_lower[key] = column
    for name in PRICE_NAMES:
        chosen = given.get(name)
        if chosen is not None:
            if chosen not in list(columns):
                raise ValueError(f"{name}={chosen!r}: no such column")
            by_lower[name] = chosen
    missing = [name for name in PRICE_NAMES if name not in by_lower]
    if missing:
        shown = ", ".join(repr(str(c)) for c in list(columns)[:20])
        raise ValueError(f"missing column(s): {', '.join(missing)} (looked for them in any case, "
                         "brackets and separators aside, among the columns " + shown + "; name "
                         "them with " + ", ".join(f"{m}='COLUMN'" for m in missing) + ")")
    return [by_lower[name] for name in PRICE_NAMES]


class Bars:
    """A call's bars, read once: the four price inputs, their count, the
    index results go on (None for arrays), which library answers, and for a
    frame the pandas frame whose columns and index hold its time and symbols
    (a polars or Arrow frame's own, read into pandas on a RangeIndex)."""

    def __init__(self, prices: Sequence[Any], flavour: str, frame: pd.DataFrame | None = None,
                 one_series: bool = True) -> None:
        self.call = _order.ARRAYS
        self.warn_order = True
        self.symbol_hint: Any = None  # a column of text that may name the series
        self.prices = prices
        self.count = _count(prices, one_series)
        self.frame = frame
        self.flavour = flavour
        # The columns of one frame share its index by construction.
        self.index = frame.index if frame is not None else _aligned_index(prices)
        self._arrays: list[NDArray[Any]] | None = None

    def arrays(self) -> list[NDArray[Any]]:
        """The prices as 1-D real arrays of their own dtypes, views where they can be."""
        if self._arrays is None:
            self._arrays = [as_real(n, p) for n, p in zip(PRICE_NAMES, self.prices)]
        return self._arrays

    def float32(self, newest_first: bool) -> list[NDArray[np.float32]]:
        """The prices as whole contiguous float32 arrays, oldest first."""
        converted = [single(a) for a in self.arrays()]
        if any(beyond is not None for _, beyond in converted):
            refuse_beyond(self.arrays(), self.call)
        arrays = [a for a, _ in converted]
        if newest_first:
            arrays = [np.ascontiguousarray(a[::-1]) for a in arrays]
        return arrays

    def time(self, time: Any, by: Any, check_order: bool,
             stacklevel: int | None = None) -> tuple[Any, str | None]:
        """What orders the bars, (values, label), or (None, None): for a
        frame, its time (a MultiIndex of several series refused without
        by; none found, an OrderWarning at `stacklevel`); for Series, their
        index when it holds time."""
        if self.frame is not None:
            level = None if stacklevel is None or not self.warn_order else stacklevel + 1
            return _order.frame_order(self.frame, time, by, check_order, self.call, level)
        if self.index is not None and check_order:
            return _order.index_time(self.index)
        return None, None

    def check_time(self, time: Any, newest_first: bool, check_order: bool,
                   allow_repeated_times: bool, stacklevel: int | None = None) -> None:
        values, label = self.time(time, None, check_order,
                                  None if stacklevel is None else stacklevel + 1)
        _order.check_time(values, label, newest_first, allow_repeated_times, self.call)

    def for_call(self, takes: Iterable[str], by: Any = None, rows: Any = None) -> Bars:
        """Messages for a call that takes the options `takes`."""
        symbol = by
        if by is None and self.frame is not None:
            symbol = self.symbol_hint or _symbol_column(self.frame, self.prices)
        self.call = _order.Call(takes, by=by, symbol=symbol, rows=rows)
        return self

    def series_keys(self, by: Any) -> NDArray[Any]:
        """The values of the column or index level `by` as a numpy array;
        missing ones refused."""
        frame = self.frame
        assert frame is not None, "by= needs a frame"
        if by in frame.columns:
            keys = frame[by]
        elif by in frame.index.names:
            keys = frame.index.get_level_values(by)
        else:
            raise ValueError(f"no column {by!r} to group by (nor an index level of that name)")
        keys = keys.to_numpy() if hasattr(keys, "to_numpy") else np.asarray(keys)
        if keys.dtype.kind not in "iub":
            import pandas as pd

            missing = np.asarray(pd.isna(keys))
            if missing.any():
                raise ValueError(f"column {by!r} has missing values, in {int(missing.sum())} rows")
        return keys


def _symbol_column(frame: pd.DataFrame, prices: Sequence[Any]) -> Any:
    """A column of text that may name the series (a symbol), for a hint."""
    import pandas as pd

    for column in frame.columns:
        dtype = frame[column].dtype
        if _order.is_time_name(column) or _order.pd_datetime(dtype):
            continue
        if dtype == object or isinstance(dtype, pd.CategoricalDtype) or "str" in str(dtype):
            return column
    return None


# ---- single precision ------------------------------------------------------------

# The least double that rounds to infinity in single precision: FLT_MAX
# and half its last place, a tie that rounds to even, away from FLT_MAX.
BEYOND_SINGLE = 2.0**128 - 2.0**103


def single(part: NDArray[Any]) -> tuple[NDArray[np.float32], bool | None]:
    """A price array as contiguous float32 and whether a finite value in it
    rounded to infinity (then not None): a float32 array is a view."""
    if part.dtype == np.float32:
        return np.ascontiguousarray(part), None
    with np.errstate(over="ignore"):
        out = np.ascontiguousarray(part, dtype=np.float32)
    if part.dtype.kind == "f" and part.dtype.itemsize > 4:
        # Only where the float32 is infinite need the source be read again.
        infinite = np.flatnonzero(np.isinf(out))
        if infinite.size and np.isfinite(part[infinite]).any():
            return out, True
    return out, None


def refuse_beyond(arrays: Sequence[NDArray[Any]], call: _order.Call) -> NoReturn:
    """Raises for the first finite price beyond single precision, naming
    its column and position (a second look at the whole input, on the way
    to an error only)."""
    found = []
    for name, array in zip(PRICE_NAMES, arrays):
        if array.dtype.kind == "f" and array.dtype.itemsize > 4:
            with np.errstate(invalid="ignore"):
                bad = np.flatnonzero(np.isfinite(array) & (np.abs(array) >= BEYOND_SINGLE))
            if bad.size:
                found.append((int(bad[0]), name, array[bad[0]]))
    at, name, value = min(found)
    raise ValueError(f"{name} holds {float(value)!r} at position {call.at(at)}, beyond single "
                     "precision (at most 3.4028235e+38 either way), which would read as infinity: "
                     "scale the prices, or mark the bar missing (NaN)")


def frame_bars(frame: Any, given: Mapping[str, Any] | None = None, time: Any = None,
               by: Any = None) -> Bars:
    """The bars of a frame (pandas, polars, Arrow, or a mapping of columns).
    A polars DataFrame or an Arrow Table keeps its prices in place; only its
    time and symbol columns are read into pandas."""
    source = origin(frame) if _is_foreign_frame(frame) else None
    if source is None:
        frame = _as_frame(frame)
        names = _price_names(frame.columns, given)
        return Bars([frame[n] for n in names], "pandas", frame, by is None)
    columns = _foreign_columns(frame)
    names = _price_names(columns, given)
    kept = [c for c in columns
            if c not in names and (c == time or c == by or _order.is_time_name(c)
                                   or _is_temporal(frame, c))]
    bars = Bars([_foreign_column(frame, n) for n in names], source, _shadow(frame, kept), by is None)
    bars.symbol_hint = next((c for c in columns if c not in names and _is_text_column(frame, c)), None)
    return bars


def _is_text_column(frame: Any, name: str) -> bool:
    """A polars or Arrow column of text or categories."""
    column = _foreign_column(frame, name)
    if origin(frame) == "polars":
        return str(column.dtype).startswith(
            ("String", "Utf8", "Categorical", "Enum"))
    import pyarrow as pa

    kind = column.type
    return bool(pa.types.is_string(kind) or pa.types.is_large_string(kind)
                or pa.types.is_dictionary(kind))


def array_bars(open: Any, high: Any, low: Any, close: Any) -> Bars:
    prices = (open, high, low, close)
    return Bars(prices, _flavour(prices))


def any_bars(open: Any, high: Any = None, low: Any = None, close: Any = None,
             time: Any = None) -> Bars:
    """The bars of a frame (`open` alone) or of four array-likes."""
    if high is None and low is None and close is None:
        return frame_bars(open, time=time)
    if high is None or low is None or close is None:
        raise TypeError("give a frame of bars, or all four of open, high, low and close")
    if time is not None:
        raise TypeError("time= names a column of a frame; with four array-likes, the Series' index "
                        "orders the bars")
    return array_bars(open, high, low, close)
