// Results of this build on a set of series, to compare builds for other
// platforms with. Format, little-endian: "TSKV", u32 cases; per case u32
// name length, name, i32 count, then open, high, low, close, code and weight
// as count floats each.
//
//   teskorin_vectors OUT.bin SAMPLE.csv             writes this build's results
//   teskorin_vectors --compare IN.bin SAMPLE.csv    compares them with another
//                                                   build's, on every path here
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "dispatch/paths.h"
#include "sample_series.h"
#include "series_cases.h"
#include "teskorin.h"
#include "vectors_file.h"

namespace {

using teskorin::test::Series;

std::vector<std::pair<std::string, Series>> Cases(const Series& sample) {
    std::vector<std::pair<std::string, Series>> cases = {
        {"bundled sample", sample}, {"example series", teskorin::test::ExampleSeries()}};
    for (const auto& c : teskorin::test::SeriesCases())
        cases.emplace_back(c.what, c.make(3 * 128 + 200));
    Series gaps = teskorin::test::RandomWalk(600, 77);
    gaps.high[100] = std::numeric_limits<float>::quiet_NaN();
    gaps.close[300] = std::numeric_limits<float>::infinity();
    gaps.low[599] = -std::numeric_limits<float>::infinity();
    cases.emplace_back("non-finite prices", gaps);
    cases.emplace_back("shadow equal to its rounded threshold",
                       teskorin::test::ReadDataFile("rounding-tie-56-bars.csv"));
    return cases;
}

void Write(std::ofstream& out, const std::string& name, const Series& s) {
    const auto count = int32_t(s.size());
    std::vector<float> code(s.size()), weight(s.size());
    CandleCode(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, code.data());
    CandleWeight(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, weight.data());
    teskorin::test::WriteCase(out, name, count,
                              {&s.open, &s.high, &s.low, &s.close, &code, &weight});
}

bool ReadExact(std::ifstream& in, void* p, size_t n) {
    return bool(in.read(static_cast<char*>(p), std::streamsize(n)));
}

// Every case of `path` against this build, on every available path.
int Compare(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4];
    uint32_t cases = 0;
    if (!ReadExact(in, magic, 4) || std::memcmp(magic, "TSKV", 4) != 0 ||
        !ReadExact(in, &cases, 4)) {
        std::cerr << "cannot read vectors " << path << '\n';
        return 1;
    }
    int passed = 0, failed = 0;
    for (uint32_t c = 0; c < cases; ++c) {
        uint32_t length = 0;
        int32_t count = 0;
        std::string name;
        if (!ReadExact(in, &length, 4) || length > 4096)
            return std::cerr << "truncated vectors\n", 1;
        name.resize(length);
        if (!ReadExact(in, name.data(), length) || !ReadExact(in, &count, 4) || count < 0)
            return std::cerr << "truncated vectors\n", 1;
        std::vector<float> columns[6];
        for (auto& column : columns) {
            column.resize(size_t(count));
            if (!ReadExact(in, column.data(), 4 * size_t(count)))
                return std::cerr << "truncated vectors\n", 1;
        }
        for (const teskorin::PathEntry& entry : teskorin::Paths()) {
            if (!teskorin::PathAvailable(entry.path)) continue;
            for (int weight = 0; weight < 2; ++weight) {
                std::vector<float> got(static_cast<size_t>(count));
                teskorin::RunOnPath(
                    entry.path,
                    {columns[0].data(), columns[1].data(), columns[2].data(), columns[3].data()},
                    count, {weight ? nullptr : got.data(), weight ? got.data() : nullptr, nullptr});
                const bool same =
                    std::memcmp(got.data(), columns[4 + weight].data(), 4 * size_t(count)) == 0;
                if (same) {
                    ++passed;
                } else {
                    ++failed;
                    std::cout << "FAILED: " << name << ", "
                              << (weight ? "CandleWeight" : "CandleCode") << " on " << entry.name
                              << '\n';
                }
            }
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--compare") return Compare(argv[2]);
    if (argc != 3) {
        std::cerr << "usage: teskorin_vectors OUT.bin SAMPLE.csv | --compare IN.bin SAMPLE.csv\n";
        return 2;
    }
    return teskorin::test::WriteVectorsFile(argv[1], argv[2], "TSKV", Cases, Write);
}
