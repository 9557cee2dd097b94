// The bundled sample, examples/daily-bars.csv, as the tool reads it.
#pragma once

#include <string>

#include "fixtures.h"
#include "teskorin/csv.h"

namespace teskorin::test {

// Empty when the file cannot be read; `error` says why.
inline Series ReadSampleSeries(const std::string& path, std::string* error = nullptr) {
    tool::BarTable table;
    Series s;
    if (auto failure = tool::ReadBarsFromFile(path, table)) {
        if (error) *error = *failure;
        return s;
    }
    s.open = table.open;
    s.high = table.high;
    s.low = table.low;
    s.close = table.close;
    return s;
}

}  // namespace teskorin::test
