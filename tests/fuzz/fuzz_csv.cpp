// libFuzzer target: the tool's input side. Input bytes are a CSV file read
// as the tool reads it: the header and its columns, every price, every time
// stamp through the order check, and the text of every message.
//
// Input: byte 0 picks the options: bit 0 a --date-format taken from the
// first line (the CSV follows it), bit 1 --by symbol, bit 2 --time time,
// bit 3 --newest-first, bit 4 --allow-repeated-times, bits 5-6 the
// delimiter (found, comma, semicolon, tab), bit 7 --decimal-comma.
//
// Checks: a price read is the one strtof gives (rounded once); a message
// holds no control byte and no byte that is not UTF-8, and a field in it is
// cut short; a time stamp reads the same with blanks around it, its
// fraction is below one, and a plain integer reads as itself; a stamp in
// a form found from it reads the same with blanks around it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "teskorin/csv.h"
#include "teskorin/input_checks.h"
#include "teskorin/time_stamps.h"

namespace {

using namespace teskorin::tool;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

// What Printable promises: printable, well-formed UTF-8, no C1 control.
void CheckPrintable(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = (unsigned char)s[i];
        Require(b >= 0x20 && b != 0x7F);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        Require(b >= 0xC2 && b <= 0xF4 && i + length <= s.size());
        Require(!(b == 0xC2 && (unsigned char)s[i + 1] < 0xA0));
        for (size_t k = 1; k < length; ++k) Require(((unsigned char)s[i + k] & 0xC0) == 0x80);
        uint32_t cp = b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) cp = cp << 6 | ((unsigned char)s[i + k] & 0x3F);
        Require(cp >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u));
        Require(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
        i += length;
    }
}

// With a decimal comma, a price is the one the text gives with a point
// in its place, and holds no point of its own.
void CheckCommaPrice(const std::string& field) {
    float value, want;
    if (ParsePrice(field, value, true)) return;
    Require(field.find('.') == std::string::npos);
    std::string pointed = field;
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    Require(!ParsePrice(pointed, want));
    uint32_t a, b;
    std::memcpy(&a, &value, 4);
    std::memcpy(&b, &want, 4);
    Require(a == b || (std::isnan(value) && std::isnan(want)));
}

void CheckPrice(const std::string& field) {
    CheckCommaPrice(field);
    float value;
    if (ParsePrice(field, value)) return;
    std::string t = field;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    const float want = std::strtof(t.c_str(), nullptr);
    if (std::isnan(value)) {
        Require(std::isnan(want));
    } else {
        uint32_t a, b;
        std::memcpy(&a, &value, 4);
        std::memcpy(&b, &want, 4);
        Require(a == b);
    }
}

// The tool's time-column names and kinds, from the file its build reads
// them from.
const std::vector<TimeColumnName>& TimeColumnNames() {
    static const std::vector<TimeColumnName> names = [] {
        std::ifstream in(TESKORIN_TIME_COLUMNS_FILE);
        std::vector<TimeColumnName> read;
        for (std::string name, kind; in >> name >> kind;)
            read.push_back({name, kind == "date"   ? TimeKind::kDate
                                  : kind == "time" ? TimeKind::kTime
                                                   : TimeKind::kStamp});
        Require(!read.empty());
        return read;
    }();
    return names;
}

void CheckStamp(const std::string& stamp, const DateFormat* format) {
    const auto key = ParseTimeStamp(stamp, format);
    const auto padded = ParseTimeStamp(" " + stamp + "\t", format);
    Require(key.has_value() == padded.has_value());
    bool ambiguous = false;
    if (const auto form = FormOf(stamp, true, ambiguous)) {
        const auto inForm = ReadStamp(stamp, *form, format);
        const auto paddedInForm = ReadStamp(" " + stamp + "\t", *form, format);
        Require(inForm.has_value() == paddedInForm.has_value());
        if (inForm) Require(*inForm == *paddedInForm);
    }
    if (!key) return;
    Require(*key == *padded);
    Require(key->fraction < 1000000000000000000ull);
    // A plain integer that fits reads as itself.
    if (!format && !stamp.empty() && stamp.size() < 19 &&
        stamp.find_first_not_of("0123456789") == std::string::npos) {
        Require(key->kind == TimeKey::kNumber);
        Require(key->whole == std::strtoll(stamp.c_str(), nullptr, 10) && key->fraction == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    OrderOptions order;
    order.newestFirst = flags & 8;
    order.allowRepeats = flags & 16;
    const std::string by = flags & 2 ? "symbol" : "";
    const std::string timeName = flags & 4 ? "time" : "";
    order.bySeries = !by.empty();
    if (flags & 1) {
        const size_t end = text.find('\n');
        const std::string format = text.substr(0, end);
        text = end == std::string::npos ? "" : text.substr(end + 1);
        std::string error;
        order.format = DateFormat::Parse(format, error);
        if (!order.format) CheckPrintable(Printable(error));
    }
    ReadOptions read;
    read.decimalComma = flags & 128;
    const char delimiters[] = {0, ',', ';', '\t'};
    read.delimiter = delimiters[(flags >> 5) & 3];

    InputColumns columns;
    std::optional<OrderCheck> check;
    uint32_t seriesCount = 0;
    std::vector<std::string> seriesNames;
    const auto onHeader = [&](const Header& header) -> std::optional<std::string> {
        auto error = FindInputColumns(header.names, TimeColumnNames(), timeName, by, columns);
        check.emplace(order, columns.dateColumn);
        return error;
    };
    const auto onRow = [&](const Row& row) -> std::optional<std::string> {
        for (const size_t at : {size_t(0), row.fields.size() - 1}) CheckPrice(row.fields[at]);
        uint32_t series = 0;
        if (columns.by != InputColumns::npos) {
            const std::string& name = row.fields[columns.by];
            series = seriesCount;
            for (uint32_t s = 0; s < seriesNames.size(); ++s)
                if (seriesNames[s] == name) series = s;
            if (series == seriesCount) {
                seriesNames.push_back(name);
                ++seriesCount;
            }
        }
        if (columns.time == InputColumns::npos) return std::nullopt;
        const std::string stamp = TimeStampOf(row.fields, columns);
        CheckStamp(stamp, order.format ? &*order.format : nullptr);
        const std::string_view timeOfDay = row.fields[columns.time];
        const auto error =
            columns.date == InputColumns::npos
                ? check->Next(series, row.line, timeOfDay)
                : check->Next(series, row.line, row.fields[columns.date], &timeOfDay);
        if (!error) return std::nullopt;
        Require(error->line <= row.line);
        return error->message;
    };
    std::istringstream in(text);
    BarTable table;
    if (auto error = ReadBars(in, "fuzz", table, read, onRow, onHeader)) {
        const std::string shown = Printable(*error);
        CheckPrintable(shown);
        // Each field in a message is cut to 60 characters, each at most 4
        // escapes of 4 bytes; the rest is the tool's own words.
        Require(shown.size() < 2000);
    } else {
        Require(table.open.size() == table.high.size() && table.low.size() == table.close.size() &&
                table.open.size() == table.close.size());
        if (check)
            if (const auto error = check->Finish()) CheckPrintable(Printable(error->message));
    }
    CheckPrintable(Printable(text));
    CheckPrintable(Quoted(text));
    Require(Quoted(text).size() <= 2 + 60 * 16 + 3);
    return 0;
}
