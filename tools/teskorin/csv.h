// Reading price bars from CSV for the command-line tool.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace teskorin::tool {

struct BarTable {
    std::string header;              // the header line as read, without its line ending
    std::vector<std::string> names;  // the header's fields, unquoted
    std::vector<std::string> rows;   // each data line as read, without its line ending
    std::vector<std::vector<std::string>> fields;  // each data line's fields, unquoted
    std::vector<float> open, high, low, close;
};

// Splits one CSV line into unquoted fields (RFC 4180 quoting, no line breaks
// inside quotes). On failure returns nullopt and sets `error` and the
// 1-based column where it happened.
std::optional<std::vector<std::string>> SplitCsvLine(const std::string& line, std::string& error,
                                                     size_t& column);

// Reads a header row naming Open, High, Low and Close (case-insensitive) and
// one bar per following non-empty line. Returns an error message of the form
// "NAME:LINE:COLUMN: what" on malformed input.
std::optional<std::string> ReadBars(std::istream& in, const std::string& name, BarTable& out);

// ReadBars on the file at `path`.
std::optional<std::string> ReadBarsFromFile(const std::string& path, BarTable& out);

}  // namespace teskorin::tool
