// Reading price bars from CSV: the tool, the tests and the benchmark share it.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace teskorin::tool {

// What a line may hold, so that memory stays bounded whatever the input
// (/dev/zero, a sparse file of NUL bytes, a file with no line ends): a line
// of bars is some tens of bytes.
constexpr size_t kMaxLineBytes = size_t(16) << 20;
constexpr size_t kMaxFields = 65536;

// Lines as they stand, each with its own ending: "\n", "\r\n", "\r" or none
// (the last line).
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}
    // False at the end, or at a line longer than kMaxLineBytes (tooLong(),
    // numbered).
    bool Next(std::string& line, std::string& ending);
    size_t number() const { return number_; }  // of the line last read, from 1
    bool bad() const { return in_.bad(); }
    bool tooLong() const { return tooLong_; }

private:
    std::istream& in_;
    size_t number_ = 0;
    bool tooLong_ = false;
};

// Splits one CSV line into unquoted fields (RFC 4180 quoting, no line breaks
// inside quotes), at most kMaxFields. On failure returns nullopt and sets
// `error` and the 1-based column where it happened.
std::optional<std::vector<std::string>> SplitCsvLine(const std::string& line, char delimiter,
                                                     std::string& error, size_t& column);

// The delimiter a header line uses: comma, semicolon or tab, whichever
// separates the most fields outside quotes (a comma when none does).
char DetectDelimiter(const std::string& header);

// What to read: the columns' names (compared as FindColumn does), the
// delimiter (0: found from the first line), whether prices write a decimal
// comma, and for a file without a header its columns' names, one a position.
struct ReadOptions {
    std::string open = "open", high = "high", low = "low", close = "close";
    char delimiter = 0;
    bool decimalComma = false;         // given: every price has a decimal comma, never a point
    std::vector<std::string> columns;  // not empty: no header, these columns
};

// The header and the columns found in it.
struct Header {
    std::string line;                // as read, without its ending; empty without a header
    bool given = false;              // no header line: the columns were given
    std::vector<std::string> names;  // unquoted
    char delimiter = ',';
    size_t price[4] = {0, 0, 0, 0};  // open, high, low, close
};

// One data row, for callers that want more than the prices.
struct Row {
    size_t line;                             // its line number
    const std::vector<std::string>& fields;  // unquoted
    const std::string& text;                 // the line as read, without its ending
};

struct BarTable {
    Header header;
    std::vector<float> open, high, low, close;
};

// Reads a header row naming the price columns (or takes the columns given)
// and one bar per following non-empty line, calling `onHeader` (if given)
// once the header is known and `onRow` (if given) for each bar. Returns an
// error message of the form "NAME:LINE:COLUMN: what" on malformed input.
// In a semicolon-separated file whose first prices with a separator hold
// commas and no points, the commas are decimal commas (as with
// decimalComma).
std::optional<std::string> ReadBars(
    std::istream& in, const std::string& name, BarTable& out, const ReadOptions& options = {},
    const std::function<std::optional<std::string>(const Row&)>& onRow = nullptr,
    const std::function<std::optional<std::string>(const Header&)>& onHeader = nullptr);

// ReadBars on the file at `path`; the system's reason when it cannot be read.
std::optional<std::string> ReadBarsFromFile(const std::string& path, BarTable& out);

std::string Lowercase(std::string s);

// A column name as names are compared: lowercase, without brackets <>[]()
// or separators (blank, _ - .): "<DATE>", "Trade_Date" and "Open Time"
// give "date", "tradedate" and "opentime".
std::string FoldName(std::string_view name);

// Text from a file or a command line made safe for a message on a terminal:
// control bytes (C0, DEL, C1) and bytes that are not UTF-8 become escapes
// (\t, \n, \r, \xHH), and more than `limit` characters are cut to
// `limit` followed by "...".
std::string Printable(std::string_view text, size_t limit = SIZE_MAX);

// The text without the blanks (spaces, tabs) around it.
std::string_view TrimBlanks(std::string_view text);

// A field for a message: Printable, at most 60 characters, in single quotes.
std::string Quoted(std::string_view field);

// The column named `wanted` in any case, or failing that the one column
// whose folded name is `wanted`'s; names.size() when there is none.
size_t FindColumn(const std::vector<std::string>& names, const std::string& wanted);

// Parses a whole field as a float, rounding the decimal text once, straight
// to single precision, as a host reading the text would; with
// `decimalComma`, a comma is the decimal mark and a point is refused.
// Returns an error ("not a number", "out of single-precision range") or
// nullopt. Magnitudes below the smallest float read as a zero of their sign.
std::optional<std::string> ParsePrice(const std::string& text, float& value,
                                      bool decimalComma = false);

}  // namespace teskorin::tool
