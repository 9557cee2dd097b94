"""Checks an installed teskorin as its user would meet it: run from a folder
outside the checkout with only numpy beside it, it loads the libraries that
came inside the package and computes the sample's codes and weights as the
tool does, bit for bit.

    python check_install.py CHECKOUT
"""

import csv
import os
import sys
from pathlib import Path

import numpy as np

checkout = Path(sys.argv[1]).resolve()
if "TESKORIN_LIBRARY" in os.environ:
    sys.exit("check_install: unset TESKORIN_LIBRARY, the bundled libraries are under test")

import teskorin  # noqa: E402

package = Path(teskorin.__file__).resolve().parent
# The venv may well lie in a build folder of the checkout; its package
# folder may not.
if package == checkout / "python" / "teskorin":
    sys.exit(f"check_install: teskorin imported from the checkout ({package})")
extended = teskorin._library.extended
for loaded, name in [(teskorin.library_path, "libteskorin.so.1"),
                     (extended._name if extended else "nothing", "libteskorin-extended.so.1")]:
    if Path(loaded) != package / name:
        sys.exit(f"check_install: loaded {loaded}, not the {name} inside {package}")

# The marker that tells type checkers the package's hints are its own.
if not (package / "py.typed").is_file():
    sys.exit(f"check_install: no py.typed in {package}")

with open(checkout / "examples" / "daily-bars.csv", newline="") as f:
    rows = list(csv.DictReader(f))
bars = [np.array([float(r[k]) for r in rows]) for k in ("Open", "High", "Low", "Close")]
with open(checkout / "tests" / "golden" / "daily-bars.csv", newline="") as f:
    golden = list(csv.DictReader(f))

for got, column in [(teskorin.candle_code(*bars), "CandleCode"),
                    (teskorin.candle_weight(*bars), "CandleWeight")]:
    want = np.array([float(r[column]) if r[column] else np.nan for r in golden])
    # NaN where the tool writes no value; elsewhere the same bits.
    if not (np.array_equal(np.isnan(got), np.isnan(want))
            and np.array_equal(got[~np.isnan(got)].view(np.uint64),
                               want[~np.isnan(want)].view(np.uint64))):
        sys.exit(f"check_install: {column} differs from tests/golden/daily-bars.csv")
if not np.isnan(teskorin.Stream().push(1, 2, 0.5, 1.5)).all():
    sys.exit("check_install: the extended library's stream gave a value on its first bar")
print(f"teskorin {teskorin.__version__} from {package}: {len(rows)} bars as the tool computes them")
