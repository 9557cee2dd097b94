/*
 * Turns the command line into Options with CLI11, then checks what CLI11 does not: options that
 * contradict each other, the --delimiter name, the --columns list and the --date-format.
 * ParseCommandLine returns an exit status to end with, or nothing to go on; each failure of its
 * own prints through Fail with status 2. It also fills the OrderOptions that OrderCheck uses from
 * the flags that shape it.
 */
#include "teskorin/options.h"

#include <CLI/CLI.hpp>

#include "teskorin/messages.h"

namespace teskorin::tool {

namespace {

// The delimiter --delimiter names, or 0 for none the tool knows.
char DelimiterNamed(const std::string& name) {
    // The names compare after Lowercase, so TAB and Tab both give a tab. Any other single
    // character is taken as it stands, whatever its case: | gives '|', and pipe gives 0.
    const std::string d = Lowercase(name);
    return d == "comma"       ? ','
           : d == "semicolon" ? ';'
           : d == "tab"       ? '\t'
           : name.size() == 1 ? name[0]
                              : 0;
}

// Options that do not go together.
std::optional<std::string> Contradiction(const Options& options) {
    if (!options.by.empty() && !options.chart.empty())
        return "--chart draws one series; not with --by";
    if (options.output == "-" && options.chart == "-")
        return "the CSV and the chart cannot both go to standard output; give -o FILE";
    return std::nullopt;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app{
        "Appends the CandleCode and CandleWeight of every bar to CSV price bars.\n"
        "The input needs a header row with Open, High, Low and Close columns\n"
        "(any case, brackets and separators aside: <OPEN>; or named with\n"
        "--open/--high/--low/--close), or --columns naming every column of a\n"
        "file without one; all other columns are carried through unchanged.\n"
        "Bars run oldest first, each at a time of its own (checked on the time\n"
        "column). Bars without a value get an empty field.\n"
        "Exit status: 0 done, 1 bad input, 2 bad command line."};
    std::string delimiterName, dateFormat;
    bool allowRepeats = false, noOrderCheck = false;
    // Options are bound through this reference, so parse fills options.read directly.
    ReadOptions& read = options.read;
    app.add_option("FILE", options.input,
                   "CSV file to read; '-' or none reads standard input; a pipe is read once");
    app.add_option("-o,--output", options.output,
                   "Write the CSV here, whole or not at all; '-' (the default) is standard output")
        ->type_name("FILE");
    app.add_option("--chart", options.chart,
                   "Also write an SVG chart of the newest bars ('-': standard output, with -o "
                   "FILE)")
        ->type_name("FILE.svg");
    // A value outside 1 to 2000 is refused by CLI11 as a ParseError, ending with status 2.
    app.add_option("--last", options.last, "Bars shown in the chart, at most 2000")
        ->check(CLI::Range(1, 2000))
        ->capture_default_str();
    app.add_option("--by", options.by,
                   "The file holds many series, one per value of this column (any case): each "
                   "is computed on its own, its rows in file order (reversed with "
                   "--newest-first)")
        ->type_name("COLUMN");
    app.add_option("--open", read.open, "Name of the opening price column")->capture_default_str();
    app.add_option("--high", read.high, "Name of the high price column")->capture_default_str();
    app.add_option("--low", read.low, "Name of the low price column")->capture_default_str();
    app.add_option("--close", read.close, "Name of the closing price column")
        ->capture_default_str();
    // Taken as one string and split after parsing.
    std::string columns;
    app.add_option("--columns", columns,
                   "The file has no header: the name of each column in turn, comma-separated "
                   "(e.g. date,time,open,high,low,close,volume)")
        ->type_name("NAMES");
    app.add_flag("--decimal-comma", read.decimalComma,
                 "Prices write a decimal comma (39,65); found without it in a semicolon-separated "
                 "file whose prices hold commas and no points");
    app.add_option(
        "--time", options.timeName,
        "Name of the column that orders the bars in time (default: " + TimeColumnNameList() + ")");
    app.add_option("--date-format", dateFormat,
                   "How the time column writes dates the tool does not read by itself, in "
                   "strptime fields %Y %m %d %H %M %S %b %f %z (e.g. %d-%b-%Y); it reads ISO 8601, "
                   "31.01.2024, 01/31/2024, 20240131 and epoch numbers")
        ->type_name("FORMAT");
    app.add_option("--delimiter", delimiterName,
                   "Field delimiter: comma, semicolon, tab or one character (default: found from "
                   "the header)");
    app.add_flag("--newest-first", options.newestFirst,
                 "The bars run newest first: read them (with --by, each series' rows) in reverse, "
                 "write the rows as they came");
    app.add_flag("--allow-repeated-times", allowRepeats,
                 "Bars may share a time stamp (tick or range bars)");
    app.add_flag("--no-order-check", noOrderCheck,
                 "Take the rows in the order they stand: read no time, check no order");
    app.add_flag("--explain", options.explain,
                 "Add a column CandleClass naming each bar's classes");
    app.set_version_flag("--version", std::string("teskorin ") + TESKORIN_VERSION);
    try {
        // Every bound variable is written during parse; the checks below see the parsed values.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Fail({std::string(e.what()) + " (see --help)", kBadCommandLine});
    }
    // Contradictions are checked before the delimiter, columns and format, so they are reported
    // first.
    if (auto why = Contradiction(options)) return Fail({*why, kBadCommandLine});
    if (!delimiterName.empty()) {
        // A name DelimiterNamed does not know gives 0, which is refused here.
        read.delimiter = DelimiterNamed(delimiterName);
        if (!read.delimiter)
            return Fail(
                {"--delimiter takes comma, semicolon, tab or one character", kBadCommandLine});
    }
    if (!columns.empty()) {
        size_t start = 0;
        // Splits at every comma and keeps empty names: a,,b gives a, an empty name and b, and a
        // trailing comma gives an empty last name.
        for (size_t comma; (comma = columns.find(',', start)) != std::string::npos;
             start = comma + 1)
            read.columns.push_back(columns.substr(start, comma - start));
        // The text after the last comma, or the whole string when there is none.
        read.columns.push_back(columns.substr(start));
    }
    OrderOptions& order = options.order;
    // The order check takes its settings from the flags; with --by, each series is checked on its
    // own.
    order.check = !noOrderCheck;
    order.newestFirst = options.newestFirst;
    order.allowRepeats = allowRepeats;
    order.bySeries = !options.by.empty();
    if (!dateFormat.empty()) {
        std::string error;
        // When DateFormat::Parse returns no format it has filled error, which goes out as given
        // with status 2.
        order.format = DateFormat::Parse(dateFormat, error);
        if (!order.format) return Fail({error, kBadCommandLine});
    }
    // nullopt tells the caller that parsing succeeded and the tool goes on.
    return std::nullopt;
}

}  // namespace teskorin::tool
