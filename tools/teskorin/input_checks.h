// What the tool checks in its input beyond the CSV itself: the columns a
// command line names, and the order of the time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "teskorin/time_stamps.h"

namespace teskorin::tool {

// The columns that label and order the bars, and the one --by names;
// npos for those the header lacks.
struct InputColumns {
    static constexpr size_t npos = size_t(-1);
    size_t time = npos, date = npos, by = npos;
};

// The time column: `timeName` (any case), or else the first of
// `timeColumnNames` (lowercase, in order of preference: the tool's come from
// data/time-columns.txt) that the header holds; without `timeName`,
// separate Date and Time columns make one stamp. Returns an error naming a
// column that `timeName` or `by` asks for and the header lacks.
std::optional<std::string> FindInputColumns(const std::vector<std::string>& names,
                                            const std::vector<std::string>& timeColumnNames,
                                            const std::string& timeName, const std::string& by,
                                            InputColumns& out);

// The time stamp of a row: the time column's field, or the date and time
// fields joined by a space; empty when there is no time column.
std::string TimeStampOf(const std::vector<std::string>& fields, const InputColumns& columns);

// Bars whose high lies below the body or whose low lies above it: computed
// as they stand, and counted for a warning.
class ContradictionCount {
public:
    void Add(size_t line, float open, float high, float low, float close);
    // The warning, or nullopt when every bar was consistent.
    std::optional<std::string> Warning() const;

private:
    size_t count_ = 0, firstLine_ = 0;
};

struct OrderOptions {
    bool check = true;          // false: --no-order-check
    bool newestFirst = false;   // the bars run newest first
    bool allowRepeats = false;  // bars may share a time stamp
    bool bySeries = false;      // --by: each series is checked on its own
    std::optional<DateFormat> format;
};

// Each series' time stamps must run one way: a stamp that cannot be read,
// that cannot be compared with those before it, that steps back, or (unless
// allowed) that repeats the last one, is an error.
class OrderCheck {
public:
    explicit OrderCheck(OrderOptions options) : options_(std::move(options)) {}
    std::optional<std::string> Next(uint32_t series, const std::string& stamp);

private:
    OrderOptions options_;
    std::vector<std::optional<TimeKey>> last_;
    std::optional<TimeKey::Kind> kind_;
};

}  // namespace teskorin::tool
