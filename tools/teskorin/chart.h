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
// user units, scaling with its viewBox: candlesticks above, CandleWeight as
// bars from zero below with CandleCode drawn over them on a scale of its own.
std::string RenderChart(const std::vector<ChartBar>& bars, const std::string& title);

}  // namespace teskorin::tool
