/*
 * Writes the tool's two results from bars already computed. The chart is rendered from the last
 * bars and finished first. The CSV then comes from a second pass over the input: each line is
 * copied and the candle code, the weight and, with explain, the class are appended. WriteCsv
 * checks each nonblank line against the first pass and gives up on the first difference;
 * CommitBoth then places both outputs together. CheckOutputs runs earlier and refuses outputs that
 * name the input or each other.
 */
#include "teskorin/write_results.h"

#include <string>
#include <utility>
#include <vector>

#include "teskorin.h"
#include "teskorin/chart.h"
#include "teskorin/output.h"

namespace teskorin::tool {

namespace {

// The bars the chart shows, oldest left whichever way the file runs.
std::vector<ChartBar> ChartBars(const InputBars& bars, const Candles& candles, bool newestFirst) {
    const BarTable& t = bars.table;
    const size_t n = t.open.size(), count = bars.labels.size();
    std::vector<ChartBar> shown;
    for (size_t k = 0; k < count; ++k) {
        // The labels are the last count rows. With n=10 and count=3, oldest first reads rows 7, 8,
        // 9; newest first reads rows 2, 1, 0, so the chart still runs oldest left.
        const size_t i = newestFirst ? count - 1 - k : n - count + k;
        const std::string& label = bars.labels[newestFirst ? count - 1 - k : k];
        shown.push_back({label, t.open[i], t.high[i], t.low[i], t.close[i], candles.code[i],
                         candles.weight[i]});
    }
    return shown;
}

// A count of 1 gives "x.csv: last 1 bar"; any other count gives "bars".
std::string ChartTitle(const std::string& input, size_t bars) {
    return (input == "-" ? std::string("standard input") : input) + ": last " +
           std::to_string(bars) + (bars == 1 ? " bar" : " bars");
}

// The second pass: every line as it stood, its ending kept, a bar's line
// with its values. False when the input changed.
bool WriteCsv(InputFile& input, const BarTable& table, const Candles& candles, bool explain,
              Output& csv) {
    if (!input.StartSecondPass()) return false;
    LineReader lines(input.text());
    std::string line, ending, row;
    const char d = table.header.delimiter;
    std::string defaultEnding = "\n";
    bool pending = false;  // without a header, the first line read is a bar's
    // With header.given, the first line is held pending so the loop treats it as a bar's line;
    // otherwise it is checked, then written with the new column names appended.
    if (table.header.given) {
        pending = lines.Next(line, ending);
        if (!ending.empty()) defaultEnding = ending;
    } else {
        if (!lines.Next(line, ending) || !input.SameAsFirstPass(lines.number(), line)) return false;
        if (!ending.empty()) defaultEnding = ending;
        csv.Write(line + d + "CandleCode" + d + "CandleWeight" +
                  (explain ? std::string(1, d) + "CandleClass" : "") + defaultEnding);
    }
    // exchange hands over the pending line exactly once before reading resumes.
    for (size_t bar = 0; std::exchange(pending, false) || lines.Next(line, ending);) {
        if (TrimBlanks(line).empty()) {
            csv.Write(line + ending);  // blank lines stay, without values
            continue;
        }
        // Bar advances only on nonblank lines, matching the candles' indexing.
        if (!input.SameAsFirstPass(lines.number(), line)) return false;
        const float code = candles.code[bar], weight = candles.weight[bar];
        row = line;
        row += d;
        // A missing value leaves its field empty; others are truncated to integers.
        if (code != TESKORIN_NO_VALUE) row += std::to_string(int(code));
        row += d;
        if (weight != TESKORIN_NO_VALUE) row += std::to_string(int(weight));
        if (explain) row += d + CandleClassName(code);
        // A last line with no ending borrows the first line's, so every row ends.
        row += ending.empty() ? defaultEnding : ending;
        csv.Write(row);
        ++bar;
    }
    return input.EndSecondPass();
}

}  // namespace

std::optional<Failure> CheckOutputs(const Options& options, const InputFile& input) {
    // Both the CSV and the chart path are checked against the input.
    for (const std::string& out : {options.output, options.chart})
        if (input.IsAlso(out))
            return Failure{
                "will not overwrite the input " + input.name() + " with " + Printable(out),
                kBadCommandLine};
    // The clash check is skipped when either output is "-".
    if (!options.chart.empty() && options.chart != "-" && options.output != "-" &&
        SameOutput(options.chart, options.output))
        return Failure{"the CSV and the chart cannot be one file", kBadCommandLine};
    return std::nullopt;
}

std::optional<Failure> WriteResults(InputFile& input, const Options& options, const InputBars& bars,
                                    const Candles& candles) {
    Output csv, chart;  // an output not renamed into place is removed
    if (auto e = csv.Open(options.output)) return Failure{*e};
    // The chart first: it needs nothing of the second pass.
    if (!options.chart.empty()) {
        if (auto e = chart.Open(options.chart)) return Failure{*e};
        // The chart needs no second pass, so a chart failure stops before the CSV is read.
        const std::vector<ChartBar> shown = ChartBars(bars, candles, options.newestFirst);
        chart.Write(RenderChart(shown, ChartTitle(options.input, shown.size())));
        if (auto e = chart.Finish()) return Failure{*e};
    }
    if (!WriteCsv(input, bars.table, candles, options.explain, csv))
        return Failure{input.ChangedMessage()};
    if (auto e = CommitBoth(chart, csv)) return Failure{*e};
    return std::nullopt;
}

}  // namespace teskorin::tool
