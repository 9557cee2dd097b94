// teskorin [FILE]: reads CSV bars, writes them back with CandleCode and
// CandleWeight appended. Nothing is written unless the whole input was read
// and understood. A file is read twice, so that only the prices and the
// results stay in memory; standard input is held whole.
#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "teskorin.h"
#include "teskorin/chart.h"
#include "teskorin/csv.h"
#include "teskorin_extended.h"

namespace {

using teskorin::tool::BarTable;
using teskorin::tool::Row;

// Exit statuses: bad input 1, a bad command line 2.
constexpr int kBadInput = 1;
constexpr int kBadCommandLine = 2;

int Fail(const std::string& message, int status = kBadInput) {
    std::cerr << "teskorin: " << message << '\n';
    return status;
}

void Warn(const std::string& message) { std::cerr << "teskorin: warning: " << message << '\n'; }

// A time stamp as a number that orders like it: ISO 8601 dates and times
// ("2024-01-31", "2024-01-31 09:30:00", "2024-01-31T09:30"), or a plain
// number (an epoch). nullopt when the text is neither.
std::optional<double> TimeKey(const std::string& text) {
    int y, mo, d, h = 0, mi = 0;
    double s = 0;
    char sep;
    const int n =
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%lf", &y, &mo, &d, &sep, &h, &mi, &s);
    if (n == 3 || (n >= 6 && (sep == ' ' || sep == 'T')))
        return ((((double(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + s;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0') return v;
    return std::nullopt;
}

// Writes next to `path` and renames into place, so that a failure leaves no
// half-written file behind. Output that is "-" goes to standard output. A
// symbolic link is followed (the file it names is replaced, not the link),
// and a special file (a device such as /dev/null, a pipe) is written
// directly: renaming onto it would replace it with a regular file.
struct Output {
    std::string path, target, temporary;
    bool direct = false;
    std::ofstream file;
    std::ostream& stream() { return path == "-" ? std::cout : file; }
};

std::optional<std::string> Open(Output& out, const std::string& path) {
    out.path = out.target = path;
    if (path == "-") return std::nullopt;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) out.target = resolved;
    }
    out.direct = ::stat(out.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    if (out.direct) {
        if (S_ISDIR(info.st_mode)) return path + ": is a directory";
        out.file.open(out.target, std::ios::binary | std::ios::trunc);
        if (!out.file) return "cannot write " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    out.temporary = out.target + ".tmp" + std::to_string(::getpid());
    out.file.open(out.temporary, std::ios::binary | std::ios::trunc);
    if (!out.file) return "cannot create " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

void Discard(Output& out) {
    if (out.path != "-" && !out.temporary.empty()) {
        out.file.close();
        std::remove(out.temporary.c_str());
    }
}

std::optional<std::string> Finish(Output& out) {
    if (out.path == "-") {
        std::cout.flush();
        return std::cout ? std::nullopt
                         : std::optional<std::string>("cannot write to standard output");
    }
    out.file.close();
    if (!out.file) return "cannot write " + out.path;
    return std::nullopt;
}

std::optional<std::string> Commit(Output& out) {
    if (out.path == "-" || out.direct || out.temporary.empty()) return std::nullopt;
    if (std::rename(out.temporary.c_str(), out.target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(out.temporary.c_str());
        return "cannot create " + out.path + ": " + why;
    }
    return std::nullopt;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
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
        "columns are carried through unchanged. Bars run oldest first. Bars\n"
        "without a value get an empty field.\n"
        "Exit status: 0 done, 1 bad input, 2 bad command line."};
    std::string input = "-", output = "-", chartPath, by, timeName, delimiterName;
    int last = 120;
    bool newestFirst = false, explain = false;
    teskorin::tool::ReadOptions read;
    app.add_option("FILE", input, "CSV file to read; '-' or none reads standard input");
    app.add_option("-o,--output", output,
                   "Write the CSV here, whole or not at all; '-' (the default) is standard output")
        ->type_name("FILE");
    app.add_option("--chart", chartPath,
                   "Also write an SVG chart of the last bars ('-': standard output, with -o FILE)")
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
    app.add_option("--delimiter", delimiterName,
                   "Field delimiter: comma, semicolon, tab or one character (default: found from "
                   "the header)");
    app.add_flag("--newest-first", newestFirst,
                 "The bars run newest first: read them in reverse, write the rows as they came");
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
    for (const std::string& out : {output, chartPath})
        if (!out.empty() && out != "-" && input != "-" && SameFile(out, input))
            return Fail("will not overwrite the input " + input + " with " + out, kBadCommandLine);
    if (!chartPath.empty() && chartPath != "-" && output != "-" && SameFile(chartPath, output))
        return Fail("the CSV and the chart cannot be one file", kBadCommandLine);

    // The source: a file, read twice; standard input, held whole.
    std::string held;
    std::ifstream file;
    std::istringstream standardInput;
    std::istream* source = &standardInput;
    const std::string name = input == "-" ? "<stdin>" : input;
    if (input == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        standardInput.str(all.str());
    } else {
        struct stat info;
        if (::stat(input.c_str(), &info) != 0) return Fail(input + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode)) return Fail(input + ": is a directory, not a file of bars");
        file.open(input, std::ios::binary);
        if (!file) return Fail(input + ": " + std::strerror(errno));
        source = &file;
    }

    // Pass 1: the prices, and what the checks and the chart need.
    BarTable table;
    size_t timeColumn = std::string::npos, dateColumn = std::string::npos,
           byColumn = std::string::npos;
    std::vector<uint32_t> seriesOf;
    std::unordered_map<std::string, uint32_t> seriesIds;
    std::vector<std::optional<double>> lastKey;  // per series
    size_t contradictions = 0, firstContradiction = 0, unorderedChecks = 0;
    std::deque<std::string> labels;  // the chart's last bars
    bool columnsKnown = false;
    const auto onRow = [&](const Row& row) -> std::optional<std::string> {
        const auto& names = table.header.names;
        if (!columnsKnown) {
            columnsKnown = true;
            if (!timeName.empty()) {
                timeColumn = teskorin::tool::FindColumn(names, timeName);
                if (timeColumn == names.size()) return "no column named '" + timeName + "'";
            } else {
                for (const char* n : {"datetime", "timestamp", "date", "time"})
                    if (timeColumn == std::string::npos &&
                        teskorin::tool::FindColumn(names, n) < names.size())
                        timeColumn = teskorin::tool::FindColumn(names, n);
            }
            // Separate Date and Time columns make one label.
            if (teskorin::tool::FindColumn(names, "date") < names.size() &&
                teskorin::tool::FindColumn(names, "time") < names.size()) {
                dateColumn = teskorin::tool::FindColumn(names, "date");
                timeColumn = teskorin::tool::FindColumn(names, "time");
            }
            if (!by.empty()) {
                byColumn = teskorin::tool::FindColumn(names, by);
                if (byColumn == names.size()) return "no column named '" + by + "' to group by";
            }
        }
        const size_t bar = table.open.size() - 1;
        uint32_t series = 0;
        if (byColumn != std::string::npos) {
            const auto [it, added] =
                seriesIds.emplace(row.fields[byColumn], uint32_t(seriesIds.size()));
            series = it->second;
            seriesOf.push_back(series);
        }
        if (lastKey.size() <= series) lastKey.resize(series + 1);
        std::string stamp;
        if (timeColumn != std::string::npos) {
            stamp = dateColumn != std::string::npos
                        ? row.fields[dateColumn] + " " + row.fields[timeColumn]
                        : row.fields[timeColumn];
            if (const auto key = TimeKey(stamp)) {
                if (lastKey[series] &&
                    (newestFirst ? *key > *lastKey[series] : *key < *lastKey[series]))
                    return "the bars must run " +
                           std::string(newestFirst ? "newest first (--newest-first)"
                                                   : "oldest first") +
                           ", and '" + stamp + "' comes before the bar above it" +
                           (newestFirst ? ""
                                        : "; for files that run newest first, pass --newest-first");
                lastKey[series] = key;
            } else {
                ++unorderedChecks;
            }
        }
        const float o = table.open[bar], h = table.high[bar], l = table.low[bar],
                    c = table.close[bar];
        if (h < std::max(o, c) || l > std::min(o, c)) {
            if (contradictions++ == 0) firstContradiction = row.line;
        }
        if (!chartPath.empty()) {
            labels.push_back(stamp.empty() ? std::to_string(bar) : stamp);
            if (labels.size() > size_t(last)) labels.pop_front();
        }
        return std::nullopt;
    };
    if (auto error = teskorin::tool::ReadBars(*source, name, table, read, onRow))
        return Fail(*error);
    const size_t n = table.open.size();
    if (n == 0) Warn(name + ": a header and no bars");
    if (contradictions)
        Warn(std::to_string(contradictions) + " bar(s) with a high below the body or a low above " +
             "it, the first on line " + std::to_string(firstContradiction) +
             "; computed as they stand");
    if (unorderedChecks)
        Warn("the order of " + std::to_string(unorderedChecks) +
             " time stamp(s) could not be checked: not an ISO date or time, nor a number");
    if (newestFirst && !by.empty())
        return Fail("--newest-first reads one series; not with --by", kBadCommandLine);

    std::vector<float> codes(n), weights(n);
    if (newestFirst) Reverse(table);
    Compute(table, by.empty() ? nullptr : &seriesOf, seriesIds.size(), codes, weights);
    if (newestFirst) {
        Reverse(table);
        std::reverse(codes.begin(), codes.end());
        std::reverse(weights.begin(), weights.end());
    }

    // The chart and the CSV, both or neither.
    Output csv, chart;
    auto abandon = [&](const std::string& why) {
        Discard(csv);
        Discard(chart);
        return Fail(why);
    };
    if (auto e = Open(csv, output)) return abandon(*e);
    if (!chartPath.empty()) {
        if (auto e = Open(chart, chartPath)) return abandon(*e);
        std::vector<teskorin::tool::ChartBar> shown;
        const size_t first = n - labels.size();
        for (size_t i = first; i < n; ++i)
            shown.push_back({labels[i - first], table.open[i], table.high[i], table.low[i],
                             table.close[i], codes[i], weights[i]});
        const std::string title = (input == "-" ? std::string("standard input") : input) +
                                  ": last " + std::to_string(shown.size()) +
                                  (shown.size() == 1 ? " bar" : " bars");
        chart.stream() << teskorin::tool::RenderChart(shown, title);
        if (auto e = Finish(chart)) return abandon(*e);
    }

    // Pass 2: every line as it stood, its ending kept, and the values.
    std::istream* again = source;
    if (input == "-") {
        standardInput.clear();
        standardInput.seekg(0);
    } else {
        file.clear();
        file.seekg(0);
    }
    teskorin::tool::LineReader lines(*again);
    std::string line, ending, defaultEnding = "\n";
    const char d = table.header.delimiter;
    std::ostream& out = csv.stream();
    lines.Next(line, ending);
    if (!ending.empty()) defaultEnding = ending;
    out << line << d << "CandleCode" << d << "CandleWeight"
        << (explain ? std::string(1, d) + "CandleClass" : "")
        << (ending.empty() ? defaultEnding : ending);
    size_t bar = 0;
    while (lines.Next(line, ending)) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            out << line << ending;  // blank lines stay, without values
            continue;
        }
        out << line << d;
        if (codes[bar] != TESKORIN_NO_VALUE) out << int(codes[bar]);
        out << d;
        if (weights[bar] != TESKORIN_NO_VALUE) out << int(weights[bar]);
        if (explain) out << d << teskorin::tool::CandleClassName(codes[bar]);
        out << (ending.empty() ? defaultEnding : ending);
        ++bar;
    }
    if (lines.bad() || bar != n) return abandon(name + ": changed while it was read");
    if (auto e = Finish(csv)) return abandon(*e);
    if (auto e = Commit(chart)) return abandon(*e);
    if (auto e = Commit(csv)) {
        if (!chartPath.empty() && chartPath != "-" && !chart.direct)
            std::remove(chart.target.c_str());  // neither
        return Fail(*e);
    }
    return 0;
}
