"""What a type checker sees of the public calls: mypy (scripts/test-python.sh)
checks this file with the package; it is never run. A result's kind follows
its input's, decode gives Classes for one code, a DataFrame for many."""

from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd
import polars as pl
from typing_extensions import assert_type

import teskorin


def _pandas(frame: pd.DataFrame) -> None:
    assert_type(teskorin.candles(frame, by="symbol", time="Date"), pd.DataFrame)
    assert_type(teskorin.candles({"Open": [1.0], "High": [2.0], "Low": [0.5], "Close": [1.5]}),
                pd.DataFrame)
    o: pd.Series[float] = frame["Open"]
    h: pd.Series[float] = frame["High"]
    l: pd.Series[float] = frame["Low"]
    c: pd.Series[float] = frame["Close"]
    assert_type(teskorin.candle_code(o, h, l, c, newest_first=True), "pd.Series[Any]")
    assert_type(teskorin.candle_weight(o, h, l, c, dtype="Int8"), "pd.Series[Any]")
    assert_type(teskorin.thresholds(frame, time="Date"), pd.DataFrame)
    assert_type(teskorin.decode(frame["CandleCode"]), pd.DataFrame)


def _polars(frame: pl.DataFrame, lazy: pl.LazyFrame) -> None:
    assert_type(teskorin.candles(frame, dtype=pl.Int8), pl.DataFrame)
    assert_type(teskorin.candles(lazy), pl.LazyFrame)
    series = frame["Open"]
    assert_type(teskorin.candle_code(series, series, series, series), pl.Series)
    assert_type(teskorin.thresholds(frame), pl.DataFrame)


def _others(prices: np.ndarray[Any, Any]) -> None:
    code: Any = teskorin.candle_code(prices, prices, prices, prices)
    assert_type(teskorin.decode(5), teskorin.Classes)
    assert_type(teskorin.label(5), "str | None")
    assert_type(teskorin.contradictions(prices, prices, prices, prices), int)
    assert_type(teskorin.Stream().push(1.0, 2.0, 0.5, 1.5), "tuple[float, float]")
    del code
