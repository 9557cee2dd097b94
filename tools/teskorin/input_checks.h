// What the tool checks in its input beyond the CSV itself: the columns a
// command line names, and the order of the time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "teskorin/time_stamps.h"

namespace teskorin::tool {

// What a time column holds, as data/time-columns.txt says: a whole stamp,
// a date, or a time of day.
enum class TimeKind : uint8_t { kStamp, kDate, kTime };

// A time column's name, folded (FoldName), and what it holds.
struct TimeColumnName {
    std::string name;
    TimeKind kind;
};

// The columns that label and order the bars, and the one --by names;
// npos for those the header lacks.
struct InputColumns {
    static constexpr size_t npos = size_t(-1);
    size_t time = npos;  // the stamp; with `date`, the time of day joined to it
    size_t date = npos;  // a date column, with a time-of-day column beside it
    size_t by = npos;
    bool dateColumn = false;  // `time` alone is a date column: 20240131 is a day
};

// The time column: `timeName` (compared as FindColumn does), or else the
// first of `timeColumns` (in order of preference: the tool's come from
// data/time-columns.txt) that the header holds, names folded. Without
// `timeName`, a date column and a time-of-day column make one stamp.
// Returns an error naming a column that `timeName` or `by` asks for and
// the header lacks.
std::optional<std::string> FindInputColumns(const std::vector<std::string>& names,
                                            const std::vector<TimeColumnName>& timeColumns,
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
// allowed) that repeats the last one, is an error. Stamps are held to the
// form of the first (a --date-format, or the one FormOf finds); while slash
// dates may be month or day first, both readings are followed, and the
// month-first one wins unless a stamp reads only day first.
class OrderCheck {
public:
    struct Error {
        size_t line;  // the row's line
        std::string message;
        bool step = false;  // a stamp that goes back or repeats (not one unreadable)
    };
    OrderCheck(OrderOptions options, bool dateColumn)
        : options_(std::move(options)), dateColumn_(dateColumn) {}
    // The row's stamp, or its date with the time of day of a column of its
    // own. An error may be one held back from an earlier line, found out
    // when the form of the dates was.
    std::optional<Error> Next(uint32_t series, size_t line, std::string_view stamp,
                              const std::string_view* timeOfDay = nullptr);
    // At the end: the error held back while the form was open.
    std::optional<Error> Finish() const;

private:
    struct Reading {
        StampForm form = StampForm::kIso;
        std::vector<std::optional<TimeKey>> last;
        std::vector<uint8_t> forward;  // whether the series has stepped forward yet
        std::optional<TimeKey::Kind> kind;
        std::optional<Error> error;  // the first, held while another reading is open
        bool closed = false;         // a stamp it cannot read
    };
    // The error of `key`, its line unset.
    std::optional<Error> Step(Reading& reading, uint32_t series, const TimeKey& key,
                              std::string_view stamp, const std::string_view* timeOfDay) const;
    std::string Unreadable(const std::string& shown) const;

    OrderOptions options_;
    bool dateColumn_;
    std::vector<Reading> readings_;  // none before the first stamp; two while it is open
    std::string first_;              // the first stamp, for messages
    bool anyRead_ = false;
};

}  // namespace teskorin::tool
