"""polars and Arrow in and out. Neither is imported unless the input is
one of theirs: an object's type tells where it comes from."""

import sys

import numpy as np


def origin(value):
    """'polars', 'polars-lazy', 'arrow' or None."""
    module = type(value).__module__ or ""
    name = type(value).__name__
    if module.startswith("polars"):
        return "polars-lazy" if name == "LazyFrame" else "polars"
    if module.startswith("pyarrow") and "pyarrow" in sys.modules:
        return "arrow"
    return None


def is_frame(value):
    kind = origin(value)
    name = type(value).__name__
    return (kind == "polars" and name == "DataFrame") or (kind == "arrow" and name == "Table")


def column_array(value):
    """A polars Series or an Arrow (Chunked)Array as a 1-D numpy array, or
    None for anything else. A null reads as NaN, as pandas' NA does; a
    single chunk of float32 without nulls is a view, not a copy."""
    kind = origin(value)
    if kind == "polars" and type(value).__name__ == "Series":
        return value.to_numpy()  # integers with nulls come as float64
    if kind == "arrow":
        import pyarrow as pa

        if isinstance(value, pa.ChunkedArray):
            value = value.chunk(0) if value.num_chunks == 1 else value.combine_chunks()
        if isinstance(value, pa.Array):
            return value.to_numpy(zero_copy_only=False)
    return None


def columns(frame):
    """A polars DataFrame's or an Arrow Table's column names."""
    return list(frame.columns) if origin(frame) == "polars" else list(frame.column_names)


def column(frame, name):
    return frame[name] if origin(frame) == "polars" else frame.column(name)


def shadow(frame, names):
    """A pandas frame of the columns `names` (time, symbol) on a RangeIndex,
    for the same order checks and grouping as a pandas frame."""
    import pandas as pd

    data = {}
    for name in names:
        values = column_array(column(frame, name))
        data[name] = pd.Series(values) if values.dtype.kind in "mM" else values
    return pd.DataFrame(data, index=pd.RangeIndex(_height(frame)))


def _height(frame):
    return frame.height if origin(frame) == "polars" else frame.num_rows


def _polars():
    import polars

    return polars


_POLARS_TYPES = {"float64": "Float64", "float32": "Float32", "Int8": "Int8", "Int16": "Int16",
                 "Int32": "Int32", "Int64": "Int64"}


def polars_series(name, column):
    """A result column as a polars Series, null for a bar without a value."""
    pl = _polars()
    dtype = getattr(pl, _POLARS_TYPES[column.kind])
    if column.mask is None:
        return pl.Series(name, column.values, dtype=dtype, nan_to_null=True)
    series = pl.Series(name, column.values, dtype=dtype)
    return series.scatter(np.flatnonzero(column.mask), None) if column.mask.any() else series


def arrow_array(column):
    """A result column as an Arrow array, null for a bar without a value."""
    import pyarrow as pa

    if column.mask is None:
        return pa.array(column.values, from_pandas=True)  # NaN reads as null
    return pa.array(column.values, mask=column.mask)


def polars_frame(named_columns):
    return _polars().DataFrame([polars_series(n, c) for n, c in named_columns])


def arrow_table(named_columns):
    import pyarrow as pa

    return pa.table({n: arrow_array(c) for n, c in named_columns})
