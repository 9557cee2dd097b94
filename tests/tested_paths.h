// Every way the tests can reach the indicators: each path of the library's
// table (the reference and every compiled kernel) forced through the
// internal entry, and the library's exports. A path this processor lacks is
// skipped, and every run checks that the path it asked for really ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "teskorin.h"

namespace teskorin::test {

using IndicatorFn = void (*)(const float*, const float*, const float*, const float*, int32_t,
                             float*);

struct TestedPath {
    std::string name;
    bool exports;  // through CandleCode and CandleWeight
    Path path;     // otherwise

    bool Available() const { return exports || PathAvailable(path); }

    void Run(bool weight, const float* open, const float* high, const float* low,
             const float* close, int32_t count, float* result) const {
        if (exports) {
            (weight ? CandleWeight : CandleCode)(open, high, low, close, count, result);
            return;
        }
        const PriceSeries prices{open, high, low, close};
        const SeriesOutputs outputs{weight ? nullptr : result, weight ? result : nullptr, nullptr};
        const Path ran = RunOnPath(path, prices, count, outputs);
        if (count > WindowLength && !NothingToDo(prices, count, outputs)) {
            EXPECT_EQ(int(ran), int(path)) << name << " did not run its own code";
        }
    }
};

inline void PrintTo(const TestedPath& path, std::ostream* os) { *os << path.name; }

// A test run on every path; one this processor lacks is skipped.
class OnEachPath : public ::testing::TestWithParam<TestedPath> {
protected:
    void SetUp() override {
        if (!GetParam().Available()) GTEST_SKIP() << GetParam().name << " is not available here";
    }
};

inline TestedPath Reference() { return {"Reference", false, Path::Reference}; }

// The reference first, then every kernel, then the exports.
inline std::vector<TestedPath> TestedPaths() {
    std::vector<TestedPath> all{Reference()};
    for (const PathEntry& entry : Paths())
        if (entry.series) all.push_back({entry.name, false, entry.path});
    all.push_back({"Exports", true, Path::Reference});
    return all;
}

inline std::vector<TestedPath> KernelPaths() {
    std::vector<TestedPath> kernels;
    for (const TestedPath& i : TestedPaths())
        if (!i.exports && i.path != Path::Reference) kernels.push_back(i);
    return kernels;
}

// Fills `out` through `i` and returns it.
inline std::vector<float> RunOn(const TestedPath& i, bool weight, const std::vector<float>& open,
                                const std::vector<float>& high, const std::vector<float>& low,
                                const std::vector<float>& close) {
    std::vector<float> out(open.size());
    i.Run(weight, open.data(), high.data(), low.data(), close.data(), int32_t(open.size()),
          out.data());
    return out;
}

}  // namespace teskorin::test
