#include "teskorin/compute.h"

#include <algorithm>
#include <cstdint>

#include "teskorin_extended.h"

namespace teskorin::tool {

namespace {

void ComputeOneSeries(const BarTable& t, Candles& out) {
    TeskorinCandles(t.open.data(), t.high.data(), t.low.data(), t.close.data(),
                    int32_t(t.open.size()), out.code.data(), out.weight.data());
}

// The bars gathered series by series for the panel call, and the values
// scattered back to the rows they came from.
void ComputeEachSeries(const InputBars& bars, bool newestFirst, Candles& out) {
    const BarTable& t = bars.table;
    const std::vector<uint32_t>& seriesOf = bars.seriesOf;
    const size_t n = t.open.size(), seriesCount = bars.seriesCount;
    std::vector<int64_t> offsets(seriesCount + 1, 0);
    for (uint32_t s : seriesOf) ++offsets[s + 1];
    for (size_t s = 0; s < seriesCount; ++s) offsets[s + 1] += offsets[s];
    // Newest first: each series' rows fill its place from the end.
    std::vector<int64_t> fill(newestFirst ? offsets.begin() + 1 : offsets.begin(),
                              newestFirst ? offsets.end() : offsets.end() - 1);
    std::vector<size_t> at(n);
    for (size_t row = 0; row < n; ++row)
        at[row] = size_t(newestFirst ? --fill[seriesOf[row]] : fill[seriesOf[row]]++);
    std::vector<float> prices[4], code(n), weight(n);
    const std::vector<float>* columns[4] = {&t.open, &t.high, &t.low, &t.close};
    for (int k = 0; k < 4; ++k) {
        prices[k].resize(n);
        for (size_t row = 0; row < n; ++row) prices[k][at[row]] = (*columns[k])[row];
    }
    TeskorinPanel(prices[0].data(), prices[1].data(), prices[2].data(), prices[3].data(),
                  offsets.data(), int32_t(seriesCount), 0, code.data(), weight.data());
    for (size_t row = 0; row < n; ++row) {
        out.code[row] = code[at[row]];
        out.weight[row] = weight[at[row]];
    }
}

void Reverse(BarTable& t) {
    for (auto* v : {&t.open, &t.high, &t.low, &t.close}) std::reverse(v->begin(), v->end());
}

}  // namespace

Candles ComputeCandles(InputBars& bars, bool newestFirst) {
    const size_t n = bars.table.open.size();
    Candles out{std::vector<float>(n), std::vector<float>(n)};
    if (!bars.seriesOf.empty()) {
        ComputeEachSeries(bars, newestFirst, out);
        return out;
    }
    if (newestFirst) Reverse(bars.table);
    ComputeOneSeries(bars.table, out);
    if (newestFirst) {
        Reverse(bars.table);
        std::reverse(out.code.begin(), out.code.end());
        std::reverse(out.weight.begin(), out.weight.end());
    }
    return out;
}

}  // namespace teskorin::tool
