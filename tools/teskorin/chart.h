// An SVG chart of price bars with their candle codes and weights.
#pragma once

#include <string>
#include <vector>

namespace teskorin::tool {

struct ChartBar {
    std::string label;  // date or bar number, for the time axis
    float open, high, low, close;
    float code, weight;  // as the library wrote them, the no-value marker included
};

// A standalone SVG document (no script, no external resource), 1200 x 700
// user units, scaling with its viewBox: candlesticks, then CandleWeight as
// bars from zero coloured like their candles, then CandleCode as markers;
// each candle's values as its tooltip. For any bars and title it returns,
// in time bounded by the number of bars, a well-formed XML document:
// labels and title are read as UTF-8 and whatever XML 1.0 cannot hold or a
// label should not show (ill-formed bytes, surrogates, U+FFFE, U+FFFF,
// control characters) becomes U+FFFD. Prices of any finite magnitude are
// drawn, non-finite ones skipped; a code or weight that is not one the
// library writes is drawn as no value.
std::string RenderChart(const std::vector<ChartBar>& bars, const std::string& title);

// A short name for the classes a CandleCode packs ("white-medium up-large
// lo-small"); empty for the no-value marker and anything not a CandleCode.
std::string CandleClassName(float code);

}  // namespace teskorin::tool
