"""The shared table of layouts (tests/data/layouts/layouts.tsv): every row
that applies to Python through teskorin.candles on the file as read_csv
reads it, and every row for Dask through teskorin.dask.candles on
dd.read_csv's blocks, each with the outcome the table gives: the values,
a warning or a refusal naming the row and the option, and the values once
the option is followed."""

import csv
import warnings

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import ROOT

LAYOUTS = ROOT / "tests" / "data" / "layouts"

# The table's neutral words for an option, as Python spells it in a message.
HINTS = {"newest_first": "newest_first=True", "by": "by=", "time": "time=",
         "allow_repeated_times": "allow_repeated_times=True", "check_order": "check_order=False",
         "shuffle": "shuffle=True", "open": "open=", "high": "high=", "low": "low=", "close": "close="}
SWITCHES = {"off": False, "on": True}


def table():
    with open(LAYOUTS / "layouts.tsv", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    return [{k: ("" if v == "-" else v) for k, v in row.items()} for row in rows]


def rows_for(binding):
    return [pytest.param(row, id=row["name"]) for row in table()
            if row["bindings"] == "all" or binding in row["bindings"].split(",")]


def options(words):
    """Call options in neutral words as keyword arguments."""
    out = {}
    for word in words.split():
        key, _, value = word.partition("=")
        if not value:
            out[key] = True
        else:
            out[key] = SWITCHES.get(value, value)
    return out


def read_options(words):
    """The `read` column as read_csv's arguments, and the Dask partitions."""
    out, partitions = {}, None
    for word in words.split():
        key, _, value = word.partition("=")
        if key == "header":
            out["header"] = None if value == "none" else int(value)
        elif key == "names":
            out["names"] = value.split(",")
        elif key == "partitions":
            partitions = int(value)
        else:
            out[key] = value
    return out, partitions


def expected(name):
    want = pd.read_csv(LAYOUTS / name)
    return want.CandleCode.to_numpy(np.float64), want.CandleWeight.to_numpy(np.float64)


def same_bits(got, want):
    got = np.ascontiguousarray(np.asarray(got, dtype=np.float64))
    return got.shape == want.shape and np.array_equal(got.view(np.uint64), want.view(np.uint64))


def ours(caught):
    """The warnings a call gave that are the package's (UserWarning kinds)."""
    return [w for w in caught if issubclass(w.category, UserWarning)]


def run(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, ours(caught)


def check_message(text, row):
    lowered = text.lower()
    for fragment in filter(None, row["words"].split("|")):
        assert fragment.lower() in lowered, f"{fragment!r} not in: {text}"
    if row["row"]:
        assert f"position {row['row']}" in text, f"position {row['row']} not in: {text}"
    if row["hint"]:
        assert HINTS[row["hint"]] in text, f"{HINTS[row['hint']]} not in: {text}"


def check_values(result, row, values_of):
    code, weight = values_of(result)
    want_code, want_weight = expected(row["expected"])
    assert same_bits(code, want_code) and same_bits(weight, want_weight)


def check_row(row, compute, values_of):
    """The row's outcome from compute(**options)."""
    call = options(row["call"])
    if row["outcome"] == "refused":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # what a refused call warned first is not its answer
            with pytest.raises((ValueError, TypeError)) as refused:
                compute(**call)
        check_message(str(refused.value), row)
    else:
        result, caught = run(lambda: compute(**call))
        if row["outcome"] == "values":
            assert not caught, [str(w.message) for w in caught]
        else:
            assert caught, "no warning"
            check_message(" ".join(str(w.message) for w in caught), row)
        check_values(result, row, values_of)
    if row["then"]:
        result, caught = run(lambda: compute(**{**call, **options(row["then"])}))
        assert not caught, [str(w.message) for w in caught]
        check_values(result, row, values_of)


@pytest.mark.parametrize("row", rows_for("python"))
def test_layout_in_python(row):
    read, _ = read_options(row["read"])
    frame = pd.read_csv(LAYOUTS / row["file"], **read)

    def compute(**call):
        return teskorin.candles(frame, **call)

    check_row(row, compute, lambda r: (r.CandleCode, r.CandleWeight))


@pytest.mark.parametrize("row", rows_for("dask"))
def test_layout_in_dask(row):
    dd = pytest.importorskip("dask.dataframe")
    import dask
    import teskorin.dask as tdask

    read, partitions = read_options(row["read"])
    path = LAYOUTS / row["file"]
    # Blocks of the file, as dd.read_csv cuts a large one: the index
    # restarts in each.
    wanted = partitions or 3
    cuts = wanted
    while True:
        ddf = dd.read_csv(path, blocksize=path.stat().st_size // cuts + 1, **read)
        if ddf.npartitions >= wanted:
            break
        cuts += 1
    frame = pd.read_csv(path, **read)

    def compute(**call):
        with dask.config.set(scheduler="sync"):
            return tdask.candles(ddf, **call).compute()

    def values_of(result):
        # The result holds the input's columns: each row found again by its
        # symbol and time (the index restarts in every block).
        keys = [c for c in frame.columns if c not in ("Open", "High", "Low", "Close")]
        back = frame[keys].merge(result[keys + ["CandleCode", "CandleWeight"]], on=keys,
                                 how="left", validate="one_to_one")
        return back.CandleCode, back.CandleWeight

    check_row(row, compute, values_of)
