"""Candle codes and weights for numpy arrays and pandas Series.

Loads the Teskorin shared libraries with ctypes and binds their exports by
name, as any host would. The calls release the GIL, so threads working on
separate series run in parallel.

Bars run oldest first, and time that says otherwise is refused: a datetime
index, a date/time column or an index of dates as text (as read_csv leaves
them) that goes back, repeats a stamp or misses one raises ValueError, as
does a frame indexed by (symbol, date) without by=. newest_first=True reads
bars that run newest first; check_order=False and allow_repeated_times=True
waive the checks by name; a frame that nothing orders is taken in row order
with an OrderWarning. Bars with a high below the body or a low above it give
a ContradictionWarning. The first WARMUP_BARS bars of a series, and every
bar whose window of WARMUP_BARS bars holds a NaN or infinite price, have no
value (NaN).
Series are combined by position and must share one index.
"""

from ._library import library_path
from ._constants import NO_VALUE_BITS, WINDOW_BARS as WARMUP_BARS
from ._api import THRESHOLD_NAMES, candle_code, candle_weight, candles, thresholds
from ._calls import ContradictionWarning
from ._order import OrderWarning
from ._stream import Stream
from ._decode import Classes, contradictions, decode, label

__all__ = ["candle_code", "candle_weight", "candles", "thresholds", "Stream", "decode", "label", "Classes",
           "contradictions", "ContradictionWarning", "OrderWarning", "library_path", "NO_VALUE_BITS",
           "THRESHOLD_NAMES", "WARMUP_BARS"]
__version__ = "1.0.0"


def _register_accessor() -> None:
    """frame.teskorin, where pandas is installed: without pandas (or with a
    pandas that fails to import) the package works on arrays as before."""
    import importlib.util

    if importlib.util.find_spec("pandas") is None:
        return
    try:
        from . import _accessor
    except ImportError:
        return
    _accessor.register()


_register_accessor()
