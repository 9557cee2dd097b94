// Time stamps read exactly, so that their order can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace teskorin::tool {

// A time stamp as a value that orders like it, exactly: an integer part and
// a fraction in units of 1e-18 (digits beyond the eighteenth are dropped).
// Stamps of different kinds do not compare: a number (an epoch in any unit),
// a wall-clock date and time (no UTC offset), and an instant (one with an
// offset, held in UTC seconds).
struct TimeKey {
    enum Kind : uint8_t { kNumber, kWallClock, kInstant };
    Kind kind = kNumber;
    int64_t whole = 0;      // the number's floor, or seconds since 1970-01-01
    uint64_t fraction = 0;  // [0, 1e18)
};

inline bool operator<(const TimeKey& a, const TimeKey& b) {
    return a.whole != b.whole ? a.whole < b.whole : a.fraction < b.fraction;
}
inline bool operator==(const TimeKey& a, const TimeKey& b) {
    return a.kind == b.kind && a.whole == b.whole && a.fraction == b.fraction;
}

// How a date is written, in fields as for strptime: %Y (four digits), %m,
// %d, %H, %M, %S (one or two digits), %b (a month's English name or its
// first three letters, any case), %f (digits of a second's fraction), %z
// (Z, +HH, +HHMM or +HH:MM), %% (a percent sign); any other character
// stands for itself.
class DateFormat {
public:
    // The format, or nullopt with `error` set when it is not one this reads
    // (an unknown field, or no year, month and day).
    static std::optional<DateFormat> Parse(const std::string& format, std::string& error);
    std::optional<TimeKey> Read(std::string_view text) const;
    const std::string& text() const { return format_; }

private:
    std::string format_;
};

// A whole field (blanks around it aside) as a time stamp: an ISO 8601 date,
// or date and time ("2024-01-31", "2024-01-31 09:30:00.25", "2024-01-31T09:30",
// each with an optional offset "Z", "+05:00", "-0330"), a decimal number
// ("1704067200", "1704067200123456789", "1.7e9"), or what `format` reads when
// one is given. nullopt when it is none of these or not a valid date
// ("2024-02-30"), or a number beyond 64-bit integers.
std::optional<TimeKey> ParseTimeStamp(std::string_view text, const DateFormat* format = nullptr);

// The forms a stamp is read in when no --date-format gives one; the first
// stamp's form holds for all the others.
enum class StampForm : uint8_t {
    kIso,         // 2024-01-31, 2024-01-31T09:30:00.25+05:00
    kNumber,      // an epoch count, in any unit
    kYmd,         // 20240131, in a date column (<DATE>)
    kDotted,      // 31.01.2024, day first
    kMonthFirst,  // 01/31/2024
    kDayFirst,    // 31/01/2024
};

// How a message names a form ("dd.mm.yyyy").
const char* FormName(StampForm form);

// The form a first stamp is written in: dotted and slashed dates may be
// followed by a time (" 09:30[:00]"); eight digits are a date only in a
// date column (`dateColumn`), elsewhere an epoch count. A slash date whose
// two parts could both be months is month first with `ambiguous` set.
// nullopt for none of these.
std::optional<StampForm> FormOf(std::string_view text, bool dateColumn, bool& ambiguous);

// A stamp read in `form`, or in `given` when there is one. With
// `timeOfDay`, `text` is a date alone and that field its time of day, from
// a column of its own: HHMMSS, HHMM or HH:MM[:SS[.fff]], with an optional
// UTC offset. nullopt when the text is not of that form or not a valid date.
std::optional<TimeKey> ReadStamp(std::string_view text, StampForm form, const DateFormat* given,
                                 const std::string_view* timeOfDay = nullptr);

}  // namespace teskorin::tool
