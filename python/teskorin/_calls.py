"""numpy arrays through the library's exports: prices read in place or
converted a chunk at a time, values written into result columns allocated
once. Every value, no-value markers included, is the library's."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Sequence

import numpy as np

from ._constants import THRESHOLDS_PER_BAR, WINDOW_BARS
from ._inputs import single
from ._library import FLOATS, INT64S, extended, main

if TYPE_CHECKING:
    from numpy.typing import NDArray

    from ._order import Call
    from ._results import Column

# A bar's values depend on it and the bars of its window before it, so a
# long series is computed in chunks that each start a window early: float64
# prices cost a float32 copy of one chunk, not of the whole series (10 M
# rows: 47 bytes a bar before, a few MB now).
CHUNK = 1 << 16
# Bars of whole series handed to one panel call on several threads.
BATCH = 1 << 20

# What series() computes: one indicator through the main library's own
# export, or both at once.
CODE, WEIGHT, BOTH = "code", "weight", "both"


def pointer(array: NDArray[Any] | None) -> Any:
    return array.ctypes.data_as(FLOATS) if array is not None else None


class Contradictions:
    """Bars whose high lies below the body or whose low lies above it,
    counted as the prices pass by in single precision (as the library reads
    them): their number and the first position in the input."""

    def __init__(self) -> None:
        self.count = 0
        self.first: int | None = None
        self._scratch: (tuple[NDArray[np.float32], NDArray[np.bool_], NDArray[np.bool_]]
                        | None) = None

    def add(self, prices: Sequence[NDArray[np.float32]],
            positions: Callable[[NDArray[np.intp]], Any]) -> None:
        """Counts bars of float32 prices (open, high, low, close);
        `positions(k)` gives the input's positions of bars k (an array of
        indices into the prices), called before add returns. Four passes
        into buffers kept between chunks: the check costs a few per cent of
        a call, not a copy of the prices."""
        o, h, l, c = prices
        n = len(o)
        if self._scratch is None or len(self._scratch[0]) < n:
            self._scratch = (np.empty(n, dtype=np.float32), np.empty(n, dtype=bool),
                             np.empty(n, dtype=bool))
        edge, wrong, also = (self._scratch[0][:n], self._scratch[1][:n], self._scratch[2][:n])
        with np.errstate(invalid="ignore"):
            np.maximum(o, c, out=edge)
            np.less(h, edge, out=wrong)
            np.minimum(o, c, out=edge)
            np.greater(l, edge, out=also)
        wrong |= also
        if not wrong.any():
            return
        found = np.flatnonzero(wrong)
        self.count += found.size
        first = int(np.min(positions(found)))
        self.first = first if self.first is None else min(self.first, first)


class ContradictionWarning(UserWarning):
    """Bars with a high below the body or a low above it: computed as
    they stand, but usually a data error."""


def warn_contradictions(found: Contradictions, call: Call, stacklevel: int) -> None:
    if found.count:
        import warnings

        warnings.warn(f"{found.count} bar(s) with a high below the body or a low above it, the "
                      f"first at position {call.at(found.first)}; computed as they stand",
                      ContradictionWarning, stacklevel=stacklevel + 1)


class Beyond(Exception):
    """A finite price rounded to infinity in single precision."""


def _rows(array: NDArray[Any], lo: int, hi: int, count: int,
          reversed_: bool) -> NDArray[np.float32]:
    """Bars lo..hi (oldest first) of a price array as contiguous float32: a
    view where the array already is that."""
    part = array[count - hi:count - lo][::-1] if reversed_ else array[lo:hi]
    out, beyond = single(part)
    if beyond:
        raise Beyond
    return out


def _in_place(arrays: Sequence[NDArray[Any]]) -> bool:
    return all(a.dtype == np.float32 and a.flags.c_contiguous for a in arrays)


def _run(prices: Sequence[NDArray[np.float32]], count: int, what: str,
         outputs: Sequence[NDArray[np.float32] | None]) -> None:
    """One library call over `count` bars of contiguous float32 prices."""
    if what == BOTH:
        extended.TeskorinCandles(*map(pointer, prices), count, *map(pointer, outputs))
    else:
        function = main.CandleCode if what == CODE else main.CandleWeight
        function(*map(pointer, prices), count, pointer(outputs[0]))


def series(arrays: Sequence[NDArray[Any]], count: int, reversed_: bool, what: str,
           columns: Sequence[Column], contradictions: Contradictions | None = None) -> None:
    """Runs the library over one series into `columns` (one, or code and
    weight for BOTH). `arrays` are 1-D real arrays of `count` bars, newest
    first when `reversed_`. Raises Beyond for a finite price that single
    precision cannot hold; counts contradictory bars into `contradictions`."""
    if count == 0:
        return
    if not reversed_ and _in_place(arrays) and all(c.direct() is not None for c in columns):
        _run(arrays, count, what, [c.direct() for c in columns])
        if contradictions is not None:
            # Read again from memory, a chunk at a time (cutting the library's
            # call into chunks to find them in cache measured no faster).
            for start in range(0, count, CHUNK):
                part = [a[start:start + CHUNK] for a in arrays]
                contradictions.add(part, lambda k: k + start)
        for column in columns:
            column.mark_direct(CHUNK)
        return
    chunk = CHUNK
    size = min(count, chunk + WINDOW_BARS)
    scratch = [np.empty(size, dtype=np.float32) for _ in columns]
    for start in range(0, count, chunk):
        end = min(count, start + chunk)
        lo = max(0, start - WINDOW_BARS)
        prices = [_rows(a, lo, end, count, reversed_) for a in arrays]
        outputs = [s[:end - lo] for s in scratch]
        _run(prices, end - lo, what, outputs)
        if contradictions is not None:
            fresh = [p[start - lo:] for p in prices]
            if reversed_:
                contradictions.add(fresh, lambda k: count - 1 - start - k)
            else:
                contradictions.add(fresh, lambda k: start + k)
        for column, out in zip(columns, outputs):
            if reversed_:
                column.put(slice(count - end, count - start), out[start - lo:][::-1])
            else:
                column.put(slice(start, end), out[start - lo:])


def thresholds(arrays: Sequence[NDArray[np.float32]], count: int) -> NDArray[np.float32]:
    """The thresholds of every bar of contiguous float32 prices, bar-major:
    a (count, THRESHOLDS_PER_BAR) float32 table."""
    out = np.empty(THRESHOLDS_PER_BAR * count, dtype=np.float32)
    extended.TeskorinThresholds(*map(pointer, arrays), count, pointer(out))
    return out.reshape(count, THRESHOLDS_PER_BAR)


def panel(arrays: Sequence[NDArray[Any]], order: NDArray[np.intp] | None,
          offsets: NDArray[np.int64], threads: int, columns: Sequence[Column],
          contradictions: Contradictions | None = None) -> None:
    """Code and weight (columns[0], columns[1]) of many series in one call
    per batch of whole series: series k holds the rows
    order[offsets[k]:offsets[k + 1]] (rows offsets[k]..offsets[k + 1] when
    order is None), oldest first."""
    series_count = len(offsets) - 1
    if series_count <= 0 or offsets[-1] == 0:
        return
    # One thread (a Dask worker's) gains nothing from long batches: batches
    # of CHUNK bars, a long series cut with a lead-in of a window as in
    # series(), keep the scratch in cache and its pages mapped (1 M bars a
    # call: 14 to 16 M bars/s on a worker, whose nanny trims freed memory
    # back to the system).
    one = int(threads) == 1
    batch = CHUNK if one else BATCH
    biggest = int(np.max(np.diff(offsets)))
    size = batch + WINDOW_BARS if one else max(min(batch, int(offsets[-1])), biggest)
    scratch = [np.empty(size, dtype=np.float32) for _ in range(2)]
    first = 0
    while first < series_count:
        start = int(offsets[first])
        # Whole series up to `batch` bars, at least one.
        last = max(first + 1, int(np.searchsorted(offsets, start + batch, side="right")) - 1)
        last = min(last, series_count)
        end = int(offsets[last])
        if one and end - start > batch:
            for cut in range(start, end, batch):
                stop = min(end, cut + batch)
                lo = max(start, cut - WINDOW_BARS)
                _panel_batch(arrays, order, [lo, stop], threads, scratch, columns, cut - lo,
                             contradictions)
        else:
            _panel_batch(arrays, order, offsets[first:last + 1], threads, scratch, columns, 0,
                         contradictions)
        first = last


def _panel_batch(arrays: Sequence[NDArray[Any]], order: NDArray[np.intp] | None,
                 bounds: Sequence[Any] | NDArray[np.int64], threads: int,
                 scratch: Sequence[NDArray[np.float32]], columns: Sequence[Column], lead: int,
                 contradictions: Contradictions | None) -> None:
    """One panel call over the rows bounds[0]..bounds[-1] (series between
    the bounds); values stored from `lead` bars in."""
    start, end = int(bounds[0]), int(bounds[-1])
    rows = slice(start, end) if order is None else order[start:end]
    prices = []
    for array in arrays:
        out, beyond = single(array[rows])
        if beyond:
            raise Beyond
        prices.append(out)
    if contradictions is not None:
        fresh = [p[lead:] for p in prices]
        if order is None:
            contradictions.add(fresh, lambda k: start + lead + k)
        else:
            contradictions.add(fresh, lambda k: order[start + lead + k])
    local = np.ascontiguousarray(np.asarray(bounds, dtype=np.int64) - start)
    outputs = [s[:end - start] for s in scratch]
    done = extended.TeskorinPanel(*map(pointer, prices), local.ctypes.data_as(INT64S),
                                  len(local) - 1, int(threads), *map(pointer, outputs))
    if not done:
        raise RuntimeError("the panel call refused its offsets")
    kept = slice(start + lead, end) if order is None else order[start + lead:end]
    for column, out in zip(columns, outputs):
        column.put(kept, out[lead:])
