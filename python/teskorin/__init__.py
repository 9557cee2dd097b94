"""Candle codes and weights for numpy arrays and pandas Series.

Loads the Teskorin shared library with ctypes and binds its two exports by
name, as any host would. The calls release the GIL, so threads working on
separate series run in parallel.

Bars run oldest first, and time that says otherwise is refused: a datetime
index, a date/time column or an index of dates as text (as read_csv leaves
them) that goes back, repeats a stamp or misses one raises ValueError, as
does a frame indexed by (symbol, date) without by=. newest_first=True reads
bars that run newest first; check_order=False and allow_repeated_times=True
waive the checks by name. The first WARMUP_BARS (55) bars of a series, and every
bar whose 55-bar window holds a NaN or infinite price, have no value (NaN).
Series are combined by position and must share one index.
"""

from ._library import library_path
from ._api import (NO_VALUE_BITS, THRESHOLD_NAMES, WARMUP_BARS, Stream, candle_code,
                   candle_weight, candles, thresholds)
from ._decode import Classes, contradictions, decode, label

__all__ = ["candle_code", "candle_weight", "candles", "thresholds", "Stream", "decode", "label", "Classes",
           "contradictions", "library_path", "NO_VALUE_BITS", "THRESHOLD_NAMES", "WARMUP_BARS"]
__version__ = "1.0.0"
