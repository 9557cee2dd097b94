"""The library's numbers, read from it (TeskorinConstant) rather than typed
again here: a build with another window or marker is followed, not
contradicted."""

from __future__ import annotations

import math

import numpy as np

from ._library import extended, library_path

# The `which` of each number, as teskorin_extended.h enumerates them.
_WINDOW_BARS, _STREAM_BYTES, _THRESHOLDS_PER_BAR, _NO_VALUE = 1, 2, 3, 4


def _read(which: int) -> float:
    value: float = extended.TeskorinConstant(which)
    if math.isnan(value):
        raise ImportError(f"the Teskorin extended library beside {library_path} does not know "
                          f"constant {which}: it is older than this package")
    return value


# Bars of a window; also the bars at the start of a series without a value.
WINDOW_BARS = int(_read(_WINDOW_BARS))
# sizeof(TeskorinStream).
STREAM_BYTES = int(_read(_STREAM_BYTES))
THRESHOLDS_PER_BAR = int(_read(_THRESHOLDS_PER_BAR))
# The no-value marker as the library stores it, and its bits: a bar is
# without a value when its single-precision result has exactly these bits.
NO_VALUE = np.float32(_read(_NO_VALUE))
NO_VALUE_BITS = int(NO_VALUE.view(np.uint32))
