#include "teskorin/csv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <sys/stat.h>

namespace teskorin::tool {

namespace {

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::string Located(const std::string& name, size_t line, size_t column, const std::string& what) {
    return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

const char* DelimiterName(char d) {
    return d == ',' ? "comma" : d == ';' ? "semicolon" : d == '\t' ? "tab" : "delimiter";
}

}  // namespace

std::string Lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    return s;
}

size_t FindColumn(const std::vector<std::string>& names, const std::string& wanted) {
    for (size_t c = 0; c < names.size(); ++c)
        if (Lowercase(names[c]) == Lowercase(wanted)) return c;
    return names.size();
}

bool LineReader::Next(std::string& line, std::string& ending) {
    line.clear();
    ending.clear();
    std::streambuf* buffer = in_.rdbuf();
    bool any = false;
    for (int ch; (ch = buffer->sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (ch == '\n') {
            ending = "\n";
            break;
        }
        if (ch == '\r') {
            ending = "\r";
            if (buffer->sgetc() == '\n') {
                buffer->sbumpc();
                ending = "\r\n";
            }
            break;
        }
        line.push_back(char(ch));
    }
    if (!any) return false;
    ++number_;
    return true;
}

std::optional<std::vector<std::string>> SplitCsvLine(const std::string& line, char delimiter,
                                                     std::string& error, size_t& column) {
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
        } else if (ch == delimiter) {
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

char DetectDelimiter(const std::string& header) {
    size_t counts[3] = {0, 0, 0};
    const char candidates[3] = {',', ';', '\t'};
    bool quoted = false;
    for (char ch : header) {
        if (ch == '"') quoted = !quoted;
        for (int k = 0; k < 3; ++k) counts[k] += !quoted && ch == candidates[k];
    }
    int best = 0;
    for (int k = 1; k < 3; ++k)
        if (counts[k] > counts[best]) best = k;
    return candidates[best];
}

std::optional<std::string> ParsePrice(const std::string& text, float& value) {
    const std::string t = Trim(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // A '+' may lead a number, but not a second sign.
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-' && first[1] != '+')
        ++first;
    if (first == last) return "not a number";
    auto [end, ec] = std::from_chars(first, last, value);
    if (end != last || ec == std::errc::invalid_argument) return "not a number";
    if (ec == std::errc::result_out_of_range) {
        // Below the smallest float rounds to zero, as a host would read it;
        // above the largest is refused.
        double wide = 0;
        std::from_chars(first, last, wide);
        if (std::fabs(wide) < 1.0) {
            value = std::signbit(wide) ? -0.0f : 0.0f;
            return std::nullopt;
        }
        return "out of single-precision range (at most 3.4028235e38 in magnitude)";
    }
    return std::nullopt;
}

std::optional<std::string> ReadBars(
    std::istream& in, const std::string& name, BarTable& out, const ReadOptions& options,
    const std::function<std::optional<std::string>(const Row&)>& onRow) {
    LineReader lines(in);
    std::string line, ending, error;
    size_t column = 0;

    if (!lines.Next(out.header.line, ending)) {
        if (lines.bad()) return name + ": read error";
        return Located(name, 1, 1, "no header row: the input is empty");
    }
    std::string header = out.header.line;
    if (header.rfind("\xEF\xBB\xBF", 0) == 0) header.erase(0, 3);  // UTF-8 byte order mark
    if (header.rfind("\xFF\xFE", 0) == 0 || header.rfind("\xFE\xFF", 0) == 0)
        return Located(name, 1, 1,
                       "UTF-16 text; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8)");
    out.header.delimiter = options.delimiter ? options.delimiter : DetectDelimiter(header);
    auto names = SplitCsvLine(header, out.header.delimiter, error, column);
    if (!names) return Located(name, 1, column, error);
    out.header.names.clear();
    for (const std::string& n : *names) out.header.names.push_back(Trim(n));

    const std::string wanted[4] = {options.open, options.high, options.low, options.close};
    for (size_t p = 0; p < 4; ++p) {
        size_t found = out.header.names.size();
        for (size_t c = 0; c < out.header.names.size(); ++c) {
            if (Lowercase(out.header.names[c]) != Lowercase(wanted[p])) continue;
            if (found != out.header.names.size())
                return Located(name, 1, c + 1,
                               "second column named '" + Lowercase(wanted[p]) + "'");
            found = c;
        }
        if (found == out.header.names.size()) {
            std::string what = "missing column '" + Lowercase(wanted[p]) + "'";
            if (out.header.names.size() == 1)
                what += " (the header was read as one field with the " +
                        std::string(DelimiterName(out.header.delimiter)) +
                        " as delimiter; give another with --delimiter)";
            return Located(name, 1, out.header.names.size(), what);
        }
        out.header.price[p] = found;
    }

    std::array<std::vector<float>*, 4> series{&out.open, &out.high, &out.low, &out.close};
    while (lines.Next(line, ending)) {
        if (Trim(line).empty()) continue;
        auto fields = SplitCsvLine(line, out.header.delimiter, error, column);
        const size_t number = lines.number();
        if (!fields) return Located(name, number, column, error);
        const size_t expected = out.header.names.size();
        if (fields->size() != expected)
            return Located(name, number, std::min(fields->size(), expected) + 1,
                           "expected " + std::to_string(expected) + " fields, found " +
                               std::to_string(fields->size()));
        for (size_t p = 0; p < series.size(); ++p) {
            const size_t at = out.header.price[p];
            float value;
            if (auto why = ParsePrice((*fields)[at], value))
                return Located(
                    name, number, at + 1,
                    "'" + (*fields)[at] + "' in column " + out.header.names[at] + " is " + *why);
            series[p]->push_back(value);
        }
        if (out.open.size() > size_t(std::numeric_limits<int32_t>::max()))
            return Located(name, number, 1, "more bars than a 32-bit count holds");
        if (onRow)
            if (auto failure = onRow(Row{number, *fields}))
                return Located(name, number, 1, *failure);
    }
    if (lines.bad()) return name + ": read error";
    return std::nullopt;
}

std::optional<std::string> ReadBarsFromFile(const std::string& path, BarTable& out) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return path + ": is a directory, not a file of bars";
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": " + std::strerror(errno);
    return ReadBars(in, path, out);
}

}  // namespace teskorin::tool
