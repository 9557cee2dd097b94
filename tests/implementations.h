// Every way the tests can reach the indicators: the one-bar-at-a-time
// reference and the library's exports. Frame tests run on each.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/run_bars.h"
#include "teskorin.h"

namespace teskorin::test {

using IndicatorFn = void (*)(const float*, const float*, const float*, const float*, int32_t,
                             float*);

struct Implementation {
    std::string name;
    IndicatorFn code, weight;
};

inline void PrintTo(const Implementation& implementation, std::ostream* os) {
    *os << implementation.name;
}

inline std::vector<Implementation> Implementations() {
    return {
        {"Reference", CandleCodeReference, CandleWeightReference},
        {"Exports", CandleCode, CandleWeight},
    };
}

}  // namespace teskorin::test
