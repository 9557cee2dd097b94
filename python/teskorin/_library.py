"""Finding and loading the shared library."""

import ctypes
import ctypes.util
import os
from pathlib import Path

from ._locate import NAMES, resolve

_PACKAGE_DIR = Path(__file__).resolve().parent


def _candidates():
    """Where to look, in order: (description, path or name). TESKORIN_LIBRARY
    names the library file, a build folder or an install prefix."""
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
        + "\nBuild it (cmake -S . -B build && cmake --build build) and set TESKORIN_LIBRARY to the "
        "build folder, an install prefix or the library file."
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
