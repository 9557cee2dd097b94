"""Writes the layout files, layouts.tsv and the expected values from the
bundled sample. The expected values come from the library on each series'
bars in time order, handed over as arrays, so they hold nothing of the
order logic under test.

    TESKORIN_LIBRARY=build PYTHONPATH=python python3 tests/data/layouts/make_layouts.py
"""

import csv
import datetime as dt
from pathlib import Path

import numpy as np

import teskorin

HERE = Path(__file__).resolve().parent
SAMPLE = HERE.parents[2] / "examples" / "daily-bars.csv"
BARS = 120  # a series: the 55-bar warm-up and as many bars with values


def sample():
    with open(SAMPLE, newline="") as f:
        return list(csv.DictReader(f))


ROWS = sample()
A = ROWS[4000 : 4000 + BARS]  # two stretches of the sample over the same dates' count
B = ROWS[5000 : 5000 + BARS]


def values(bars):
    """Code and weight of bars in time order, as text ('' for no value)."""
    prices = [np.array([float(b[k]) for b in bars], dtype=np.float32) for k in ("Open", "High", "Low", "Close")]
    code = teskorin.candle_code(*prices, check_order=False)
    weight = teskorin.candle_weight(*prices, check_order=False)
    return [("" if np.isnan(c) else str(int(c)), "" if np.isnan(w) else str(int(w))) for c, w in zip(code, weight)]


def contradictions(bars):
    o, h, l, c = ([np.float32(float(b[k])) for b in bars] for k in ("Open", "High", "Low", "Close"))
    bad = [k for k in range(len(o)) if h[k] < max(o[k], c[k]) or l[k] > min(o[k], c[k])]
    return len(bad), bad[0]


def write(name, header, lines, sep=","):
    with open(HERE / name, "w", newline="") as f:
        if header is not None:
            f.write(sep.join(header) + "\n")
        for line in lines:
            f.write(sep.join(str(x) for x in line) + "\n")


def write_expected(name, pairs):
    with open(HERE / name, "w", newline="") as f:
        f.write("CandleCode,CandleWeight\n")
        for c, w in pairs:
            f.write(f"{c},{w}\n")


def ohlc(b):
    return [b["Open"], b["High"], b["Low"], b["Close"]]


table = []


def row(name, file, read="-", call="-", bindings="tool,python,r", outcome="values", at="-", words="-",
        hint="-", then="-", expected="-"):
    table.append([name, file, read, call, bindings, outcome, str(at), words, hint, then, expected])


# Dates of the sample, one series' worth, and days from one start for intraday files.
dates = [b["Date"] for b in A]
days = [dt.date.fromisoformat(d) for d in dates]
plain = values(A)
write_expected("a.expected.csv", plain)

# Oldest first, a time column the list names: the plain case.
write("daily.csv", ["Date", "Open", "High", "Low", "Close", "Volume"], [[b["Date"], *ohlc(b), b["Volume"]] for b in A])
row("oldest-first", "daily.csv", bindings="tool,python,r", expected="a.expected.csv")

# S1: a time column named as no list had it, two symbols stacked: the second goes back.
stacked = [[b["Date"], "A", *ohlc(b)] for b in A] + [[a["Date"], "B", *ohlc(b)] for a, b in zip(A, B)]
write("trade-date-two-symbols.csv", ["trade_date", "symbol", "Open", "High", "Low", "Close"], stacked)
by_symbol = values(A) + values(B)
write_expected("two-symbols-stacked.expected.csv", by_symbol)
row("s1-trade-date-two-symbols-stacked", "trade-date-two-symbols.csv",
    outcome="refused", at=BARS, hint="by", then="by=symbol", expected="two-symbols-stacked.expected.csv")

# The same stacked without a symbol column: going back, and nothing to follow.
write("two-series-stacked.csv", ["Date", "Open", "High", "Low", "Close"],
      [[b["Date"], *ohlc(b)] for b in A] + [[a["Date"], *ohlc(b)] for a, b in zip(A, B)])
row("s5-two-series-stacked-no-symbol", "two-series-stacked.csv", outcome="refused", at=BARS)

# S2: a European file: Datum, semicolons, decimal commas, newest first.
rev = list(reversed(A))
rev_values = list(reversed(plain))
write_expected("a.newest-first.expected.csv", rev_values)
write("datum-newest-first.csv", ["Datum", "Open", "High", "Low", "Close"],
      [[d.strftime("%d.%m.%Y"), *(p.replace(".", ",") for p in ohlc(b))]
       for d, b in zip(reversed(days), rev)], sep=";")
row("s2-datum-decimal-comma-newest-first", "datum-newest-first.csv", read="sep=; decimal=,",
    outcome="refused", at=1, hint="newest_first", then="newest_first", expected="a.newest-first.expected.csv")

# S2: a kline export, open time in epoch milliseconds, newest first.
epoch_ms = [int(dt.datetime(d.year, d.month, d.day, tzinfo=dt.timezone.utc).timestamp()) * 1000 for d in days]
write("kline-newest-first.csv", ["open_time", "open", "high", "low", "close", "volume", "close_time"],
      [[t, *ohlc(b), b["Volume"], t + 86399999] for t, b in zip(reversed(epoch_ms), rev)])
row("s2-kline-epoch-ms-newest-first", "kline-newest-first.csv", outcome="refused", at=1, hint="newest_first",
    then="newest_first", expected="a.newest-first.expected.csv")

# S2: no time column at all: row order, said aloud.
write("no-time-column.csv", ["Open", "High", "Low", "Close"], [ohlc(b) for b in A])
row("s2-no-time-column", "no-time-column.csv", outcome="warned", words="row order", hint="check_order",
    then="check_order=off", expected="a.expected.csv")

# S2: <DATE> and <TIME> headers, dates as yyyymmdd, times as HHMMSS.
write("bracketed-headers.csv", ["<TICKER>", "<PER>", "<DATE>", "<TIME>", "<OPEN>", "<HIGH>", "<LOW>", "<CLOSE>", "<VOL>"],
      [["A", "D", d.strftime("%Y%m%d"), "000000", *ohlc(b), b["Volume"]] for d, b in zip(days, A)])
row("s2-bracketed-headers", "bracketed-headers.csv", expected="a.expected.csv")

# S3: separate Date and Time columns, five-minute bars over several days.
start = dt.datetime(2024, 3, 4, 9, 30)
stamps = [start + dt.timedelta(days=k // 40, minutes=5 * (k % 40)) for k in range(BARS)]
write("date-and-time.csv", ["Date", "Time", "Open", "High", "Low", "Close"],
      [[s.strftime("%Y-%m-%d"), s.strftime("%H:%M"), *ohlc(b)] for s, b in zip(stamps, A)])
row("s3-date-and-time-columns", "date-and-time.csv", expected="a.expected.csv")

# S3: one day's rows reversed: within the day the bars go back.
day2 = list(range(40, 80))
order = list(range(40)) + list(reversed(day2)) + list(range(80, BARS))
write("date-and-time-one-day-reversed.csv", ["Date", "Time", "Open", "High", "Low", "Close"],
      [[stamps[k].strftime("%Y-%m-%d"), stamps[k].strftime("%H:%M"), *ohlc(A[k])] for k in order])
row("s3-one-day-reversed", "date-and-time-one-day-reversed.csv", outcome="refused", at=41)

# S4: Close taken from an adjusted close well below the day's range.
adj = [dict(b, Close=f"{float(b['Close']) * 0.98:.2f}") for b in A]
n, first = contradictions(adj)
write("close-from-adjusted.csv", ["Date", "Open", "High", "Low", "Close"], [[b["Date"], *ohlc(b)] for b in adj])
write_expected("close-from-adjusted.expected.csv", values(adj))
row("s4-close-from-adjusted-close", "close-from-adjusted.csv", outcome="warned", at=first,
    words=f"{n} bar(s) with a high below the body or a low above it", expected="close-from-adjusted.expected.csv")

# S4: prices in open, high, low, close order under a header that says open, close, high, low.
swapped = [dict(b, Close=b["High"], High=b["Low"], Low=b["Close"]) for b in A]
n, first = contradictions(swapped)
write("columns-swapped.csv", ["Date", "Open", "Close", "High", "Low"], [[b["Date"], *ohlc(b)] for b in A])
write_expected("columns-swapped.expected.csv", values(swapped))
row("s4-columns-swapped", "columns-swapped.csv", outcome="warned", at=first,
    words=f"{n} bar(s) with a high below the body or a low above it", expected="columns-swapped.expected.csv")

# S5: a long frame ordered by date, then symbol: every stamp repeats.
interleaved, expected = [], []
va, vb = values(A), values(B)
for k, (a, b) in enumerate(zip(A, B)):
    interleaved += [[a["Date"], "A", *ohlc(a)], [a["Date"], "B", *ohlc(b)]]
    expected += [va[k], vb[k]]
write("by-date-then-symbol.csv", ["Date", "symbol", "Open", "High", "Low", "Close"], interleaved)
write_expected("by-date-then-symbol.expected.csv", expected)
row("s5-by-date-then-symbol", "by-date-then-symbol.csv", outcome="refused", at=1,
    hint="by", then="by=symbol", expected="by-date-then-symbol.expected.csv")

# The same newest first, by symbol: each symbol goes back at its second row (row 2).
write("by-date-then-symbol-newest-first.csv", ["Date", "symbol", "Open", "High", "Low", "Close"],
      list(reversed(interleaved)))
write_expected("by-date-then-symbol-newest-first.expected.csv", list(reversed(expected)))
row("by-symbol-newest-first", "by-date-then-symbol-newest-first.csv", call="by=symbol",
    bindings="tool,python,r,dask", outcome="refused", at=2, hint="newest_first", then="newest_first",
    expected="by-date-then-symbol-newest-first.expected.csv")

# S5: US dates as text, newest first.
write("us-dates-newest-first.csv", ["Date", "Open", "High", "Low", "Close"],
      [[d.strftime("%m/%d/%Y"), *ohlc(b)] for d, b in zip(reversed(days), rev)])
row("s5-us-dates-newest-first", "us-dates-newest-first.csv", outcome="refused", at=1, hint="newest_first",
    then="newest_first", expected="a.newest-first.expected.csv")

# S6 and S7: rows symbol by symbol in partitions that split a symbol; the
# results must come back onto the rows they belong to.
write("symbol-by-symbol.csv", ["Date", "symbol", "Open", "High", "Low", "Close"], stacked)
row("s6-shuffle-off-with-a-symbol-split", "symbol-by-symbol.csv", read="partitions=3", call="by=symbol shuffle=off",
    bindings="dask", outcome="refused", words="partition", hint="shuffle", then="shuffle=on",
    expected="two-symbols-stacked.expected.csv")
row("s7-results-back-on-their-rows", "by-date-then-symbol.csv", read="partitions=3", call="by=symbol",
    bindings="tool,python,r,dask", expected="by-date-then-symbol.expected.csv")

# Local times repeated when summer time ends: the stamps go back an hour.
fall_back = 36  # 00:00 to 02:55, then 02:00 again when the clocks go back
clock = [dt.datetime(2023, 10, 29) + dt.timedelta(minutes=5 * k) for k in range(fall_back)]
clock += [dt.datetime(2023, 10, 29, 2) + dt.timedelta(minutes=5 * k) for k in range(BARS - fall_back)]
back = next(k for k in range(1, BARS) if clock[k] < clock[k - 1])
write("summer-time-ends.csv", ["Datetime", "Open", "High", "Low", "Close"],
      [[c.strftime("%Y-%m-%d %H:%M"), *ohlc(b)] for c, b in zip(clock, A)])
row("summer-time-ends", "summer-time-ends.csv", outcome="refused", at=back, hint="check_order",
    then="check_order=off", expected="a.expected.csv")

# Bars that share a stamp (range bars): refused, unless allowed.
shared = [dt.datetime(2024, 3, 4, 9, 30) + dt.timedelta(minutes=k // 2) for k in range(BARS)]
write("shared-stamps.csv", ["Timestamp", "Open", "High", "Low", "Close"],
      [[s.strftime("%Y-%m-%dT%H:%M:%S"), *ohlc(b)] for s, b in zip(shared, A)])
row("bars-that-share-a-stamp", "shared-stamps.csv", outcome="refused", at=1, hint="allow_repeated_times",
    then="allow_repeated_times", expected="a.expected.csv")

# A time column the caller names, epoch seconds, newest first.
epoch = [m // 1000 for m in epoch_ms]
write("epoch-named-newest-first.csv", ["when", "Open", "High", "Low", "Close"],
      [[t, *ohlc(b)] for t, b in zip(reversed(epoch), rev)])
row("time-named-epoch-newest-first", "epoch-named-newest-first.csv", call="time=when", outcome="refused", at=1,
    hint="newest_first", then="newest_first", expected="a.newest-first.expected.csv")

# A missing price column: the header shown, the column option named.
write("close-named-last.csv", ["Date", "Open", "High", "Low", "Last"], [[b["Date"], *ohlc(b)] for b in A])
row("missing-close-column", "close-named-last.csv", outcome="refused", words="Last", hint="close",
    then="close=Last", expected="a.expected.csv")

# A file without a header, columns by position.
write("headerless.csv", None, [[b["Date"], *ohlc(b), b["Volume"]] for b in A])
row("headerless", "headerless.csv", read="header=none names=Date,Open,High,Low,Close,Volume",
    expected="a.expected.csv")

# Semicolons and decimal commas, oldest first.
write("decimal-comma.csv", ["Date", "Open", "High", "Low", "Close"],
      [[b["Date"], *(p.replace(".", ",") for p in ohlc(b))] for b in A], sep=";")
row("decimal-comma", "decimal-comma.csv", read="sep=; decimal=,", expected="a.expected.csv")

# A price beyond single precision is refused, a NaN blanks its windows.
huge = [dict(b) for b in A]
huge[90]["Close"] = "1e39"
write("price-beyond-single.csv", ["Date", "Open", "High", "Low", "Close"], [[b["Date"], *ohlc(b)] for b in huge])
row("price-beyond-single-precision", "price-beyond-single.csv", outcome="refused", at=90)
gap = [dict(b) for b in A]
gap[110]["Close"] = "NaN"
write("nan-price.csv", ["Date", "Open", "High", "Low", "Close"], [[b["Date"], *ohlc(b)] for b in gap])
write_expected("nan-price.expected.csv", values(gap))
row("nan-price-blanks-its-windows", "nan-price.csv", expected="nan-price.expected.csv")

with open(HERE / "layouts.tsv", "w", newline="") as f:
    f.write("\t".join(["name", "file", "read", "call", "bindings", "outcome", "row", "words", "hint", "then",
                       "expected"]) + "\n")
    for r in table:
        f.write("\t".join(r) + "\n")
print(f"{len(table)} layouts written to {HERE}")
