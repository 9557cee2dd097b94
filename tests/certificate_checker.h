// The checker of the filtered path's certificates, shared by the programs
// linked to teskorin_core_checked: the kernels hand it every interval and
// every certain comparison they derive for a bar and a measure, and it
// holds each against the statistics the definition computes for that bar,
// keeping the largest ratio of each error to its bound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter_harness.h"
#include "fixtures.h"
#include "kernel_probes.h"

#if !defined(TESKORIN_CHECK_CERTIFICATES)
#error "link teskorin_core_checked: only its kernels hand over their certificates"
#endif

namespace teskorin::test {

// What a certificate bounds. The average is held to its own radius eA; the
// margin is what the comparison adds to it (the threshold's rounding and
// the length's), held to what those roundings can reach.
enum Statistic {
    SumMagnitude,
    SumOfSquares,
    Average,
    Variance,
    HalfWidthSquared,
    Margin,
    StatisticCount
};
extern const char* const kStatisticNames[StatisticCount];

// What the checker saw since the last ResetTally. One thread calls the
// kernels at a time, so a plain global does.
struct Tally {
    std::string context;  // path and series, for the messages
    int64_t certificates = 0;
    int64_t blank = 0;     // a non-finite price in the window: no value to hold it to
    int64_t unusable = 0;  // intervals that admit no decision
    int64_t decided = 0;   // comparisons taken as certain
    int64_t violations = 0;
    // |exact - centre| / half-width of each interval (at most 1 where it
    // holds); for the half-width, d^2 / H; for the margin, what it must
    // cover over what it is.
    double largest[StatisticCount] = {};
    std::vector<std::string> firstViolations;
};
extern Tally tally;

void ResetTally(std::string context);
std::string ViolationReport();

void PrintHeader();
void PrintRow(const std::string& path, size_t bars, const FilterCounts& counts,
              const std::string& series);

}  // namespace teskorin::test
