"""CandleCode and CandleWeight as polars expressions.

Each function returns an expression over a frame of bars, oldest first:
``candle_code``, ``candle_weight`` (Int8), ``candles`` (a struct of both)
and ``thresholds`` (a struct of the six Float32 thresholds behind each
class). Null where a bar has no value: the first 55 bars of a series and
every bar whose 55-bar window holds a missing (null or NaN) or infinite
price. They work eager and lazy, on the streaming engine, per group in
``.over("symbol")`` and in ``group_by("symbol").agg(...)``; the values equal
the C library's bit for bit.

    import polars as pl
    import teskorin_polars as tp

    bars = pl.read_csv("daily-bars.csv", try_parse_dates=True)
    bars.with_columns(tp.candles(time="Date").struct.unnest())
    panel.with_columns(tp.candles(time="Date", group="symbol").over("symbol").struct.unnest())
"""

from __future__ import annotations

from pathlib import Path
from typing import Union

import polars as pl
from polars.plugins import register_plugin_function

__all__ = ["candle_code", "candle_weight", "candles", "thresholds", "WARMUP_BARS",
           "THRESHOLD_NAMES"]
__version__ = "1.0.0"

WARMUP_BARS = 55
THRESHOLD_NAMES = ("body_lower", "body_upper", "upper_shadow_lower", "upper_shadow_upper",
                   "lower_shadow_lower", "lower_shadow_upper")

_LIBRARY = Path(__file__).parent
_PRICES = ("open", "high", "low", "close")

IntoExpr = Union[pl.Expr, str]


def _expr(value: IntoExpr) -> pl.Expr:
    if isinstance(value, str):
        return pl.col(value)
    if isinstance(value, pl.Expr):
        return value
    raise TypeError(f"expected a column name or an expression, not {type(value).__name__}")


def _call(function: str, name: str, open: IntoExpr | None, high: IntoExpr | None,
          low: IntoExpr | None, close: IntoExpr | None, time: IntoExpr | None,
          group: IntoExpr | None, allow_repeated_times: bool) -> pl.Expr:
    fields: list[pl.Expr] = []
    for role, given in zip(_PRICES, (open, high, low, close)):
        if given is None:
            # Found by name in any case, among the frame's columns.
            fields.append(pl.col(f"^(?i){role}$"))
        else:
            fields.append(_expr(given).alias(f"teskorin:{role}"))
    if time is not None:
        fields.append(_expr(time).alias("teskorin:time"))
    group_name = None
    if group is not None:
        group_name = group if isinstance(group, str) else _expr(group).meta.output_name(
            raise_if_undetermined=False)
        fields.append(_expr(group).alias("teskorin:group"))
    return register_plugin_function(
        plugin_path=_LIBRARY,
        function_name=function,
        args=[pl.struct(fields)],
        kwargs={"allow_repeated_times": bool(allow_repeated_times), "group_name": group_name},
        is_elementwise=False,
    ).alias(name)


_PARAMETERS = """
    Parameters
    ----------
    open, high, low, close : str or Expr, optional
        The prices, by column name or as expressions of any numeric type.
        Without them, the columns named open, high, low and close in any
        case (Open, OPEN, ...) are taken; a name matched by two columns is
        an error. Null and NaN are missing prices; a finite price beyond
        single precision (such as 1e39) is refused with an error naming its
        row.
    time : str or Expr, optional
        What orders the bars (dates, date-times, durations, times of day or
        integer epoch counts): checked to run strictly forward within each
        series (each group in .over() and group_by()); an error names the
        first row that goes back, repeats or is missing (its row within the
        group) and, with ``group``, the group.
    group : str or Expr, optional
        The column that names the series (a symbol), quoted in errors. It
        does not group: use ``.over(...)`` or ``group_by(...)`` for that.
    allow_repeated_times : bool, default False
        Equal stamps in a row pass (bars that share a stamp); time that goes
        back is still an error.
"""


def candle_code(open: IntoExpr | None = None, high: IntoExpr | None = None,
                low: IntoExpr | None = None, close: IntoExpr | None = None, *,
                time: IntoExpr | None = None, group: IntoExpr | None = None,
                allow_repeated_times: bool = False) -> pl.Expr:
    return _call("candle_code", "CandleCode", open, high, low, close, time, group,
                 allow_repeated_times)


def candle_weight(open: IntoExpr | None = None, high: IntoExpr | None = None,
                  low: IntoExpr | None = None, close: IntoExpr | None = None, *,
                  time: IntoExpr | None = None, group: IntoExpr | None = None,
                  allow_repeated_times: bool = False) -> pl.Expr:
    return _call("candle_weight", "CandleWeight", open, high, low, close, time, group,
                 allow_repeated_times)


def candles(open: IntoExpr | None = None, high: IntoExpr | None = None,
            low: IntoExpr | None = None, close: IntoExpr | None = None, *,
            time: IntoExpr | None = None, group: IntoExpr | None = None,
            allow_repeated_times: bool = False) -> pl.Expr:
    return _call("candles", "candles", open, high, low, close, time, group,
                 allow_repeated_times)


def thresholds(open: IntoExpr | None = None, high: IntoExpr | None = None,
               low: IntoExpr | None = None, close: IntoExpr | None = None, *,
               time: IntoExpr | None = None, group: IntoExpr | None = None,
               allow_repeated_times: bool = False) -> pl.Expr:
    return _call("thresholds", "thresholds", open, high, low, close, time, group,
                 allow_repeated_times)


candle_code.__doc__ = """CandleCode of every bar, Int8 0..127 (null: no value), named CandleCode.

    Bits 4-6 hold the direction and body size, bits 2-3 the upper shadow,
    bits 0-1 the lower shadow inverted.
""" + _PARAMETERS
candle_weight.__doc__ = """CandleWeight of every bar, Int8 (null: no value), named CandleWeight.

    A multiple of 4 in -124..124, never 0: positive for white bars,
    negative for black ones, dojis by their longer shadow.
""" + _PARAMETERS
candles.__doc__ = """Both indicators in one pass: a struct named candles of CandleCode and
    CandleWeight (Int8, null where a bar has no value); ``.struct.unnest()``
    makes them columns.
""" + _PARAMETERS
thresholds.__doc__ = """The six thresholds each bar was sized against: a struct named
    thresholds of body_lower, body_upper, upper_shadow_lower,
    upper_shadow_upper, lower_shadow_lower and lower_shadow_upper (Float32,
    null where a bar has no value).
""" + _PARAMETERS
