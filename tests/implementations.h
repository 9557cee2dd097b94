// Every way the tests can reach the indicators: the one-bar-at-a-time
// reference, each compiled block path forced through the internal entry, and
// the library's exports. The frame and path tests run on each; a path this
// processor lacks is skipped, and every run checks that the path it asked
// for really ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/paths.h"
#include "host/run_bars.h"
#include "teskorin.h"

namespace teskorin::test {

using IndicatorFn = void (*)(const float*, const float*, const float*, const float*, int32_t,
                             float*);

struct Implementation {
    std::string name;
    bool exports;     // through CandleCode and CandleWeight
    KernelPath path;  // otherwise: None is the reference

    bool Available() const { return exports || PathAvailable(path); }

    void Run(bool weight, const float* open, const float* high, const float* low,
             const float* close, int32_t count, float* result) const {
        if (exports) {
            (weight ? CandleWeight : CandleCode)(open, high, low, close, count, result);
            return;
        }
        const KernelPath ran = RunIndicator(path, weight ? Indicator::Weight : Indicator::Code,
                                            open, high, low, close, count, result);
        if (count > TESKORIN_WARMUP_BARS && open && high && low && close && result) {
            EXPECT_EQ(int(ran), int(path)) << name << " did not run its own kernel";
        }
    }
};

inline void PrintTo(const Implementation& implementation, std::ostream* os) {
    *os << implementation.name;
}

inline std::vector<Implementation> Implementations() {
    return {
        {"Reference", false, KernelPath::None},  {"Portable", false, KernelPath::Portable},
        {"Sse2", false, KernelPath::Sse2},       {"Avx2", false, KernelPath::Avx2},
        {"Avx512", false, KernelPath::Avx512},   {"Exports", true, KernelPath::None},
    };
}

inline std::vector<Implementation> BlockPaths() {
    std::vector<Implementation> paths;
    for (const Implementation& i : Implementations())
        if (!i.exports && i.path != KernelPath::None) paths.push_back(i);
    return paths;
}

}  // namespace teskorin::test
