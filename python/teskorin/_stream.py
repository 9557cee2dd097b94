"""Stream: bars one at a time through the library's stream state."""

from __future__ import annotations

import ctypes
import hashlib
import threading
from typing import Any, Callable

import numpy as np

from . import _library
from ._calls import pointer
from ._constants import NO_VALUE_BITS, STREAM_BYTES, WINDOW_BARS
from ._inputs import BEYOND_SINGLE, PRICE_NAMES, any_bars


class _State(ctypes.Structure):
    """TeskorinStream: opaque, of the size the library gives, aligned as its doubles."""

    _fields_ = [("opaque", ctypes.c_double * (STREAM_BYTES // ctypes.sizeof(ctypes.c_double)))]


_layout: bytes | None = None


def _state_layout() -> bytes:
    """A digest of an empty state, to tell a pickled state made by another
    build of the library from one this build can read."""
    global _layout
    if _layout is None:
        empty = _State()
        _library.extended.TeskorinStreamInit(ctypes.byref(empty))
        _layout = hashlib.sha256(bytes(empty)).digest()
    return _layout


def _real(name: str, value: Any) -> float:
    """A price of one bar as a float, refused as the batch calls refuse it:
    text, booleans, None and other objects are not real numbers."""
    if value is np.ma.masked:
        return np.nan  # a masked price is missing, as in the batch calls
    number: float = value
    if type(value) is not float:
        array = np.asarray(value)
        if array.ndim != 0 or array.dtype.kind not in "iuf":
            raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
        number = float(array)
    if abs(number) >= BEYOND_SINGLE and number == number and abs(number) != float("inf"):
        raise ValueError(f"{name} is {number!r}, beyond single precision (at most 3.4028235e+38 "
                         "either way), which would read as infinity")
    return number


def _value(result: ctypes.c_float) -> float:
    return np.nan if ctypes.c_uint32.from_buffer(result).value == NO_VALUE_BITS else float(result.value)


class Stream:
    __doc__ = f"""Bars one at a time, as they come: push a finished bar, revise the
    newest one (the forming bar's latest tick). Each call returns the bar's
    (code, weight), NaN while it has no value; they equal what candle_code and
    candle_weight give for that bar over the whole series, bit for bit. The
    state is the last {WINDOW_BARS} bars; nothing grows.

    Calls on one Stream from several threads are taken one at a time (the
    C stream promises nothing to two threads at once). copy.copy,
    copy.deepcopy and pickle give an independent stream with the same state.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._state = _State()
        self._bars = 0
        _library.extended.TeskorinStreamInit(ctypes.byref(self._state))

    @classmethod
    def from_history(cls, open: Any, high: Any = None, low: Any = None, close: Any = None, *,
                     time: Any = None, newest_first: bool = False, check_order: bool = True,
                     allow_repeated_times: bool = False) -> Stream:
        """A stream that has seen these bars (a frame, or four array-likes),
        checked as candles checks them (``time``, ``newest_first``,
        ``check_order`` and ``allow_repeated_times`` as for candles)."""
        bars = any_bars(open, high, low, close, time).for_call(
            ("time", "newest_first", "check_order", "allow_repeated_times"))
        bars.check_time(time, newest_first, check_order, allow_repeated_times, stacklevel=2)
        stream = cls()
        _library.extended.TeskorinStreamSeed(ctypes.byref(stream._state),
                                             *map(pointer, bars.float32(newest_first)), bars.count)
        stream._bars = bars.count
        return stream

    @property
    def bars(self) -> int:
        """Bars seen so far."""
        return self._bars

    def __getstate__(self) -> dict[str, Any]:
        with self._lock:
            state = {k: v for k, v in self.__dict__.items() if k not in ("_lock", "_state")}
            state["_state"] = bytes(self._state)
        state["_layout"] = _state_layout()
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        state = dict(state)
        data, layout = state.pop("_state"), state.pop("_layout", None)
        if len(data) != ctypes.sizeof(_State) or layout != _state_layout():
            raise ValueError("this Stream was saved by another build of the Teskorin library, "
                             "whose state this one cannot read: make it again from the bars "
                             "(Stream.from_history)")
        self.__dict__.update(state)
        self._lock = threading.Lock()
        self._state = _State.from_buffer_copy(data)

    def _call(self, function: Callable[..., int], bar: tuple[Any, Any, Any, Any],
              pushed: int) -> tuple[float, float]:
        values = [_real(name, v) for name, v in zip(PRICE_NAMES, bar)]
        code, weight = ctypes.c_float(), ctypes.c_float()
        with self._lock:
            done = function(ctypes.byref(self._state), *values, ctypes.byref(code),
                            ctypes.byref(weight))
            if done == 0:
                raise ValueError("no bar to revise: push one first")
            self._bars += pushed
        return _value(code), _value(weight)

    def push(self, open: Any, high: Any, low: Any, close: Any) -> tuple[float, float]:
        """Appends a finished bar; returns its (code, weight)."""
        return self._call(_library.extended.TeskorinStreamPush, (open, high, low, close), 1)

    def revise(self, open: Any, high: Any, low: Any, close: Any) -> tuple[float, float]:
        """Replaces the newest bar; returns its (code, weight) again."""
        return self._call(_library.extended.TeskorinStreamRevise, (open, high, low, close), 0)
