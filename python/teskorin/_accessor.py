"""The DataFrame accessor ``frame.teskorin``: the package's calls with the
frame as their first argument. Imported only where pandas is."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import pandas as pd

from . import _api, _decode

if TYPE_CHECKING:
    from ._api import DtypeLike

_NAME = "teskorin"


class TeskorinAccessor:
    """``frame.teskorin.candles(...)``, ``.candle_code(...)``,
    ``.candle_weight(...)``, ``.thresholds(...)``, ``.decode(...)`` and
    ``.contradictions()``: teskorin's calls on this frame, with the same
    arguments, results and errors."""

    def __init__(self, frame: pd.DataFrame) -> None:
        self._frame = frame

    def candles(self, by: str | None = None, time: str | None = None, threads: int = 0, *,
                newest_first: bool = False, check_order: bool = True,
                allow_repeated_times: bool = False, dtype: DtypeLike = None,
                open: str | None = None, high: str | None = None, low: str | None = None,
                close: str | None = None) -> pd.DataFrame:
        """teskorin.candles(frame, ...): CandleCode and CandleWeight."""
        return self._candles(by, time, threads, newest_first=newest_first, check_order=check_order,
                             allow_repeated_times=allow_repeated_times, dtype=dtype, open=open,
                             high=high, low=low, close=close)

    def _candles(self, by: str | None, time: str | None, threads: int,
                 **options: Any) -> pd.DataFrame:
        # Warnings name the line that called the accessor: two frames up.
        result: pd.DataFrame = _api.candles(self._frame, by, time, threads, _stacklevel=3,
                                            **options)
        return result

    def candle_code(self, by: str | None = None, time: str | None = None, threads: int = 0, *,
                    newest_first: bool = False, check_order: bool = True,
                    allow_repeated_times: bool = False, dtype: DtypeLike = None,
                    open: str | None = None, high: str | None = None, low: str | None = None,
                    close: str | None = None) -> pd.Series:
        """The CandleCode column of teskorin.candles(frame, ...), a Series on
        the frame's index (both are computed in one pass: the second costs
        a few per cent)."""
        return self._candles(by, time, threads, newest_first=newest_first, check_order=check_order,
                             allow_repeated_times=allow_repeated_times, dtype=dtype, open=open,
                             high=high, low=low, close=close)["CandleCode"]

    def candle_weight(self, by: str | None = None, time: str | None = None, threads: int = 0, *,
                      newest_first: bool = False, check_order: bool = True,
                      allow_repeated_times: bool = False, dtype: DtypeLike = None,
                      open: str | None = None, high: str | None = None, low: str | None = None,
                      close: str | None = None) -> pd.Series:
        """The CandleWeight column of teskorin.candles(frame, ...), a Series
        on the frame's index."""
        return self._candles(by, time, threads, newest_first=newest_first, check_order=check_order,
                             allow_repeated_times=allow_repeated_times, dtype=dtype, open=open,
                             high=high, low=low, close=close)["CandleWeight"]

    def thresholds(self, *, time: str | None = None, newest_first: bool = False,
                   check_order: bool = True, allow_repeated_times: bool = False) -> pd.DataFrame:
        """teskorin.thresholds(frame, ...): the six thresholds of every bar."""
        result: pd.DataFrame = _api.thresholds(
            self._frame, time=time, newest_first=newest_first, check_order=check_order,
            allow_repeated_times=allow_repeated_times, _stacklevel=2)
        return result

    def decode(self, column: str = "CandleCode") -> pd.DataFrame:
        """teskorin.decode(frame[column]): the classes of the codes in
        ``column`` (CandleCode unless named), on the frame's index."""
        if column not in self._frame.columns:
            raise ValueError(f"no column {column!r} to decode: compute the codes first "
                             "(frame.join(frame.teskorin.candles())), or name the column of codes")
        result: pd.DataFrame = _decode.decode(self._frame[column])
        return result

    def contradictions(self) -> int:
        """teskorin.contradictions(frame): bars with a high below the body or
        a low above it."""
        return _decode.contradictions(self._frame)


def register() -> None:
    """Registers the accessor once: pandas warns when an accessor replaces
    an attribute, as a second registration (a reload) would."""
    if not hasattr(pd.DataFrame, _NAME):
        pd.api.extensions.register_dataframe_accessor(_NAME)(TeskorinAccessor)
