// TeskorinPanel: many series laid end to end, each as its own call, on
// any number of threads that are all joined.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "bit_compare.h"
#include "definition/candles.h"
#include "fixtures.h"
#include "teskorin.h"
#include "teskorin_extended.h"

namespace teskorin::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

size_t ThreadsOfThisProcess() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Series of every awkward length laid end to end, some with gaps.
struct PanelCase {
    Series bars;
    std::vector<int64_t> offsets{0};
};

PanelCase MakePanel() {
    PanelCase p;
    std::mt19937 rng(68);
    const size_t lengths[] = {0, 1, 54, 55, 56, 57, 183, 184, 185, 700, 3000};
    for (int s = 0; s < 60; ++s) {
        const size_t n = s < 11 ? lengths[s] : size_t(rng() % 1500);
        Series one = RandomWalk(n, uint32_t(100 + s), s % 3 ? 0.01f : 0.0f);
        if (n > 100 && s % 4 == 0) one.high[n / 2] = kNaN;
        for (auto [to, from] : {std::pair{&p.bars.open, &one.open},
                                {&p.bars.high, &one.high},
                                {&p.bars.low, &one.low},
                                {&p.bars.close, &one.close}})
            to->insert(to->end(), from->begin(), from->end());
        p.offsets.push_back(int64_t(p.bars.size()));
    }
    return p;
}

TEST(ExtendedPanel, EqualsOneCallPerSeriesAtEveryThreadCount) {
    const PanelCase p = MakePanel();
    const size_t total = p.bars.size();
    std::vector<float> wantCode(total), wantWeight(total);
    for (size_t s = 0; s + 1 < p.offsets.size(); ++s) {
        const size_t first = size_t(p.offsets[s]);
        const auto n = int32_t(p.offsets[s + 1] - p.offsets[s]);
        CandleCode(p.bars.open.data() + first, p.bars.high.data() + first,
                   p.bars.low.data() + first, p.bars.close.data() + first, n,
                   wantCode.data() + first);
        CandleWeight(p.bars.open.data() + first, p.bars.high.data() + first,
                     p.bars.low.data() + first, p.bars.close.data() + first, n,
                     wantWeight.data() + first);
    }
    // A first call with threads, so that a sanitizer's helper thread, which
    // starts with the process's first thread, is counted before.
    std::vector<float> warmUp(total);
    TeskorinPanel(p.bars.open.data(), p.bars.high.data(), p.bars.low.data(), p.bars.close.data(),
                  p.offsets.data(), int32_t(p.offsets.size() - 1), 2, warmUp.data(), nullptr);
    const size_t threadsBefore = ThreadsOfThisProcess();
    for (int32_t threads = 0; threads <= 8; ++threads) {
        std::vector<float> code(total + 4, -1.0f), weight(total + 4, -1.0f);
        ASSERT_EQ(TeskorinPanel(p.bars.open.data(), p.bars.high.data(), p.bars.low.data(),
                                p.bars.close.data(), p.offsets.data(),
                                int32_t(p.offsets.size() - 1), threads, code.data(), weight.data()),
                  1);
        // A joined thread may linger in /proc for a moment after it is gone,
        // and one counted in threadsBefore may vanish meanwhile (seen under
        // qemu on two cores): no more threads than before is the promise.
        for (int wait = 0; wait < 200 && ThreadsOfThisProcess() > threadsBefore; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(ThreadsOfThisProcess(), threadsBefore) << "every thread joined";
        for (size_t i = 0; i < total; ++i) {
            ASSERT_EQ(Bits(code[i]), Bits(wantCode[i])) << threads << " threads, bar " << i;
            ASSERT_EQ(Bits(weight[i]), Bits(wantWeight[i])) << threads << " threads, bar " << i;
        }
        for (size_t i = total; i < code.size(); ++i) ASSERT_EQ(code[i], -1.0f) << "past the panel";
    }
    // Either output may be left out.
    std::vector<float> weight(total);
    ASSERT_EQ(TeskorinPanel(p.bars.open.data(), p.bars.high.data(), p.bars.low.data(),
                            p.bars.close.data(), p.offsets.data(), int32_t(p.offsets.size() - 1), 3,
                            nullptr, weight.data()),
              1);
    EXPECT_EQ(std::memcmp(weight.data(), wantWeight.data(), sizeof(float) * total), 0);
}

TEST(ExtendedPanel, RefusesOffsetsThatAreNotAsDescribed) {
    const Series s = RandomWalk(100, 69);
    std::vector<float> code(100, -1.0f);
    const std::vector<std::vector<int64_t>> bad = {{0, 60, 50}, {-1, 50}};
    for (const auto& offsets : bad) {
        EXPECT_EQ(
            TeskorinPanel(s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                          offsets.data(), int32_t(offsets.size() - 1), 2, code.data(), nullptr),
            0);
        for (float v : code) ASSERT_EQ(v, -1.0f);
    }
    EXPECT_EQ(TeskorinPanel(s.open.data(), s.high.data(), s.low.data(), s.close.data(), nullptr, 1,
                            2, code.data(), nullptr),
              0);
}

}  // namespace
}  // namespace teskorin::test
