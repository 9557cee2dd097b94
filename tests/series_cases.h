// Series that stress the numerics: every path must agree with the reference
// on each, and the Windows builds with the Linux build.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "fixtures.h"

namespace teskorin::test {

struct SeriesCase {
    const char* what;
    std::function<Series(size_t)> make;
};

inline Series Scaled(Series s, float factor, float offset = 0.0f) {
    for (auto* column : {&s.open, &s.high, &s.low, &s.close})
        for (float& v : *column) v = v * factor + offset;
    return s;
}

inline Series SameShape(size_t n, float body, float upper, float lower) {
    Series s(n);
    for (size_t k = 0; k < n; ++k) s.Set(k, 10, 10 + body + upper, 10 - lower, 10 + body);
    return s;
}

// Arbitrary finite floats from random bit patterns: every magnitude and
// sign at once, bars consistent or not.
inline Series RandomBits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Series s(n);
    auto draw = [&] {
        float v;
        do v = FromBits(uint32_t(rng()));
        while (!std::isfinite(v));
        return v;
    };
    for (size_t k = 0; k < n; ++k) s.Set(k, draw(), draw(), draw(), draw());
    return s;
}

// Bars near one price, drawn from a few ticks, so that dojis, missing
// shadows and windows with equal measures are common.
inline Series FewTicks(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> tick(0, 3);
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float o = 50 + 0.1f * float(tick(rng)), c = 50 + 0.1f * float(tick(rng));
        s.Set(k, o, std::max(o, c) + 0.1f * float(tick(rng) / 2),
              std::min(o, c) - 0.1f * float(tick(rng) / 2), c);
    }
    return s;
}

// A random walk scaled so that its prices go down to `smallestPrice`, with
// every 97th bar a flat bar at zero whose upper shadow is `longShadow`: the
// two edges of the range in which the kernels round by splitting.
inline Series SplittingEdge(size_t n, float smallestPrice, float longShadow) {
    Series s = Scaled(RandomWalk(n, 111), smallestPrice);  // the walk stays at 1 or above
    for (size_t k = 3; k < n; k += 97)
        s.Set(k, smallestPrice, smallestPrice, smallestPrice, smallestPrice);
    for (size_t k = 50; k < n; k += 97) s.Set(k, 0, longShadow, 0, 0);
    return s;
}

inline const std::vector<SeriesCase>& SeriesCases() {
    static const std::vector<SeriesCase> cases = {
        {"random walk on a 0.01 tick", [](size_t n) { return RandomWalk(n, 101); }},
        {"random walk, unrounded prices", [](size_t n) { return RandomWalk(n, 102, 0.0f); }},
        {"few ticks: dojis, missing shadows, equal measures",
         [](size_t n) { return FewTicks(n, 103); }},
        {"same shape, 0.1: variance just above zero",
         [](size_t n) { return SameShape(n, 0.1f, 0.1f, 0.1f); }},
        {"same shape, 0.3: variance rounding below zero",
         [](size_t n) { return SameShape(n, 0.3f, 0.3f, 0.3f); }},
        {"flat bars", [](size_t n) { return SameShape(n, 0, 0, 0); }},
        {"near the float maximum: squares overflow",
         [](size_t n) { return Scaled(RandomWalk(n, 104), 3e36f); }},
        {"large: 1e18", [](size_t n) { return Scaled(RandomWalk(n, 105, 0.0f), 1e18f); }},
        {"subnormal prices", [](size_t n) { return Scaled(RandomWalk(n, 106), 1e-42f); }},
        {"tiny: squares below the float range",
         [](size_t n) { return Scaled(RandomWalk(n, 107, 0.0f), 1e-25f); }},
        {"negative prices", [](size_t n) { return Scaled(RandomWalk(n, 108), 1.0f, -300.0f); }},
        {"random bit patterns", [](size_t n) { return RandomBits(n, 109); }},
        {"splitting range, inside: prices down to 2^-37, shadows up to 2^60",
         [](size_t n) { return SplittingEdge(n, 0x1p-37f, 0x1p60f); }},
        {"splitting range, outside: prices down to 2^-38",
         [](size_t n) { return SplittingEdge(n, 0x1p-38f, 0x1p40f); }},
        {"splitting range, outside: shadows up to 2^61",
         [](size_t n) { return SplittingEdge(n, 0x1p-30f, 0x1p61f); }},
        {"prices crossing zero: measures off any common 24-bit grid",
         [](size_t n) { return Scaled(RandomWalk(n, 110, 0.0f), 0.01f, -1.0f); }},
    };
    return cases;
}

}  // namespace teskorin::test
