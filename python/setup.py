"""Bundles the built shared library into the package.

The library is taken from TESKORIN_LIBRARY when set, else from the build
folder of this source checkout (../build). Nothing is downloaded or built
here: build the library first (cmake -S . -B build && cmake --build build).
"""

import os
import shutil
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent


def built_library():
    env = os.environ.get("TESKORIN_LIBRARY")
    candidates = [Path(env)] if env else []
    if sys.platform == "win32":
        candidates += [HERE.parent / "build" / "bin" / "Teskorin.dll"]
    else:
        candidates += [HERE.parent / "build" / "libteskorin.so.1"]
    for path in candidates:
        if path.is_file():
            return path
    raise SystemExit("teskorin: no built library found (tried: "
                     + ", ".join(map(str, candidates)) + "); build it first or set TESKORIN_LIBRARY")


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        library = built_library()
        target = Path(self.build_lib) / "teskorin" / library.name
        target.parent.mkdir(parents=True, exist_ok=True)
        # Resolve the symlink chain: the wheel carries the file itself.
        shutil.copyfile(library.resolve(), target)


class PlatformDistribution(Distribution):
    """The wheel carries a native library, so it is not pure Python."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=PlatformDistribution)
