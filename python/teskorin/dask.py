"""Candles past one machine, on Dask distributed: many symbols sharded by
symbol, one long series sharded by time. Imported only when used:

    import teskorin.dask
    result = teskorin.dask.candles(ddf, by="symbol", time="Date")

Every series is independent and a bar's values depend only on the window of
bars ending at it (teskorin.WARMUP_BARS), so the work shards by symbol, and
a long series by time with a window of overlap; each partition's values
equal the whole-series values.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Iterable, Sequence

import numpy as np
import pandas as pd

from . import _api, _order
from ._constants import WINDOW_BARS

if TYPE_CHECKING:
    import dask.dataframe as dd
    from numpy.typing import NDArray

_COLUMNS = ["CandleCode", "CandleWeight"]
# Each row's position in the input, carried through the shuffle: it puts a
# symbol's rows back in the input's order and names rows in messages as
# the in-process call would (dd.read_csv restarts the index in every block).
_ROW = "__teskorin_row"


def _meta(ddf: dd.DataFrame) -> pd.DataFrame:
    """The input's columns with the two results added."""
    meta: pd.DataFrame = ddf._meta.copy()
    for name in _COLUMNS:
        meta[name] = pd.Series(dtype=np.float64, index=meta.index)
    return meta


def _with_rows(ddf: dd.DataFrame) -> dd.DataFrame:
    """The input with each row's position in it (a running count, lazy)."""
    ones = ddf.map_partitions(lambda part: pd.Series(np.ones(len(part), dtype=np.int64),
                                                     index=part.index),
                              meta=pd.Series(dtype=np.int64))
    with_rows: dd.DataFrame = ddf.assign(**{_ROW: ones.cumsum() - 1})
    return with_rows


def _ordered(ddf: dd.DataFrame, time: Any, check_order: bool) -> bool:
    """Whether a time orders the bars, whose checks may refuse them."""
    meta = ddf._meta
    return check_order and (time is not None or _order.has_time(
        meta.columns, meta.dtypes, _order.pd_datetime(meta.index.dtype)
        or isinstance(meta.index, pd.MultiIndex) or meta.index.dtype == object))


def _warn_if_unordered(ddf: dd.DataFrame, time: Any, check_order: bool) -> None:
    """The OrderWarning of the in-process call, once, from the columns."""
    meta = ddf._meta
    index_is_time = _order.pd_datetime(meta.index.dtype)
    if check_order and time is None and not _order.has_time(meta.columns, meta.dtypes, index_is_time):
        _order.warn_row_order(3)


def _computed(part: pd.DataFrame, rows: NDArray[Any], **options: Any) -> pd.DataFrame:
    """The partition's rows (`rows` taken out of them) with the results
    beside them, neither copied."""
    result = _api.candles(part, _rows=rows, _warn_order=False, **options)
    result.index = part.index
    joined: pd.DataFrame = pd.concat([part, result], axis=1, **_NO_COPY)
    return joined


# pandas 3 copies lazily and warns at copy=; before it, copy=False keeps
# the columns in place (a copy of a million rows' results costs 20 ms,
# mostly mapping fresh pages).
_NO_COPY: dict[str, Any] = {} if int(pd.__version__.split(".")[0]) >= 3 else {"copy": False}


def _own(part: pd.DataFrame) -> tuple[pd.DataFrame, NDArray[Any]]:
    """The partition in the input's order (a shuffle gathers a symbol's
    rows from every block in no set order) without the input positions of
    its rows, and those positions."""
    rows = part[_ROW].to_numpy()
    if not (rows[1:] > rows[:-1]).all():
        part = part.iloc[np.argsort(rows, kind="stable")]
        rows = part[_ROW].to_numpy()
    return part.drop(columns=_ROW), rows


# The options a hint may name, per call.
_CANDLES = ("by", "time", "newest_first", "check_order", "allow_repeated_times", "shuffle")
_BY_TIME = ("time", "check_order", "allow_repeated_times")


class _Named:
    """Rows of the input, remembering those a message named."""

    def __init__(self, rows: NDArray[Any]) -> None:
        self.rows = rows
        self.named: list[int] = []

    def __getitem__(self, position: int) -> Any:
        row = self.rows[position]
        self.named.append(int(row))
        return row


def _positions(part: pd.DataFrame, offset: int | None) -> tuple[pd.DataFrame, NDArray[Any]]:
    """The partition's rows in the input's order and their input positions:
    carried through a shuffle (offset None), else counted from `offset`."""
    if offset is None:
        return _own(part)
    return part, np.arange(offset, offset + len(part))


def _refusal(part: pd.DataFrame, starts: NDArray[np.int64] | None, by: Any, time: Any,
             newest_first: bool, check_order: bool, allow_repeated_times: bool,
             partition_info: dict[str, Any] | None = None) -> pd.Series:
    """What the partition's time refuses, with the first row it names, or
    None, as a Series of one: checked before any values are computed, so
    that the refusal naming the earliest row of all is the one raised."""
    offset = None if starts is None else int(starts[(partition_info or {})["number"]])
    part, positions = _positions(part, offset)
    rows = _Named(positions)
    try:
        _api.candles(part, by=by, time=time, newest_first=newest_first, check_order=check_order,
                     allow_repeated_times=allow_repeated_times, _rows=rows, _takes=_CANDLES,
                     _warn_order=False, _order_only=True)
    except (ValueError, TypeError) as error:
        return _one(_Refused(min(rows.named, default=float("inf")), error))
    return _one(None)


class _Refused:
    """A partition's refusal and the first row it names."""

    def __init__(self, row: float, error: Exception) -> None:
        self.row, self.error = row, error


class _Box:
    """A value held whole in a Series of one (pandas would spread an array
    or a tuple over the Series, or read it as a 0-d array)."""

    def __init__(self, value: Any) -> None:
        self.value = value


def _one(value: Any) -> pd.Series:
    return pd.Series([_Box(value)], dtype=object)


def _by_symbol(part: pd.DataFrame, starts: NDArray[np.int64] | None, *checked: bool, by: Any,
               threads: int, newest_first: bool,
               partition_info: dict[str, Any] | None = None) -> pd.DataFrame:
    """The values of a partition whose time `checked` has passed: its rows
    are taken as they stand (with by=, each symbol's in the input's order)."""
    offset = None if starts is None else int(starts[(partition_info or {})["number"]])
    part, rows = _positions(part, offset)
    return _computed(part, rows, by=by, threads=threads, newest_first=newest_first,
                     check_order=False, _takes=_CANDLES)


def _first_refusal(refusals: Iterable[_Refused | None]) -> bool:
    """Every partition's refusal (None for none), the one naming the
    earliest row raised, as one call over the whole frame would: a
    symbol's partition is no guide to where its rows lie in the input."""
    found = [r for r in refusals if r is not None]
    if found:
        raise min(found, key=lambda refusal: refusal.row).error
    return True


def _length(part: pd.DataFrame) -> pd.Series:
    return _one(len(part))


def _offsets(lengths: Iterable[int]) -> NDArray[np.int64]:
    """Where each partition starts in the input."""
    lengths = np.asarray(list(lengths), dtype=np.int64)
    return np.concatenate([[0], np.cumsum(lengths)[:-1]])


def _symbols(keys: pd.Series) -> pd.Series:
    return _one(pd.unique(keys.to_numpy()))


def _check_apart(symbols: Iterable[Sequence[Any]], by: Any) -> bool:
    """With shuffle=False every symbol must lie in one partition: a symbol
    split across two would be computed as two series, each with a warm-up
    of its own, and give wrong codes."""
    seen: dict[Any, int] = {}
    for number, names in enumerate(list(symbols)):
        for name in names:
            if name in seen:
                raise ValueError(f"shuffle=False, but {by} {_order._shown_key(name)} lies in "
                                 f"partitions {seen[name]} and {number}, which would compute its "
                                 "bars as two series: pass shuffle=True to gather each symbol in "
                                 "one partition")
            seen[name] = number
    return True


def candles(ddf: dd.DataFrame, by: str | None = "symbol", time: str | None = None,
            shuffle: bool = True, threads: int = 1, *, newest_first: bool = False,
            check_order: bool = True, allow_repeated_times: bool = False) -> dd.DataFrame:
    """CandleCode and CandleWeight of every row of a Dask DataFrame holding
    many symbols (column ``by``; ``by=None`` takes the frame as one series,
    as teskorin.candles does, computed in one partition), each symbol's rows in the
    input's order,
    their time checked as teskorin.candles checks it (column ``time``, or a
    datetime index, a datetime column or a time column found by name).

    The rows are shuffled so that each symbol lies in one partition, then
    every partition runs one panel call on ``threads`` threads (1: one per
    Dask worker thread; 0: every core of the machine). The result is a Dask
    DataFrame of the input's columns with CandleCode and CandleWeight
    added, each row on its input index value: a shuffle moves rows between
    partitions, and dd.read_csv repeats index values across blocks, so
    use the result as it stands (or join on the symbol and time columns)
    rather than joining it back on the index.
    Data already laid out so that each symbol lies in one partition (files
    per symbol, say) skips the shuffle with ``shuffle=False`` and keeps the
    input's partitions; a symbol found in two partitions is then refused.
    ``newest_first``, ``check_order`` and ``allow_repeated_times`` as for
    teskorin.candles; a message names a row by its position in the input.
    """
    if by is not None and by not in ddf.columns:
        raise ValueError(f"no column {by!r} to group by")
    _warn_if_unordered(ddf, time, check_order)
    import dask
    import dask.dataframe as dd

    if by is None or shuffle:
        # A shuffle moves rows between partitions: each carries its position.
        source = _with_rows(ddf)
        if by is None:  # one series: its bars in one partition
            source = source.repartition(npartitions=1)
        else:
            source = source.shuffle(on=by)
        starts = None
    else:
        source = ddf
        starts = _gathered(ddf.map_partitions(_length, meta=(None, object)), _offsets)
    checks = []
    if by is not None and not shuffle:
        symbols = ddf[by].map_partitions(_symbols, meta=(None, object))
        checks.append(_gathered(symbols, _check_apart, by))
    if _ordered(ddf, time, check_order):
        refusals = source.map_partitions(_refusal, starts, by, time, newest_first, check_order,
                                         allow_repeated_times, meta=(None, object))
        checks.append(_gathered(refusals, _first_refusal))
    # Only what a partition refuses meets in one task; no values wait for it.
    # The values are a map over the partitions, which Dask fuses with a step after it.
    result: dd.DataFrame = source.map_partitions(
        _by_symbol, starts, *checks, by=by, threads=threads, newest_first=newest_first,
        meta=_meta(ddf), enforce_metadata=False)
    return result


def _gathered(series: dd.Series, function: Callable[..., Any], *args: Any) -> Any:
    """function(the values of every partition, one each, in order, *args),
    as a Dask scalar."""
    # A scalar meta makes a Dask scalar, which map_partitions hands to every
    # partition whole.
    import functools

    # Named functions, not lambdas: Dask names a task by its function and
    # arguments, and would take two lambdas of the same text for one.
    return series.reduction(_itself, aggregate=functools.partial(_whole, function, args),
                            split_every=False, meta=True)


def _itself(part: Any) -> Any:
    return part


def _whole(function: Callable[..., Any], args: Sequence[Any], values: Any) -> Any:
    # The partitions' Series of one arrive as one Series, or as the columns
    # of a frame, depending on Dask's version.
    if isinstance(values, pd.DataFrame):
        values = values.iloc[:, 0]
    return function([box.value for box in values], *args)


def _by_time(part: pd.DataFrame, time: Any, check_order: bool,
             allow_repeated_times: bool) -> pd.DataFrame:
    part, rows = _own(part)
    return _computed(part, rows, time=time, check_order=check_order,
                     allow_repeated_times=allow_repeated_times, _takes=_BY_TIME)


def candles_by_time(ddf: dd.DataFrame, *, time: str | None = None, check_order: bool = True,
                    allow_repeated_times: bool = False) -> dd.DataFrame:
    """CandleCode and CandleWeight of one long series partitioned by time, in
    order (the partitions oldest first, each at least WARMUP_BARS rows, as
    Dask's overlap requires). Each partition is computed with the
    WARMUP_BARS rows before it, so every value equals the whole series'
    value; the result, the input's columns with the two added, keeps the
    input's partitions and index. Its time is checked as teskorin.candles
    checks it, within each partition and its overlap (``time``,
    ``check_order`` and ``allow_repeated_times`` as there)."""
    _warn_if_unordered(ddf, time, check_order)
    source = _with_rows(ddf)
    result: dd.DataFrame = source.map_overlap(_by_time, WINDOW_BARS, 0, time, check_order,
                                              allow_repeated_times, meta=_meta(ddf))
    return result
