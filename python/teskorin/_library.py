"""Finding and loading the shared library."""

import ctypes
import ctypes.util
import os
from pathlib import Path

from ._locate import EXTENDED_NAMES, NAMES, extended_beside, resolve

_PACKAGE_DIR = Path(__file__).resolve().parent


def _candidates():
    """Where to look, in order: (description, path or name). TESKORIN_LIBRARY
    names the library file, a build folder or an install prefix; without it,
    the copy that pip built into the package comes before any system one."""
    env = os.environ.get("TESKORIN_LIBRARY")
    if env:
        found = resolve(env)
        yield "TESKORIN_LIBRARY", str(found) if found else env
        return  # an explicit choice is not silently replaced
    for name in NAMES:
        yield "bundled beside the package", str(_PACKAGE_DIR / name)
    found = ctypes.util.find_library("teskorin")
    for name in ([found] if found else []) + NAMES:
        yield "system loader", name


def _load():
    tried = []
    for where, path in _candidates():
        is_file = os.sep in path or "/" in path
        if is_file and not os.path.isfile(path):
            tried.append(f"{where}: {path} (not found)")
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{where}: {path} ({error})")
            continue
        return lib, path
    raise ImportError(
        "cannot load the Teskorin library; tried:\n  " + "\n  ".join(tried)
        + "\nInstall the package with pip, which builds the libraries into it (pip install ./python "
        "from the checkout), or build them (cmake -S . -B build && cmake --build build) and set "
        "TESKORIN_LIBRARY to the build folder, an install prefix or the library file."
    )


_lib, library_path = _load()

_FLOATS = ctypes.POINTER(ctypes.c_float)
_SIGNATURE = [_FLOATS, _FLOATS, _FLOATS, _FLOATS, ctypes.c_int32, _FLOATS]


def _bind(name):
    function = getattr(_lib, name)
    function.argtypes = _SIGNATURE
    function.restype = None
    return function


CandleCode = _bind("CandleCode")
CandleWeight = _bind("CandleWeight")


def _load_extended():
    """The extended library (thresholds, streams, panels): beside the main
    one, else through the system loader; None when there is none."""
    beside = extended_beside(library_path) if os.sep in library_path else None
    for candidate in ([str(beside)] if beside else []) + EXTENDED_NAMES:
        try:
            return ctypes.CDLL(candidate)
        except OSError:
            continue
    return None


class StreamState(ctypes.Structure):
    """TeskorinStream of teskorin_extended.h."""

    _fields_ = [("opaque", ctypes.c_double * 1024)]


extended = _load_extended()
_INT64S = ctypes.POINTER(ctypes.c_int64)
if extended is not None:
    extended.TeskorinThresholds.argtypes = _SIGNATURE
    extended.TeskorinThresholds.restype = None
    extended.TeskorinPanel.argtypes = [_FLOATS] * 4 + [_INT64S, ctypes.c_int32, ctypes.c_int32,
                                                       _FLOATS, _FLOATS]
    extended.TeskorinPanel.restype = ctypes.c_int
    _BAR = [ctypes.c_void_p, ctypes.c_float, ctypes.c_float, ctypes.c_float, ctypes.c_float,
            _FLOATS, _FLOATS]
    extended.TeskorinStreamInit.argtypes = [ctypes.c_void_p]
    extended.TeskorinStreamInit.restype = None
    extended.TeskorinStreamSeed.argtypes = [ctypes.c_void_p] + [_FLOATS] * 4 + [ctypes.c_int64]
    extended.TeskorinStreamSeed.restype = None
    extended.TeskorinStreamPush.argtypes = _BAR
    extended.TeskorinStreamPush.restype = None
    extended.TeskorinStreamRevise.argtypes = _BAR
    extended.TeskorinStreamRevise.restype = ctypes.c_int
