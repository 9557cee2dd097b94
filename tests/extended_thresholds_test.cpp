// TeskorinThresholds: the definition's six thresholds of every bar, the
// marker where a bar has none, and an output laid over the prices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "bit_compare.h"
#include "definition/candles.h"
#include "fixtures.h"
#include "kernels/kernel.h"
#include "teskorin.h"
#include "teskorin_extended.h"

namespace teskorin::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Checks each bar's six thresholds against the definition, and that the marker fills bars without
// a full window.
TEST(ExtendedThresholds, TheDefinitionsThresholdsAndTheMarkerElsewhere) {
    Series s = RandomWalk(700, 67);
    s.close[300] = kNaN;
    std::vector<float> out(6 * s.size() + 6, -1.0f);
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                       int32_t(s.size()), out.data());
    // Every bar starts as the marker; only bars that pass the check below get the definition's
    // values.
    std::vector<float> want(6 * s.size(), FromBits(TESKORIN_NO_VALUE_BITS));
    for (size_t bar = 0; bar < s.size(); ++bar) {
        // The first WindowLength bars lack a full window, and the NaN close at bar 300 blanks bars
        // 300 through 300 + WindowLength - 1.
        const bool blank = bar < size_t(WindowLength) || (bar >= 300 && bar < 300 + WindowLength);
        if (blank) continue;
        const SixThresholds b = SixOf(ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(),
                                                         s.close.data(), int32_t(bar)));
        // Bar b's six thresholds occupy floats 6 * b through 6 * b + 5.
        std::copy(b.value, b.value + 6, want.begin() + std::ptrdiff_t(6 * bar));
    }
    // Compared bit by bit, so marker bits and NaNs must match exactly.
    ASSERT_TRUE(BitsMatch(out.data(), want.data(), want.size(), Layout::Thresholds));
    for (size_t i = 6 * s.size(); i < out.size(); ++i) ASSERT_EQ(out[i], -1.0f) << "past count";
}

// `out` over a price array: at or after its start, the values of separate
// arrays; before it, the marker in all 6 * count floats. Nothing is written
// outside `out` either way.
TEST(ExtendedThresholds, OutOverThePrices) {
    Series s = RandomWalk(700, 96);
    s.high[3] = kNaN;  // in the first block's lead-in
    s.close[400] = kInf;
    const auto count = int32_t(s.size());
    std::vector<float> want(6 * s.size());
    // Separate arrays give the reference values for the overlapping runs below.
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count,
                       want.data());
    const float sentinel = -9.0f;
    for (int which = 0; which < 4; ++which) {
        // A positive shift starts `out` after the price array's start and a negative one before
        // it; -6 * count + 1 leaves only `out`'s last float on the first price.
        for (int32_t shift :
             {0, 1, 6, WindowLength, 6 * WindowLength, BlockBars, 6 * BlockBars, count - 1, -1, -6,
              -WindowLength, -6 * WindowLength, -3 * count, -6 * count + 1}) {
            // Eight sentinel floats lead, plus room for a negative shift: shift -6 gives at = 14
            // and out = 8.
            const size_t at = 8 + size_t(shift < 0 ? -shift : 0);
            // The buffer holds the lead, any positive shift, 6 * count outputs and eight trailing
            // sentinels.
            std::vector<float> buffer(at + size_t(shift > 0 ? shift : 0) + want.size() + 8,
                                      sentinel);
            const std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
            std::copy(columns[which]->begin(), columns[which]->end(),
                      buffer.begin() + ptrdiff_t(at));
            // This snapshot supplies the expected bits everywhere outside `out`.
            const std::vector<float> before = buffer;
            const float* prices[4] = {s.open.data(), s.high.data(), s.low.data(), s.close.data()};
            // Only the price array under test lives in the buffer; the other three stay separate.
            prices[which] = buffer.data() + at;
            const size_t out = at + size_t(shift);
            TeskorinThresholds(prices[0], prices[1], prices[2], prices[3], count,
                               buffer.data() + out);
            for (size_t k = 0; k < buffer.size(); ++k) {
                const bool inOut = k >= out && k < out + want.size();
                // Outside `out` nothing changes; inside, the marker if `out` starts before the
                // prices, else the reference values.
                const uint32_t expected = !inOut      ? Bits(before[k])
                                          : shift < 0 ? TESKORIN_NO_VALUE_BITS
                                                      : Bits(want[k - out]);
                ASSERT_EQ(Bits(buffer[k]), expected)
                    << "price array " << which << ", out " << shift << " floats after it, at " << k;
            }
        }
    }
}

}  // namespace
}  // namespace teskorin::test
