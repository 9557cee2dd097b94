// libFuzzer target: input bytes become four price series and a count; every
// compiled path and the exports must give the reference's results bit for
// bit, every value must be the marker or a whole number in range, and
// nothing may be written past count.
//
// Input: byte 0 picks how prices are read, byte 1 how count relates to the
// number of bars; then 16 bytes per bar. Raw mode takes the bytes as four
// floats (any bit pattern: NaN, infinities, subnormals, extremes); walk mode
// takes them as signed steps on a 0.01 tick, which gives ordinary bars,
// dojis, missing shadows and flat stretches.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatch/paths.h"
#include "teskorin.h"

namespace {

using teskorin::Indicator;
using teskorin::Path;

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
    for (Indicator indicator : {Indicator::Code, Indicator::Weight}) {
        const bool weight = indicator == Indicator::Weight;
        std::vector<float> want(used + kGuard, kSentinel);
        teskorin::RunIndicator(Path::Reference, indicator, open.data(), high.data(), low.data(),
                               close.data(), count, want.data());
        for (size_t i = 0; i < used; ++i) CheckValue(want[i], weight);
        for (size_t i = used; i < want.size(); ++i) Require(Bits(want[i]) == Bits(kSentinel));

        for (const teskorin::PathEntry& entry : teskorin::Paths()) {
            if (!entry.kernel || !teskorin::PathAvailable(entry.path)) continue;
            std::vector<float> got(used + kGuard, kSentinel);
            teskorin::RunIndicator(entry.path, indicator, open.data(), high.data(), low.data(),
                                   close.data(), count, got.data());
            Require(std::memcmp(got.data(), want.data(), sizeof(float) * got.size()) == 0);
        }
        std::vector<float> exported(used + kGuard, kSentinel);
        (weight ? CandleWeight : CandleCode)(open.data(), high.data(), low.data(), close.data(),
                                             count, exported.data());
        Require(std::memcmp(exported.data(), want.data(), sizeof(float) * exported.size()) == 0);
    }
    return 0;
}
