#include "teskorin/csv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>

namespace teskorin::tool {

namespace {

std::string Lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    return s;
}

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Parses a whole field as a float, rounding the decimal text once, straight
// to single precision, as a host reading the text would.
bool ParsePrice(const std::string& text, float& value) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    const char* first = t.data();
    if (*first == '+') ++first;
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

std::string Located(const std::string& name, size_t line, size_t column, const std::string& what) {
    return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

bool ReadLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> SplitCsvLine(const std::string& line, std::string& error,
                                                     size_t& column) {
    std::vector<std::string> fields(1);
    bool quoted = false;      // inside a quoted field
    bool afterQuote = false;  // a quoted field just closed
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch != '"') {
                fields.back() += ch;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
                afterQuote = true;
            }
        } else if (ch == ',') {
            fields.emplace_back();
            afterQuote = false;
        } else if (afterQuote) {
            error = "unexpected text after a closing quote";
            column = fields.size();
            return std::nullopt;
        } else if (ch == '"' && Trim(fields.back()).empty()) {
            fields.back().clear();
            quoted = true;
        } else {
            fields.back() += ch;
        }
    }
    if (quoted) {
        error = "unterminated quoted field";
        column = fields.size();
        return std::nullopt;
    }
    return fields;
}

std::optional<std::string> ReadBars(std::istream& in, const std::string& name, BarTable& out) {
    static const std::array<const char*, 4> kPriceNames{"open", "high", "low", "close"};
    std::string line, error;
    size_t column = 0, lineNumber = 0;

    if (!ReadLine(in, out.header)) return Located(name, 1, 1, "no header row");
    lineNumber = 1;
    std::string header = out.header;
    if (header.rfind("\xEF\xBB\xBF", 0) == 0) header.erase(0, 3);  // UTF-8 byte order mark
    auto names = SplitCsvLine(header, error, column);
    if (!names) return Located(name, 1, column, error);
    out.names = *names;

    std::array<size_t, 4> priceColumn{};
    for (size_t p = 0; p < kPriceNames.size(); ++p) {
        size_t found = out.names.size();
        for (size_t c = 0; c < out.names.size(); ++c) {
            if (Lowercase(Trim(out.names[c])) != kPriceNames[p]) continue;
            if (found != out.names.size())
                return Located(name, 1, c + 1, "second column named '" + out.names[c] + "'");
            found = c;
        }
        if (found == out.names.size())
            return Located(name, 1, out.names.size(),
                           std::string("missing column '") + kPriceNames[p] + "'");
        priceColumn[p] = found;
    }

    std::array<std::vector<float>*, 4> series{&out.open, &out.high, &out.low, &out.close};
    while (ReadLine(in, line)) {
        ++lineNumber;
        if (Trim(line).empty()) continue;
        auto fields = SplitCsvLine(line, error, column);
        if (!fields) return Located(name, lineNumber, column, error);
        if (fields->size() != out.names.size())
            return Located(name, lineNumber, std::min(fields->size(), out.names.size()) + 1,
                           "expected " + std::to_string(out.names.size()) + " fields, found " +
                               std::to_string(fields->size()));
        for (size_t p = 0; p < series.size(); ++p) {
            const std::string& text = (*fields)[priceColumn[p]];
            float value;
            if (!ParsePrice(text, value))
                return Located(
                    name, lineNumber, priceColumn[p] + 1,
                    "'" + text + "' in column " + out.names[priceColumn[p]] + " is not a number");
            series[p]->push_back(value);
        }
        if (out.open.size() > size_t(std::numeric_limits<int32_t>::max()))
            return Located(name, lineNumber, 1, "more bars than a 32-bit count holds");
        out.rows.push_back(line);
        out.fields.push_back(std::move(*fields));
    }
    if (in.bad()) return Located(name, lineNumber, 1, "read error");
    return std::nullopt;
}

std::optional<std::string> ReadBarsFromFile(const std::string& path, BarTable& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot open for reading";
    return ReadBars(in, path, out);
}

}  // namespace teskorin::tool
