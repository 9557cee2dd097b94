/*
 * Finds the columns that stamp and group the bars, builds a row's stamp from them, counts bars
 * whose high or low contradicts the body, and checks that each series' stamps run one way.
 * OrderCheck is fed one row at a time through Next. The first stamp fixes the form; when a slash
 * date reads both ways, it opens two Readings that are stepped side by side. Each Reading keeps
 * its own last key per series and its first error. A Reading is dropped once a stamp fails to read
 * under its form, and errors are returned only while one Reading is left. Finish reports what is
 * still held at the end.
 */
#include "teskorin/input_checks.h"

#include <algorithm>

#include "teskorin/csv.h"

namespace teskorin::tool {

std::optional<std::string> FindInputColumns(const std::vector<std::string>& names,
                                            const std::vector<TimeColumnName>& timeColumns,
                                            const std::string& timeName, const std::string& by,
                                            InputColumns& out) {
    // Resetting first means any column not found stays npos and dateColumn stays false, whatever
    // the caller passed in.
    out = InputColumns{};
    const auto find = [&](const std::string& name) {
        const size_t at = FindColumn(names, name);
        // FindColumn answers with an index at or past the end when the name is missing; that is
        // mapped to npos so every field of InputColumns uses one sentinel.
        return at < names.size() ? at : InputColumns::npos;
    };
    if (!timeName.empty()) {
        out.time = find(timeName);
        if (out.time == InputColumns::npos) return "no column named " + Quoted(timeName);
    } else {
        std::vector<std::string> folded;
        // The header is folded once so that each name in the list, already folded, compares by
        // plain equality.
        for (const std::string& name : names) folded.push_back(FoldName(name));
        // The first column of `kind`, in the list's order of preference.
        const auto first = [&](TimeKind kind, size_t& rank) {
            // Leaves `rank` at the list entry that matched, or at timeColumns.size() with npos
            // when none did. The list's order wins over the header's, so a preferred name later in
            // the header beats an earlier one.
            for (rank = 0; rank < timeColumns.size(); ++rank) {
                // TimeKind(255) passes this test for every entry, so it asks for the best column
                // of any kind.
                if (kind != timeColumns[rank].kind && kind != TimeKind(255)) continue;
                for (size_t c = 0; c < folded.size(); ++c)
                    if (folded[c] == timeColumns[rank].name) return c;
            }
            return InputColumns::npos;
        };
        size_t rank = 0, dateRank = 0, timeRank = 0;
        // Example: with a list date (kDate), time (kTime) and a header Date,Time,Open, this finds
        // column 0 at rank 0; being a date, it leads to the pair below, giving date 0 and time 1.
        out.time = first(TimeKind(255), rank);
        // When the preferred column holds a whole stamp it is used alone, even if the header also
        // has a date and a time column.
        if (out.time != InputColumns::npos && timeColumns[rank].kind != TimeKind::kStamp) {
            const size_t date = first(TimeKind::kDate, dateRank),
                         time = first(TimeKind::kTime, timeRank);
            if (date != InputColumns::npos && time != InputColumns::npos) {
                out.date = date;
                out.time = time;
            } else {
                // Without both halves, the preferred column stands alone; a lone time-of-day
                // column leaves dateColumn false. With no known time column at all, time stays
                // npos and no error is returned.
                out.dateColumn = timeColumns[rank].kind == TimeKind::kDate;
            }
        }
    }
    if (!by.empty()) {
        out.by = find(by);
        if (out.by == InputColumns::npos) return "no column named " + Quoted(by) + " to group by";
    }
    return std::nullopt;
}

std::string TimeStampOf(const std::vector<std::string>& fields, const InputColumns& columns) {
    // The indexes are not checked against fields, so fields must be a full row.
    if (columns.time == InputColumns::npos) return {};
    if (columns.date == InputColumns::npos) return fields[columns.time];
    // Example: date 2024-01-31 and time 09:30 give 2024-01-31 09:30.
    return fields[columns.date] + " " + fields[columns.time];
}

void ContradictionCount::Add(size_t line, float open, float high, float low, float close) {
    // The body runs from min(open, close) to max(open, close): open 10, close 12 and high 11 is
    // counted, as is low 13. The line is kept only when the count goes from 0 to 1.
    if (high < std::max(open, close) || low > std::min(open, close))
        if (count_++ == 0) firstLine_ = line;
}

std::optional<std::string> ContradictionCount::Warning() const {
    if (count_ == 0) return std::nullopt;
    return std::to_string(count_) + " bar(s) with a high below the body or a low above it, " +
           "the first on line " + std::to_string(firstLine_) + "; computed as they stand";
}

// Three messages: one against a --date-format; one when no stamp has yet been read, listing the
// forms the tool knows; and one for a stamp that breaks the form fixed by the first, which is the
// front Reading's.
std::string OrderCheck::Unreadable(const std::string& shown) const {
    const std::string hint =
        "; give its form with --date-format (e.g. %d.%m.%Y), or pass --no-order-check";
    if (options_.format)
        return "cannot order the time stamp " + Quoted(shown) + ": not of the form " +
               Quoted(options_.format->text()) + hint;
    if (!anyRead_)
        return "cannot order the time stamp " + Quoted(shown) +
               ": not a date or time the tool reads (2024-01-31, 2024-01-31T09:30+05:00, "
               "31.01.2024, 01/31/2024, 20240131 in a date column, a time of day beside it), "
               "nor a number" +
               hint;
    // readings_ is not empty here: once anyRead_ is set, Next has kept at least one Reading.
    return "cannot order the time stamp " + Quoted(shown) +
           " with those above it: not of the form of the first, " + Quoted(first_) + " (" +
           FormName(readings_.front().form) +
           "), to which all are held; give the form with --date-format (e.g. %d.%m.%Y), or "
           "pass --no-order-check";
}

namespace {

// A row's stamp as a message shows it: the date and time of day joined.
std::string Shown(std::string_view stamp, const std::string_view* timeOfDay) {
    return timeOfDay ? std::string(stamp) + " " + std::string(*timeOfDay) : std::string(stamp);
}

}  // namespace

std::optional<OrderCheck::Error> OrderCheck::Step(Reading& reading, uint32_t series,
                                                  const TimeKey& key, std::string_view stamp,
                                                  const std::string_view* timeOfDay) const {
    // Built only for a message: no string for every row.
    const auto shown = [&] { return Shown(stamp, timeOfDay); };
    // The first key fixes the Reading's kind. A later key of another kind cannot be compared, and
    // that error is not a step (step stays false).
    if (!reading.kind) reading.kind = key.kind;
    if (*reading.kind != key.kind)
        return Error{
            0, "cannot order the time stamp " + Quoted(shown()) +
                   " with those above it: numbers, times without a UTC offset and times with one "
                   "do not compare; pass --no-order-check to read the file unchecked"};
    // Series may first appear in any order, so both vectors grow to cover `series`; new slots hold
    // no last key and no forward step.
    if (reading.last.size() <= series) {
        reading.last.resize(size_t(series) + 1);
        reading.forward.resize(size_t(series) + 1);
    }
    std::optional<TimeKey>& last = reading.last[series];
    const char* const above = options_.bySeries ? "the last bar of its series" : "the bar above it";
    // A repeat is an error only without --allow-repeated-times, and it counts as a step.
    if (last && key == *last && !options_.allowRepeats)
        return Error{0,
                     "the time stamp " + Quoted(shown()) + " repeats that of " + above +
                         (options_.bySeries ? "" : "; a file of many series needs --by COLUMN") +
                         "; bars that share a time stamp (tick or range bars) need "
                         "--allow-repeated-times",
                     true};
    // The test turns with --newest-first: there, a key later than the last is the step back.
    if (last && (options_.newestFirst ? *last < key : key < *last)) {
        // Local times repeat an hour when the clocks go back, in the small
        // hours (01:00 to 03:00 where they change): sorting cannot help,
        // only an offset tells the two 02:00s apart.
        const int64_t timeOfDay = (key.whole % 86400 + 86400) % 86400;
        // Example: last 02:30 and key 02:00 on the same day: the key is 1800 s back and 7200 s
        // into the day, below 4 * 3600, so the summer-time message is chosen.
        if (!options_.newestFirst && key.kind == TimeKey::kWallClock &&
            last->whole - key.whole <= 3600 && timeOfDay < 4 * 3600)
            return Error{0,
                         "the time stamp " + Quoted(shown()) +
                             " goes back, less than an hour before " + above +
                             ", as local times do when summer time ends: give stamps with a UTC "
                             "offset (2023-10-29T02:00+01:00), or, for rows known to be in "
                             "order, pass --no-order-check",
                         true};
        if (options_.newestFirst)
            return Error{0,
                         "the bars must run newest first (--newest-first), and " + Quoted(shown()) +
                             " comes after " + above,
                         true};
        // Newest first can be why only where the series has not yet run
        // forward: elsewhere reading it in reverse would fail in turn.
        return Error{0,
                     "the bars must run oldest first, and " + Quoted(shown()) + " comes before " +
                         above +
                         (reading.forward[series]
                              ? ", after bars that ran forward: the rows are out of order"
                              : "; for files that run newest first, pass --newest-first"),
                     true};
    }
    // Only a step to a different key that did not go back counts as forward; allowed repeats leave
    // the flag as it was.
    if (last && !(key == *last)) reading.forward[series] = 1;
    // Updated only when no error is returned: a Reading with an error is no longer stepped in
    // Next, so its last key stays where the error was found.
    last = key;
    return std::nullopt;
}

std::optional<OrderCheck::Error> OrderCheck::Next(uint32_t series, size_t line,
                                                  std::string_view stamp,
                                                  const std::string_view* timeOfDay) {
    // With the check off no Reading is ever made, so Finish returns nothing either.
    if (!options_.check) return std::nullopt;
    const DateFormat* given = options_.format ? &*options_.format : nullptr;
    const auto shown = [&] { return Shown(stamp, timeOfDay); };
    // The first stamp fixes the form. Given a --date-format, one Reading serves and its form field
    // is not used.
    if (readings_.empty()) {
        StampForm form = StampForm::kIso;  // unused with a format given
        bool ambiguous = false;
        if (!given) {
            // The second argument is true when the stamp sits in a date column or has a time of
            // day from a column of its own beside it.
            const auto found = FormOf(stamp, dateColumn_ || timeOfDay, ambiguous);
            if (!found) return Error{line, Unreadable(shown())};
            form = *found;
        }
        readings_.emplace_back().form = form;
        // The form FormOf found stays at the front, ahead of the day-first Reading.
        if (ambiguous) readings_.emplace_back().form = StampForm::kDayFirst;
        first_ = shown();
    }
    bool read = false;
    for (Reading& reading : readings_) {
        if (reading.closed) continue;
        const auto key = ReadStamp(stamp, reading.form, given, timeOfDay);
        if (!key) {
            reading.closed = true;  // this reading cannot be the form
            continue;
        }
        read = true;
        // Only a Reading's first error is kept. Later stamps are still read, so a wrong form can
        // still close it, but they are no longer stepped.
        if (!reading.error)
            if ((reading.error = Step(reading, series, *key, stamp, timeOfDay)))
                reading.error->line = line;
    }
    // A stamp that no open form reads is returned at once with its own line, before closed
    // Readings are erased, so Unreadable still finds one at the front.
    if (!read) return Error{line, Unreadable(shown())};
    anyRead_ = true;
    // Example: a first stamp that reads both ways opens two Readings. A later one with 13 in the
    // month's place closes the month-first Reading, which is erased here, and the day-first one is
    // left alone.
    readings_.erase(std::remove_if(readings_.begin(), readings_.end(),
                                   [](const Reading& r) { return r.closed; }),
                    readings_.end());
    // Once one Reading is left, its held error is returned, even one found on an earlier line;
    // while two are open, errors wait.
    if (readings_.size() == 1) return readings_.front().error;
    return std::nullopt;
}

std::optional<OrderCheck::Error> OrderCheck::Finish() const {
    // No Reading means the check was off or no stamp came.
    if (readings_.empty()) return std::nullopt;
    return readings_.front().error;  // month first, while both read every stamp
}

}  // namespace teskorin::tool
