"""The library calls: prices read in place or converted a chunk at a time,
values written into result columns allocated once."""

import numpy as np

from . import _library

NO_VALUE_BITS = 0x7F7FC99E
WARMUP_BARS = 55  # bars before the first value of a series

# A bar's values depend on it and the 55 bars before it, so a long series is
# computed in chunks that each start 55 bars early: float64 prices cost a
# float32 copy of one chunk, not of the whole series (10 M rows: 47 bytes a
# bar before, a few MB now).
_CHUNK = 1 << 16
# Bars of whole series handed to one panel call.
_BATCH = 1 << 20

_FLOAT_KINDS = {"float64": np.float64, "float32": np.float32}
_NULLABLE = {"Int8": np.int8, "Int16": np.int16, "Int32": np.int32, "Int64": np.int64}


def _pointer(array):
    return array.ctypes.data_as(_library._FLOATS)


def _no_value(values32):
    return values32.view(np.uint32) == NO_VALUE_BITS


def result_kind(dtype):
    """The name of a result dtype: float64 (None), float32, or a nullable
    Int8..Int64 (pandas' names, their dtype objects, or polars' types)."""
    if dtype is None:
        return "float64"
    name = getattr(dtype, "__name__", None) or str(dtype)
    if name in _NULLABLE or name in _FLOAT_KINDS:
        return name
    if name.lower() in _FLOAT_KINDS:
        return name.lower()
    try:
        as_numpy = np.dtype(dtype)
    except TypeError:
        as_numpy = None
    if as_numpy is not None and as_numpy.name in _FLOAT_KINDS:
        return as_numpy.name
    if as_numpy is not None and as_numpy.kind in "iu":
        raise TypeError(f"dtype={dtype!r} cannot mark a bar without a value: ask for a nullable "
                        f"integer, dtype='{as_numpy.name.capitalize()}'")
    raise TypeError(f"dtype={dtype!r}: give float64, float32 or a nullable integer, 'Int8', "
                    "'Int16', 'Int32' or 'Int64'")


class Column:
    """One result column: its values, and for a nullable integer a mask of
    bars without a value. `values` may be given (a row of a 2-D block)."""

    def __init__(self, kind, count, values=None):
        self.kind = kind
        nullable = kind in _NULLABLE
        dtype = _NULLABLE[kind] if nullable else _FLOAT_KINDS[kind]
        self.values = np.empty(count, dtype=dtype) if values is None else values
        self.mask = np.empty(count, dtype=bool) if nullable else None

    def direct(self):
        """A buffer the library may write into as it stands."""
        return self.values if self.kind == "float32" else None

    def mark_direct(self):
        """Turns the library's no-value marks written into `values` into NaN."""
        for start in range(0, len(self.values), _CHUNK):
            part = self.values[start:start + _CHUNK]
            part[_no_value(part)] = np.nan

    def put(self, where, values32):
        """Stores single-precision results at `where` (a slice or row numbers)."""
        missing = _no_value(values32)
        if self.mask is not None:
            self.mask[where] = missing
            values32 = np.where(missing, np.float32(0), values32)
            self.values[where] = values32
            return
        if isinstance(where, slice):
            target = self.values[where]
            target[...] = values32
            target[missing] = np.nan
        else:
            converted = values32.astype(self.values.dtype)
            converted[missing] = np.nan
            self.values[where] = converted


def _rows(array, lo, hi, count, reversed_):
    """Bars lo..hi (oldest first) of a price array as contiguous float32: a
    view where the array already is that."""
    part = array[count - hi:count - lo][::-1] if reversed_ else array[lo:hi]
    return np.ascontiguousarray(part, dtype=np.float32)


def _in_place(arrays):
    return all(a.dtype == np.float32 and a.flags.c_contiguous for a in arrays)


def _panel():
    return _library.extended


def series(arrays, count, reversed_, functions, columns):
    """Runs the library over one series: `functions` (CandleCode,
    CandleWeight, or both at once through the panel) writing `columns`.
    `arrays` are 1-D real arrays of `count` bars, newest first when
    `reversed_`."""
    both = len(functions) == 2 and _panel() is not None
    if count == 0:
        return
    if not reversed_ and _in_place(arrays) and all(c.direct() is not None for c in columns):
        outputs = [c.direct() for c in columns]
        _call(arrays, 0, count, functions, outputs, both)
        for column in columns:
            column.mark_direct()
        return
    size = min(count, _CHUNK + WARMUP_BARS)
    scratch = [np.empty(size, dtype=np.float32) for _ in columns]
    for start in range(0, count, _CHUNK):
        end = min(count, start + _CHUNK)
        lo = max(0, start - WARMUP_BARS)
        prices = [_rows(a, lo, end, count, reversed_) for a in arrays]
        outputs = [s[:end - lo] for s in scratch]
        _call(prices, 0, end - lo, functions, outputs, both)
        for column, out in zip(columns, outputs):
            if reversed_:
                column.put(slice(count - end, count - start), out[start - lo:][::-1])
            else:
                column.put(slice(start, end), out[start - lo:])


def _call(prices, lo, hi, functions, outputs, both):
    n = hi - lo
    if both:
        offsets = np.array([0, n], dtype=np.int64)
        done = _panel().TeskorinPanel(*(_pointer(p) for p in prices),
                                      offsets.ctypes.data_as(_library._INT64S), 1, 1,
                                      _pointer(outputs[0]), _pointer(outputs[1]))
        if not done:
            raise RuntimeError("the panel call refused its offsets")
        return
    for function, out in zip(functions, outputs):
        function(*(_pointer(p) for p in prices), n, _pointer(out))


def panel(arrays, order, offsets, threads, columns):
    """CandleCode and CandleWeight (columns[0], columns[1]) of many series in
    one call per batch of whole series: series k holds the rows
    order[offsets[k]:offsets[k + 1]] (rows offsets[k]..offsets[k + 1] when
    order is None), oldest first."""
    series_count = len(offsets) - 1
    if series_count <= 0 or offsets[-1] == 0:
        return
    # One thread (a Dask worker's) gains nothing from long batches: batches
    # of _CHUNK bars, a long series cut with a lead-in as in series(), keep
    # the scratch in cache and its pages mapped (1 M bars a call: 14 to 16 M
    # bars/s on a worker, whose nanny trims freed memory back to the system).
    one = int(threads) == 1
    batch = _CHUNK if one else _BATCH
    biggest = int(np.max(np.diff(offsets)))
    size = batch + WARMUP_BARS if one else max(min(batch, int(offsets[-1])), biggest)
    scratch = [np.empty(size, dtype=np.float32) for _ in range(2)]
    scratch += [np.empty(min(size, _CHUNK), dtype=dtype) for dtype in (np.float32, np.intp)]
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
                lo = max(start, cut - WARMUP_BARS)
                _panel_batch(arrays, order, [lo, stop], threads, scratch, columns, cut - lo)
        else:
            _panel_batch(arrays, order, offsets[first:last + 1], threads, scratch, columns, 0)
        first = last


_weights = None


def _weight_table():
    """CandleWeight by CandleCode, as the library writes it (float32), and
    the no-value mark at 128."""
    global _weights
    if _weights is None:
        from ._decode import weight_of

        table = np.array([weight_of(code) for code in range(128)] + [0], dtype=np.float32)
        table.view(np.uint32)[128] = NO_VALUE_BITS
        _weights = table
    return _weights


def _weights_from_codes(codes32, out32, clipped, index):
    """The weights of bars of these codes, bit for bit what the library
    writes: a code fixes its bar's weight, so the panel computes codes only
    (half its work: 16 to 24 M bars/s a thread). The no-value mark, far
    above 127, is clipped to 128 before the cast (a cast of it is invalid).
    `clipped` (float32) and `index` (intp) are scratch of up to _CHUNK bars,
    taken a chunk at a time: temporaries are mapped afresh on each call where
    freed memory goes back to the system at once (a Dask worker: 5.5 ms a
    million bars, 1.3 here), and a whole batch's would cost 12 bytes a bar."""
    step = len(index)
    for start in range(0, len(codes32), step):
        codes = codes32[start:start + step]
        n = len(codes)
        np.minimum(codes, np.float32(128), out=clipped[:n])
        index[:n] = clipped[:n]
        np.take(_weight_table(), index[:n], out=out32[start:start + n], mode="clip")  # 0..128


def _panel_batch(arrays, order, bounds, threads, scratch, columns, lead):
    """One panel call over the rows bounds[0]..bounds[-1] (series between
    the bounds); values stored from `lead` bars in."""
    start, end = int(bounds[0]), int(bounds[-1])
    rows = slice(start, end) if order is None else order[start:end]
    prices = [np.ascontiguousarray(a[rows], dtype=np.float32) for a in arrays]
    local = np.ascontiguousarray(np.asarray(bounds, dtype=np.int64) - start)
    codes, weights = (s[:end - start] for s in scratch[:2])
    done = _panel().TeskorinPanel(*(_pointer(p) for p in prices),
                                  local.ctypes.data_as(_library._INT64S), len(local) - 1,
                                  int(threads), _pointer(codes), None)
    if not done:
        raise RuntimeError("the panel call refused its offsets")
    _weights_from_codes(codes, weights, *scratch[2:])
    kept = slice(start + lead, end) if order is None else order[start + lead:end]
    for column, out in zip(columns, (codes, weights)):
        column.put(kept, out[lead:])
