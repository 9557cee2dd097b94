// libFuzzer target: input bytes become four price series and a count; every
// compiled path, the exports, a stream and a panel must give the reference's
// results bit for bit, also with the result over a price array; the
// thresholds must be the definition's, every value must be the marker or a
// whole number in range, and nothing may be written past count.
//
// Input: byte 0 picks how prices are read (bit 0), which price array the
// result lies over (bits 1-2) and how far from it (bits 3-7), byte 1 how
// count relates to the number of bars; then 16 bytes per bar. Raw mode takes the bytes as four
// floats (any bit pattern: NaN, infinities, subnormals, extremes); walk mode
// takes them as signed steps on a 0.01 tick, which gives ordinary bars,
// dojis, missing shadows and flat stretches.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "teskorin.h"
#include "teskorin_extended.h"

namespace {

using teskorin::Path;
using teskorin::PriceSeries;
using teskorin::SeriesOutputs;

SeriesOutputs Only(bool weight, float* to) {
    return {weight ? nullptr : to, weight ? to : nullptr, nullptr};
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckValue(float v, bool weight) {
    if (Bits(v) == TESKORIN_NO_VALUE_BITS) return;
    const auto whole = static_cast<int32_t>(v);
    Require(float(whole) == v);
    if (weight)
        Require(whole >= -124 && whole <= 124 && whole != 0 && whole % 4 == 0);
    else
        Require(whole >= 0 && whole <= 127);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool raw = data[0] & 1;
    const uint8_t countMode = data[1];
    const size_t bars = std::min<size_t>((size - 2) / 16, 4096);
    const uint8_t* p = data + 2;

    std::vector<float> open(bars), high(bars), low(bars), close(bars);
    double price = 100.0;
    for (size_t k = 0; k < bars; ++k, p += 16) {
        if (raw) {
            std::memcpy(&open[k], p, 4);
            std::memcpy(&high[k], p + 4, 4);
            std::memcpy(&low[k], p + 8, 4);
            std::memcpy(&close[k], p + 12, 4);
        } else {
            const auto step = [&](int i) { return double(int8_t(p[i])) * 0.01; };
            const double o = price, c = p[1] < 32 ? o : o + step(0);
            open[k] = float(o);
            close[k] = float(c);
            high[k] = float(std::max(o, c) + (p[2] < 64 ? 0.0 : std::abs(step(3))));
            low[k] = float(std::min(o, c) - (p[4] < 64 ? 0.0 : std::abs(step(5))));
            price = c;
        }
    }
    int32_t count = int32_t(bars);
    if (countMode == 1) count = 0;
    if (countMode == 2) count = -1;
    if (countMode == 3) count = INT32_MIN;
    if (countMode >= 4 && countMode < 64) count = std::max<int32_t>(0, int32_t(bars) - countMode);
    const size_t used = count > 0 ? size_t(count) : 0;

    constexpr float kSentinel = -9999.0f;
    constexpr size_t kGuard = 16;
    const PriceSeries series{open.data(), high.data(), low.data(), close.data()};
    std::vector<float> wanted[2];
    for (bool weight : {false, true}) {
        std::vector<float>& want = wanted[weight];
        want.assign(used + kGuard, kSentinel);
        teskorin::RunOnPath(Path::Reference, series, count, Only(weight, want.data()));
        for (size_t i = 0; i < used; ++i) CheckValue(want[i], weight);
        for (size_t i = used; i < want.size(); ++i) Require(Bits(want[i]) == Bits(kSentinel));

        for (const teskorin::PathEntry& entry : teskorin::Paths()) {
            if (!entry.series || !teskorin::PathAvailable(entry.path)) continue;
            std::vector<float> got(used + kGuard, kSentinel);
            teskorin::RunOnPath(entry.path, series, count, Only(weight, got.data()));
            Require(std::memcmp(got.data(), want.data(), sizeof(float) * got.size()) == 0);
        }
        std::vector<float> exported(used + kGuard, kSentinel);
        (weight ? CandleWeight : CandleCode)(open.data(), high.data(), low.data(), close.data(),
                                             count, exported.data());
        Require(std::memcmp(exported.data(), want.data(), sizeof(float) * exported.size()) == 0);

        // The result over a copy of one price array, exactly or shifted by
        // a number of bars the input picks: the values of separate arrays
        // on every path, and nothing written outside the result.
        if (used > 0) {
            const int which = (data[0] >> 1) & 3;
            const int32_t shift = (int32_t(data[0] >> 3) - 16) * 9;
            const size_t at = kGuard + size_t(shift < 0 ? -shift : 0);
            std::vector<float> before(at + size_t(std::max(shift, 0)) + used + kGuard, kSentinel);
            const std::vector<float>* columns[] = {&open, &high, &low, &close};
            std::copy(columns[which]->begin(), columns[which]->begin() + ptrdiff_t(used),
                      before.begin() + ptrdiff_t(at));
            for (const teskorin::PathEntry& entry : teskorin::Paths()) {
                if (!teskorin::PathAvailable(entry.path)) continue;
                for (bool exports : {false, true}) {
                    if (exports && entry.series)
                        continue;  // the exports once, beside the reference
                    std::vector<float> buffer = before;
                    const float* prices[4] = {open.data(), high.data(), low.data(), close.data()};
                    prices[which] = buffer.data() + at;
                    float* result = buffer.data() + at + shift;
                    if (exports)
                        (weight ? CandleWeight : CandleCode)(prices[0], prices[1], prices[2],
                                                             prices[3], count, result);
                    else
                        teskorin::RunOnPath(entry.path,
                                            {prices[0], prices[1], prices[2], prices[3]}, count,
                                            Only(weight, result));
                    Require(std::memcmp(result, want.data(), sizeof(float) * used) == 0);
                    for (size_t i = 0; i < buffer.size(); ++i)
                        if (i < at + size_t(shift) || i >= at + size_t(shift) + used)
                            Require(Bits(buffer[i]) == Bits(before[i]));
                }
            }
        }

        // The extended API: a stream pushed bar by bar, and the bars cut
        // into two series of a panel at a point the input picks, give the
        // same values.
        TeskorinStream stream;
        TeskorinStreamInit(&stream);
        for (size_t bar = 0; bar < used; ++bar) {
            float value = kSentinel;
            TeskorinStreamPush(&stream, open[bar], high[bar], low[bar], close[bar],
                               weight ? nullptr : &value, weight ? &value : nullptr);
            Require(Bits(value) == Bits(want[bar]));
        }
        const int64_t cut = used ? int64_t(data[0] >> 1) % int64_t(used + 1) : 0;
        const int64_t offsets[] = {0, cut, int64_t(used)};
        std::vector<float> panel(used + kGuard, kSentinel), alone(used + kGuard, kSentinel);
        Require(TeskorinPanel(open.data(), high.data(), low.data(), close.data(), offsets, 2,
                              1 + int32_t(countMode % 3), weight ? nullptr : panel.data(),
                              weight ? panel.data() : nullptr) == 1);
        for (int s = 0; s < 2; ++s)
            (weight ? CandleWeight : CandleCode)(open.data() + offsets[s], high.data() + offsets[s],
                                                 low.data() + offsets[s], close.data() + offsets[s],
                                                 int32_t(offsets[s + 1] - offsets[s]),
                                                 alone.data() + offsets[s]);
        Require(std::memcmp(panel.data(), alone.data(), sizeof(float) * panel.size()) == 0);
    }

    // Every output at once, on every path and through TeskorinCandles: the
    // values of one output at a time.
    for (const teskorin::PathEntry& entry : teskorin::Paths()) {
        if (!teskorin::PathAvailable(entry.path)) continue;
        std::vector<float> code(used + kGuard, kSentinel), weight(code), rows(6 * used + kGuard);
        teskorin::RunOnPath(entry.path, series, count, {code.data(), weight.data(), rows.data()});
        const auto same = [&] {
            return std::memcmp(code.data(), wanted[0].data(), 4 * code.size()) == 0 &&
                   std::memcmp(weight.data(), wanted[1].data(), 4 * weight.size()) == 0;
        };
        Require(same());
        if (entry.series) continue;  // the reference: TeskorinCandles once, beside it
        std::fill(code.begin(), code.end(), kSentinel);
        std::fill(weight.begin(), weight.end(), kSentinel);
        TeskorinCandles(open.data(), high.data(), low.data(), close.data(), count, code.data(),
                        weight.data());
        Require(same());
    }

    // The thresholds: the definition's wherever a bar has a value.
    std::vector<float> thresholds(6 * used + kGuard, kSentinel), code(used);
    TeskorinThresholds(open.data(), high.data(), low.data(), close.data(), count,
                       thresholds.data());
    CandleCode(open.data(), high.data(), low.data(), close.data(), count, code.data());
    for (size_t bar = 0; bar < used; ++bar) {
        if (Bits(code[bar]) == TESKORIN_NO_VALUE_BITS) {
            for (int t = 0; t < 6; ++t)
                Require(Bits(thresholds[6 * bar + size_t(t)]) == TESKORIN_NO_VALUE_BITS);
            continue;
        }
        const teskorin::CandleBands b = teskorin::ComputeCandleBands(
            open.data(), high.data(), low.data(), close.data(), int32_t(bar));
        const float expected[6] = {b.body.lower,        b.body.upper,        b.upperShadow.lower,
                                   b.upperShadow.upper, b.lowerShadow.lower, b.lowerShadow.upper};
        for (int t = 0; t < 6; ++t)
            Require(Bits(thresholds[6 * bar + size_t(t)]) == Bits(expected[t]));
    }
    for (size_t i = 6 * used; i < thresholds.size(); ++i)
        Require(Bits(thresholds[i]) == Bits(kSentinel));
    return 0;
}
