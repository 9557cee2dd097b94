#include "teskorin/read_input.h"

#include <unordered_map>

#include "teskorin/input_checks.h"
#include "teskorin/time_columns.h"

namespace teskorin::tool {

std::optional<Failure> ReadInput(InputFile& input, const Options& options, InputBars& bars) {
    BarTable& table = bars.table;
    InputColumns columns;
    bool badColumnName = false;
    std::unordered_map<std::string, uint32_t> seriesIds;
    OrderCheck orderCheck(options.order);
    ContradictionCount contradictions;
    const size_t shown = options.chart.empty() ? 0 : size_t(options.last);

    const auto onHeader = [&](const Header& header) -> std::optional<std::string> {
        input.Remember(1, header.line);
        auto error =
            FindInputColumns(header.names, kTimeColumnNames, options.timeName, options.by, columns);
        badColumnName = error.has_value();
        return error;
    };
    const auto onRow = [&](const Row& row) -> std::optional<std::string> {
        const size_t bar = table.open.size() - 1;
        input.Remember(row.line, row.text);
        uint32_t series = 0;
        if (columns.by != columns.npos) {
            series = seriesIds.emplace(row.fields[columns.by], uint32_t(seriesIds.size()))
                         .first->second;
            bars.seriesOf.push_back(series);
        }
        const std::string stamp = TimeStampOf(row.fields, columns);
        if (columns.time != columns.npos)
            if (auto error = orderCheck.Next(series, stamp)) return error;
        contradictions.Add(row.line, table.open[bar], table.high[bar], table.low[bar],
                           table.close[bar]);
        if (shown && (!options.newestFirst || bars.labels.size() < shown)) {
            bars.labels.push_back(stamp.empty() ? std::to_string(bar) : stamp);
            if (bars.labels.size() > shown) bars.labels.pop_front();
        }
        return std::nullopt;
    };
    if (auto error = ReadBars(input.text(), input.name(), table, options.read, onRow, onHeader))
        return Failure{*error, badColumnName ? kBadCommandLine : kBadInput};
    if (auto error = input.EndFirstPass()) return Failure{*error};
    bars.seriesCount = seriesIds.size();

    if (table.open.empty()) Warn(input.name() + ": a header and no bars");
    if (auto warning = contradictions.Warning()) Warn(*warning);
    return std::nullopt;
}

}  // namespace teskorin::tool
