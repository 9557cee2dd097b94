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
// each candle's values as its tooltip. Well-formed for any label.
// A short name for the classes a CandleCode packs ("white-medium up-large
// lo-small"); empty for the no-value marker.
std::string CandleClassName(float code);

std::string RenderChart(const std::vector<ChartBar>& bars, const std::string& title);

}  // namespace teskorin::tool
