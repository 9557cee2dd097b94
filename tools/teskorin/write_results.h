// The results: the CSV, every input line with its values appended, and
// the chart; both written whole, or neither.
#pragma once

#include <optional>

#include "teskorin/compute.h"
#include "teskorin/input_file.h"
#include "teskorin/messages.h"
#include "teskorin/options.h"
#include "teskorin/read_input.h"

namespace teskorin::tool {

// Refuses, before anything is read, outputs that would replace the input
// and a CSV and a chart that name one file.
std::optional<Failure> CheckOutputs(const Options& options, const InputFile& input);

// Writes the chart, then the CSV from the input's second pass; a line that
// is not as the first pass read it stops the CSV before that line.
std::optional<Failure> WriteResults(InputFile& input, const Options& options, const InputBars& bars,
                                    const Candles& candles);

}  // namespace teskorin::tool
