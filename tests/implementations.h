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

struct Implementation {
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
        const Path ran = RunIndicator(path, weight ? Indicator::Weight : Indicator::Code, open,
                                      high, low, close, count, result);
        if (count > WindowLength && !AnyNull(open, high, low, close, result)) {
            EXPECT_EQ(int(ran), int(path)) << name << " did not run its own code";
        }
    }
};

inline void PrintTo(const Implementation& implementation, std::ostream* os) {
    *os << implementation.name;
}

// A test run on every implementation; one this processor lacks is skipped.
class OnEachImplementation : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        if (!GetParam().Available()) GTEST_SKIP() << GetParam().name << " is not available here";
    }
};

inline Implementation Reference() { return {"Reference", false, Path::Reference}; }

// The reference first, then every kernel, then the exports.
inline std::vector<Implementation> Implementations() {
    std::vector<Implementation> all{Reference()};
    for (const PathEntry& entry : Paths())
        if (entry.kernel) all.push_back({entry.name, false, entry.path});
    all.push_back({"Exports", true, Path::Reference});
    return all;
}

inline std::vector<Implementation> Kernels() {
    std::vector<Implementation> kernels;
    for (const Implementation& i : Implementations())
        if (!i.exports && i.path != Path::Reference) kernels.push_back(i);
    return kernels;
}

// Fills `out` through `i` and returns it.
inline std::vector<float> RunOn(const Implementation& i, bool weight,
                                const std::vector<float>& open, const std::vector<float>& high,
                                const std::vector<float>& low, const std::vector<float>& close) {
    std::vector<float> out(open.size());
    i.Run(weight, open.data(), high.data(), low.data(), close.data(), int32_t(open.size()),
          out.data());
    return out;
}

}  // namespace teskorin::test
