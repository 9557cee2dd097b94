"""Bundles a built shared library into the package.

TESKORIN_LIBRARY names it: the library file, a build folder or an install
prefix (cmake --install). Nothing is downloaded or built here: build the
library first (cmake -S . -B build && cmake --build build).
"""

import os
import runpy
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
_locate = runpy.run_path(str(HERE / "teskorin" / "_locate.py"))


def built_library():
    given = os.environ.get("TESKORIN_LIBRARY")
    if not given:
        raise SystemExit("teskorin: set TESKORIN_LIBRARY to the built library, its build folder "
                         "or an install prefix")
    found = _locate["resolve"](given)
    if found is None:
        raise SystemExit(f"teskorin: no Teskorin library at {given} (looked for "
                         + ", ".join(_locate["NAMES"]) + " there and in lib/, lib64/, bin/)")
    return found


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        library = built_library()
        # The extended library (thresholds, streams, panels) travels with it
        # when it was built beside it.
        for path in filter(None, [library, _locate["extended_beside"](library)]):
            target = Path(self.build_lib) / "teskorin" / path.name
            target.parent.mkdir(parents=True, exist_ok=True)
            # Resolve the symlink chain: the wheel carries the file itself.
            shutil.copyfile(path.resolve(), target)


class PlatformDistribution(Distribution):
    """The wheel carries a native library, so it is not pure Python."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=PlatformDistribution)
