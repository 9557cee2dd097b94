"""Finding and loading the two shared libraries, and the prototypes of the
exports the package calls, as include/teskorin.h and
include/teskorin_extended.h declare them."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Iterator

if sys.platform == "win32":
    NAMES = ["Teskorin.dll"]
    EXTENDED_NAMES = ["TeskorinExtended.dll"]
elif sys.platform == "darwin":
    NAMES = ["libteskorin.1.dylib", "libteskorin.dylib"]
    EXTENDED_NAMES = ["libteskorin-extended.1.dylib", "libteskorin-extended.dylib"]
else:
    NAMES = ["libteskorin.so.1", "libteskorin.so"]
    EXTENDED_NAMES = ["libteskorin-extended.so.1", "libteskorin-extended.so"]

PACKAGE_DIR = Path(__file__).resolve().parent
# Inside a build folder or an install prefix.
SUBFOLDERS = ["", "lib", "lib64", "bin"]


def in_folder(folder: str | Path) -> list[Path]:
    """The library files a build folder or an install prefix may hold, in order."""
    folder = Path(folder)
    return [folder / sub / name for sub in SUBFOLDERS for name in NAMES]


def resolve(given: str) -> Path | None:
    """A file as given, or the first library found in a folder; None when neither."""
    path = Path(os.path.expanduser(given))
    if path.is_file():
        return path
    if path.is_dir():
        for candidate in in_folder(path):
            if candidate.is_file():
                return candidate
    return None


def candidates() -> Iterator[tuple[str, str]]:
    """Where to look, in order: (description, path or name). TESKORIN_LIBRARY
    names the library file, a build folder or an install prefix; without it,
    the copy that pip built into the package comes before any system one."""
    env = os.environ.get("TESKORIN_LIBRARY")
    if env:
        found = resolve(env)
        yield "TESKORIN_LIBRARY", str(found) if found else env
        return  # an explicit choice is not silently replaced
    for name in NAMES:
        yield "bundled beside the package", str(PACKAGE_DIR / name)
    system = ctypes.util.find_library("teskorin")
    for name in ([system] if system else []) + NAMES:
        yield "system loader", name


def load_main() -> tuple[ctypes.CDLL, str]:
    tried = []
    for where, path in candidates():
        is_file = os.sep in path or "/" in path
        if is_file and not os.path.isfile(path):
            tried.append(f"{where}: {path} (not found)")
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as error:
            tried.append(f"{where}: {path} ({error})")
    raise ImportError(
        "cannot load the Teskorin library; tried:\n  " + "\n  ".join(tried)
        + "\nInstall the package with pip, which builds the libraries into it (pip install ./python "
        "from the checkout), or build them (cmake -S . -B build && cmake --build build) and set "
        "TESKORIN_LIBRARY to the build folder, an install prefix or the library file."
    )


def load_extended(main_path: str) -> ctypes.CDLL:
    """The extended library (both indicators at once, thresholds, streams,
    panels, the library's numbers): beside the main one, else through the
    system loader."""
    folder = Path(main_path).parent if os.sep in main_path or "/" in main_path else None
    beside = [str(folder / name) for name in EXTENDED_NAMES if (folder / name).is_file()] if folder else []
    tried = []
    for candidate in beside + EXTENDED_NAMES:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
    raise ImportError(f"cannot load the Teskorin extended library beside {main_path} nor through the "
                      "system loader; tried:\n  " + "\n  ".join(tried)
                      + "\nIt is built and installed with the main library.")


main, library_path = load_main()
extended = load_extended(library_path)

FLOATS = ctypes.POINTER(ctypes.c_float)
INT64S = ctypes.POINTER(ctypes.c_int64)
_PRICES = [FLOATS] * 4


def _declare(library: ctypes.CDLL, name: str, argtypes: list[type],
             restype: type | None = None) -> None:
    function = getattr(library, name)
    function.argtypes = argtypes
    function.restype = restype


for _name in ("CandleCode", "CandleWeight"):
    _declare(main, _name, _PRICES + [ctypes.c_int32, FLOATS])
_declare(extended, "TeskorinConstant", [ctypes.c_int32], ctypes.c_double)
_declare(extended, "TeskorinCandles", _PRICES + [ctypes.c_int32, FLOATS, FLOATS])
_declare(extended, "TeskorinThresholds", _PRICES + [ctypes.c_int32, FLOATS])
_declare(extended, "TeskorinPanel", _PRICES + [INT64S, ctypes.c_int32, ctypes.c_int32, FLOATS, FLOATS],
         ctypes.c_int)
_BAR = [ctypes.c_void_p] + [ctypes.c_float] * 4 + [FLOATS, FLOATS]
_declare(extended, "TeskorinStreamInit", [ctypes.c_void_p])
_declare(extended, "TeskorinStreamSeed", [ctypes.c_void_p] + _PRICES + [ctypes.c_int64])
_declare(extended, "TeskorinStreamPush", _BAR)
_declare(extended, "TeskorinStreamRevise", _BAR, ctypes.c_int)
