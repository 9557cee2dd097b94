// The two indicators over the bars read.
#pragma once

#include <vector>

#include "teskorin/read_input.h"

namespace teskorin::tool {

// Each bar's values, in file order; TESKORIN_NO_VALUE where it has none.
struct Candles {
    std::vector<float> code, weight;
};

// One series in one TeskorinCandles call, or with --by one series per
// value of that column, each in file order, all in one TeskorinPanel call.
// A newest-first file is computed oldest first: its prices are reversed in
// place for the call and back after it, or with --by each series' rows are
// gathered in reverse; the values go back to the rows they came from.
Candles ComputeCandles(InputBars& bars, bool newestFirst);

}  // namespace teskorin::tool
