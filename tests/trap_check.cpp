// Built with contraction into fused multiply-add forced on: proves that the
// threshold table notices it. Exits 0 when at least one known window comes
// out different, 77 (skipped) on a processor without FMA.
#include <cstdio>

#include "fixtures.h"
#include "threshold_cases.h"
#include "thresholds/bands.h"

int main() {
    using namespace teskorin;
    using namespace teskorin::test;
    if (!__builtin_cpu_supports("fma")) {
        std::puts("no FMA on this processor: skipped");
        return 77;
    }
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
    if (changed == 0) std::puts("contraction changed no known window: the table misses the trap");
    return changed > 0 ? 0 : 1;
}
