// The threshold code built with a trap it must avoid (contraction into fused
// multiply-add, or x87 extended precision): proves that the table of known
// windows notices. Exits 0 when at least one known window comes out
// different, 77 (skipped) when the trap needs FMA and the processor has none.
#include <cstdio>

#include "definition/candles.h"
#include "fixtures.h"
#include "threshold_cases.h"

int main() {
    using namespace teskorin;
    using namespace teskorin::test;
#ifdef TESKORIN_TRAP_NEEDS_FMA
    if (!__builtin_cpu_supports("fma")) {
        std::puts("no FMA on this processor: skipped");
        return 77;
    }
#endif
    int changed = 0;
    for (const ThresholdCase& c : ThresholdCases()) {
        auto measure = [&](int32_t j) { return c.window[size_t(j)]; };
        const WindowStatistics stats = AccumulateWindow(measure, WindowLength - 1);
        const Bands bands = MeasureBands(measure, WindowLength - 1);
        if (Bits(stats.average) != c.average || Bits(bands.lower) != c.lower ||
            Bits(bands.upper) != c.upper) {
            std::printf("caught: %s\n", c.what);
            ++changed;
        }
    }
    if (changed == 0) std::puts("the trap changed no known window: the table misses it");
    return changed > 0 ? 0 : 1;
}
