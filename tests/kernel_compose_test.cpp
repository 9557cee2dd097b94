// The kernels classify and compose with 0/1 flag arithmetic, lane by lane,
// where a slip would be silent: every kernel against the definition's
// ClassifyLengths, CandleCodeOf and CandleWeightOf, on the cross product of
// each length below, at, between and above its thresholds, zero and
// negative lengths, NaN and degenerate thresholds, and each direction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "definition/candles.h"
#include "fixtures.h"
#include "kernel_probes.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ThresholdPair {
    const char* what;
    float lower, upper;
};

// The same pairs serve all three measures.
const ThresholdPair kPairs[] = {
    {"ordinary", 1.0f, 2.0f},        {"collapsed to the average", 1.0f, 1.0f},
    {"both zero", 0.0f, 0.0f},       {"negative", -2.0f, -1.0f},
    {"lower negative", -1.0f, 1.0f}, {"lower NaN", kNaN, 2.0f},
    {"upper NaN", 1.0f, kNaN},       {"both NaN (an overflowed window)", kNaN, kNaN},
};
// Below, at and between and at and above the ordinary pair, zero, negative.
const float kLengths[] = {-1.5f, -1.0f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f};

std::string Describe(const ComposeRow& r) {
    std::ostringstream s;
    s << "direction " << r.direction << ", body " << r.body << " in [" << r.bodyLower << ", "
      << r.bodyUpper << "], upper shadow " << r.upperShadow << " in [" << r.upperShadowLower << ", "
      << r.upperShadowUpper << "], lower shadow " << r.lowerShadow << " in [" << r.lowerShadowLower
      << ", " << r.lowerShadowUpper << "]";
    return s.str();
}

std::vector<ComposeRow> Rows() {
    std::vector<ComposeRow> rows;
    for (int32_t direction : {-1, 0, 1})
        for (const ThresholdPair& pair : kPairs)
            for (float body : kLengths) {
                if (body < 0) continue;  // a body is never negative
                for (float upper : kLengths)
                    for (float lower : kLengths)
                        rows.push_back({body, double(upper), lower, direction, pair.lower,
                                        pair.upper, pair.lower, pair.upper, pair.lower,
                                        pair.upper});
            }
    // Each measure's pair varied alone, the others ordinary.
    for (const ThresholdPair& pair : kPairs)
        for (float length : kLengths)
            for (int32_t direction : {-1, 0, 1}) {
                const float body = std::fabs(length);
                rows.push_back({body, 1.5, 1.5f, direction, pair.lower, pair.upper, 1, 2, 1, 2});
                rows.push_back(
                    {1.5f, double(length), 1.5f, direction, 1, 2, pair.lower, pair.upper, 1, 2});
                rows.push_back({1.5f, 1.5, length, direction, 1, 2, 1, 2, pair.lower, pair.upper});
            }
    // An upper shadow between two floats, compared in double.
    rows.push_back({1.5f, 1.0 + 0x1p-40, 1.0f, 0, 1, 2, 1, 2, 1, 2});
    rows.push_back({1.5f, 1.0 - 0x1p-40, 1.0f, 0, 1, 2, 1, 2, 1, 2});
    return rows;
}

using KernelCompose = OnEachPath;

TEST_P(KernelCompose, EveryLaneMatchesTheDefinition) {
    ASSERT_NE(ProbesOf(GetParam().path), nullptr);
    const ProbeComposeFn compose = ProbesOf(GetParam().path)->compose;
    const std::vector<ComposeRow> rows = Rows();
    for (size_t first = 0; first < rows.size(); first += BlockBars) {
        const int32_t n = int32_t(std::min<size_t>(BlockBars, rows.size() - first));
        float code[BlockBars], weight[BlockBars];
        compose(rows.data() + first, n, code, weight);
        for (int32_t i = 0; i < n; ++i) {
            const ComposeRow& r = rows[first + size_t(i)];
            const Direction direction = r.direction > 0   ? Direction::White
                                        : r.direction < 0 ? Direction::Black
                                                          : Direction::Doji;
            const CandleClasses c =
                ClassifyLengths(direction, {r.body, r.upperShadow, r.lowerShadow},
                                {{r.bodyLower, r.bodyUpper},
                                 {r.upperShadowLower, r.upperShadowUpper},
                                 {r.lowerShadowLower, r.lowerShadowUpper}});
            ASSERT_EQ(code[i], float(CandleCodeOf(c))) << "lane " << i << ": " << Describe(r);
            ASSERT_EQ(weight[i], float(CandleWeightOf(c))) << "lane " << i << ": " << Describe(r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, KernelCompose, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace teskorin::test
