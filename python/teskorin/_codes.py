"""The table of all 128 CandleCodes in docs/codes.md:

    PYTHONPATH=python python3 -m teskorin._codes > docs/codes.md

A test checks that the file is what this writes."""

from __future__ import annotations

from ._decode import decode, weight_of

_HEAD = """# The 128 CandleCodes

A CandleCode packs a bar's classes in 7 bits: bits 4-6 the body scale (long
black 0 .. long white 7; 3 and 4 are dojis, which open and close at one price,
4 when the upper shadow is at least as long as the lower), bits 2-3 the upper
shadow (none 0 .. large 3), bits 0-1 the lower shadow inverted (large 0 ..
none 3). The code fixes the bar's CandleWeight too. The label is what
`teskorin --explain` writes in its CandleClass column and
`teskorin.decode(codes).label` gives in Python.

Written by `python -m teskorin._codes`.

| Code | Direction | Body | Upper shadow | Lower shadow | CandleWeight | Label |
|-----:|-----------|------|--------------|--------------|-------------:|-------|
"""


def markdown() -> str:
    rows = []
    for code in range(128):
        c = decode(code)
        rows.append(f"| {code} | {c.direction} | {c.body} | {c.upper_shadow} | {c.lower_shadow} | "
                    f"{weight_of(code)} | {c.label} |\n")
    return _HEAD + "".join(rows)


if __name__ == "__main__":
    print(markdown(), end="")
