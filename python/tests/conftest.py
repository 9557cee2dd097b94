import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TESKORIN_BUILD_DIR", ROOT / "build"))

# Import the package from this checkout, with the library of this build.
sys.path.insert(0, str(ROOT / "python"))
os.environ.setdefault("TESKORIN_LIBRARY", str(BUILD))
