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
#include <unordered_map>
#include <vector>

#include "teskorin.h"
#include "teskorin/chart.h"
#include "teskorin/csv.h"
#include "teskorin_extended.h"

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

// One series per value of column `by`, each in file order, all in one
// panel call; results on the rows they came from.
std::optional<std::string> ComputeBySeries(const teskorin::tool::BarTable& table,
                                           const std::string& by, std::vector<float>& codes,
                                           std::vector<float>& weights) {
    size_t column = table.names.size();
    for (size_t c = 0; c < table.names.size(); ++c)
        if (Lowercase(table.names[c]) == Lowercase(by)) column = c;
    if (column == table.names.size()) return "no column named '" + by + "' to group by";
    std::unordered_map<std::string, size_t> seriesOf;
    std::vector<size_t> series(table.rows.size());
    std::vector<int64_t> sizes;
    for (size_t row = 0; row < table.rows.size(); ++row) {
        const auto [it, added] = seriesOf.emplace(table.fields[row][column], sizes.size());
        if (added) sizes.push_back(0);
        series[row] = it->second;
        ++sizes[it->second];
    }
    std::vector<int64_t> offsets(sizes.size() + 1, 0);
    for (size_t s = 0; s < sizes.size(); ++s) offsets[s + 1] = offsets[s] + sizes[s];
    // Rows laid out series after series, each in file order.
    std::vector<size_t> at(table.rows.size());
    std::vector<int64_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t row = 0; row < table.rows.size(); ++row) at[row] = size_t(fill[series[row]]++);
    std::vector<float> prices[4], code(table.rows.size()), weight(table.rows.size());
    const std::vector<float>* columns[4] = {&table.open, &table.high, &table.low, &table.close};
    for (int k = 0; k < 4; ++k) {
        prices[k].resize(table.rows.size());
        for (size_t row = 0; row < table.rows.size(); ++row)
            prices[k][at[row]] = (*columns[k])[row];
    }
    if (!TeskorinPanel(prices[0].data(), prices[1].data(), prices[2].data(), prices[3].data(),
                       offsets.data(), int32_t(sizes.size()), 0, code.data(), weight.data()))
        return std::string("a series holds more bars than a 32-bit count");
    for (size_t row = 0; row < table.rows.size(); ++row) {
        codes[row] = code[at[row]];
        weights[row] = weight[at[row]];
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
    std::string by;
    app.add_option("--by", by,
                   "The file holds many series, one per value of this column (any case): each "
                   "is computed on its own, its rows in file order")
        ->type_name("COLUMN");
    app.set_version_flag("--version", std::string("teskorin ") + TESKORIN_VERSION);
    CLI11_PARSE(app, argc, argv);
    if (!by.empty() && !chartPath.empty()) return Fail("--chart draws one series; not with --by");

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

    std::vector<float> codes(table.rows.size()), weights(table.rows.size());
    if (by.empty()) {
        const auto count = static_cast<int32_t>(table.rows.size());
        CandleCode(table.open.data(), table.high.data(), table.low.data(), table.close.data(),
                   count, codes.data());
        CandleWeight(table.open.data(), table.high.data(), table.low.data(), table.close.data(),
                     count, weights.data());
    } else if (auto failure = ComputeBySeries(table, by, codes, weights)) {
        return Fail(*failure);
    }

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
