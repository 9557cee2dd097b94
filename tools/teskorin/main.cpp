// teskorin [FILE]: reads CSV bars, writes them back with CandleCode and
// CandleWeight appended. Nothing is written unless the whole input was read
// and understood. A regular file is read twice, so that only the prices and
// the results stay in memory; standard input and pipes are held whole.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "teskorin.h"
#include "teskorin/chart.h"
#include "teskorin/csv.h"
#include "teskorin/input_checks.h"
#include "teskorin/output.h"
#include "teskorin_extended.h"

namespace {

using teskorin::tool::BarTable;
using teskorin::tool::Printable;
using teskorin::tool::Row;

// Exit statuses: bad input 1, a bad command line 2.
constexpr int kBadInput = 1;
constexpr int kBadCommandLine = 2;

// Messages carry text from files and command lines: no control byte of it
// reaches the terminal.
int Fail(const std::string& message, int status = kBadInput) {
    std::cerr << "teskorin: " << Printable(message) << '\n';
    return status;
}

void Warn(const std::string& message) {
    std::cerr << "teskorin: warning: " << Printable(message) << '\n';
}

// The input, read twice when it is a regular file, so that only the prices
// and the results stay in memory: the second pass checks each bar's line
// against the first. Anything else (a pipe, a terminal) is held whole.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(int fd) : fd_(fd) {}
    bool Rewind() {
        setg(nullptr, nullptr, nullptr);
        consumed_ = 0;
        return ::lseek(fd_, 0, SEEK_SET) == 0;
    }
    int error() const { return error_; }
    uint64_t consumed() const { return consumed_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t n;
        do n = ::read(fd_, data_, sizeof data_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (n < 0) error_ = errno;
            return traits_type::eof();
        }
        consumed_ += uint64_t(n);
        setg(data_, data_, data_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    int error_ = 0;
    uint64_t consumed_ = 0;
    char data_[1 << 16];
};

class HeldBuffer : public std::streambuf {
public:
    explicit HeldBuffer(std::string& text) {
        setg(text.data(), text.data(), text.data() + text.size());
    }
    void Rewind() { setg(eback(), eback(), egptr()); }
};

// Reads all of `fd`; the errno of a failed read, or 0.
int ReadAll(int fd, std::string& text) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, size_t(n));
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
}

bool Unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

uint64_t LineHash(size_t number, const std::string& text) {
    return std::hash<std::string_view>{}(text) ^ (uint64_t(number) * 0x9E3779B97F4A7C15ull);
}

// Code and weight of every bar: one series, or one per value of the --by
// column (each in file order), all in one panel call.
void Compute(const BarTable& t, const std::vector<uint32_t>* seriesOf, size_t seriesCount,
             std::vector<float>& codes, std::vector<float>& weights) {
    const size_t n = t.open.size();
    if (!seriesOf) {
        CandleCode(t.open.data(), t.high.data(), t.low.data(), t.close.data(), int32_t(n),
                   codes.data());
        CandleWeight(t.open.data(), t.high.data(), t.low.data(), t.close.data(), int32_t(n),
                     weights.data());
        return;
    }
    std::vector<int64_t> offsets(seriesCount + 1, 0);
    for (uint32_t s : *seriesOf) ++offsets[s + 1];
    for (size_t s = 0; s < seriesCount; ++s) offsets[s + 1] += offsets[s];
    std::vector<int64_t> fill(offsets.begin(), offsets.end() - 1);
    std::vector<size_t> at(n);
    for (size_t row = 0; row < n; ++row) at[row] = size_t(fill[(*seriesOf)[row]]++);
    std::vector<float> prices[4], code(n), weight(n);
    const std::vector<float>* columns[4] = {&t.open, &t.high, &t.low, &t.close};
    for (int k = 0; k < 4; ++k) {
        prices[k].resize(n);
        for (size_t row = 0; row < n; ++row) prices[k][at[row]] = (*columns[k])[row];
    }
    TeskorinPanel(prices[0].data(), prices[1].data(), prices[2].data(), prices[3].data(),
                  offsets.data(), int32_t(seriesCount), 0, code.data(), weight.data());
    for (size_t row = 0; row < n; ++row) {
        codes[row] = code[at[row]];
        weights[row] = weight[at[row]];
    }
}

void Reverse(BarTable& t) {
    for (auto* v : {&t.open, &t.high, &t.low, &t.close}) std::reverse(v->begin(), v->end());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Appends the CandleCode and CandleWeight of every bar to CSV price bars.\n"
        "The input needs a header row with Open, High, Low and Close columns\n"
        "(any case, or named with --open/--high/--low/--close); all other\n"
        "columns are carried through unchanged. Bars run oldest first, each\n"
        "at a time of its own (checked on the time column). Bars without a\n"
        "value get an empty field.\n"
        "Exit status: 0 done, 1 bad input, 2 bad command line."};
    std::string input = "-", output = "-", chartPath, by, timeName, delimiterName, dateFormat;
    int last = 120;
    bool newestFirst = false, explain = false, allowRepeats = false, noOrderCheck = false;
    teskorin::tool::ReadOptions read;
    app.add_option("FILE", input,
                   "CSV file to read; '-' or none reads standard input; a pipe is read once");
    app.add_option("-o,--output", output,
                   "Write the CSV here, whole or not at all; '-' (the default) is standard output")
        ->type_name("FILE");
    app.add_option("--chart", chartPath,
                   "Also write an SVG chart of the newest bars ('-': standard output, with -o "
                   "FILE)")
        ->type_name("FILE.svg");
    app.add_option("--last", last, "Bars shown in the chart, at most 2000")
        ->check(CLI::Range(1, 2000))
        ->capture_default_str();
    app.add_option("--by", by,
                   "The file holds many series, one per value of this column (any case): each "
                   "is computed on its own, its rows in file order")
        ->type_name("COLUMN");
    app.add_option("--open", read.open, "Name of the opening price column")->capture_default_str();
    app.add_option("--high", read.high, "Name of the high price column")->capture_default_str();
    app.add_option("--low", read.low, "Name of the low price column")->capture_default_str();
    app.add_option("--close", read.close, "Name of the closing price column")
        ->capture_default_str();
    app.add_option("--time", timeName,
                   "Name of the column that orders the bars in time (default: Date, Time, "
                   "Datetime or Timestamp)");
    app.add_option("--date-format", dateFormat,
                   "How the time column writes dates that are not ISO 8601, in strptime fields "
                   "%Y %m %d %H %M %S %b %f %z (e.g. %d.%m.%Y)")
        ->type_name("FORMAT");
    app.add_option("--delimiter", delimiterName,
                   "Field delimiter: comma, semicolon, tab or one character (default: found from "
                   "the header)");
    app.add_flag("--newest-first", newestFirst,
                 "The bars run newest first: read them in reverse, write the rows as they came");
    app.add_flag("--allow-repeated-times", allowRepeats,
                 "Bars may share a time stamp (tick or range bars)");
    app.add_flag("--no-order-check", noOrderCheck, "Do not check the order of the time stamps");
    app.add_flag("--explain", explain, "Add a column CandleClass naming each bar's classes");
    app.set_version_flag("--version", std::string("teskorin ") + TESKORIN_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Fail(std::string(e.what()) + " (see --help)", kBadCommandLine);
    }
    if (!by.empty() && !chartPath.empty())
        return Fail("--chart draws one series; not with --by", kBadCommandLine);
    if (newestFirst && !by.empty())
        return Fail("--newest-first reads one series; not with --by", kBadCommandLine);
    if (output == "-" && chartPath == "-")
        return Fail("the CSV and the chart cannot both go to standard output; give -o FILE",
                    kBadCommandLine);
    if (!delimiterName.empty()) {
        const std::string d = teskorin::tool::Lowercase(delimiterName);
        read.delimiter = d == "comma"                ? ','
                         : d == "semicolon"          ? ';'
                         : d == "tab"                ? '\t'
                         : delimiterName.size() == 1 ? delimiterName[0]
                                                     : 0;
        if (!read.delimiter)
            return Fail("--delimiter takes comma, semicolon, tab or one character",
                        kBadCommandLine);
    }
    teskorin::tool::OrderOptions order;
    order.check = !noOrderCheck;
    order.newestFirst = newestFirst;
    order.allowRepeats = allowRepeats;
    order.bySeries = !by.empty();
    if (!dateFormat.empty()) {
        std::string error;
        order.format = teskorin::tool::DateFormat::Parse(dateFormat, error);
        if (!order.format) return Fail(error, kBadCommandLine);
    }
    const std::string name = input == "-" ? "<stdin>" : Printable(input);
    for (const std::string& out : {output, chartPath})
        if (!out.empty() && out != "-" && input != "-" && teskorin::tool::SameOutput(out, input))
            return Fail("will not overwrite the input " + name + " with " + Printable(out),
                        kBadCommandLine);
    if (!chartPath.empty() && chartPath != "-" && output != "-" &&
        teskorin::tool::SameOutput(chartPath, output))
        return Fail("the CSV and the chart cannot be one file", kBadCommandLine);
    teskorin::tool::RemoveTemporariesOnSignals();

    // The source: a regular file named, read twice; anything else, held whole.
    int fd = STDIN_FILENO;
    if (input != "-") {
        fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail(name + ": " + std::strerror(errno));
    }
    struct stat before;
    if (::fstat(fd, &before) != 0) return Fail(name + ": " + std::strerror(errno));
    if (S_ISDIR(before.st_mode)) return Fail(name + ": is a directory, not a file of bars");
    // Standard input may start part-way into a file: it is held whole.
    const bool twice = input != "-" && S_ISREG(before.st_mode);
    std::string held;
    if (!twice)
        if (const int e = ReadAll(fd, held)) return Fail(name + ": " + std::strerror(e));
    FileBuffer fileBuffer(fd);
    HeldBuffer heldBuffer(held);
    std::istream source(twice ? static_cast<std::streambuf*>(&fileBuffer) : &heldBuffer);

    // Pass 1: the prices, and what the checks and the chart need.
    BarTable table;
    teskorin::tool::InputColumns columns;
    bool badColumnName = false;
    std::vector<uint32_t> seriesOf;
    std::unordered_map<std::string, uint32_t> seriesIds;
    teskorin::tool::OrderCheck orderCheck(order);
    std::vector<uint64_t> lineHashes;
    size_t contradictions = 0, firstContradiction = 0;
    // The chart's bars, as their rows' labels: the last rows, or for a
    // newest-first file the first ones.
    std::deque<std::string> labels;
    const auto onHeader = [&](const teskorin::tool::Header& header) -> std::optional<std::string> {
        auto error = teskorin::tool::FindInputColumns(header.names, timeName, by, columns);
        badColumnName = error.has_value();
        return error;
    };
    const auto onRow = [&](const Row& row) -> std::optional<std::string> {
        const size_t bar = table.open.size() - 1;
        lineHashes.push_back(LineHash(row.line, row.text));
        uint32_t series = 0;
        if (columns.by != columns.npos) {
            const auto [it, added] =
                seriesIds.emplace(row.fields[columns.by], uint32_t(seriesIds.size()));
            series = it->second;
            seriesOf.push_back(series);
        }
        const std::string stamp = teskorin::tool::TimeStampOf(row.fields, columns);
        if (columns.time != columns.npos)
            if (auto error = orderCheck.Next(series, stamp)) return error;
        const float o = table.open[bar], h = table.high[bar], l = table.low[bar],
                    c = table.close[bar];
        if (h < std::max(o, c) || l > std::min(o, c)) {
            if (contradictions++ == 0) firstContradiction = row.line;
        }
        if (!chartPath.empty() && (!newestFirst || labels.size() < size_t(last))) {
            labels.push_back(stamp.empty() ? std::to_string(bar) : stamp);
            if (labels.size() > size_t(last)) labels.pop_front();
        }
        return std::nullopt;
    };
    if (auto error = teskorin::tool::ReadBars(source, name, table, read, onRow, onHeader))
        return Fail(*error, badColumnName ? kBadCommandLine : kBadInput);
    if (fileBuffer.error()) return Fail(name + ": " + std::strerror(fileBuffer.error()));
    struct stat after;
    if (twice && (::fstat(fd, &after) != 0 || !Unchanged(before, after) ||
                  fileBuffer.consumed() != uint64_t(after.st_size)))
        return Fail(name + ": changed while it was read");
    const size_t n = table.open.size();
    if (n == 0) Warn(name + ": a header and no bars");
    if (contradictions)
        Warn(std::to_string(contradictions) + " bar(s) with a high below the body or a low above " +
             "it, the first on line " + std::to_string(firstContradiction) +
             "; computed as they stand");

    std::vector<float> codes(n), weights(n);
    if (newestFirst) Reverse(table);
    Compute(table, by.empty() ? nullptr : &seriesOf, seriesIds.size(), codes, weights);
    if (newestFirst) {
        Reverse(table);
        std::reverse(codes.begin(), codes.end());
        std::reverse(weights.begin(), weights.end());
    }

    // The chart and the CSV, both or neither.
    teskorin::tool::Output csv, chart;
    auto abandon = [&](const std::string& why) {
        csv.Discard();
        chart.Discard();
        return Fail(why);
    };
    if (auto e = csv.Open(output)) return abandon(*e);
    if (!chartPath.empty()) {
        if (auto e = chart.Open(chartPath)) return abandon(*e);
        // Oldest left, whichever way the file runs.
        std::vector<teskorin::tool::ChartBar> shown;
        for (size_t k = 0; k < labels.size(); ++k) {
            const size_t i = newestFirst ? labels.size() - 1 - k : n - labels.size() + k;
            const std::string& label = labels[newestFirst ? labels.size() - 1 - k : k];
            shown.push_back({label, table.open[i], table.high[i], table.low[i], table.close[i],
                             codes[i], weights[i]});
        }
        const std::string title = (input == "-" ? std::string("standard input") : input) +
                                  ": last " + std::to_string(shown.size()) +
                                  (shown.size() == 1 ? " bar" : " bars");
        chart.Write(teskorin::tool::RenderChart(shown, title));
        if (auto e = chart.Finish()) return abandon(*e);
    }

    // Pass 2: every line as it stood, its ending kept, and the values; a
    // line that is not the one read in pass 1 stops it before it is written.
    const std::string changed = name + ": changed while it was read";
    if (twice) {
        if (!fileBuffer.Rewind() || ::fstat(fd, &after) != 0 || !Unchanged(before, after))
            return abandon(changed);
    } else {
        heldBuffer.Rewind();
    }
    teskorin::tool::LineReader lines(source);
    std::string line, ending, row;
    const char d = table.header.delimiter;
    if (!lines.Next(line, ending) || line != table.header.line) return abandon(changed);
    const std::string defaultEnding = ending.empty() ? "\n" : ending;
    csv.Write(line + d + "CandleCode" + d + "CandleWeight" +
              (explain ? std::string(1, d) + "CandleClass" : "") + defaultEnding);
    size_t bar = 0;
    while (lines.Next(line, ending)) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            csv.Write(line + ending);  // blank lines stay, without values
            continue;
        }
        if (bar >= n || lineHashes[bar] != LineHash(lines.number(), line)) return abandon(changed);
        row = line;
        row += d;
        if (codes[bar] != TESKORIN_NO_VALUE) row += std::to_string(int(codes[bar]));
        row += d;
        if (weights[bar] != TESKORIN_NO_VALUE) row += std::to_string(int(weights[bar]));
        if (explain) row += d + teskorin::tool::CandleClassName(codes[bar]);
        row += ending.empty() ? defaultEnding : ending;
        csv.Write(row);
        ++bar;
    }
    if (bar != n || fileBuffer.error() ||
        (twice && fileBuffer.consumed() != uint64_t(before.st_size)))
        return abandon(changed);
    if (auto e = csv.Finish()) return abandon(*e);
    if (auto e = chart.Commit()) return abandon(*e);
    if (auto e = csv.Commit()) {
        if (!chartPath.empty() && chartPath != "-" && !chart.direct())
            std::remove(chart.target().c_str());  // neither
        return Fail(*e);
    }
    return 0;
}
