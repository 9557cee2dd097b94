// The tool's command line.
#pragma once

#include <optional>
#include <string>

#include "teskorin/csv.h"
#include "teskorin/input_checks.h"

namespace teskorin::tool {

struct Options {
    std::string input = "-";   // FILE; "-" is standard input
    std::string output = "-";  // -o; "-" is standard output
    std::string chart;         // --chart; empty: no chart
    int last = 120;            // --last: bars in the chart
    std::string by;            // --by: the column naming each row's series
    std::string timeName;      // --time
    bool newestFirst = false;
    bool explain = false;
    ReadOptions read;    // the price columns' names, the delimiter
    OrderOptions order;  // how the time stamps must run
};

// The time columns' names, for messages: "Datetime, Timestamp, ... or Heure".
std::string TimeColumnNameList();

// Reads the command line into `options`. Returns the status to end with
// at once, its message printed: after --help or --version, 0; for a command
// line that is not one the tool runs, 2.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options);

}  // namespace teskorin::tool
