// TeskorinPanel at the edges of what its header allows: series that start
// anywhere in the arrays, and as many series as an int32_t counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__linux__) && UINTPTR_MAX > 0xFFFFFFFFu
#include <sys/mman.h>
#define TESKORIN_HUGE_MAPPINGS 1
#endif

#include "fixtures.h"
#include "teskorin_extended.h"

namespace teskorin::test {
namespace {

// offsets[0] need not be 0: bars before it belong to no series and are
// neither read nor written.
struct Start {
    const char* what;
    size_t first;  // offsets[0]
};

const Start kStarts[] = {
    {"at 0", 0}, {"at 1", 1}, {"after a window", 55}, {"after a long run", 977}};

TEST(PanelOffsets, SeriesStartingAnywhereGiveTheValuesOfSeparateCalls) {
    const size_t lengths[] = {0, 1, 54, 55, 56, 130, 0, 400, 61};
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.what);
        // Bars before offsets[0] come from another walk: read by mistake,
        // they change the values.
        Series bars = RandomWalk(start.first, 501, 0.25f);
        std::vector<int64_t> offsets{int64_t(start.first)};
        for (size_t s = 0; s < std::size(lengths); ++s) {
            Series one = RandomWalk(lengths[s], uint32_t(510 + s));
            if (lengths[s] > 100) one.low[lengths[s] / 3] = std::numeric_limits<float>::quiet_NaN();
            for (auto [to, from] : {std::pair{&bars.open, &one.open},
                                    {&bars.high, &one.high},
                                    {&bars.low, &one.low},
                                    {&bars.close, &one.close}})
                to->insert(to->end(), from->begin(), from->end());
            offsets.push_back(int64_t(bars.size()));
        }
        const size_t total = bars.size();
        std::vector<float> wantCode(total, -1.0f), wantWeight(total, -1.0f);
        for (size_t s = 0; s + 1 < offsets.size(); ++s) {
            const auto first = size_t(offsets[s]);
            const auto n = int32_t(offsets[s + 1] - offsets[s]);
            CandleCode(bars.open.data() + first, bars.high.data() + first, bars.low.data() + first,
                       bars.close.data() + first, n, wantCode.data() + first);
            CandleWeight(bars.open.data() + first, bars.high.data() + first,
                         bars.low.data() + first, bars.close.data() + first, n,
                         wantWeight.data() + first);
        }
        for (int32_t threads : {1, 3}) {
            std::vector<float> code(total, -1.0f), weight(total, -1.0f);
            ASSERT_EQ(TeskorinPanel(bars.open.data(), bars.high.data(), bars.low.data(),
                                    bars.close.data(), offsets.data(), int32_t(offsets.size() - 1),
                                    threads, code.data(), weight.data()),
                      1);
            for (size_t i = 0; i < total; ++i) {
                // Before offsets[0] the -1 sentinels stay.
                ASSERT_EQ(Bits(code[i]), Bits(wantCode[i])) << threads << " threads, bar " << i;
                ASSERT_EQ(Bits(weight[i]), Bits(wantWeight[i])) << threads << " threads, bar " << i;
            }
        }
    }
}

// Outputs over the prices, or over each other: the series run at once and
// each in two passes, so no order serves; the call refuses and writes
// nothing rather than answer by a race.
TEST(PanelOffsets, OutputsOverThePricesOrEachOtherAreRefused) {
    Series bars = RandomWalk(300, 520);
    const std::vector<int64_t> offsets{0, 100, 300};
    std::vector<float> spare(301, -1.0f);
    struct Case {
        const char* what;
        float* code;
        float* weight;
    };
    const Case cases[] = {
        {"code over close", bars.close.data(), spare.data()},
        {"weight over open, one bar on", spare.data(), bars.open.data() + 1},
        {"code over high, weight null", bars.high.data(), nullptr},
        {"code and weight one array", spare.data(), spare.data()},
        {"weight one bar after code", spare.data(), spare.data() + 1},
    };
    const Series before = bars;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(spare.begin(), spare.end(), -1.0f);
        EXPECT_EQ(TeskorinPanel(bars.open.data(), bars.high.data(), bars.low.data(),
                                bars.close.data(), offsets.data(), 2, 2, c.code, c.weight),
                  0);
        for (size_t i = 0; i < bars.size(); ++i) {
            ASSERT_EQ(Bits(bars.open[i]), Bits(before.open[i])) << i;
            ASSERT_EQ(Bits(bars.high[i]), Bits(before.high[i])) << i;
            ASSERT_EQ(Bits(bars.close[i]), Bits(before.close[i])) << i;
        }
        for (float v : spare) ASSERT_EQ(v, -1.0f);
    }
}

// Offsets at the edges of int64_t, in pairs (one series) and a few longer
// layouts. A layout is served when its offsets start at 0 or later, never
// go down, give no series more than INT32_MAX bars and end where a float
// array can reach (the arrays then start offsets[0] floats before the bars
// given here); every other is refused and writes nothing, however its
// differences wrap. Served layouts whose arrays the test cannot place
// (gigabytes of bars, or a start below address 0) are left out. Arrays
// that would run past the end of the address space are refused too.
TEST(PanelOffsets, OffsetsAtTheEdgesOfInt64AreServedOrRefusedWhole) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    constexpr int64_t kFarthest = PTRDIFF_MAX / int64_t(sizeof(float));  // floats an array holds
    const int64_t edges[] = {kMin,
                             kMin + 1,
                             -1,
                             0,
                             1,
                             60,
                             kInt32Max,
                             kInt32Max + 1,
                             kInt32Max + 61,
                             kFarthest - 60,
                             kFarthest,
                             kFarthest + 1,
                             kMax - 60,
                             kMax - 9,
                             kMax};
    std::vector<std::vector<int64_t>> layouts;
    for (int64_t a : edges)
        for (int64_t b : edges) layouts.push_back({a, b});
    layouts.push_back({kMax - 9, kMin, kMin + 10});  // each difference wraps to 10
    layouts.push_back({0, 30, kMin + 40});
    layouts.push_back({kInt32Max + 1, kInt32Max + 31, kInt32Max + 61});
    layouts.push_back({60, 60, 60, 60});

    constexpr size_t kGuard = 64, kMost = 64, kFloats = kGuard + kMost + kGuard;
    constexpr float kSentinel = -7.0f;
    const Series walk = RandomWalk(kFloats, 530);
    const float* prices[4] = {walk.open.data(), walk.high.data(), walk.low.data(),
                              walk.close.data()};
    std::vector<float> code(kFloats), weight(kFloats);
    uintptr_t lowest = UINTPTR_MAX;  // of the six arrays' bars
    for (const float* at :
         {prices[0], prices[1], prices[2], prices[3], static_cast<const float*>(code.data()),
          static_cast<const float*>(weight.data())})
        lowest = std::min(lowest, reinterpret_cast<uintptr_t>(at + kGuard));
    for (const std::vector<int64_t>& offsets : layouts) {
        const int32_t series = int32_t(offsets.size() - 1);
        std::string what;
        for (int64_t o : offsets) what += std::to_string(o) + " ";
        SCOPED_TRACE(what);
        const int64_t first = offsets.front(), last = offsets.back();
        bool served = first >= 0;
        for (size_t s = 0; served && s < size_t(series); ++s)  // differences of two values >= 0
            served = offsets[s + 1] >= offsets[s] && offsets[s + 1] - offsets[s] <= kInt32Max;
        const bool empty = served && last == first;
        served = served && (empty || last <= kFarthest);
        // Served, but with arrays of gigabytes, or starting below address 0.
        if (served && !empty &&
            (last - first > int64_t(kMost) || uint64_t(first) * sizeof(float) > lowest))
            continue;
        // Served, the arrays start offsets[0] floats before the bars here;
        // refused, they are the bars, so that a write through a wrapped
        // offset lands among the sentinels before them.
        const uintptr_t back = served && !empty ? uintptr_t(first) * sizeof(float) : 0;
        const auto shifted = [&](const float* at) {
            return reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(at) - back);
        };
        std::fill(code.begin(), code.end(), kSentinel);
        std::fill(weight.begin(), weight.end(), kSentinel);
        EXPECT_EQ(
            TeskorinPanel(shifted(prices[0] + kGuard), shifted(prices[1] + kGuard),
                          shifted(prices[2] + kGuard), shifted(prices[3] + kGuard), offsets.data(),
                          series, 2, const_cast<float*>(shifted(code.data() + kGuard)),
                          const_cast<float*>(shifted(weight.data() + kGuard))),
            served ? 1 : 0);
        std::vector<float> wantCode(kFloats, kSentinel), wantWeight(kFloats, kSentinel);
        if (served) {
            for (int32_t s = 0; s < series; ++s) {
                const size_t at = kGuard + size_t(offsets[size_t(s)] - offsets.front());
                const auto n = int32_t(offsets[size_t(s) + 1] - offsets[size_t(s)]);
                TeskorinCandles(prices[0] + at, prices[1] + at, prices[2] + at, prices[3] + at, n,
                                wantCode.data() + at, wantWeight.data() + at);
            }
        }
        for (size_t i = 0; i < kFloats; ++i) {
            ASSERT_EQ(Bits(code[i]), Bits(wantCode[i])) << "code at " << i;
            ASSERT_EQ(Bits(weight[i]), Bits(wantWeight[i])) << "weight at " << i;
        }
    }
    // 60 bars from 40 bytes below the end of the address space: no array
    // lies there, and `array + bar` would wrap to address 0.
    const int64_t sixty[] = {0, 60};
    auto* top = reinterpret_cast<float*>((UINTPTR_MAX & ~uintptr_t(3)) - 40);
    std::fill(code.begin(), code.end(), kSentinel);
    EXPECT_EQ(
        TeskorinPanel(top, prices[1], prices[2], prices[3], sixty, 1, 1, code.data(), nullptr), 0);
    EXPECT_EQ(
        TeskorinPanel(prices[0], prices[1], prices[2], prices[3], sixty, 1, 1, code.data(), top),
        0);
    for (float v : code) ASSERT_EQ(Bits(v), Bits(kSentinel));
}

// INT32_MAX series need INT32_MAX + 1 offsets (16 GiB): a mapping of zero
// pages that reads as all series empty, all but the last, which holds the
// one bar. The threads' shared series counter must stop at the end rather
// than wrap to negative series numbers.
TEST(PanelSeriesCount, Int32MaxSeriesOnSeveralThreads) {
#if !defined(TESKORIN_HUGE_MAPPINGS)
    GTEST_SKIP() << "needs a 64-bit address space and Linux's mmap";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer would shadow every page of the 16 GiB it reads";
#else
    constexpr int32_t series = std::numeric_limits<int32_t>::max();
    const size_t bytes = (size_t(series) + 1) * sizeof(int64_t);
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) GTEST_SKIP() << "no 16 GiB of address space to map";
    auto* offsets = static_cast<int64_t*>(mapping);
    offsets[series] = 1;
    const float price = 100.0f;
    for (int32_t threads : {2, 5}) {
        float code = -1.0f, weight = -1.0f;
        EXPECT_EQ(
            TeskorinPanel(&price, &price, &price, &price, offsets, series, threads, &code, &weight),
            1);
        EXPECT_EQ(Bits(code), TESKORIN_NO_VALUE_BITS) << threads << " threads";
        EXPECT_EQ(Bits(weight), TESKORIN_NO_VALUE_BITS) << threads << " threads";
    }
    munmap(mapping, bytes);
#endif
}

}  // namespace
}  // namespace teskorin::test
