"""The chart the tool writes: well-formed SVG with one candle per bar shown
and blanks where bars have no value, rendered by headless Chromium."""

import os
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TESKORIN_BUILD_DIR", ROOT / "build"))
TOOL = BUILD / "tools" / "teskorin"
SAMPLE = ROOT / "examples" / "daily-bars.csv"
EXAMPLE = ROOT / "tests" / "data" / "example-series.csv"
SVG = "{http://www.w3.org/2000/svg}"
# Labels that are not times: the tool orders bars by a time column unless told not to.
LABELS_NOT_TIMES = "--no-order-check"


def chart(tmp_path, source, *args):
    path = tmp_path / "chart.svg"
    result = subprocess.run([str(TOOL), str(source), "--chart", str(path), *args],
                            capture_output=True)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return ET.parse(path).getroot(), result.stdout.decode(errors="replace")


def groups(root, cls):
    return [g for g in root.iter() if g.get("class", "").split()[:1] == [cls]]


def example_csv(tmp_path, bars):
    """The example series' first bars (open, high, low and close, in that
    order), each labelled t and its number."""
    prices = EXAMPLE.read_text().splitlines()[1:]
    assert len(prices) >= bars
    lines = ["Time,Open,High,Low,Close"] + [f"t{k},{prices[k]}" for k in range(bars)]
    path = tmp_path / "bars.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


def test_sample_chart_shows_the_last_bars(tmp_path):
    root, csv_out = chart(tmp_path, SAMPLE)
    assert root.tag == SVG + "svg" and root.get("viewBox") == "0 0 1200 700"
    candles = groups(root, "candle")
    assert len(candles) == 120
    kinds = {g.get("class").split()[1] for g in candles}
    assert kinds == {"white", "black", "doji"}
    assert len(groups(root, "weight")) == 120 and len(groups(root, "code")) == 120
    assert not any(e.tag in (SVG + "script", SVG + "image") for e in root.iter())
    labels = [t.text for g in groups(root, "time-axis") for t in g.iter(SVG + "text")]
    assert labels[0] == "2006-07-12" and all(len(label) == 10 for label in labels)
    assert csv_out.count("\n") == 5551  # the CSV still goes to standard output


def test_bars_without_a_value_are_left_blank(tmp_path):
    root, _ = chart(tmp_path, example_csv(tmp_path, 60), "--last", "10", LABELS_NOT_TIMES)
    assert len(groups(root, "candle")) == 10
    # Bars 50 to 54 have no value: five blanks, five weights and codes.
    assert len(groups(root, "weight")) == 5 and len(groups(root, "code")) == 5
    labels = [t.text for g in groups(root, "time-axis") for t in g.iter(SVG + "text")]
    assert labels[0] == "t50"


def test_bar_numbers_without_a_date_column(tmp_path):
    source = tmp_path / "plain.csv"
    source.write_text("".join(["open,high,low,close\n"] + ["1,2,0.5,1.5\n"] * 70))
    root, _ = chart(tmp_path, source, "--last", "70")
    labels = [t.text for g in groups(root, "time-axis") for t in g.iter(SVG + "text")]
    assert labels[0] == "0" and all(label.isdigit() for label in labels)


def test_any_label_leaves_the_svg_well_formed(tmp_path):
    """Latin-1 bytes, control characters, markup and an overlong label, in
    the time column and in the file name of the title."""
    labels = [b"2024-01-\xe9t\xe9", b"bell\x07tab\tnul\x01", b"<&>\"'", b"x" * 500]
    lines = [b"Date,Open,High,Low,Close"]
    for k in range(70):
        lines.append(labels[k % 4] + b",1,2,0.5,1.5")
    source = tmp_path / "caf\xe9 <&> bars.csv"
    source.write_bytes(b"\n".join(lines) + b"\n")
    root, _ = chart(tmp_path, source, "--last", "70", LABELS_NOT_TIMES)  # ET.parse fails on malformed XML
    texts = [t.text or "" for t in root.iter(SVG + "text")] + [t.text or "" for t in root.iter(SVG + "title")]
    assert any("\ufffd" in t for t in texts)                # bytes that are not UTF-8
    assert any("<&>\"'" in t for t in texts)                 # markup, escaped and read back
    assert max(len(t) for t in texts) < 200                  # the overlong label cut


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_chromium_renders_both_candle_colours(tmp_path):
    from PIL import Image

    chart(tmp_path, SAMPLE)
    png = tmp_path / "chart.png"
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", f"--user-data-dir={tmp_path / 'profile'}", "--hide-scrollbars",
                    "--window-size=1200,700", f"--screenshot={png}", (tmp_path / "chart.svg").as_uri()],
                   check=True, capture_output=True, timeout=120)
    image = Image.open(png).convert("RGB")
    assert image.size == (1200, 700)
    colours = image.getcolors(maxcolors=1 << 20)
    assert len(colours) > 50, "blank render"

    def near(target, tolerance=40):
        return sum(count for count, rgb in colours
                   if all(abs(a - b) <= tolerance for a, b in zip(rgb, target)))

    assert near((0x1A, 0x98, 0x50)) > 500, "no white (rising) candles drawn"
    assert near((0xD7, 0x30, 0x27)) > 500, "no black (falling) candles drawn"


def shown(text):
    """What the chart shows of decoded text: U+FFFD for whatever XML 1.0
    cannot hold and for control characters (C0, DEL, C1)."""
    def keep(c):
        p = ord(c)
        return (0x20 <= p < 0x7F or 0xA0 <= p <= 0xD7FF or 0xE000 <= p <= 0xFFFD
                or 0x10000 <= p <= 0x10FFFF)
    return "".join(c if keep(c) else "\ufffd" for c in text)


BAD_UTF8 = [
    ("surrogate", b"\xed\xa0\x80"),
    ("low-surrogate", b"\xed\xbf\xbf"),
    ("u-fffe", b"\xef\xbf\xbe"),
    ("u-ffff", b"\xef\xbf\xbf"),
    ("overlong-3", b"\xe0\x80\xaf"),
    ("overlong-4", b"\xf0\x80\x80\xaf"),
    ("overlong-2", b"\xc0\xaf"),
    ("above-10ffff", b"\xf4\x90\x80\x80"),
    ("f5-lead", b"\xf5\x80\x80\x80"),
    ("lone-continuations", b"\x80\xbf\xbf"),
    ("truncated-2", b"\xc3"),
    ("truncated-3", b"\xe2\x82"),
    ("truncated-4", b"\xf0\x9f\x98"),
    ("controls", b"\x01\x1b[31m\x7f"),
    ("c1-control", b"\xc2\x85"),
    # Ten characters in 28 bytes: the time axis cuts at 20 characters, not bytes.
    ("well-formed", b"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbd" * 2),
]


@pytest.mark.parametrize("bad", [b for _, b in BAD_UTF8], ids=[i for i, _ in BAD_UTF8])
def test_ill_formed_utf8_in_labels_and_title_is_replaced(tmp_path, bad):
    """Each label, and the file name that makes the title, comes back as
    Python's own decoder reads it, one U+FFFD for each ill-formed part and
    for each character XML or a label cannot hold; ET.parse (expat) fails on
    an SVG that is not well-formed."""
    label = b"a" + bad + b"z"
    name = b"c" + bad + b".csv"
    (tmp_path / os.fsdecode(name)).write_bytes(
        b"Time,Open,High,Low,Close\n" + b"".join(label + b",1,2,0.5,1.5\n" for _ in range(5)))
    result = subprocess.run([str(TOOL), os.fsdecode(name), "--chart", "chart.svg", LABELS_NOT_TIMES],
                            cwd=tmp_path, capture_output=True)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    root = ET.parse(tmp_path / "chart.svg").getroot()
    expected = shown(label.decode("utf-8", errors="replace"))
    tooltips = [g.find(SVG + "title").text for g in groups(root, "candle")]
    assert len(tooltips) == 5 and all(t.startswith(expected + ": open 1,") for t in tooltips)
    axis = [t.text for g in groups(root, "time-axis") for t in g.iter(SVG + "text")]
    assert axis == [expected] * 5
    title = shown(name.decode("utf-8", errors="replace")) + ": last 5 bars"
    assert root.find(SVG + "title").text == title
    assert [t.text for t in root.iter(SVG + "text") if t.get("class") == "title"] == [title]


def price_ticks(root):
    """The price axis's tick labels as numbers, top to bottom."""
    ticks = [(float(t.get("y")), t.text) for g in groups(root, "axes")
             for t in g.iter(SVG + "text")
             if t.get("text-anchor") == "end" and 64 <= float(t.get("y")) <= 390]
    return [text for _, text in sorted(ticks)]


@pytest.mark.parametrize("price", ["9e15", "1e16", "1e17", "-1e20", "3.4028235e38", "-3.3e38",
                                   "1e-40", "0", "100"])
def test_one_price_of_any_magnitude_gives_a_chart(tmp_path, price):
    """Bars whose prices are all one value: past 2^53 a step of 1 around it
    cannot be counted, and the tick loop once ran until memory ran out,
    leaving its temporary file behind. The timeout only stops a hang."""
    source = tmp_path / "flat.csv"
    source.write_text("Open,High,Low,Close\n" + f"{price},{price},{price},{price}\n" * 70)
    result = subprocess.run([str(TOOL), str(source), "-o", str(tmp_path / "out.csv"),
                             "--chart", str(tmp_path / "chart.svg")],
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["chart.svg", "flat.csv", "out.csv"]
    root = ET.parse(tmp_path / "chart.svg").getroot()
    labels = price_ticks(root)
    values = [float(label) for label in labels]
    assert 3 <= len(labels) <= 25 and len(set(labels)) == len(labels)
    assert values == sorted(values, reverse=True)   # higher prices higher up
    value = struct.unpack("f", struct.pack("f", float(price)))[0]  # as the tool reads it
    assert values[-1] <= value <= values[0]
    assert len(groups(root, "candle")) == 70


@pytest.mark.parametrize("low,high", [("1", "1.0000001"), ("1e17", "1.0000001e17"),
                                      ("-3.4028235e38", "3.4028235e38"), ("1e-45", "3e-45"),
                                      ("-1e-40", "1e-40"), ("-5", "-4.99")])
def test_narrow_and_wide_ranges_give_distinct_ticks(tmp_path, low, high):
    """The narrowest a float allows, the widest, and subnormal ranges: a
    few ticks, each label its own, inside the range drawn."""
    source = tmp_path / "bars.csv"
    source.write_text("Open,High,Low,Close\n" + f"{low},{high},{low},{high}\n" * 70)
    root, _ = chart(tmp_path, source, "--last", "70")
    labels = price_ticks(root)
    values = [float(label) for label in labels]
    assert 2 <= len(labels) <= 25 and len(set(labels)) == len(labels)
    assert values == sorted(values, reverse=True)
