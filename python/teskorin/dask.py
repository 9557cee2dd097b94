"""Candles past one machine, on Dask distributed: many symbols sharded by
symbol, one long series sharded by time. Imported only when used:

    import teskorin.dask
    result = teskorin.dask.candles(ddf, by="symbol", time="Date")

Every series is independent and a bar's values depend only on the window of
bars ending at it (teskorin.WARMUP_BARS), so the work shards by symbol, and
a long series by time with a window of overlap; each partition's values
equal the whole-series values.
"""

import numpy as np
import pandas as pd

from . import _api
from ._constants import WINDOW_BARS

_COLUMNS = ["CandleCode", "CandleWeight"]


def _meta(ddf):
    return pd.DataFrame({name: pd.Series(dtype=np.float64) for name in _COLUMNS},
                        index=ddf._meta.index)


def _by_symbol(part, by, time, threads, allow_repeated_times):
    return _api.candles(part, by=by, time=time, threads=threads,
                        allow_repeated_times=allow_repeated_times)


def candles(ddf, by="symbol", time=None, shuffle=True, threads=1, *, allow_repeated_times=False):
    """CandleCode and CandleWeight of every row of a Dask DataFrame holding
    many symbols (column ``by``), each symbol's rows taken in time order
    (column ``time``, or a datetime index or date/time column as in
    teskorin.candles).

    The rows are shuffled so that each symbol lies in one partition, then
    every partition runs one panel call on ``threads`` threads (1: one per
    Dask worker thread; 0: every core of the machine). The result is a Dask
    DataFrame with the two columns on the input's index values (a shuffle
    moves rows between partitions: join it back to the input on the index).
    Data already laid out so that each symbol lies in one partition (files
    per symbol, say) skips the shuffle with ``shuffle=False`` and keeps the
    input's partitions. Missing prices give NaN for the windows that hold
    them, as in the batch call; repeated time stamps within a symbol raise
    ValueError unless ``allow_repeated_times`` (as in teskorin.candles).
    """
    if by not in ddf.columns:
        raise ValueError(f"no column {by!r} to group by")
    source = ddf.shuffle(on=by) if shuffle else ddf
    # The columns are known: no check of each partition's against the meta.
    return source.map_partitions(_by_symbol, by, time, threads, allow_repeated_times,
                                 meta=_meta(ddf), enforce_metadata=False)


def _by_time(part, allow_repeated_times):
    return _api.candles(part, allow_repeated_times=allow_repeated_times)


def candles_by_time(ddf, *, allow_repeated_times=False):
    """CandleCode and CandleWeight of one long series partitioned by time, in
    order (the partitions oldest first, each at least WARMUP_BARS rows, as
    Dask's overlap requires). Each partition is computed with the
    WARMUP_BARS rows before it, so every value equals the whole series'
    value; the result keeps the input's partitions and index. Its time is checked as teskorin.candles
    checks it, within each partition and its overlap."""
    return ddf.map_overlap(_by_time, WINDOW_BARS, 0, allow_repeated_times, meta=_meta(ddf))
