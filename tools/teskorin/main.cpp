// teskorin [FILE]: reads CSV bars, writes them back with CandleCode and
// CandleWeight appended. Nothing reaches standard output unless the whole
// input was read and understood.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "teskorin.h"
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

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Appends the CandleCode and CandleWeight of every bar to CSV price bars.\n"
                 "The input needs a header row with Open, High, Low and Close columns\n"
                 "(any case); all other columns are carried through unchanged. Bars\n"
                 "without a value get an empty field."};
    std::string input = "-";
    app.add_option("FILE", input, "CSV file to read; '-' or none reads standard input");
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
