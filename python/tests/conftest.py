import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TESKORIN_BUILD_DIR", ROOT / "build"))
EXAMPLE_SERIES = ROOT / "tests" / "data" / "example-series.csv"


def example_series(n=60):
    """The first n bars of the example series: open, high, low and close as
    float64 arrays (tests/golden/example-series.csv holds the first 60 bars'
    values)."""
    import numpy as np

    table = np.loadtxt(EXAMPLE_SERIES, delimiter=",", skiprows=1, max_rows=n, ndmin=2)
    assert len(table) == n, f"{EXAMPLE_SERIES} holds {len(table)} bars, not {n}"
    return tuple(np.ascontiguousarray(column) for column in table.T)


def pytest_addoption(parser):
    parser.addoption("--installed", action="store_true",
                     help="test the teskorin that pip installed into this Python, with the "
                          "libraries it built, instead of the checkout's package")


def pytest_configure(config):
    if not config.getoption("installed"):
        # Import the package from this checkout, with the library of this build.
        sys.path.insert(0, str(ROOT / "python"))
        os.environ.setdefault("TESKORIN_LIBRARY", str(BUILD))
        return
    try:
        import teskorin
    except ImportError as error:
        raise pytest.UsageError(f"--installed: {error} (pip install ./python first)") from None
    package = Path(teskorin.__file__).resolve().parent
    library = Path(teskorin.library_path).resolve()
    # Else the run would pass while testing something other than the install.
    if package == ROOT / "python" / "teskorin" or library.parent != package:
        raise pytest.UsageError(f"--installed: teskorin comes from {package} with the library "
                                f"{library}, not from an install with the library inside it")
