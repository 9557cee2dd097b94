import csv
import os
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import BUILD, EXAMPLE_SERIES, ROOT, example_series

SAMPLE = ROOT / "examples" / "daily-bars.csv"


@pytest.fixture(scope="module")
def sample():
    return pd.read_csv(SAMPLE)


def golden(name):
    """Expected code and weight, from tests/golden; NaN where a bar has no value."""
    with open(ROOT / "tests" / "golden" / name) as f:
        rows = list(csv.DictReader(f))
    as_float = lambda field: np.array([float(r[field]) if r[field] else np.nan for r in rows])
    return as_float("CandleCode"), as_float("CandleWeight")


@pytest.fixture(scope="module")
def tool_results():
    """The expected outputs on the sample."""
    return golden("daily-bars.csv")


def same(a, b):
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True)


def test_sample_equals_the_c_library(sample, tool_results):
    code = teskorin.candle_code(sample.Open, sample.High, sample.Low, sample.Close)
    weight = teskorin.candle_weight(sample.Open, sample.High, sample.Low, sample.Close)
    assert same(code, tool_results[0]) and same(weight, tool_results[1])
    assert np.isnan(code[:55]).all() and not np.isnan(code[55:]).any()
    assert code.dtype == np.float64


def test_example_series():
    code = teskorin.candle_code(*example_series())
    weight = teskorin.candle_weight(*example_series())
    want_code, want_weight = golden("example-series.csv")
    assert same(code, want_code) and same(weight, want_weight)


@pytest.mark.parametrize("convert", [
    pytest.param(lambda a: list(a), id="lists"),
    pytest.param(lambda a: np.asarray(a, np.float32), id="float32"),
    pytest.param(lambda a: np.asarray(a, np.float64)[::-1][::-1], id="float64 view"),
    pytest.param(lambda a: np.asfortranarray(np.stack([a, a]))[0], id="strided"),
    pytest.param(lambda a: np.round(np.asarray(a) * 4).astype(np.int64), id="int64"),
    pytest.param(lambda a: np.round(np.asarray(a) * 4).astype(np.uint16), id="uint16"),
])
def test_any_real_array_like_is_read_as_float32(convert):
    prices = [convert(p) for p in example_series(120)]
    expected = teskorin.candle_code(*[np.asarray(p, dtype=np.float32) for p in prices])
    assert same(teskorin.candle_code(*prices), expected)


def test_series_in_series_out(sample):
    frame = sample.set_index("Date")
    code = teskorin.candle_code(frame.Open, frame.High, frame.Low, frame.Close)
    weight = teskorin.candle_weight(frame.Open, frame.High, frame.Low, frame.Close)
    assert isinstance(code, pd.Series) and code.name == "CandleCode"
    assert weight.name == "CandleWeight"
    assert code.index.equals(frame.index)


def test_candles_finds_columns_in_any_case(sample, tool_results):
    frame = sample.rename(columns={"Open": "OPEN", "High": "high", "Close": " close "})
    result = teskorin.candles(frame)
    assert list(result.columns) == ["CandleCode", "CandleWeight"]
    assert result.index.equals(frame.index)
    assert same(result.CandleCode, tool_results[0]) and same(result.CandleWeight, tool_results[1])


@pytest.mark.parametrize("args, error, words", [
    ([[1.0, 2.0], [1.0], [1.0, 2.0], [1.0, 2.0]], ValueError, "open has 2, high has 1"),
    ([["a", "b"], [1, 2], [1, 2], [1, 2]], TypeError, "open must hold real numbers"),
    ([[1, 2], [1, 2], [1j, 2j], [1, 2]], TypeError, "low must hold real numbers"),
    ([[1, 2], [1, 2], [1, 2], [None, 2]], TypeError, "close must hold real numbers"),
    ([3.0, [1], [1], [1]], TypeError, "open must be an array-like"),
    ([np.ones((2, 2))] * 4, ValueError, "one-dimensional"),
])
def test_errors_a_python_user_understands(args, error, words):
    with pytest.raises(error, match=words):
        teskorin.candle_code(*args)


def test_more_bars_than_a_32_bit_count_holds():
    huge = np.broadcast_to(np.float32(1), (2**31,))  # no memory behind it
    with pytest.raises(ValueError, match="32-bit count"):
        teskorin.candle_weight(huge, huge, huge, huge)


def test_candles_names_missing_columns():
    with pytest.raises(ValueError, match="missing column.*low"):
        teskorin.candles(pd.DataFrame({"Open": [1.0], "High": [1.0], "Close": [1.0]}))


def test_threads_on_separate_series_agree():
    rng = np.random.default_rng(5)
    series = []
    for _ in range(8):
        o = 100 + np.cumsum(rng.normal(0, 1, 20000))
        c = o + rng.normal(0, 1, o.size)
        series.append((o, np.maximum(o, c) + 0.3, np.minimum(o, c) - 0.2, c))
    expected = [teskorin.candle_code(*s) for s in series]
    results = [None] * len(series)

    def work(i):
        results[i] = teskorin.candle_code(*series[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(series))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same(r, e) for r, e in zip(results, expected))


def run_python(code, **env):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={**os.environ, **env}, cwd=ROOT / "python")


def test_library_from_the_environment_variable():
    result = run_python("import teskorin; print(teskorin.library_path)",
                        TESKORIN_LIBRARY=str(BUILD / "libteskorin.so.1"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(BUILD / "libteskorin.so.1")


def test_numpy_input_needs_neither_pandas_nor_polars(tmp_path):
    """The package depends on numpy alone: arrays in, arrays out, with pandas
    and polars unimportable."""
    code = ("import sys; sys.modules.update(pandas=None, polars=None, pyarrow=None)\n"
            "import numpy as np, teskorin\n"
            f"o, h, l, c = np.loadtxt({str(EXAMPLE_SERIES)!r}, delimiter=',', skiprows=1, max_rows=100,"
            " dtype=np.float32).T\n"
            "print(int(teskorin.candle_code(o, h, l, c)[99]),"
            " int(teskorin.candle_weight(o, h, l, c)[99]))\n"
            "assert teskorin.decode(5).direction == 'black' and teskorin.decode(None).body is None")
    # The teskorin under test, checkout's or installed, with its library.
    package_parent = str(Path(teskorin.__file__).resolve().parents[1])
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": package_parent}, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() and all(v.lstrip("-").isdigit() for v in result.stdout.split())


def test_imports_and_computes_with_docstrings_stripped(tmp_path):
    """python -OO drops docstrings, which the package fills in at import."""
    code = ("import teskorin\n"
            "print(teskorin.candle_code([1.0] * 60, [2.0] * 60, [0.5] * 60, [1.5] * 60)[-1])")
    package_parent = str(Path(teskorin.__file__).resolve().parents[1])
    result = subprocess.run([sys.executable, "-OO", "-c", code], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": package_parent}, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert float(result.stdout) >= 0


def test_import_error_lists_the_places_tried(tmp_path):
    result = run_python("import teskorin", TESKORIN_LIBRARY=str(tmp_path / "missing.so"))
    assert "ImportError: cannot load the Teskorin library; tried:" in result.stderr
    assert "TESKORIN_LIBRARY: " + str(tmp_path / "missing.so") + " (not found)" in result.stderr


@pytest.mark.parametrize("given", ["build folder", "install prefix"])
def test_the_variable_may_name_a_build_folder_or_an_install_prefix(tmp_path, given):
    folder = BUILD
    if given == "install prefix":
        folder = tmp_path / "prefix"
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(folder)], check=True,
                       capture_output=True)
    result = run_python("import teskorin; print(teskorin.library_path)", TESKORIN_LIBRARY=str(folder))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().startswith(str(folder))


def test_no_fixed_relative_path_to_a_build_folder(tmp_path):
    """Without the variable, a copy of the package outside any checkout looks
    beside itself and through the system loader only."""
    import shutil
    shutil.copytree(ROOT / "python" / "teskorin", tmp_path / "teskorin",
                    ignore=shutil.ignore_patterns("*.so*", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != "TESKORIN_LIBRARY"}
    result = subprocess.run([sys.executable, "-c", "import teskorin"], capture_output=True, text=True,
                            env=env, cwd=tmp_path)
    if result.returncode == 0:
        pytest.skip("a Teskorin library is installed system-wide")
    assert "bundled beside the package: " + str(tmp_path / "teskorin") in result.stderr
    assert str(ROOT / "build") not in result.stderr


def test_pip_install_bundles_the_library(tmp_path):
    """pip builds the libraries through the project's CMake, offline, writes
    nothing into the checkout, and the installed package loads the two
    libraries bundled inside it, each once under its SONAME."""
    pytest.importorskip("scikit_build_core", reason="the build backend is not installed "
                        "(Debian 12 has no package of it; the venv of today's stack has)")

    def checkout():
        return sorted(p for p in (ROOT / "python").rglob("*") if "__pycache__" not in p.parts)

    before = checkout()
    site = tmp_path / "site"
    # The caller's pip settings (a build constraint, say) are not under test.
    env = {k: v for k, v in os.environ.items()
           if k != "TESKORIN_LIBRARY" and not k.startswith("PIP_")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    built = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                            "--target", str(site), str(ROOT / "python")],
                           capture_output=True, text=True, env=env, cwd=tmp_path)
    assert built.returncode == 0, built.stdout + built.stderr
    assert checkout() == before
    package = site / "teskorin"
    bundled = sorted(p.name for p in package.iterdir() if ".so" in p.name)
    assert bundled == ["libteskorin-extended.so.1", "libteskorin.so.1"]
    assert not any((package / name).is_symlink() for name in bundled)
    check = subprocess.run(
        [sys.executable, "-c",
         "import sys, teskorin, numpy as np; print(teskorin.library_path); "
         "print(teskorin._library.extended._name); "
         "bars = np.loadtxt(sys.argv[1], delimiter=',', skiprows=1, max_rows=60).T; "
         "print(teskorin.candle_code(*bars)[55:].tolist()); "
         "print(teskorin.Stream().push(1, 2, 0.5, 1.5))", str(EXAMPLE_SERIES)],
        capture_output=True, text=True, env={**env, "PYTHONPATH": str(site)}, cwd=tmp_path)
    assert check.returncode == 0, check.stderr
    path, extended, codes, stream = check.stdout.splitlines()
    assert path == str(package / "libteskorin.so.1")
    assert extended == str(package / "libteskorin-extended.so.1")
    assert stream == "(nan, nan)"
    assert codes == str([float(v) for v in golden("example-series.csv")[0][55:]])
