#include "teskorin/csv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include <sys/stat.h>

#include "teskorin/utf8.h"

namespace teskorin::tool {

namespace {

std::string Located(const std::string& name, size_t line, size_t column, const std::string& what) {
    return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

std::string TooLong() {
    return "a line longer than " + std::to_string(kMaxLineBytes >> 20) +
           " MiB, the most the tool reads (is this a CSV file of bars?)";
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

std::string FoldName(std::string_view name) {
    std::string folded;
    for (const char ch : name) {
        if (std::strchr("<>[]() _-.\t", ch) && ch != '\0') continue;
        folded += char(std::tolower((unsigned char)ch));
    }
    return folded;
}

namespace {

void Escape(std::string& out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    if (b == '\t')
        out += "\\t";
    else if (b == '\n')
        out += "\\n";
    else if (b == '\r')
        out += "\\r";
    else
        out += {'\\', 'x', hex[b >> 4], hex[b & 15]};
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string Printable(std::string_view text, size_t limit) {
    std::string out;
    size_t shown = 0, i = 0;
    for (; i < text.size() && shown < limit; ++shown) {
        const Utf8Char c = DecodeUtf8(text, i);
        // C1 controls (U+0080 to U+009F) start escape sequences on some terminals.
        const bool control = c.ok && (c.point < 0x20 || (c.point >= 0x7F && c.point < 0xA0));
        if (!c.ok || control) {
            // Bytes that are not UTF-8 are escaped and counted one at a time.
            const size_t bytes = c.ok ? c.length : 1;
            for (size_t k = 0; k < bytes; ++k) Escape(out, (unsigned char)text[i + k]);
            i += bytes;
        } else {
            out.append(text.substr(i, c.length));
            i += c.length;
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

std::string Quoted(std::string_view field) { return "'" + Printable(field, 60) + "'"; }

size_t FindColumn(const std::vector<std::string>& names, const std::string& wanted) {
    for (size_t c = 0; c < names.size(); ++c)
        if (Lowercase(names[c]) == Lowercase(wanted)) return c;
    const std::string folded = FoldName(wanted);
    size_t found = names.size();
    for (size_t c = 0; c < names.size(); ++c) {
        if (FoldName(names[c]) != folded) continue;
        if (found != names.size()) return names.size();  // two: neither is meant
        found = c;
    }
    return found;
}

bool LineReader::Next(std::string& line, std::string& ending) {
    line.clear();
    ending.clear();
    std::streambuf* buffer = in_.rdbuf();
    bool any = false;
    for (int ch; (ch = buffer->sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (line.size() == kMaxLineBytes && ch != '\n' && ch != '\r') {
            tooLong_ = true;
            ++number_;
            return false;
        }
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
            if (fields.size() == kMaxFields) {
                error = "more than " + std::to_string(kMaxFields) + " fields";
                column = fields.size() + 1;
                return std::nullopt;
            }
            fields.emplace_back();
            afterQuote = false;
        } else if (afterQuote) {
            error = "unexpected text after a closing quote";
            column = fields.size();
            return std::nullopt;
        } else if (ch == '"' && TrimBlanks(fields.back()).empty()) {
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
    // As many semicolons as commas: a line of bars with decimal commas
    // (01.02.2024;39,65;39,86).
    int best = counts[1] > 0 && counts[1] >= counts[0] ? 1 : 0;
    if (counts[2] > counts[best]) best = 2;
    return candidates[best];
}

std::optional<std::string> ParsePrice(const std::string& text, float& value, bool decimalComma) {
    std::string t(TrimBlanks(text));
    if (decimalComma) {
        if (t.find('.') != std::string::npos)
            return "not a number (a point, where prices have a decimal comma)";
        std::replace(t.begin(), t.end(), ',', '.');
    }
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
        // above the largest is refused. from_chars leaves a double it cannot
        // hold (1e400) untouched, strtod gives it as infinite.
        const double wide = std::strtod(std::string(first, last).c_str(), nullptr);
        if (std::fabs(wide) < 1.0) {
            value = std::signbit(wide) ? -0.0f : 0.0f;
            return std::nullopt;
        }
        return "out of single-precision range (at most 3.4028235e38 in magnitude)";
    }
    return std::nullopt;
}

namespace {

// Where a price column is: named in any case, or failing that by its folded
// name ("<CLOSE>"). An error for two columns of one name.
std::optional<std::string> FindPrice(const std::vector<std::string>& names,
                                     const std::string& wanted, size_t& found, size_t& column) {
    found = names.size();
    for (int folded = 0; folded < 2 && found == names.size(); ++folded) {
        const std::string want = folded ? FoldName(wanted) : Lowercase(wanted);
        for (size_t c = 0; c < names.size(); ++c) {
            if ((folded ? FoldName(names[c]) : Lowercase(names[c])) != want) continue;
            if (found != names.size()) {
                column = c + 1;
                return "second column named " + Quoted(Lowercase(wanted));
            }
            found = c;
        }
    }
    return std::nullopt;
}

// Whether a row's prices say the file writes decimal commas: 1 yes, 0 no,
// -1 not yet (whole numbers).
int DecimalCommas(const std::vector<std::string>& fields, const size_t (&price)[4]) {
    bool comma = false;
    for (size_t at : price) {
        if (fields[at].find('.') != std::string::npos) return 0;
        comma |= fields[at].find(',') != std::string::npos;
    }
    return comma ? 1 : -1;
}

}  // namespace

std::optional<std::string> ReadBars(
    std::istream& in, const std::string& name, BarTable& out, const ReadOptions& options,
    const std::function<std::optional<std::string>(const Row&)>& onRow,
    const std::function<std::optional<std::string>(const Header&)>& onHeader) {
    LineReader lines(in);
    std::string line, ending, error;
    size_t column = 0;
    const bool given = !options.columns.empty();
    out.header.given = given;

    // The first line: the header, or without one the first bar.
    std::string first;
    if (!lines.Next(first, ending)) {
        if (lines.tooLong()) return Located(name, 1, 1, TooLong());
        if (lines.bad()) return name + ": read error";
        if (!given) return Located(name, 1, 1, "no header row: the input is empty");
    }
    bool pending = lines.number() == 1;  // `first` is a bar still to read
    std::string header = first;
    if (header.rfind("\xEF\xBB\xBF", 0) == 0) header.erase(0, 3);  // UTF-8 byte order mark
    if (header.rfind("\xFF\xFE", 0) == 0 || header.rfind("\xFE\xFF", 0) == 0)
        return Located(name, 1, 1,
                       "UTF-16 text; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8)");
    out.header.delimiter = options.delimiter ? options.delimiter : DetectDelimiter(header);
    out.header.names.clear();
    if (given) {
        for (const std::string& n : options.columns) out.header.names.emplace_back(TrimBlanks(n));
        std::swap(first, header);  // the bar without its byte order mark, the line as read
    } else {
        out.header.line = first;
        pending = false;
        auto names = SplitCsvLine(header, out.header.delimiter, error, column);
        if (!names) return Located(name, 1, column, error);
        for (const std::string& n : *names) out.header.names.emplace_back(TrimBlanks(n));
    }

    const std::string wanted[4] = {options.open, options.high, options.low, options.close};
    for (size_t p = 0; p < 4; ++p) {
        size_t found = 0;
        if (auto twice = FindPrice(out.header.names, wanted[p], found, column))
            return Located(name, 1, column, *twice);
        if (found == out.header.names.size()) {
            std::string what = "missing column " + Quoted(Lowercase(wanted[p]));
            if (out.header.names.size() == 1 && !given)
                what += " (the header was read as one field with the " +
                        std::string(DelimiterName(out.header.delimiter)) +
                        " as delimiter; give another with --delimiter)";
            std::string shown;
            for (size_t c = 0; c < out.header.names.size(); ++c)
                shown += (c ? "," : "") + out.header.names[c];
            what += given ? "; the columns given: " : "; the header: ";
            what += Quoted(given ? shown : header) +
                    "; name the price columns with --open, --high, --low and --close, or give "
                    "every column of a file without a header with --columns";
            return Located(name, 1, out.header.names.size(), what);
        }
        out.header.price[p] = found;
    }
    if (onHeader)
        if (auto failure = onHeader(out.header)) return Located(name, 1, 1, *failure);

    int decimalComma = options.decimalComma ? 1 : out.header.delimiter == ';' ? -1 : 0;
    std::array<std::vector<float>*, 4> series{&out.open, &out.high, &out.low, &out.close};
    while (pending || lines.Next(line, ending)) {
        // The first bar of a file without a header is read without its byte
        // order mark, and known by its line as read (the second pass's).
        const std::string& text = pending ? header : line;
        if (pending) line.swap(first);
        pending = false;
        if (TrimBlanks(line).empty()) continue;
        auto fields = SplitCsvLine(line, out.header.delimiter, error, column);
        const size_t number = lines.number();
        if (!fields) return Located(name, number, column, error);
        const size_t expected = out.header.names.size();
        if (fields->size() != expected)
            return Located(name, number, std::min(fields->size(), expected) + 1,
                           "expected " + std::to_string(expected) + " fields, found " +
                               std::to_string(fields->size()));
        if (decimalComma < 0) decimalComma = DecimalCommas(*fields, out.header.price);
        for (size_t p = 0; p < series.size(); ++p) {
            const size_t at = out.header.price[p];
            float value;
            if (auto why = ParsePrice((*fields)[at], value, decimalComma == 1)) {
                if (decimalComma != 1 && (*fields)[at].find(',') != std::string::npos)
                    *why += " (for prices with a decimal comma, pass --decimal-comma)";
                return Located(name, number, at + 1,
                               Quoted((*fields)[at]) + " in column " +
                                   Printable(out.header.names[at], 60) + " is " + *why);
            }
            series[p]->push_back(value);
        }
        if (out.open.size() > size_t(std::numeric_limits<int32_t>::max()))
            return Located(name, number, 1, "more bars than a 32-bit count holds");
        if (onRow)
            if (auto failure = onRow(Row{number, *fields, text}))
                return Located(name, number, 1, *failure);
    }
    if (lines.tooLong()) return Located(name, lines.number(), 1, TooLong());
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
