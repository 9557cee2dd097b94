// Rounding to single precision without the conversion unit, and when it is
// exact. Shared by the block kernels and the stream; internal linkage, like
// everything the kernel units include, so that no unit built for a newer
// instruction set lends its copy to another.
#pragma once

#include "definition/round_to_single.h"

namespace teskorin {
namespace {

// v rounded to single precision and widened again, without the
// conversion unit (one pipe on some processors, the accumulation's
// bottleneck): Veltkamp's splitting with 2^29 + 1 leaves the 53 - 29 = 24
// leading bits of v, rounded to nearest, ties to even, which is
// Widen(Narrow(v)) whenever |v| is 0 or lies in [2^-126, 2^128 - 2^103]
// and the arithmetic rounds to nearest (float_lemmas_test checks both,
// ties included).
//
// Why every running value stays in that range when InSplittingRange holds
// for the bars read.
// Let every nonzero price be at least 2^-37 and every measure at most
// 2^60. Prices are floats, so all are multiples of 2^-37-23 = 2^-60, and
// so are the measures, their differences: a nonzero measure is at least
// 2^-60.
//  - sum: x + sum is a multiple of 2^-60 (rounding a multiple of 2^-60
//    to 24 bits keeps it one), so nonzero means at least 2^-60; at most
//    55 * 2^60.
//  - sum of squares: x * x is a multiple of 2^-120 (rounded to double at
//    or above 2^-67, where the double's unit is still 2^-119 or more),
//    and so is every partial sum: nonzero means at least 2^-120; at most
//    55 * 2^120 < 2^126.
//  - average: c * a + f * x with c = SmoothingComplement, f =
//    SmoothingFactor. A nonzero f * x is at least f * 2^-60 > 2^-65.
//    Without x the value is c * a, at least 0.96 |a|. With x it can only
//    cancel against c * a when |a| > 2^-66, whose unit is at least
//    2^-89; c has 24 bits (unit 2^-24) and f * x is a multiple of
//    2^-28 * 2^-60, so the sum is a multiple of 2^-113: nonzero means at
//    least 2^-113. From there 54 steps without x shrink it by at most
//    c^54 > 2^-3: never below 2^-116. At most 2^60.
// Thresholds are rounded by conversions: average - halfWidth can cancel to
// anything.
//
// T is a double or a vector of doubles.
template <class T>
inline T RoundBySplitting(T v) {
    const T t = v * 536870913.0;  // 2^29 + 1
    return t - (t - v);
}

// The bounds above, on the largest |measure| and the smallest nonzero
// |price| of every bar a computation reads.
inline bool InSplittingRange(double largestMeasure, float smallestPrice) {
    return largestMeasure <= 0x1p60 && smallestPrice >= 0x1p-37f;
}

// Whether the arithmetic rounds to nearest, found by arithmetic rather than
// by reading the control register: rounding by splitting is exact only then.
// Under a rounding mode the caller chose, the conversions are used instead,
// which round as the reference does in any mode.
inline bool RoundsToNearest() {
    double one = 1.0;
    TESKORIN_OPAQUE(one);
    return one + 0x1p-54 == 1.0 && one + 0x1.8p-53 == 1.0 + 0x1p-52 && -one - 0x1p-54 == -1.0;
}

}  // namespace
}  // namespace teskorin
