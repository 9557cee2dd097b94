"""Where a Teskorin library is, given a file or a folder (TESKORIN_LIBRARY):
no side effects."""

import os
import sys
from pathlib import Path

if sys.platform == "win32":
    NAMES = ["Teskorin.dll"]
elif sys.platform == "darwin":
    NAMES = ["libteskorin.1.dylib", "libteskorin.dylib"]
else:
    NAMES = ["libteskorin.so.1", "libteskorin.so"]

if sys.platform == "win32":
    EXTENDED_NAMES = []
elif sys.platform == "darwin":
    EXTENDED_NAMES = ["libteskorin-extended.1.dylib", "libteskorin-extended.dylib"]
else:
    EXTENDED_NAMES = ["libteskorin-extended.so.1", "libteskorin-extended.so"]

# Inside a build folder or an install prefix.
_SUBFOLDERS = ["", "lib", "lib64", "bin"]


def in_folder(folder):
    """The library files a build folder or an install prefix may hold, in order."""
    folder = Path(folder)
    return [folder / sub / name for sub in _SUBFOLDERS for name in NAMES]


def resolve(given):
    """A file as given, or the first library found in a folder; None when neither."""
    path = Path(os.path.expanduser(given))
    if path.is_file():
        return path
    if path.is_dir():
        for candidate in in_folder(path):
            if candidate.is_file():
                return candidate
    return None


def extended_beside(library):
    """The extended library in the folder of `library`, or None."""
    folder = Path(library).parent
    for name in EXTENDED_NAMES:
        if (folder / name).is_file():
            return folder / name
    return None
