// Writes tests/golden from the one-bar-at-a-time reference: the example
// series and the bundled sample. Run through the `golden` target.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "definition/candles.h"
#include "fixtures.h"
#include "sample_series.h"

namespace {

using teskorin::test::Series;

bool Write(const std::string& path, const Series& s) {
    const auto count = int32_t(s.size());
    std::vector<float> code(s.size()), weight(s.size());
    teskorin::SeriesReference({s.open.data(), s.high.data(), s.low.data(), s.close.data()}, count,
                              {code.data(), weight.data(), nullptr});
    std::ofstream out(path, std::ios::binary);
    out << "bar,CandleCode,CandleWeight\n";
    auto field = [](float v) {
        return v == teskorin::NoValue ? std::string() : std::to_string(int(v));
    };
    for (size_t bar = 0; bar < s.size(); ++bar)
        out << bar << ',' << field(code[bar]) << ',' << field(weight[bar]) << '\n';
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: teskorin_golden_writer GOLDEN_DIR SAMPLE.csv\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::string error;
    const Series sample = teskorin::test::ReadSampleSeries(argv[2], &error);
    if (!error.empty()) {
        std::cerr << error << '\n';
        return 1;
    }
    if (!Write(dir + "/example-series.csv", teskorin::test::ExampleSeries()) ||
        !Write(dir + "/daily-bars.csv", sample)) {
        std::cerr << "cannot write into " << dir << '\n';
        return 1;
    }
    std::cout << "wrote " << dir << "/example-series.csv and " << dir << "/daily-bars.csv\n";
    return 0;
}
