"""The order of the bars in time: what orders them (a time column or
index), stamps read as numbers (dates held as text parsed in one format),
checks that they run oldest first without repeats, and the rows of many
series put series by series, each in time order. pandas is imported only
where there is time to read."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, NoReturn, Sequence

import numpy as np

if TYPE_CHECKING:
    import pandas as pd
    from numpy.typing import NDArray

_NAMES_FILE = "time-columns.txt"


def _read_time_names() -> tuple[tuple[str, str], ...]:
    """The names that mark a time column, folded, most preferred first, each
    with what it holds (stamp, date or time of day): the file installed in
    the package, or the checkout's data folder."""
    here = Path(__file__).resolve().parent
    places = [here / _NAMES_FILE, here.parents[1] / "data" / _NAMES_FILE]
    for place in places:
        if place.is_file():
            lines = [line.split() for line in place.read_text().splitlines()]
            return tuple((fields[0], fields[1] if len(fields) > 1 else "stamp")
                         for fields in lines if fields)
    raise ImportError("the time-column names are missing: looked for "
                      + " and ".join(str(p) for p in places))


_TIME_KINDS = dict(_read_time_names())
TIME_NAMES = tuple(_TIME_KINDS)
_INT32_MAX = 2**31 - 1
_FOLDED_AWAY = str.maketrans("", "", "<>[]() _-.")


def fold(name: object) -> str:
    """A column name without case, brackets or separators: `<DATE>`,
    `trade_date` and `Open Time` fold to date, tradedate and opentime."""
    return str(name).strip().lower().translate(_FOLDED_AWAY)


def _time_name_rank(name: object) -> int | None:
    """A column name's place in TIME_NAMES, or None when it names no time."""
    key = fold(name)
    return TIME_NAMES.index(key) if key in _TIME_KINDS else None


def is_time_name(name: object) -> bool:
    return _time_name_rank(name) is not None


def time_kind(name: object) -> str | None:
    """'stamp', 'date', 'time' or None, by the column's folded name."""
    return _TIME_KINDS.get(fold(name))


class OrderWarning(UserWarning):
    """Nothing in a frame orders its bars: they are taken in row order."""


class Call:
    """What a call takes, so that a message names only options it has, and
    how it names a row (positions from 0, or the rows of a larger input)."""

    def __init__(self,
                 takes: Iterable[str] = ("newest_first", "check_order", "allow_repeated_times"),
                 by: Any = None, symbol: Any = None, rows: Any = None) -> None:
        self.takes = frozenset(takes)
        self.by = by            # the by= given, or None
        self.symbol = symbol    # a column that may name the series, for a by= hint
        self.rows = rows        # positions in the caller's input, or None

    def at(self, position: Any) -> int:
        return int(self.rows[position]) if self.rows is not None else int(position)

    def by_hint(self) -> str | None:
        """by= named when the call takes it and was not given it."""
        if "by" not in self.takes or self.by is not None:
            return None
        return f"by={self.symbol!r}" if self.symbol is not None else "by= (the column naming each series)"


ARRAYS = Call()

def _at(values: Any, position: int) -> Any:
    """The value at a position of an Index or a Series, to name in a message."""
    return values.iloc[position] if hasattr(values, "iloc") else values[position]


def _shown(value: object) -> str:
    """Text quoted, anything else as printed (numpy 2 would repr nan as np.float64(nan))."""
    return repr(str(value)) if isinstance(value, str) else str(value)


def _guess_formats(first: str) -> list[str]:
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


def _parse_dates(values: Any, label: str | None, call: Call = ARRAYS) -> pd.DatetimeIndex:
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
        tried: list[str | None] = list(formats) if formats else [None]
        for fmt in tried:
            try:
                return pd.DatetimeIndex(pd.to_datetime(values, format=fmt, utc=True))
            except _PARSE_ERRORS:
                continue
        try:
            parsed = pd.to_datetime(values, format=tried[0], utc=True, errors="coerce")
            bad = np.flatnonzero(np.asarray(pd.isna(parsed)) & ~np.asarray(pd.isna(values)))
        except _PARSE_ERRORS:
            bad = np.array([], dtype=np.int64)
    where = (f" ({_shown(_at(values, int(bad[0])))} at position {call.at(bad[0])})"
             if bad.size else "")
    read = (f" in the format of its first stamp {_shown(first)} ({' or '.join(formats)})"
            if formats else "")
    raise ValueError(f"{label} holds values that cannot be read as dates{read}{where}, so the "
                     "order of the bars cannot be checked: convert them first "
                     "(pandas.to_datetime(..., format=...)), or pass check_order=False to take "
                     "the rows in the order given")


class Joined:
    """A date column and a time-of-day column read as one stamp: ordered by
    the date, then the time (each read as its own column would be)."""

    def __init__(self, date: Any, time: Any, keys: NDArray[np.int64]) -> None:
        self.date, self.time, self.keys = date, time, keys
        self.dtype = np.dtype(np.int64)

    def __len__(self) -> int:
        return len(self.keys)

    def __getitem__(self, position: int) -> str:
        return f"{_at(self.date, position)} {_at(self.time, position)}"


def _joined(date: Any, time: Any, label: str | None, call: Call) -> Joined:
    """The (date, time) pairs as int64 keys in their order: each part's
    keys ranked, the date's rank first."""
    ranks = []
    for part in (date, time):
        keys = _order_keys(part, label, call)
        _, rank = np.unique(keys, return_inverse=True)
        ranks.append(rank.astype(np.int64).ravel())
    width = int(ranks[1].max()) + 1 if len(ranks[1]) else 1
    return Joined(date, time, ranks[0] * width + ranks[1])


def _order_keys(values: Any, label: str | None, call: Call = ARRAYS) -> NDArray[Any]:
    """Numbers that order the stamps `values` (an Index or a Series): int64
    nanoseconds for dates, the numbers themselves for a numeric time. A
    missing stamp (NaT, NA, NaN) is refused: it has no place in the order."""
    import pandas as pd

    if isinstance(values, Joined):
        return values.keys
    dtype = values.dtype
    missing = np.asarray(pd.isna(values))
    if missing.any():
        at = int(np.flatnonzero(missing)[0])
        raise ValueError(f"{label} has a missing time stamp ({_shown(_at(values, at))}) at position "
                         f"{call.at(at)}, in {int(missing.sum())} row(s): drop or fill those rows "
                         "first, or pass check_order=False to take the rows in the order given")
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
        numbers: NDArray[Any] = values.to_numpy(dtype=target)
        return numbers
    return _parse_dates(values, label, call).asi8


def _index_label(index: pd.Index) -> str:
    return f"the {index.name} index" if index.name is not None else "the index"


def time_levels(index: Any) -> list[int]:
    """The levels of a MultiIndex that hold time: dates, or named as a time."""
    import pandas as pd

    return [k for k, name in enumerate(index.names)
            if is_time_name(name) or pd.api.types.is_datetime64_any_dtype(index.levels[k].dtype)]


def _refuse_multiindex(index: Any, levels: Sequence[int], where: str) -> NoReturn:
    others = [str(n) for k, n in enumerate(index.names) if k not in levels]
    symbol = others[0] if others else "symbol"
    raise ValueError(f"the index has levels {tuple(index.names)!r} with time in "
                     f"{index.names[levels[0]]!r}: it holds several series (one per "
                     f"{symbol!r}), which one series would mix; {where}")


def _is_text_index(index: pd.Index) -> bool:
    import pandas as pd

    return not isinstance(index, pd.MultiIndex) and (
        index.dtype == object or pd.api.types.is_string_dtype(index.dtype))


def index_time(index: pd.Index) -> tuple[Any, str | None]:
    """What orders the bars of Series on `index`: (values, label) or (None, None)."""
    import pandas as pd

    if isinstance(index, pd.MultiIndex):
        levels = time_levels(index)
        if levels:
            _refuse_multiindex(index, levels, "give a frame with candles(frame, by=...) instead")
        return None, None
    if isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex)) or _is_text_index(index):
        return index, _index_label(index)
    return None, None


def _is_datetime(dtype: Any) -> bool:
    import pandas as pd

    return pd.api.types.is_datetime64_any_dtype(dtype) or isinstance(dtype, pd.PeriodDtype)


def _side_by_side(frame: pd.DataFrame, column: Any, kind: str) -> Any:
    """The column of `kind` beside `column` (after it, else before), or None."""
    names = list(frame.columns)
    at = names.index(column)
    for other in names[at + 1:at + 2] + names[max(at - 1, 0):at]:
        if time_kind(other) == kind:
            return other
    return None


def _time_column(frame: pd.DataFrame) -> Any:
    """The column that orders a frame's rows, or None: the first of a
    datetime type, else the first whose folded name is a time name (the
    list's order deciding between several)."""
    for column in frame.columns:
        if _is_datetime(frame[column].dtype):
            return column
    named = [c for c in frame.columns if is_time_name(c)]
    if named:
        # The first in the frame among equals.
        return min(named, key=lambda c: TIME_NAMES.index(fold(c)))
    return None


def _column_time(frame: pd.DataFrame, column: Any, call: Call) -> tuple[Any, str]:
    """A time column's values and label; a date column joined with the
    time-of-day column beside it."""
    if time_kind(column) == "date":
        other = _side_by_side(frame, column, "time")
        if other is not None:
            label = f"column {column!r} with {other!r}"
            return _joined(frame[column], frame[other], label, call), label
    return frame[column], f"column {column!r}"


def frame_time(frame: pd.DataFrame, time: Any, by: Any = None,
               call: Call = ARRAYS) -> tuple[Any, str | None]:
    """What orders a frame's rows in time, as (values, label), or (None,
    None) when nothing does: the column or index level `time` when given,
    else a datetime index, the time level of a MultiIndex, a column of a
    datetime type, a column named one of TIME_NAMES (the most preferred
    when several; a date with the time of day beside it read as one stamp),
    or an index of text (dates as read_csv leaves them)."""
    import pandas as pd

    index = frame.index
    multi = isinstance(index, pd.MultiIndex)
    levels = time_levels(index) if multi else []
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
    column = _time_column(frame)
    if column is not None:
        return _column_time(frame, column, call)
    if _is_text_index(index):
        return index, _index_label(index)
    return None, None


def has_time(columns: Iterable[Any], dtypes: Iterable[Any], index_is_time: bool) -> bool:
    """Whether frame_time would find a time (for a frame known by its
    columns and dtypes alone, as a Dask frame's meta)."""
    return index_is_time or any(_is_datetime(d) or is_time_name(c) for c, d in zip(columns, dtypes))


def warn_row_order(stacklevel: int) -> None:
    import warnings

    warnings.warn("no time column (nor an index of dates) orders the bars: they are taken in row "
                  "order, oldest first; name the column that orders them with time=, or pass "
                  "check_order=False to say the rows are in order (which silences this)",
                  OrderWarning, stacklevel=stacklevel + 1)


def frame_order(frame: pd.DataFrame, time: Any, by: Any, check_order: bool, call: Call = ARRAYS,
                stacklevel: int | None = None) -> tuple[Any, str | None]:
    """frame_time, or with check_order=False nothing: the rows as given. A
    frame of several series is refused either way. A frame that nothing
    orders is taken as it stands, with an OrderWarning (at `stacklevel`)."""
    import pandas as pd

    if check_order:
        values, label = frame_time(frame, time, by, call)
        if values is None and stacklevel is not None:
            warn_row_order(stacklevel + 1)
        return values, label
    if time is not None:
        raise TypeError("time= orders the bars by a column, which check_order=False says not to read")
    if by is None and isinstance(frame.index, pd.MultiIndex) and time_levels(frame.index):
        frame_time(frame, None)
    return None, None


def _naive(values: Any) -> bool:
    """Stamps without a UTC offset: text without one, or naive datetimes."""
    import pandas as pd

    dtype: Any = getattr(values, "dtype", None)
    if isinstance(values, Joined):
        return True
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return getattr(dtype, "tz", None) is None
    if dtype is not None and (dtype == object or pd.api.types.is_string_dtype(dtype)):
        first = str(_at(values, 0))
        return not (first.endswith("Z") or "+" in first[10:] or first[10:].count("-") > 0)
    return False


def _hour() -> pd.Timedelta:
    import pandas as pd

    return pd.Timedelta(hours=1)



def _step_back(keys: NDArray[Any], values: Any, label: str | None, at: int, newest_first: bool,
               call: Call, forward: bool) -> str:
    """The message for a stamp that goes back (forward, newest first) at
    position `at` of `values`; `forward`: whether any step of the series
    goes the way the bars should."""
    shown = f"{_at(values, at)} after {_at(values, at - 1)}"
    row = call.at(at)
    if newest_first:
        hint = ("" if forward else "; they run oldest first: leave out newest_first")
        return (f"newest_first: the bars must run newest to oldest, and do not: {label} goes "
                f"forward at position {row} ({shown}){hint}")
    hints = []
    if not forward:
        hints.append("the bars run newest first: pass newest_first=True to read them in reverse"
                     if "newest_first" in call.takes else
                     "the bars run newest first, which this call does not read: put them "
                     "oldest first (reverse the rows)")
    else:
        by = call.by_hint()
        if by is not None:
            hints.append(f"for a frame of several series one after another, pass {by}")
        instants = _instants(values)
        if instants is not None and _naive(values) and \
                instants[at - 1] - instants[at] <= _hour():
            hints.append("for local times that repeat an hour as summer time ends, write the "
                         "stamps with their UTC offset (as 2023-10-29 02:00+01:00)")
        hints.append("pass check_order=False for rows known to be in order")
    return (f"bars must run oldest first: the time goes back at position {row} ({shown}, "
            f"{label}); " + "; ".join(hints))


def _is_text(dtype: Any) -> bool:
    return dtype is not None and (dtype == object or "str" in str(dtype))


def _instants(values: Any) -> pd.DatetimeIndex | None:
    """Datetime or text stamps as a DatetimeIndex (on the way to a
    message only), or None for other stamps."""
    import pandas as pd

    dtype: Any = getattr(values, "dtype", None)
    if isinstance(values, Joined) or not (pd_datetime(dtype) or _is_text(dtype)):
        return None
    try:
        return pd.DatetimeIndex(values) if pd_datetime(dtype) else _parse_dates(values, "")
    except (ValueError, TypeError):
        return None


def _only_dates(keys: NDArray[Any], values: Any) -> bool:
    """Whether the stamps are whole days (dates without a time of day)."""
    instants = _instants(values)
    return instants is not None and len(instants) > 0 and bool((instants.normalize() == instants).all())


def pd_datetime(dtype: Any) -> bool:
    import pandas as pd

    return pd.api.types.is_datetime64_any_dtype(dtype)


def _repeats(keys: NDArray[Any], values: Any, label: str | None, at: int, count: int, call: Call,
             key: Any = None) -> str:
    """The message for a repeated stamp at position `at`: by= where the call
    takes it and lacks it; allow_repeated_times where the stamps hold a time
    of day (for dates alone it would waive every check within a day)."""
    where = (f"within {call.by} {_shown_key(key)} (position {call.at(at)})" if key is not None
             else f"at position {call.at(at)}")
    hints = []
    by = call.by_hint()
    if by is not None:
        hints.append(f"for a frame of several series (symbols), pass {by} to compute each on its own")
    if _only_dates(keys, values):
        hints.append("for several bars a day, give their time of day (a time column beside the "
                     "date is read with it)")
    elif "allow_repeated_times" in call.takes:
        hints.append("pass allow_repeated_times=True for bars that share a stamp (tick or range bars)")
    return (f"{label} repeats the time stamp {_at(values, at)} {where}, in {count} row(s)"
            + (": " + "; ".join(hints) if hints else ""))


def _check_steps(keys: NDArray[Any], values: Any, label: str | None, newest_first: bool,
                 allow_repeated_times: bool, call: Call) -> None:
    """Bars run oldest first: the stamps must not go back (with newest_first,
    forward). Equal stamps are no step back, but are refused unless allowed."""
    if len(keys) < 2:
        return
    before, after = keys[:-1], keys[1:]  # compared, not subtracted: unsigned stamps would wrap
    wrong = np.flatnonzero(after > before if newest_first else after < before)
    if wrong.size:
        forward = bool((after < before if newest_first else after > before).any())
        raise ValueError(_step_back(keys, values, label, int(wrong[0]) + 1, newest_first, call,
                                    forward))
    if not allow_repeated_times:
        repeated = np.flatnonzero(after == before)
        if repeated.size:
            raise ValueError(_repeats(keys, values, label, int(repeated[0]) + 1, repeated.size, call))


def check_time(values: Any, label: str | None, newest_first: bool, allow_repeated_times: bool,
               call: Call = ARRAYS) -> None:
    if values is not None:
        _check_steps(_order_keys(values, label, call), values, label, newest_first,
                     allow_repeated_times, call)


def _shown_key(value: object) -> str:
    return repr(value.item() if isinstance(value, np.generic) else value)


def series_layout(keys: NDArray[Any], values: Any, label: str | None, by: Any, newest_first: bool,
                  allow_repeated_times: bool,
                  call: Call = ARRAYS) -> tuple[NDArray[np.intp] | None, NDArray[np.int64]]:
    """The rows of many series (`keys`, a numpy array naming each row's
    series) series by series, each in the frame's order (reversed for bars
    newest first): (order, offsets), series k the rows
    order[offsets[k]:offsets[k + 1]], or rows offsets[k]..offsets[k + 1]
    when order is None (the rows already come so). The time (`values`, or
    None) must run forward within each series as it does in one series."""
    import pandas as pd

    stamps = _order_keys(values, label, call) if values is not None else None
    order, offsets = None, None
    if len(keys) >= 2:
        starts = np.concatenate([[0], np.flatnonzero(keys[1:] != keys[:-1]) + 1])
        if len(pd.unique(keys[starts])) == len(starts):  # each series in one run
            offsets = np.append(starts, len(keys)).astype(np.int64)
    if offsets is None:
        codes, uniques = pd.factorize(keys, sort=False)
        order = np.argsort(codes, kind="stable")
        counts = np.bincount(codes, minlength=len(uniques))
        offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    if stamps is not None:
        _check_series_steps(stamps, values, label, keys, order, offsets, newest_first,
                            allow_repeated_times, call)
    if newest_first and len(keys):
        order = _reversed_within(order, offsets, len(keys))
    if offsets.size > 1 and np.diff(offsets).max() > _INT32_MAX:
        raise ValueError(f"a series of {np.diff(offsets).max()} bars is more than a 32-bit count "
                         "holds")
    return order, offsets


def _reversed_within(order: NDArray[np.intp] | None, offsets: NDArray[np.int64],
                     count: int) -> NDArray[np.intp]:
    """The rows of each series in reverse, series by series."""
    series = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    flipped = offsets[series] + offsets[series + 1] - 1 - np.arange(count)
    return flipped if order is None else order[flipped]


def _check_series_steps(stamps: NDArray[Any], values: Any, label: str | None, keys: NDArray[Any],
                        order: NDArray[np.intp] | None, offsets: NDArray[np.int64],
                        newest_first: bool, allow_repeated_times: bool, call: Call) -> None:
    """The stamps of each series in the frame's order, a slice of the
    rows at a time (a sorted copy of the stamps would cost 8 bytes a bar):
    a step back (forward, newest first) or a repeat refused at its first
    row in the frame."""
    step = 1 << 20
    count = len(stamps)
    # Where a series starts in the layout: no step is taken there.
    first_rows = np.zeros(count, dtype=bool)
    first_rows[offsets[:-1][offsets[:-1] < count]] = True
    back, repeated, repeats = None, None, 0
    for start in range(0, max(count - 1, 0), step):
        stop = min(count, start + step + 1)
        if order is None:  # rows in place: views, no gather
            k = stamps[start:stop]
        else:
            rows = order[start:stop]
            k = stamps[rows]
        inside = ~first_rows[start + 1:stop]
        before, after = k[:-1], k[1:]
        wrong = ((after > before) if newest_first else (after < before)) & inside
        same = (after == before) & inside
        for flags, kind in ((wrong, "back"), (same, "same")):
            if not flags.any():
                continue
            hits = np.flatnonzero(flags) + 1
            at = int((hits + start).min() if order is None else rows[hits].min())
            if kind == "back":
                back = at if back is None else min(back, at)
            else:
                repeated = at if repeated is None else min(repeated, at)
                repeats += hits.size
    if back is not None:
        # Whether any step runs the right way, for the hint (on the way to an error only).
        k = stamps if order is None else stamps[order]
        ahead = (k[1:] < k[:-1]) if newest_first else (k[1:] > k[:-1])
        forward = bool((ahead & ~first_rows[1:]).any())
        # And whether the series of the step back has one: a series that runs
        # the other way throughout, beside others that do not, is no matter
        # of check_order (which would compute it backwards).
        where = back if order is None else int(np.flatnonzero(order == back)[0])
        series = int(np.searchsorted(offsets, where, side="right")) - 1
        own = bool(ahead[int(offsets[series]):int(offsets[series + 1]) - 1].any())
        previous = _previous_row(back, keys, order, offsets)
        raise ValueError(_step_back_within(stamps, values, label, back, previous, newest_first,
                                           call, forward, keys[back], own))
    if repeated is not None and not allow_repeated_times:
        raise ValueError(_repeats(stamps, values, label, repeated, repeats, call, keys[repeated]))


def _previous_row(row: int, keys: NDArray[Any], order: NDArray[np.intp] | None,
                  offsets: NDArray[np.int64]) -> int:
    """The row before `row` in its series (in the frame's order)."""
    if order is None:
        return row - 1
    position = int(np.flatnonzero(order == row)[0])
    return int(order[position - 1])


def _step_back_within(stamps: NDArray[Any], values: Any, label: str | None, at: int, previous: int,
                      newest_first: bool, call: Call, forward: bool, key: Any,
                      own: bool = True) -> str:
    shown = f"{_at(values, at)} after {_at(values, previous)}"
    where = f"within {call.by} {_shown_key(key)} (position {call.at(at)}: {shown}, {label})"
    if newest_first:
        return (f"newest_first: the bars of each series must run newest to oldest, and do not: "
                f"the time goes forward {where}")
    if forward and not own:
        hint = (f"the rows of {call.by} {_shown_key(key)} run newest first, those of other series "
                "oldest first: give every series in one order")
    elif forward:
        hint = "pass check_order=False for rows known to be in order"
    elif "newest_first" in call.takes:
        hint = "the bars run newest first: pass newest_first=True to read them in reverse"
    else:
        hint = "the bars run newest first, which this call does not read: put them oldest first"
    return f"bars must run oldest first: the time goes back {where}; {hint}"
