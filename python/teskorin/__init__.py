"""Candle codes and weights for numpy arrays and pandas Series.

Loads the Teskorin shared library with ctypes and binds its two exports by
name, as any host would. The calls release the GIL, so threads working on
separate series run in parallel.
"""

from ._library import library_path
from ._api import (NO_VALUE_BITS, THRESHOLD_NAMES, Stream, candle_code, candle_weight, candles,
                   thresholds)

__all__ = ["candle_code", "candle_weight", "candles", "thresholds", "Stream", "library_path",
           "NO_VALUE_BITS", "THRESHOLD_NAMES"]
__version__ = "1.0.0"
