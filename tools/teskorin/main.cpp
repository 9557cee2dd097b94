// teskorin [FILE]: reads CSV bars, writes them back with CandleCode and
// CandleWeight appended. Nothing reaches standard output unless the whole
// input was read and understood.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "teskorin.h"
#include "teskorin/chart.h"
#include "teskorin/csv.h"

namespace {

void AppendValue(std::string& out, float value) {
    out += ',';
    if (value != TESKORIN_NO_VALUE) out += std::to_string(static_cast<int>(value));
}

int Fail(const std::string& message) {
    std::cerr << "teskorin: " << message << '\n';
    return 1;
}

std::string Lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The chart's time labels: a Date or Time column when there is one, bar
// numbers otherwise.
std::vector<std::string> TimeLabels(const teskorin::tool::BarTable& table) {
    std::vector<std::string> labels(table.rows.size());
    size_t column = table.names.size();
    for (size_t c = 0; c < table.names.size() && column == table.names.size(); ++c) {
        const std::string name = Lowercase(table.names[c]);
        if (name == "date" || name == "time" || name == "datetime" || name == "timestamp")
            column = c;
    }
    for (size_t i = 0; i < labels.size(); ++i)
        labels[i] = column < table.names.size() ? table.fields[i][column] : std::to_string(i);
    return labels;
}

// Writes next to `path` and renames into place, so that a failure leaves
// no half-written chart behind.
std::optional<std::string> WriteWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return "cannot create chart " + path + ": " + std::strerror(errno);
        out.write(text.data(), std::streamsize(text.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return "cannot write chart " + path;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot create chart " + path + ": " + why;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Appends the CandleCode and CandleWeight of every bar to CSV price bars.\n"
        "The input needs a header row with Open, High, Low and Close columns\n"
        "(any case); all other columns are carried through unchanged. Bars\n"
        "without a value get an empty field."};
    std::string input = "-";
    app.add_option("FILE", input, "CSV file to read; '-' or none reads standard input");
    std::string chartPath;
    int last = 120;
    app.add_option("--chart", chartPath,
                   "Also write an SVG chart of the last bars: candles, CandleWeight and CandleCode")
        ->type_name("FILE.svg");
    app.add_option("--last", last, "Bars shown in the chart")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()))
        ->capture_default_str();
    app.set_version_flag("--version", std::string("teskorin ") + TESKORIN_VERSION);
    CLI11_PARSE(app, argc, argv);

    teskorin::tool::BarTable table;
    std::optional<std::string> error;
    if (input == "-") {
        error = teskorin::tool::ReadBars(std::cin, "<stdin>", table);
    } else {
        std::ifstream file(input, std::ios::binary);
        if (!file) return Fail(input + ": cannot open for reading");
        error = teskorin::tool::ReadBars(file, input, table);
    }
    if (error) return Fail(*error);

    const auto count = static_cast<int32_t>(table.rows.size());
    std::vector<float> codes(table.rows.size()), weights(table.rows.size());
    CandleCode(table.open.data(), table.high.data(), table.low.data(), table.close.data(), count,
               codes.data());
    CandleWeight(table.open.data(), table.high.data(), table.low.data(), table.close.data(), count,
                 weights.data());

    if (!chartPath.empty()) {
        const std::vector<std::string> labels = TimeLabels(table);
        std::vector<teskorin::tool::ChartBar> shown;
        for (size_t i = table.rows.size() - std::min(table.rows.size(), size_t(last));
             i < table.rows.size(); ++i)
            shown.push_back({labels[i], table.open[i], table.high[i], table.low[i], table.close[i],
                             codes[i], weights[i]});
        const std::string title = (input == "-" ? std::string("standard input") : input) +
                                  ": last " + std::to_string(shown.size()) + " bars";
        if (auto failure = WriteWhole(chartPath, teskorin::tool::RenderChart(shown, title)))
            return Fail(*failure);
    }

    std::string out = table.header + ",CandleCode,CandleWeight\n";
    for (size_t i = 0; i < table.rows.size(); ++i) {
        out += table.rows[i];
        AppendValue(out, codes[i]);
        AppendValue(out, weights[i]);
        out += '\n';
    }
    std::cout.write(out.data(), std::streamsize(out.size()));
    std::cout.flush();
    if (!std::cout) return Fail("cannot write to standard output");
    return 0;
}
