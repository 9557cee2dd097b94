"""The chart the tool writes: well-formed SVG with one candle per bar shown
and blanks where bars have no value, rendered by headless Chromium."""

import os
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TESKORIN_BUILD_DIR", ROOT / "build"))
TOOL = BUILD / "tools" / "teskorin"
SAMPLE = ROOT / "examples" / "daily-bars.csv"
SVG = "{http://www.w3.org/2000/svg}"


def chart(tmp_path, source, *args):
    path = tmp_path / "chart.svg"
    result = subprocess.run([str(TOOL), str(source), "--chart", str(path), *args],
                            capture_output=True)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return ET.parse(path).getroot(), result.stdout.decode(errors="replace")


def groups(root, cls):
    return [g for g in root.iter() if g.get("class", "").split()[:1] == [cls]]


def example_csv(tmp_path, bars):
    lines = ["Time,Open,High,Low,Close"]
    for k in range(bars):
        o = 100 + 0.5 * (k % 7)
        c = o + 0.25 * ((k % 5) - 2)
        lines.append(f"t{k},{o},{max(o, c) + 0.25 * (k % 3)},{min(o, c) - 0.25 * (k % 4)},{c}")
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
    root, _ = chart(tmp_path, example_csv(tmp_path, 60), "--last", "10")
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
    root, _ = chart(tmp_path, source, "--last", "70")  # ET.parse fails on malformed XML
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
