"""Result columns: the dtype asked for, the library's no-value marker turned
into NaN (or a mask for nullable integers), and the columns handed back as
numpy, pandas, polars or Arrow. polars, pyarrow and pandas are imported
only when the answer is theirs."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Sequence

import numpy as np

from ._constants import NO_VALUE_BITS

if TYPE_CHECKING:
    from numpy.typing import NDArray

FLOAT_KINDS = {"float64": np.float64, "float32": np.float32}
NULLABLE_KINDS = {"Int8": np.int8, "Int16": np.int16, "Int32": np.int32, "Int64": np.int64}
POLARS_TYPES = {"float64": "Float64", "float32": "Float32", "Int8": "Int8", "Int16": "Int16",
                "Int32": "Int32", "Int64": "Int64"}


def no_value(values32: NDArray[np.float32]) -> NDArray[np.bool_]:
    """Where single-precision results hold the library's no-value marker."""
    found: NDArray[np.bool_] = values32.view(np.uint32) == NO_VALUE_BITS
    return found


def with_nan(values32: NDArray[np.float32]) -> NDArray[np.float64]:
    """Single-precision results as float64, NaN for no value."""
    result = values32.astype(np.float64)
    result[no_value(values32)] = np.nan
    return result


def result_kind(dtype: Any) -> str:
    """The name of a result dtype: float64 (None), float32, or a nullable
    Int8..Int64 (pandas' names, their dtype objects, or polars' types)."""
    if dtype is None:
        return "float64"
    name = getattr(dtype, "__name__", None) or str(dtype)
    if name.endswith("Dtype"):  # pandas' dtype classes, pd.Int8Dtype
        name = name[:-len("Dtype")]
    if name in NULLABLE_KINDS or name in FLOAT_KINDS:
        return name
    if name.lower() in FLOAT_KINDS:
        return name.lower()
    as_numpy: np.dtype[Any] | None
    try:
        as_numpy = np.dtype(dtype)
    except TypeError:
        as_numpy = None
    if as_numpy is not None and as_numpy.name in FLOAT_KINDS:
        return as_numpy.name
    if as_numpy is not None and as_numpy.kind in "iu":
        # Weights are negative: a signed type of the same width holds every value.
        raise TypeError(f"dtype={dtype!r} cannot mark a bar without a value: ask for a nullable "
                        f"integer, dtype='Int{8 * as_numpy.itemsize}'")
    raise TypeError(f"dtype={dtype!r}: give float64, float32 or a nullable integer, 'Int8', "
                    "'Int16', 'Int32' or 'Int64'")


class Column:
    """One result column: its values, and for a nullable integer a mask of
    bars without a value. `values` may be given (a row of a 2-D block)."""

    def __init__(self, kind: str, count: int, values: NDArray[Any] | None = None) -> None:
        self.kind = kind
        nullable = kind in NULLABLE_KINDS
        dtype = NULLABLE_KINDS[kind] if nullable else FLOAT_KINDS[kind]
        self.values = np.empty(count, dtype=dtype) if values is None else values
        self.mask = np.empty(count, dtype=bool) if nullable else None

    def direct(self) -> NDArray[np.float32] | None:
        """A buffer the library may write into as it stands, or None."""
        return self.values if self.kind == "float32" else None

    def mark_direct(self, chunk: int) -> None:
        """Turns the no-value markers the library wrote into `values` into
        NaN, `chunk` bars at a time (a whole column's mask would cost a byte
        a bar)."""
        for start in range(0, len(self.values), chunk):
            part = self.values[start:start + chunk]
            part[no_value(part)] = np.nan

    def put(self, where: slice | NDArray[np.intp], values32: NDArray[np.float32]) -> None:
        """Stores single-precision results at `where` (a slice or row numbers)."""
        missing = no_value(values32)
        if self.mask is not None:
            self.mask[where] = missing
            self.values[where] = np.where(missing, np.float32(0), values32)
            return
        # Few bars lack a value: their positions, not a scan of a whole mask,
        # take the NaN (a quarter of this call's time, measured on a million bars).
        blanks = np.flatnonzero(missing)
        if isinstance(where, slice):
            target = self.values[where]
            target[...] = values32
            target[blanks] = np.nan
        else:
            converted = values32.astype(self.values.dtype)
            converted[blanks] = np.nan
            self.values[where] = converted

    def data(self) -> Any:
        """The values as a numpy array, or a pandas IntegerArray for a
        nullable integer (only that needs pandas: numpy input must work
        without it)."""
        if self.mask is None:
            return self.values
        import pandas as pd

        return pd.arrays.IntegerArray(self.values, self.mask)


def new_columns(kind: str, count: int, number: int) -> tuple[list[Column], NDArray[Any] | None]:
    """Result columns allocated once; float columns as the rows of one
    block, which a DataFrame takes without a copy. Returns the columns and
    the block (or None)."""
    if kind in FLOAT_KINDS and number > 1:
        block = np.empty((number, count), dtype=kind)
        return [Column(kind, count, block[k]) for k in range(number)], block
    return [Column(kind, count) for _ in range(number)], None


def float64_columns(table: NDArray[np.float64]) -> list[Column]:
    """The columns of a 2-D float64 table as result columns."""
    return [Column("float64", len(table), np.ascontiguousarray(table[:, k]))
            for k in range(table.shape[1])]


def polars_series(name: str, column: Column) -> Any:
    """A result column as a polars Series, null for a bar without a value."""
    import polars as pl

    dtype = getattr(pl, POLARS_TYPES[column.kind])
    if column.mask is None:
        return pl.Series(name, column.values, dtype=dtype, nan_to_null=True)
    series = pl.Series(name, column.values, dtype=dtype)
    return series.scatter(np.flatnonzero(column.mask), None) if column.mask.any() else series


def polars_type(kind: str) -> Any:
    import polars as pl

    return getattr(pl, POLARS_TYPES[kind])


def arrow_array(column: Column) -> Any:
    """A result column as an Arrow array, null for a bar without a value."""
    import pyarrow as pa

    if column.mask is None:
        return pa.array(column.values, from_pandas=True)  # NaN reads as null
    return pa.array(column.values, mask=column.mask)


def frame_of(flavour: str, named_columns: Sequence[tuple[str, Column]], index: Any = None,
             block: NDArray[Any] | None = None) -> Any:
    """Named result columns as a polars DataFrame, an Arrow Table or a
    pandas DataFrame on `index` (from `block`, without a copy, when given)."""
    if flavour == "polars":
        import polars as pl

        return pl.DataFrame([polars_series(n, c) for n, c in named_columns])
    if flavour == "arrow":
        import pyarrow as pa

        return pa.table({n: arrow_array(c) for n, c in named_columns})
    import pandas as pd

    names = [n for n, _ in named_columns]
    if block is not None:
        return pd.DataFrame(block.T, columns=names, index=index, copy=False)
    return pd.DataFrame({n: c.data() for n, c in named_columns}, index=index, copy=False)
