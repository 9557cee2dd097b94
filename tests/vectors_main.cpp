// Writes test vectors for the Windows hosts: series and the results this
// (Linux) build gives for them. Format, little-endian: "TSKV", u32 cases;
// per case u32 name length, name, i32 count, then open, high, low, close,
// code and weight as count floats each.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "series_cases.h"
#include "teskorin.h"
#include "teskorin/csv.h"

namespace {

using teskorin::test::Series;

void Write(std::ofstream& out, const std::string& name, const Series& s) {
    const auto count = int32_t(s.size());
    std::vector<float> code(s.size()), weight(s.size());
    CandleCode(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, code.data());
    CandleWeight(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, weight.data());
    const auto length = uint32_t(name.size());
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(name.data(), std::streamsize(length));
    out.write(reinterpret_cast<const char*>(&count), 4);
    const std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close, &code, &weight};
    for (const std::vector<float>* column : columns)
        out.write(reinterpret_cast<const char*>(column->data()), std::streamsize(4 * s.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: teskorin_vectors OUT.bin SAMPLE.csv\n";
        return 2;
    }
    std::ifstream csv(argv[2], std::ios::binary);
    teskorin::tool::BarTable table;
    if (auto error = teskorin::tool::ReadBars(csv, argv[2], table)) {
        std::cerr << *error << '\n';
        return 1;
    }
    Series sample;
    sample.open = table.open;
    sample.high = table.high;
    sample.low = table.low;
    sample.close = table.close;

    std::vector<std::pair<std::string, Series>> cases = {{"bundled sample", sample},
                                                         {"example series", teskorin::test::ExampleSeries()}};
    for (const auto& c : teskorin::test::SeriesCases()) cases.emplace_back(c.what, c.make(3 * 128 + 200));
    Series gaps = teskorin::test::RandomWalk(600, 77);
    gaps.high[100] = std::numeric_limits<float>::quiet_NaN();
    gaps.close[300] = std::numeric_limits<float>::infinity();
    gaps.low[599] = -std::numeric_limits<float>::infinity();
    cases.emplace_back("non-finite prices", gaps);
    cases.emplace_back("shadow equal to its rounded threshold",
                       teskorin::test::ReadDataFile("rounding-tie-56-bars.csv"));

    std::ofstream out(argv[1], std::ios::binary);
    out.write("TSKV", 4);
    const auto n = uint32_t(cases.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& [name, series] : cases) Write(out, name, series);
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[1] << '\n';
        return 1;
    }
    std::cout << "wrote " << n << " cases to " << argv[1] << '\n';
    return 0;
}
