// Running a series through a kernel's filtered probe, and the definition's
// outputs to hold it to: shared by the filtered path's tests and the
// certificate check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bit_compare.h"
#include "definition/candles.h"
#include "fixtures.h"
#include "kernels/probes.h"

namespace teskorin::test {

struct Outputs {
    std::vector<float> code, weight;
};

inline PriceSeries PricesOf(const Series& s) {
    return {s.open.data(), s.high.data(), s.low.data(), s.close.data()};
}

// Codes and weights of the one-bar-at-a-time definition.
inline Outputs Definition(const Series& s) {
    Outputs want{std::vector<float>(s.size()), std::vector<float>(s.size())};
    SeriesReference(PricesOf(s), int32_t(s.size()),
                    {want.code.data(), want.weight.data(), nullptr});
    return want;
}

// Which outputs a call asks for: the filter has a pass for each set.
enum class Asked { Both, Code, Weight };

// The outputs asked for through the filtered probe; the warm-up is the
// caller's and set to the marker. An output not asked for, and a sentinel
// past the end of those asked for, must stay as they were.
inline Outputs ThroughFilter(ProbeFilteredFn filtered, const Series& s, FilterCounts& counts,
                             Asked asked = Asked::Both) {
    constexpr float kSentinel = -4321.0f;
    Outputs got{std::vector<float>(s.size() + 1, kSentinel),
                std::vector<float>(s.size() + 1, kSentinel)};
    filtered(PricesOf(s), int32_t(s.size()),
             {asked != Asked::Weight ? got.code.data() : nullptr,
              asked != Asked::Code ? got.weight.data() : nullptr, nullptr},
             counts);
    for (std::vector<float>* out : {&got.code, &got.weight}) {
        const bool wasAsked = asked == Asked::Both || (asked == Asked::Code) == (out == &got.code);
        const size_t untouched = wasAsked ? s.size() : 0;
        for (size_t i = untouched; i < out->size(); ++i)
            if (Bits((*out)[i]) != Bits(kSentinel)) {
                ADD_FAILURE() << "wrote index " << i << " of an output "
                              << (wasAsked ? "past the last bar" : "not asked for");
                break;
            }
        out->pop_back();
        if (wasAsked) std::fill(out->begin(), out->begin() + WindowLength, NoValue);
    }
    return got;
}

// The outputs asked for, bit for bit.
inline ::testing::AssertionResult SameBits(const Outputs& got, const Outputs& want,
                                           Asked asked = Asked::Both) {
    if (asked != Asked::Weight) {
        const ::testing::AssertionResult codes = BitsMatch(got.code, want.code);
        if (!codes) return ::testing::AssertionFailure() << "codes: " << codes.message();
    }
    if (asked != Asked::Code) {
        const ::testing::AssertionResult weights = BitsMatch(got.weight, want.weight);
        if (!weights) return ::testing::AssertionFailure() << "weights: " << weights.message();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace teskorin::test
