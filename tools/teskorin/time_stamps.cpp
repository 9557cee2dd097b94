/*
 * Turns time stamp text into TimeKey values: a kind, whole seconds since 1970-01-01 (or a number's
 * whole part) and a fraction in units of 1e-18. The kind is an instant when an offset is given,
 * wall-clock time without one, or a plain number. Each date form is read into a Fields record,
 * which Key checks and converts. FormOf guesses a column's StampForm from its text, and ReadStamp
 * then reads each stamp in that form, or in a DateFormat that Parse has checked, joining a
 * separate time-of-day column when there is one.
 */
#include "teskorin/time_stamps.h"

#include "teskorin/csv.h"

#include <cctype>
#include <cstring>

namespace teskorin::tool {

namespace {

constexpr uint64_t kFractionUnit = 1000000000000000000ull;  // 1e18
constexpr int kFractionDigits = 18;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Reads `min` to `max` digits at `s[i]`, advancing `i`.
bool Digits(std::string_view s, size_t& i, int min, int max, int& value) {
    // Stops after `max` digits even if more follow, and advances `i` even when it fails:
    // "20240131" read with 4, 4 gives 2024 and leaves `i` at 4.
    value = 0;
    int count = 0;
    while (count < max && i < s.size() && IsDigit(s[i])) {
        value = value * 10 + (s[i++] - '0');
        ++count;
    }
    return count >= min;
}

// Fraction digits as units of 1e-18 (at least one digit).
bool Fraction(std::string_view s, size_t& i, uint64_t& fraction) {
    fraction = 0;
    int count = 0;
    // Only the first 18 digits count and later ones are dropped; shorter fractions are scaled up,
    // so ".5" gives 500000000000000000, and 18 nines still fit in uint64_t.
    for (; i < s.size() && IsDigit(s[i]); ++i, ++count)
        if (count < kFractionDigits) fraction = fraction * 10 + uint64_t(s[i] - '0');
    for (int k = count; k < kFractionDigits; ++k) fraction *= 10;
    return count > 0;
}

// Z, +HH, +HHMM or +HH:MM as seconds east of UTC.
bool Offset(std::string_view s, size_t& i, int& seconds) {
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
        seconds = 0;
        return true;
    }
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
    const int sign = s[i++] == '-' ? -1 : 1;
    int h = 0, m = 0;
    if (!Digits(s, i, 2, 2, h) || h > 23) return false;
    const bool colon = i < s.size() && s[i] == ':';
    if (colon) ++i;
    // Minutes are read after a colon, or when a digit follows the hours: "+0530" and "+05:30" give
    // 19800, "-08" gives -28800, and "+05:" fails.
    if ((colon || (i < s.size() && IsDigit(s[i]))) && (!Digits(s, i, 2, 2, m) || m > 59))
        return false;
    seconds = sign * (h * 3600 + m * 60);
    return true;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12; Key checks the month before calling this.
    return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so February's leap day falls at its end: January 1970 counts
    // as month 10 of 1969.
    y -= m <= 2;
    // Eras of 400 years, each 146097 days long; subtracting 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day of the year counted from March 1: (153 * month + 2) / 5 gives the days before each
    // month, with March as month 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era 4 gives 584388 days and doe gives 135080, a sum of 719468, so the result
    // is 0.
    return era * 146097 + doe - 719468;
}

// The parts a reader found. A year of -1 marks a year never read, which Key rejects; `offset` is
// in seconds east of UTC.
struct Fields {
    int year = -1, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint64_t fraction = 0;
    bool zoned = false;
    int offset = 0;
    bool timed = false;  // a time of day was read
};

// A leap second (:60) would get the key of the next minute's :00, and a
// false repeat: it is unreadable, like any impossible time.
std::optional<TimeKey> Key(const Fields& f) {
    // The month is checked before DaysInMonth, which indexes by it; the || chain stops at the
    // first failure.
    if (f.year < 0 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59)
        return std::nullopt;
    TimeKey key;
    key.kind = f.zoned ? TimeKey::kInstant : TimeKey::kWallClock;
    // The offset is subtracted to reach UTC: 2024-01-31T09:30+01:00 gets the key of 08:30 UTC that
    // day.
    key.whole = DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 +
                f.second - f.offset;
    key.fraction = f.fraction;
    return key;
}

// HH:MM[:SS[.fff]] at s[i], and an offset when `zoned` text follows.
bool ClockTime(std::string_view s, size_t& i, Fields& f) {
    // Hours and minutes take one or two digits, so "9:30" reads; seconds are optional, and only
    // they may carry a fraction, after '.' or ','.
    if (!Digits(s, i, 1, 2, f.hour) || i >= s.size() || s[i++] != ':' ||
        !Digits(s, i, 1, 2, f.minute))
        return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!Digits(s, i, 1, 2, f.second)) return false;
        if (i < s.size() && (s[i] == '.' || s[i] == ',') && !Fraction(s, ++i, f.fraction))
            return false;
    }
    f.timed = true;
    // Anything after the time must be an offset, and the whole text must be used.
    if (i < s.size()) {
        if (!Offset(s, i, f.offset)) return false;
        f.zoned = true;
    }
    return i == s.size();
}

// An optional " HH:MM..." or "THH:MM..." after a date that ends at s[i].
bool AfterDate(std::string_view s, size_t i, Fields& f) {
    if (i == s.size()) return true;
    if (s[i] != 'T' && s[i] != ' ') return false;
    return ClockTime(s, ++i, f);
}

bool IsoFields(std::string_view s, Fields& f) {
    size_t i = 0;
    // A four-digit year, then a month and a day of one or two digits each, so "2024-1-5" reads.
    if (!Digits(s, i, 4, 4, f.year) || i >= s.size() || s[i++] != '-' ||
        !Digits(s, i, 1, 2, f.month) || i >= s.size() || s[i++] != '-' ||
        !Digits(s, i, 1, 2, f.day))
        return false;
    return AfterDate(s, i, f);
}

std::optional<TimeKey> Iso(std::string_view s) {
    Fields f;
    if (!IsoFields(s, f)) return std::nullopt;
    return Key(f);
}

// 20240131: eight digits, as vendors' <DATE> columns write a day.
bool YmdFields(std::string_view s, Fields& f) {
    size_t i = 0;
    return s.size() == 8 && Digits(s, i, 4, 4, f.year) && Digits(s, i, 2, 2, f.month) &&
           Digits(s, i, 2, 2, f.day) && i == s.size();
}

// Two parts of one or two digits and a year of four, `separator` between
// them, and an optional time: 31.01.2024, 01/31/2024 09:30.
bool PartsFields(std::string_view s, char separator, int& a, int& b, Fields& f) {
    size_t i = 0;
    if (!Digits(s, i, 1, 2, a) || i >= s.size() || s[i++] != separator || !Digits(s, i, 1, 2, b) ||
        i >= s.size() || s[i++] != separator || !Digits(s, i, 4, 4, f.year))
        return false;
    return AfterDate(s, i, f);
}

// A time of day in a column of its own: HHMMSS, HHMM or HH:MM[:SS[.fff]],
// with an optional offset.
bool TimeOfDayFields(std::string_view s, Fields& f) {
    size_t i = 0;
    size_t digits = 0;
    while (digits < s.size() && IsDigit(s[digits])) ++digits;
    if (digits == 6 || digits == 4) {
        // The digits were counted already, so these reads cannot fail: "0930" gives 09:30, and Key
        // checks the ranges.
        Digits(s, i, 2, 2, f.hour);
        Digits(s, i, 2, 2, f.minute);
        if (digits == 6) Digits(s, i, 2, 2, f.second);
        f.timed = true;
        if (i < s.size()) {
            if (!Offset(s, i, f.offset)) return false;
            f.zoned = true;
        }
        return i == s.size();
    }
    return ClockTime(s, i, f);
}

// A decimal number, exactly: its digits shifted by the exponent.
std::optional<TimeKey> Number(std::string_view s) {
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::string digits;
    int64_t point = 0;  // digits before the decimal point
    bool seenPoint = false, anyDigit = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            anyDigit = true;
            if (digits.empty() && s[i] == '0') {  // leading zeros say nothing
                // A zero after the point moves the point left instead: "0.05" ends with the digits
                // "5" and a point of -1.
                if (seenPoint) --point;
                continue;
            }
            digits += s[i];
            if (!seenPoint) ++point;
        } else if (s[i] == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // A lone "." or an empty text is not a number.
    if (!anyDigit) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const int sign = i < s.size() && s[i] == '-' ? -1 : 1;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        int exponent = 0;
        if (!Digits(s, i, 1, 6, exponent)) return std::nullopt;
        // The exponent only moves the point: "1.5e3" has the digits "15" and a point of 1 + 3 = 4,
        // so whole is 1500.
        point += sign * exponent;
    }
    if (i != s.size()) return std::nullopt;
    TimeKey key;
    key.kind = TimeKey::kNumber;
    if (digits.empty()) return key;  // zero
    // Past 19 digits the whole part cannot fit; the loop below also rejects an overflow of
    // uint64_t, and the next test rejects anything above INT64_MAX.
    if (point > 19) return std::nullopt;
    uint64_t whole = 0;
    for (int64_t k = 0; k < point; ++k) {
        // Positions past the significant digits are zeros, as the two zeros of 1500 are.
        const int digit = size_t(k) < digits.size() ? digits[size_t(k)] - '0' : 0;
        if (whole > (UINT64_MAX - uint64_t(digit)) / 10) return std::nullopt;
        whole = whole * 10 + uint64_t(digit);
    }
    if (whole > uint64_t(INT64_MAX)) return std::nullopt;
    uint64_t fraction = 0;
    // These are the 18 positions after the point. Positions before the first digit read as zero
    // and digits past the 18th are dropped, so for "0.05" positions -1 to 16 give
    // 050000000000000000.
    for (int64_t k = point; k < point + kFractionDigits; ++k) {
        const int digit = k >= 0 && size_t(k) < digits.size() ? digits[size_t(k)] - '0' : 0;
        fraction = fraction * 10 + uint64_t(digit);
    }
    key.whole = int64_t(whole);
    key.fraction = fraction;
    if (negative) {
        // A negative is stored rounded down with a positive fraction, so keys compare by whole,
        // then by fraction: -1.25 becomes whole -2 and a fraction of 0.75e18.
        key.whole = fraction ? -key.whole - 1 : -key.whole;
        key.fraction = fraction ? kFractionUnit - fraction : 0;
    }
    return key;
}

const char* const kMonths[] = {"january",   "february", "march",    "april",
                               "may",       "june",     "july",     "august",
                               "september", "october",  "november", "december"};

bool MonthName(std::string_view s, size_t& i, int& month) {
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = kMonths[m];
        // The full name is tried before its first three letters, so "March" takes five characters,
        // not three; case is ignored.
        for (size_t length : {name.size(), size_t(3)}) {
            if (s.size() - i < length) continue;
            bool same = true;
            for (size_t k = 0; k < length && same; ++k)
                same = std::tolower((unsigned char)s[i + k]) == name[k];
            if (same) {
                i += length;
                month = m + 1;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<DateFormat> DateFormat::Parse(const std::string& format, std::string& error) {
    bool year = false, month = false, day = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const char field = i + 1 < format.size() ? format[++i] : '\0';
        // strchr finds the string's terminator when searching for '\0', so a '%' at the end of the
        // format needs its own test.
        if (!std::strchr("YmdHMSbfz%", field) || field == '\0') {
            error = "--date-format: unknown field '%" + std::string(field ? 1 : 0, field) +
                    "'; it reads %Y %m %d %H %M %S %b %f %z and %%";
            return std::nullopt;
        }
        year |= field == 'Y';
        month |= field == 'm' || field == 'b';
        day |= field == 'd';
    }
    // %% counts as no field; the format must name a year, a month and a day.
    if (!year || !month || !day) {
        error = "--date-format needs a year (%Y), a month (%m or %b) and a day (%d)";
        return std::nullopt;
    }
    DateFormat result;
    result.format_ = format;
    return result;
}

namespace {

bool GivenFields(const std::string& format, std::string_view s, Fields& f) {
    size_t i = 0;
    // Characters of the format other than fields must match the text exactly, and the whole text
    // must be used. Parse has ruled out a trailing '%' and unknown letters, so format[++k] stays
    // in range and the default case is only "%%".
    for (size_t k = 0; k < format.size(); ++k) {
        if (format[k] != '%') {
            if (i >= s.size() || s[i++] != format[k]) return false;
            continue;
        }
        bool ok = true;
        switch (format[++k]) {
            case 'Y': ok = Digits(s, i, 4, 4, f.year); break;
            case 'm': ok = Digits(s, i, 1, 2, f.month); break;
            case 'd': ok = Digits(s, i, 1, 2, f.day); break;
            // %H and %M mark a time as read, which ReadStamp checks before it adds a time-of-day
            // column; %S alone does not.
            case 'H': f.timed = true, ok = Digits(s, i, 1, 2, f.hour); break;
            case 'M': f.timed = true, ok = Digits(s, i, 1, 2, f.minute); break;
            case 'S': ok = Digits(s, i, 1, 2, f.second); break;
            case 'b': ok = MonthName(s, i, f.month); break;
            case 'f': ok = Fraction(s, i, f.fraction); break;
            case 'z': ok = f.zoned = Offset(s, i, f.offset); break;
            default: ok = i < s.size() && s[i++] == '%'; break;
        }
        if (!ok) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<TimeKey> DateFormat::Read(std::string_view text) const {
    Fields f;
    if (!GivenFields(format_, TrimBlanks(text), f)) return std::nullopt;
    return Key(f);
}

std::optional<TimeKey> ParseTimeStamp(std::string_view text, const DateFormat* format) {
    if (format) return format->Read(text);
    const std::string_view s = TrimBlanks(text);
    // A digit first and a '-' fifth is ISO 8601, as in "2024-01-31"; anything else, including
    // "-1.5", is read as a number.
    if (s.size() >= 5 && s[4] == '-' && IsDigit(s[0])) return Iso(s);
    return Number(s);
}

const char* FormName(StampForm form) {
    switch (form) {
        case StampForm::kIso: return "ISO 8601";
        case StampForm::kNumber: return "a number";
        case StampForm::kYmd: return "yyyymmdd";
        case StampForm::kDotted: return "dd.mm.yyyy";
        case StampForm::kMonthFirst: return "mm/dd/yyyy";
        case StampForm::kDayFirst: return "dd/mm/yyyy";
    }
    return "";
}

std::optional<StampForm> FormOf(std::string_view text, bool dateColumn, bool& ambiguous) {
    const std::string_view s = TrimBlanks(text);
    ambiguous = false;
    Fields f;
    int a = 0, b = 0;
    // The tests run in order: ISO, then eight digits (only in a date column, since elsewhere
    // 20240131 reads as a number), then dotted, slashed and finally a number.
    if (s.size() >= 5 && s[4] == '-' && IsDigit(s[0])) return StampForm::kIso;
    if (dateColumn && YmdFields(s, f)) return StampForm::kYmd;
    if (PartsFields(s, '.', a, b, f)) return StampForm::kDotted;
    if (PartsFields(s, '/', a, b, f)) {
        // A first part above 12 can only be a day, so "31/01/2024" is day first. Otherwise the
        // form is month first, and ambiguous when the second part could be a month too, as in
        // "01/02/2024".
        if (a > 12) return StampForm::kDayFirst;
        ambiguous = b <= 12;
        return StampForm::kMonthFirst;
    }
    if (Number(s)) return StampForm::kNumber;
    return std::nullopt;
}

std::optional<TimeKey> ReadStamp(std::string_view text, StampForm form, const DateFormat* given,
                                 const std::string_view* timeOfDay) {
    const std::string_view s = TrimBlanks(text);
    if (!given && form == StampForm::kNumber) {
        // A number carries the whole stamp, so a separate time of day makes it unreadable.
        if (timeOfDay) return std::nullopt;
        return Number(s);
    }
    Fields f;
    bool ok = false;
    if (given) {
        ok = GivenFields(given->text(), s, f);
        if (!timeOfDay || TrimBlanks(*timeOfDay).empty()) return ok ? Key(f) : std::nullopt;
        // A format that read only the date takes the time of day from its own column.
        if (ok && !f.timed && !f.zoned && TimeOfDayFields(TrimBlanks(*timeOfDay), f)) return Key(f);
        // A format written for the date and the time together, as they
        // were joined before times of day were read on their own.
        f = Fields{};
        if (!GivenFields(given->text(), std::string(s) + " " + std::string(TrimBlanks(*timeOfDay)),
                         f))
            return std::nullopt;
        return Key(f);
    } else {
        switch (form) {
            case StampForm::kIso: ok = IsoFields(s, f); break;
            case StampForm::kYmd: ok = YmdFields(s, f); break;
            // `a` and `b` map to day and month by form: dotted and day-first read day then month,
            // and month-first reads month then day.
            case StampForm::kDotted: ok = PartsFields(s, '.', f.day, f.month, f); break;
            case StampForm::kMonthFirst: ok = PartsFields(s, '/', f.month, f.day, f); break;
            case StampForm::kDayFirst: ok = PartsFields(s, '/', f.day, f.month, f); break;
            case StampForm::kNumber: break;
        }
    }
    if (!ok) return std::nullopt;
    // A date and its time of day from two columns: the date alone. A blank
    // time (daily bars in a file with a Time column) is the date's start.
    if (timeOfDay && !TrimBlanks(*timeOfDay).empty())
        if (f.timed || f.zoned || !TimeOfDayFields(TrimBlanks(*timeOfDay), f)) return std::nullopt;
    return Key(f);
}

}  // namespace teskorin::tool
