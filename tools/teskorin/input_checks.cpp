#include "teskorin/input_checks.h"

#include <algorithm>

#include "teskorin/csv.h"

namespace teskorin::tool {

std::optional<std::string> FindInputColumns(const std::vector<std::string>& names,
                                            const std::vector<std::string>& timeColumnNames,
                                            const std::string& timeName, const std::string& by,
                                            InputColumns& out) {
    out = InputColumns{};
    const auto find = [&](const std::string& name) {
        const size_t at = FindColumn(names, name);
        return at < names.size() ? at : InputColumns::npos;
    };
    if (!timeName.empty()) {
        out.time = find(timeName);
        if (out.time == InputColumns::npos) return "no column named " + Quoted(timeName);
    } else {
        for (const std::string& name : timeColumnNames)
            if (out.time == InputColumns::npos) out.time = find(name);
    }
    if (timeName.empty() && find("date") != InputColumns::npos &&
        find("time") != InputColumns::npos) {
        out.date = find("date");
        out.time = find("time");
    }
    if (!by.empty()) {
        out.by = find(by);
        if (out.by == InputColumns::npos) return "no column named " + Quoted(by) + " to group by";
    }
    return std::nullopt;
}

std::string TimeStampOf(const std::vector<std::string>& fields, const InputColumns& columns) {
    if (columns.time == InputColumns::npos) return {};
    if (columns.date == InputColumns::npos) return fields[columns.time];
    return fields[columns.date] + " " + fields[columns.time];
}

void ContradictionCount::Add(size_t line, float open, float high, float low, float close) {
    if (high < std::max(open, close) || low > std::min(open, close))
        if (count_++ == 0) firstLine_ = line;
}

std::optional<std::string> ContradictionCount::Warning() const {
    if (count_ == 0) return std::nullopt;
    return std::to_string(count_) + " bar(s) with a high below the body or a low above it, " +
           "the first on line " + std::to_string(firstLine_) + "; computed as they stand";
}

std::optional<std::string> OrderCheck::Next(uint32_t series, const std::string& stamp) {
    if (!options_.check) return std::nullopt;
    const auto key = ParseTimeStamp(stamp, options_.format ? &*options_.format : nullptr);
    if (!key) {
        std::string why =
            options_.format ? "not of the form " + Quoted(options_.format->text())
                            : "not an ISO 8601 date or time (2024-01-31, 2024-01-31T09:30+05:00), "
                              "nor a number";
        return "cannot order the time stamp " + Quoted(stamp) + ": " + why +
               "; give its form with --date-format (e.g. %d.%m.%Y), or pass --no-order-check";
    }
    if (!kind_) kind_ = key->kind;
    if (*kind_ != key->kind)
        return "cannot order the time stamp " + Quoted(stamp) +
               " with those above it: numbers, times without a UTC offset and times with one "
               "do not compare; pass --no-order-check to read the file unchecked";
    if (last_.size() <= series) last_.resize(size_t(series) + 1);
    std::optional<TimeKey>& last = last_[series];
    // Named only in a message: no string built for every row.
    const char* const above = options_.bySeries ? "the last bar of its series" : "the bar above it";
    if (last && *key == *last && !options_.allowRepeats)
        return "the time stamp " + Quoted(stamp) + " repeats that of " + above +
               (options_.bySeries ? "" : "; a file of many series needs --by COLUMN") +
               "; bars that share a time stamp (tick or range bars) need --allow-repeated-times";
    if (last && (options_.newestFirst ? *last < *key : *key < *last))
        return options_.newestFirst
                   ? "the bars must run newest first (--newest-first), and " + Quoted(stamp) +
                         " comes after " + above
                   : "the bars must run oldest first, and " + Quoted(stamp) + " comes before " +
                         above + "; for files that run newest first, pass --newest-first";
    last = key;
    return std::nullopt;
}

}  // namespace teskorin::tool
