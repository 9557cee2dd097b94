// Writing a file of results for another platform's build to compare with.
// Format, little-endian: a 4-byte magic, u32 cases; per case u32 name
// length, name, i32 count, then the case's columns as floats.
#pragma once

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "sample_series.h"

namespace teskorin::test {

using NamedSeries = std::vector<std::pair<std::string, Series>>;

// One case: its name, its bar count and its columns, each written whole.
inline void WriteCase(std::ofstream& out, const std::string& name, int32_t count,
                      const std::vector<const std::vector<float>*>& columns) {
    const auto length = uint32_t(name.size());
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(name.data(), std::streamsize(length));
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const std::vector<float>* column : columns)
        out.write(reinterpret_cast<const char*>(column->data()),
                  std::streamsize(sizeof(float) * column->size()));
}

// `program OUT.bin SAMPLE.csv`: the cases made from the sample, each
// written by `write(out, name, series)`, behind `magic`.
template <class MakeCases, class Write>
int WriteVectorsFile(const char* outPath, const char* samplePath, const char (&magic)[5],
                     MakeCases makeCases, Write write) {
    std::string error;
    const Series sample = ReadSampleSeries(samplePath, &error);
    if (!error.empty()) {
        std::cerr << error << '\n';
        return 1;
    }
    const NamedSeries cases = makeCases(sample);
    std::ofstream out(outPath, std::ios::binary);
    out.write(magic, 4);
    const auto n = uint32_t(cases.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& [name, series] : cases) write(out, name, series);
    out.close();
    if (!out) {
        std::cerr << "cannot write " << outPath << '\n';
        return 1;
    }
    std::cout << "wrote " << n << " cases to " << outPath << '\n';
    return 0;
}

}  // namespace teskorin::test
