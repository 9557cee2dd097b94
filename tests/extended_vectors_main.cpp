// Results of this build's extended library, for TeskorinExtended.dll to be
// compared with. Format, little-endian: "TSKX", u32 cases; per case u32 name
// length, name, i32 count, then open, high, low, close, code and weight as
// count floats each, then the thresholds as 6 * count floats.
//
//   teskorin_extended_vectors OUT.bin SAMPLE.csv
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "sample_series.h"
#include "series_cases.h"
#include "teskorin_extended.h"
#include "vectors_file.h"

namespace {

using teskorin::test::Series;

std::vector<std::pair<std::string, Series>> Cases(const Series& sample) {
    std::vector<std::pair<std::string, Series>> cases = {
        {"bundled sample", sample}, {"example series", teskorin::test::ExampleSeries()}};
    for (const auto& c : teskorin::test::SeriesCases()) cases.emplace_back(c.what, c.make(300));
    Series gaps = teskorin::test::RandomWalk(400, 91);
    gaps.open[0] = std::numeric_limits<float>::quiet_NaN();  // a stream's first slot
    gaps.high[100] = std::numeric_limits<float>::quiet_NaN();
    gaps.close[170] = std::numeric_limits<float>::infinity();
    gaps.low[399] = -std::numeric_limits<float>::infinity();
    cases.emplace_back("non-finite prices", gaps);
    cases.emplace_back("shadow equal to its rounded threshold",
                       teskorin::test::ReadDataFile("rounding-tie-56-bars.csv"));
    cases.emplace_back("short: 54 bars", teskorin::test::RandomWalk(54, 92));
    return cases;
}

void Write(std::ofstream& out, const std::string& name, const Series& s) {
    const auto count = int32_t(s.size());
    std::vector<float> code(s.size()), weight(s.size()), thresholds(6 * s.size());
    CandleCode(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, code.data());
    CandleWeight(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, weight.data());
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count,
                       thresholds.data());
    teskorin::test::WriteCase(out, name, count,
                              {&s.open, &s.high, &s.low, &s.close, &code, &weight, &thresholds});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: teskorin_extended_vectors OUT.bin SAMPLE.csv\n";
        return 2;
    }
    return teskorin::test::WriteVectorsFile(argv[1], argv[2], "TSKX", Cases, Write);
}
