"""frame.teskorin: each call against the package's function on the sample,
bit for bit, with the same warnings and errors; registered on import
without importing pandas where it is missing, and without a warning."""

import os
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import teskorin
from conftest import ROOT

SAMPLE = ROOT / "examples" / "daily-bars.csv"
PRICES = ["Open", "High", "Low", "Close"]


@pytest.fixture(scope="module")
def bars():
    return pd.read_csv(SAMPLE, parse_dates=["Date"])


def bits(frame):
    """Every value's bit pattern, NaN included, and the index and names."""
    if isinstance(frame, pd.Series):
        frame = frame.to_frame()
    values = np.ascontiguousarray(frame.to_numpy(dtype=np.float64, na_value=np.nan))
    return values.view(np.uint64).tolist(), list(frame.columns), list(frame.index)


def panel(bars):
    """Three symbols interleaved by date, one with a missing close."""
    parts = [bars.assign(symbol=f"S{k}", **{c: bars[c] * (k + 1) for c in PRICES})
             for k in range(3)]
    parts[2].loc[parts[2].index[400], "Close"] = np.nan
    return pd.concat(parts).sort_values("Date", kind="stable").reset_index(drop=True)


def reversed_(frame):
    return frame.iloc[::-1].reset_index(drop=True)


# (frame maker, keyword arguments): one series, by=, newest first, named
# columns, a time index of text, nullable results.
CASES = [
    (lambda b: b, {}),
    (panel, dict(by="symbol")),
    (panel, dict(by="symbol", time="Date", threads=2)),
    (reversed_, dict(newest_first=True)),
    (lambda b: reversed_(panel(b)), dict(by="symbol", newest_first=True)),
    (lambda b: b.rename(columns={"Open": "o", "Close": "c"}), dict(open="o", close="c")),
    (lambda b: b.astype({"Date": str}).set_index("Date"), {}),
    (lambda b: b.drop(columns="Date"), dict(check_order=False)),
    (lambda b: b, dict(dtype="Int8")),
    (lambda b: b, dict(dtype=np.float32)),
]


@pytest.mark.parametrize("make, options", CASES)
def test_each_call_equals_the_function_bit_for_bit(bars, make, options):
    frame = make(bars)
    want = teskorin.candles(frame, **options)
    got = frame.teskorin.candles(**options)
    assert bits(got) == bits(want)
    assert list(got.dtypes) == list(want.dtypes)
    code, weight = frame.teskorin.candle_code(**options), frame.teskorin.candle_weight(**options)
    assert bits(code) == bits(want["CandleCode"]) and code.name == "CandleCode"
    assert bits(weight) == bits(want["CandleWeight"]) and weight.name == "CandleWeight"
    if "by" not in options and "dtype" not in options and "open" not in options:
        prices = [frame[c] for c in PRICES]
        keep = {k: v for k, v in options.items() if k in ("newest_first", "check_order")}
        if frame.index.dtype != object:  # else the Series carry the order in their index
            keep["check_order"] = False
        assert bits(code) == bits(teskorin.candle_code(*prices, **keep))
        assert bits(weight) == bits(teskorin.candle_weight(*prices, **keep))
        time = {k: v for k, v in options.items() if k in ("newest_first", "check_order")}
        assert bits(frame.teskorin.thresholds(**time)) == bits(teskorin.thresholds(frame, **time))


def test_decode_takes_the_codes_column_or_the_one_named(bars):
    frame = bars.join(bars.teskorin.candles())
    want = teskorin.decode(frame["CandleCode"])
    pd.testing.assert_frame_equal(frame.teskorin.decode(), want)
    renamed = frame.rename(columns={"CandleCode": "code"})
    pd.testing.assert_frame_equal(renamed.teskorin.decode("code"), want)
    with pytest.raises(ValueError, match="no column 'CandleCode' to decode"):
        bars.teskorin.decode()
    assert bars.teskorin.contradictions() == teskorin.contradictions(bars) == 0


def message(call):
    try:
        call()
    except (ValueError, TypeError) as error:
        return type(error), str(error)
    raise AssertionError("no error raised")


def went_back(bars):
    frame = bars.copy()
    frame.loc[100, "Date"] = frame.loc[10, "Date"]
    return frame


ERRORS = [
    (lambda b: b.drop(columns="Close"), {}),
    (went_back, {}),
    (lambda b: reversed_(b), {}),
    (lambda b: panel(b), {}),
    (lambda b: panel(b), dict(by="sector")),
    (lambda b: b, dict(time="When")),
    (lambda b: b, dict(dtype="int8")),
    (lambda b: b.assign(High=b["High"].where(b.index != 7, 1e39)), {}),
]


@pytest.mark.parametrize("make, options", ERRORS)
def test_errors_are_the_functions(bars, make, options):
    frame = make(bars)
    want = message(lambda: teskorin.candles(frame, **options))
    for call in ("candles", "candle_code", "candle_weight"):
        assert message(lambda: getattr(frame.teskorin, call)(**options)) == want
    if "by" not in options and "dtype" not in options:
        assert message(lambda: frame.teskorin.thresholds(**options)) == message(
            lambda: teskorin.thresholds(frame, **options))


def test_warnings_are_the_functions_and_name_the_callers_line(bars):
    frame = bars.drop(columns="Date")
    frame.loc[200, "High"] = frame.loc[200, "Low"] - 1
    for call in ("candles", "candle_code", "candle_weight", "thresholds"):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            getattr(frame.teskorin, call)()
        kinds = {type(w.message) for w in caught}
        assert kinds == {teskorin.OrderWarning, teskorin.ContradictionWarning}, call
        assert {w.filename for w in caught} == {__file__}, call


def run(code, tmp_path):
    """A fresh interpreter, warnings as errors, with the teskorin under test."""
    package_parent = str(Path(teskorin.__file__).resolve().parents[1])
    return subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": package_parent},
                          cwd=tmp_path)


@pytest.mark.parametrize("first", ["pandas", "teskorin"])
def test_registered_on_import_without_a_warning(tmp_path, first):
    other = "teskorin" if first == "pandas" else "pandas"
    code = (f"import {first}, {other}, importlib\n"
            "import pandas as pd\n"
            "frame = pd.DataFrame({'Open': [1.0], 'High': [2.0], 'Low': [0.5], 'Close': [1.5]})\n"
            "print(type(frame.teskorin).__name__)\n"
            "importlib.reload(teskorin)\n"
            "print(frame.teskorin.contradictions())")
    result = run(code, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["TeskorinAccessor", "0"]


def test_no_pandas_no_accessor_and_no_import(tmp_path):
    code = ("import sys; sys.modules['pandas'] = None\n"
            "import teskorin\n"
            "assert 'teskorin._accessor' not in sys.modules\n"
            "print(teskorin.candle_code([1.0] * 60, [2.0] * 60, [0.5] * 60, [1.5] * 60)[-1])")
    result = run(code, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() not in ("", "nan")
