"""Finding and loading the shared library."""

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

_PACKAGE_DIR = Path(__file__).resolve().parent
_SOURCE_BUILD_DIR = _PACKAGE_DIR.parent.parent / "build"

if sys.platform == "win32":
    _NAMES = ["Teskorin.dll"]
elif sys.platform == "darwin":
    _NAMES = ["libteskorin.1.dylib", "libteskorin.dylib"]
else:
    _NAMES = ["libteskorin.so.1", "libteskorin.so"]


def _candidates():
    """Where to look, in order: (description, path or name)."""
    env = os.environ.get("TESKORIN_LIBRARY")
    if env:
        yield "TESKORIN_LIBRARY", env
    for name in _NAMES:
        yield "bundled beside the package", str(_PACKAGE_DIR / name)
    for name in _NAMES:
        yield "build folder of a source checkout", str(_SOURCE_BUILD_DIR / name)
    if sys.platform == "win32":
        yield "build folder of a source checkout", str(_SOURCE_BUILD_DIR / "bin" / "Teskorin.dll")
    found = ctypes.util.find_library("teskorin")
    for name in ([found] if found else []) + _NAMES:
        yield "system loader", name


def _load():
    tried = []
    for where, path in _candidates():
        is_file = os.sep in path or "/" in path
        if is_file and not os.path.exists(path):
            tried.append(f"{where}: {path} (not found)")
            if where == "TESKORIN_LIBRARY":
                break  # an explicit choice is not silently replaced
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{where}: {path} ({error})")
            if where == "TESKORIN_LIBRARY":
                break
            continue
        return lib, path
    raise ImportError(
        "cannot load the Teskorin library; tried:\n  " + "\n  ".join(tried)
        + "\nBuild it (cmake -S . -B build && cmake --build build) or set TESKORIN_LIBRARY."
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
