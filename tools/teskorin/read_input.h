// The first pass over the input: the prices, checked, and what the
// results and the chart need of the rows.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "teskorin/csv.h"
#include "teskorin/input_file.h"
#include "teskorin/messages.h"
#include "teskorin/options.h"

namespace teskorin::tool {

struct InputBars {
    BarTable table;                  // the header and the prices, in file order
    std::vector<uint32_t> seriesOf;  // with --by: each bar's series, numbered as first seen
    size_t seriesCount = 0;
    // The chart's bars, as their rows' labels (the time stamp, or the bar's
    // number): the last rows, or for a newest-first file the first ones.
    std::deque<std::string> labels;
};

// Reads every bar, checking the columns the options name and the order of
// the time stamps, and warns of a header without bars and of bars whose
// high or low contradicts their body.
std::optional<Failure> ReadInput(InputFile& input, const Options& options, InputBars& bars);

}  // namespace teskorin::tool
