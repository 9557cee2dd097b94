// TeskorinPanel at the edges of what its header allows: series that start
// anywhere in the arrays, and as many series as an int32_t counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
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
