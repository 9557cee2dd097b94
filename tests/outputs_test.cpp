// Every output a series call writes, asked for together: the values of one
// output at a time, bit for bit, on every path, also when the outputs lie
// over the prices or over each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "bit_compare.h"
#include "fixtures.h"
#include "sample_series.h"
#include "teskorin_extended.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

constexpr float kSentinel = -5555.0f;
constexpr size_t kGuard = 8;

using Outputs = OnEachPath;

// Through the path, or for the exports through TeskorinCandles and
// TeskorinThresholds (false when the exports have no call for this mix).
bool RunAll(const TestedPath& path, const PriceSeries& p, int32_t count, const SeriesOutputs& to) {
    if (!path.exports) {
        RunOnPath(path.path, p, count, to);
        return true;
    }
    if (to.thresholds && (to.code || to.weight)) return false;
    if (to.thresholds)
        TeskorinThresholds(p.open, p.high, p.low, p.close, count, to.thresholds);
    else
        TeskorinCandles(p.open, p.high, p.low, p.close, count, to.code, to.weight);
    return true;
}

struct Expected {
    std::vector<float> code, weight, thresholds;
};

Expected OneAtATime(const Series& s, int32_t count) {
    const size_t n = size_t(std::max(count, 0));
    Expected e{std::vector<float>(n), std::vector<float>(n),
               std::vector<float>(size_t(ThresholdsPerBar) * n)};
    const PriceSeries p{s.open.data(), s.high.data(), s.low.data(), s.close.data()};
    SeriesReference(p, count, {e.code.data(), nullptr, nullptr});
    SeriesReference(p, count, {nullptr, e.weight.data(), nullptr});
    SeriesReference(p, count, {nullptr, nullptr, e.thresholds.data()});
    return e;
}

void ExpectBits(const float* got, const std::vector<float>& want, const char* what,
                Layout layout = Layout::Bars) {
    EXPECT_TRUE(BitsMatch(got, want.data(), want.size(), layout)) << what;
}

TEST_P(Outputs, AllAtOnceEqualOneAtATimeAtEveryLength) {
    std::string error;
    const Series walk = RandomWalk(3 * size_t(BlockBars) + 200, 5);
    Series gappy = RandomWalk(400, 6);
    gappy.open[130] = std::numeric_limits<float>::quiet_NaN();
    const Series sample = ReadSampleSeries(TESKORIN_SAMPLE_CSV, &error);
    ASSERT_TRUE(error.empty()) << error;
    for (const Series* s : {&walk, static_cast<const Series*>(&gappy), &sample}) {
        for (int32_t count : {0, 1, WindowLength, WindowLength + 1, 60, 120,
                              BlockBars + WindowLength, int32_t(s->size())}) {
            if (size_t(count) > s->size()) continue;
            SCOPED_TRACE(count);
            const Expected want = OneAtATime(*s, count);
            std::vector<float> code(want.code.size() + kGuard, kSentinel), weight(code),
                rows(want.thresholds.size() + kGuard, kSentinel);
            const PriceSeries p{s->open.data(), s->high.data(), s->low.data(), s->close.data()};
            if (GetParam().exports) {
                ASSERT_TRUE(RunAll(GetParam(), p, count, {code.data(), weight.data(), nullptr}));
                ASSERT_TRUE(RunAll(GetParam(), p, count, {nullptr, nullptr, rows.data()}));
            } else {
                ASSERT_TRUE(
                    RunAll(GetParam(), p, count, {code.data(), weight.data(), rows.data()}));
            }
            ExpectBits(code.data(), want.code, "code");
            ExpectBits(weight.data(), want.weight, "weight");
            ExpectBits(rows.data(), want.thresholds, "thresholds", Layout::Thresholds);
            for (size_t i = 0; i < kGuard; ++i) {
                ASSERT_EQ(Bits(code[want.code.size() + i]), Bits(kSentinel)) << "past count";
                ASSERT_EQ(Bits(weight[want.weight.size() + i]), Bits(kSentinel)) << "past count";
                ASSERT_EQ(Bits(rows[want.thresholds.size() + i]), Bits(kSentinel)) << "past count";
            }
        }
    }
}

// One buffer holds copies of open (at kOpen) and close (at kClose) and the
// outputs, each at an offset in floats or absent (-1). The values are those
// of separate arrays, or the marker in every element of every output when
// no order of the bars serves them all.
// Long enough for the filtered path on every kernel (AVX-512 from 312 bars)
// where the outputs lie apart from the prices.
constexpr int32_t kBars = 600, kOpen = 2000, kClose = 2800, kApart = 7000;

struct Layout {
    const char* what;
    int32_t code, weight, thresholds;
    bool served;
};

const Layout kLayouts[] = {
    {"code == weight, which keeps the weight", kApart, kApart, -1, true},
    {"code exactly over close", kClose, kApart, -1, true},
    {"code over open, weight over close", kOpen, kClose, -1, true},
    {"code starting after close", kClose + 10, kApart, -1, true},
    {"code starting before open", kOpen - 10, kApart, -1, true},
    {"code before open, weight after close", kOpen - 10, kClose + 10, -1, false},
    {"weight partly over code", kApart, kApart + 5, -1, false},
    {"thresholds exactly over close", -1, -1, kClose, true},
    {"thresholds starting after close", -1, -1, kClose + 3, true},
    {"thresholds after open and before close", -1, -1, kOpen + 3, false},
    {"thresholds starting before open", -1, -1, kOpen - 3, false},
    {"code before open, thresholds apart", kOpen - 10, -1, kApart, true},
    {"code before open, thresholds over close", kOpen - 10, -1, kClose, false},
    {"all three, code and weight over the prices", kOpen, kClose + 20, kApart, true},
    {"weight exactly over close, code starting after open", kOpen + 10, kClose, -1, true},
};

TEST_P(Outputs, OverThePricesAndEachOther) {
    Series s = RandomWalk(kBars, 41);
    s.close[200] = std::numeric_limits<float>::quiet_NaN();  // read after an output lands over it?
    const Expected want = OneAtATime(s, kBars);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        std::vector<float> buffer(kApart + 7 * kBars + kGuard, kSentinel);
        std::copy(s.open.begin(), s.open.end(), buffer.begin() + kOpen);
        std::copy(s.close.begin(), s.close.end(), buffer.begin() + kClose);
        const std::vector<float> before = buffer;
        const auto at = [&](int32_t offset) {
            return offset < 0 ? nullptr : buffer.data() + offset;
        };
        const SeriesOutputs to{at(layout.code), at(layout.weight), at(layout.thresholds)};
        const PriceSeries p{buffer.data() + kOpen, s.high.data(), s.low.data(),
                            buffer.data() + kClose};
        if (!RunAll(GetParam(), p, kBars, to)) continue;

        std::vector<bool> written(buffer.size(), false);
        const auto check = [&](int32_t offset, const std::vector<float>& values, const char* what) {
            if (offset < 0) return;
            for (size_t i = 0; i < values.size(); ++i) {
                written[size_t(offset) + i] = true;
                const uint32_t expected = layout.served ? Bits(values[i]) : TESKORIN_NO_VALUE_BITS;
                ASSERT_EQ(Bits(buffer[size_t(offset) + i]), expected) << what << " at " << i;
            }
        };
        const bool same = layout.code == layout.weight;
        check(layout.code, same ? want.weight : want.code, "code");
        check(layout.weight, want.weight, "weight");
        check(layout.thresholds, want.thresholds, "thresholds");
        if (HasFatalFailure()) return;
        for (size_t k = 0; k < buffer.size(); ++k)
            ASSERT_TRUE(written[k] || Bits(buffer[k]) == Bits(before[k]))
                << "written outside, at " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Outputs, ::testing::ValuesIn(TestedPaths()),
                         [](const auto& info) { return info.param.name; });

TEST(ApiConstants, TheLibrarysNumbersForBindings) {
    EXPECT_EQ(TeskorinConstant(TESKORIN_CONSTANT_WINDOW_BARS), double(TESKORIN_WARMUP_BARS));
    EXPECT_EQ(TeskorinConstant(TESKORIN_CONSTANT_STREAM_BYTES), double(sizeof(TeskorinStream)));
    EXPECT_EQ(TeskorinConstant(TESKORIN_CONSTANT_THRESHOLDS_PER_BAR), 6.0);
    EXPECT_EQ(Bits(float(TeskorinConstant(TESKORIN_CONSTANT_NO_VALUE))), TESKORIN_NO_VALUE_BITS);
    for (int32_t unknown : {0, 5, -1, 1 << 30}) EXPECT_TRUE(std::isnan(TeskorinConstant(unknown)));
}

}  // namespace
}  // namespace teskorin::test
