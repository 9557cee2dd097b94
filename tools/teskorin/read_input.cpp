/*
 * Makes the first pass over the input through ReadBars' two callbacks. onHeader finds the columns
 * the options name and sets up the order check. onRow numbers each row's series, checks its
 * stamp's order, counts contradicting bars and keeps the chart's labels. An order error that
 * belongs to an earlier line is held back and reported at that line once ReadBars stops. The end
 * of the pass reports the order check's last error, empty input and a missing time column.
 */
#include "teskorin/read_input.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "teskorin/input_checks.h"
#include "teskorin/time_columns.h"

namespace teskorin::tool {

// "Datetime, Timestamp, Date or Time": the names data/time-columns.txt lists.
std::string TimeColumnNameList() {
    // Each name is capitalised and joined with ", ", except for " or " before the last: three
    // names give "A, B or C", and one gives just "A".
    std::string list;
    for (size_t k = 0; k < kTimeColumns.size(); ++k) {
        std::string name = kTimeColumns[k].name;
        if (!name.empty()) name[0] = char(std::toupper((unsigned char)name[0]));
        list += (k == 0 ? "" : k + 1 == kTimeColumns.size() ? " or " : ", ") + name;
    }
    return list;
}

std::optional<Failure> ReadInput(InputFile& input, const Options& options, InputBars& bars) {
    BarTable& table = bars.table;
    InputColumns columns;
    bool badColumnName = false;
    std::unordered_map<std::string, uint32_t> seriesIds;
    std::optional<OrderCheck> orderCheck;
    std::optional<OrderCheck::Error> heldBack;  // an order error of an earlier line
    ContradictionCount contradictions;
    const size_t shown = options.chart.empty() ? 0 : size_t(options.last);

    const auto onHeader = [&](const Header& header) -> std::optional<std::string> {
        if (!header.given) input.Remember(1, header.line);
        auto error =
            FindInputColumns(header.names, kTimeColumns, options.timeName, options.by, columns);
        // A ReadBars failure caused by these column names is reported with kBadCommandLine rather
        // than kBadInput.
        badColumnName = error.has_value();
        // Made once the date column is known; onRow dereferences it without a check whenever a
        // time column was found.
        orderCheck.emplace(options.order, columns.dateColumn);
        return error;
    };
    // A column of text whose value changes where the time goes back or
    // repeats names the series of a file of many: the hint names it.
    std::vector<std::string> previous;
    const auto SeriesHint = [&](const std::vector<std::string>& fields) -> std::string {
        // No hint with --by, or without a previous row of as many fields; previous stays empty
        // unless the order is checked and a time column exists, so the first row never gets one.
        if (!options.by.empty() || previous.size() != fields.size()) return "";
        for (size_t c = 0; c < fields.size(); ++c) {
            const size_t* price = table.header.price;
            float number;
            if (c == columns.time || c == columns.date || std::count(price, price + 4, c) ||
                fields[c] == previous[c] || !ParsePrice(fields[c], number))
                continue;
            const std::string& name = table.header.names[c];
            return "; " + Quoted(name) + " goes from " + Quoted(previous[c]) + " to " +
                   Quoted(fields[c]) + " here: for many series, one per " + Quoted(name) +
                   ", pass --by " + Printable(name, 60);
        }
        return "";
    };
    const auto onRow = [&](const Row& row) -> std::optional<std::string> {
        // The row's bar is the last one in the table: its prices are already in the table when
        // onRow runs, and the contradiction count below reads them there.
        const size_t bar = table.open.size() - 1;
        input.Remember(row.line, row.text);
        uint32_t series = 0;
        if (columns.by != columns.npos) {
            // emplace leaves an existing entry alone, so each value keeps the number of its first
            // row: values A, B, A give 0, 1, 0.
            series =
                seriesIds.emplace(row.fields[columns.by], uint32_t(seriesIds.size())).first->second;
            bars.seriesOf.push_back(series);
        }
        if (columns.time != columns.npos) {
            const bool joined = columns.date != columns.npos;
            const std::string_view timeOfDay = row.fields[columns.time];
            auto error =
                joined ? orderCheck->Next(series, row.line, row.fields[columns.date], &timeOfDay)
                       : orderCheck->Next(series, row.line, timeOfDay);
            if (error) {
                if (error->line == row.line)
                    return error->message + (error->step ? SeriesHint(row.fields) : "");
                // The error belongs to an earlier line, so ReadBars is stopped with a placeholder
                // message; the check of heldBack after ReadBars reports the kept error at its own
                // line instead.
                heldBack = std::move(error);
                return std::string("held back");
            }
        }
        if (options.by.empty() && options.order.check && columns.time != columns.npos)
            previous.assign(row.fields.begin(), row.fields.end());  // the strings' room reused
        contradictions.Add(row.line, table.open[bar], table.high[bar], table.low[bar],
                           table.close[bar]);
        // Oldest first, every row is pushed and the oldest dropped past `shown`, keeping the last
        // rows; newest first, pushing stops once `shown` are kept. With --last 120 and 500 rows
        // this gives rows 381 to 500, or rows 1 to 120 for a newest-first file.
        if (shown && (!options.newestFirst || bars.labels.size() < shown)) {
            const std::string stamp = TimeStampOf(row.fields, columns);
            bars.labels.push_back(stamp.empty() ? std::to_string(bar) : stamp);
            if (bars.labels.size() > shown) bars.labels.pop_front();
        }
        return std::nullopt;
    };
    const auto located = [&](const OrderCheck::Error& e) {
        return Failure{input.name() + ":" + std::to_string(e.line) + ":1: " + e.message};
    };
    if (auto error = ReadBars(input.text(), input.name(), table, options.read, onRow, onHeader)) {
        if (heldBack) return located(*heldBack);
        return Failure{*error, badColumnName ? kBadCommandLine : kBadInput};
    }
    if (auto error = input.EndFirstPass()) return Failure{*error};
    if (orderCheck)
        if (auto error = orderCheck->Finish()) return located(*error);
    bars.seriesCount = seriesIds.size();

    if (table.open.empty())
        Warn(input.name() + (table.header.given ? ": no bars" : ": a header and no bars"));
    if (columns.time == columns.npos && options.order.check && !table.open.empty())
        Notice(input.name() + ": no time column (" + TimeColumnNameList() +
               "), so the bars are taken in row order; pass --no-order-check to say so, or "
               "--time NAME to name the column that orders them");
    if (auto warning = contradictions.Warning()) Warn(*warning);
    return std::nullopt;
}

}  // namespace teskorin::tool
