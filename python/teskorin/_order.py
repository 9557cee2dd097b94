"""The order of the bars in time: what orders them (a time column or
index), stamps read as numbers (dates held as text parsed in one format),
checks that they run oldest first without repeats, and the rows of many
series put series by series, each in time order. pandas is imported only
where there is time to read."""

from pathlib import Path

import numpy as np

_NAMES_FILE = "time-columns.txt"


def _read_time_names():
    """The names that mark a time column (any case), most preferred first:
    the file installed in the package, or the checkout's data folder."""
    here = Path(__file__).resolve().parent
    places = [here / _NAMES_FILE, here.parents[1] / "data" / _NAMES_FILE]
    for place in places:
        if place.is_file():
            lines = [line.split() for line in place.read_text().splitlines()]
            return tuple(fields[0] for fields in lines if fields)
    raise ImportError("the time-column names are missing: looked for "
                      + " and ".join(str(p) for p in places))


TIME_NAMES = _read_time_names()
_INT32_MAX = 2**31 - 1


def _time_name_rank(name):
    """A column name's place in TIME_NAMES, or None when it names no time."""
    key = str(name).strip().lower()
    return TIME_NAMES.index(key) if key in TIME_NAMES else None


def is_time_name(name):
    return _time_name_rank(name) is not None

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


def time_levels(index):
    """The levels of a MultiIndex that hold time: dates, or named as a time."""
    import pandas as pd

    return [k for k, name in enumerate(index.names)
            if is_time_name(name) or pd.api.types.is_datetime64_any_dtype(index.levels[k].dtype)]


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


def index_time(index):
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


def frame_time(frame, time, by=None):
    """What orders a frame's rows in time, as (values, label), or (None,
    None) when nothing does: the column or index level `time` when given,
    else a datetime index, the time level of a MultiIndex, a column named
    one of TIME_NAMES (the most preferred when several), or an index of text (dates as
    read_csv leaves them)."""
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
    named = [c for c in frame.columns if is_time_name(c)]
    if named:
        column = min(named, key=_time_name_rank)  # the first in the frame among equals
        return frame[column], f"column {column!r}"
    if _is_text_index(index):
        return index, _index_label(index)
    return None, None


def frame_order(frame, time, by, check_order):
    """frame_time, or with check_order=False nothing: the rows as given. A
    frame of several series is refused either way."""
    import pandas as pd

    if check_order:
        return frame_time(frame, time, by)
    if time is not None:
        raise TypeError("time= orders the bars by a column, which check_order=False says not to read")
    if by is None and isinstance(frame.index, pd.MultiIndex) and time_levels(frame.index):
        frame_time(frame, None)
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


def check_time(values, label, newest_first, allow_repeated_times):
    if values is not None:
        _check_steps(_order_keys(values, label), values, label, newest_first, allow_repeated_times)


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


def series_layout(keys, values, label, by, newest_first, allow_repeated_times):
    """The rows of many series (`keys`, a numpy array naming each row's)
    series by series, each in time order (`values`, what orders them, or
    None: the frame's order): (order, offsets), series k the rows
    order[offsets[k]:offsets[k + 1]], or rows offsets[k]..offsets[k + 1]
    when order is None (the rows already come so). Repeated stamps within a
    series are refused unless allowed."""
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
    return order, offsets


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
