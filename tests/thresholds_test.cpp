// The measures and the adaptive thresholds of the definition.
#include <gtest/gtest.h>

#include "definition/candles.h"
#include "fixtures.h"
#include "threshold_cases.h"

namespace teskorin::test {
namespace {

TEST(DefinitionConstants, HeldInSinglePrecision) {
    EXPECT_EQ(Bits(SmoothingFactor), 0x3D124925u);
    EXPECT_EQ(Bits(SmoothingComplement), 0x3F76DB6Eu);
    EXPECT_EQ(Bits(TESKORIN_NO_VALUE), TESKORIN_NO_VALUE_BITS);
    EXPECT_EQ(TESKORIN_NO_VALUE_BITS, 0x7F7FC99Eu);
}

TEST(DefinitionThresholds, KnownWindowsToTheBit) {
    for (const ThresholdCase& c : ThresholdCases()) {
        SCOPED_TRACE(c.what);
        auto measure = [&](int32_t j) { return c.window[size_t(j)]; };
        const WindowStatistics stats = AccumulateWindow(measure, WindowLength - 1);
        const Bands bands = MeasureBands(measure, WindowLength - 1);
        EXPECT_EQ(Bits(stats.average), c.average);
        EXPECT_EQ(Bits(bands.lower), c.lower);
        EXPECT_EQ(Bits(bands.upper), c.upper);
    }
}

TEST(DefinitionThresholds, ExampleSeriesAtBar57) {
    const Series s = ExampleSeries();
    const CandleBands b =
        ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(), s.close.data(), 57);
    EXPECT_EQ(Bits(b.body.lower), 0x3E23FDDFu);
    EXPECT_EQ(Bits(b.body.upper), 0x3EB2AA45u);
    EXPECT_EQ(Bits(b.lowerShadow.lower), 0x3E33E30Du);
    EXPECT_EQ(Bits(b.lowerShadow.upper), 0x3EEB69A4u);
    EXPECT_EQ(Bits(b.upperShadow.lower), 0x3DDEDF41u);
    EXPECT_EQ(Bits(b.upperShadow.upper), 0x3EA1A529u);
}

TEST(DefinitionThresholds, WindowIsTheBarAndThe54BeforeIt) {
    std::vector<double> values(200);
    for (size_t j = 0; j < values.size(); ++j) values[j] = double(j % 11) * 0.37;
    auto measure = [&](int32_t j) { return values[size_t(j)]; };
    const Bands before = MeasureBands(measure, 120);

    values[size_t(120 - WindowLength)] += 5.0;  // just outside the window: no effect
    values[121] += 5.0;
    const Bands outside = MeasureBands(measure, 120);
    EXPECT_EQ(Bits(outside.lower), Bits(before.lower));
    EXPECT_EQ(Bits(outside.upper), Bits(before.upper));

    values[120] += 1.0;  // the bar's own measure moves its thresholds
    const Bands own = MeasureBands(measure, 120);
    EXPECT_NE(Bits(own.upper), Bits(before.upper));
}

TEST(DefinitionThresholds, EveryWindowRestartsFromZero) {
    // A steady measure gives the same thresholds at every bar; an average
    // carried over from the previous window would keep climbing.
    auto measure = [](int32_t) { return 1.0; };
    EXPECT_EQ(Bits(MeasureBands(measure, WindowLength - 1).upper), 0x3F5D5CA5u);
    EXPECT_EQ(Bits(MeasureBands(measure, WindowLength).upper), 0x3F5D5CA5u);
    EXPECT_EQ(Bits(MeasureBands(measure, 1000).upper), 0x3F5D5CA5u);
}

TEST(DefinitionMeasures, TableOfBars) {
    struct Row {
        const char* what;
        float open, high, low, close;
        double body, upper, lower;
    };
    const Row rows[] = {
        {"white bar", 10, 13, 8, 12, 2, 1, 2},
        {"black bar: top is the open", 12, 13, 8, 10, 2, 1, 2},
        {"doji: both shadows from the common price", 10, 11.5f, 9.75f, 10, 0, 1.5, 0.25},
        {"high below the body: negative upper shadow", 10, 11, 9, 12, 2, -1, 1},
        {"low above the body: negative lower shadow", 12, 13, 10.5f, 10, 2, 1, -0.5},
        {"difference kept in double, not rounded to float", 1.0f, 1.0f, 1.0f, 1e-8f,
         1.0 - double(1e-8f), 0.0, double(1e-8f) - 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(BodySize(&r.open, &r.close, 0), r.body);
        EXPECT_EQ(UpperShadow(&r.open, &r.high, &r.close, 0), r.upper);
        EXPECT_EQ(LowerShadow(&r.open, &r.low, &r.close, 0), r.lower);
    }
}

}  // namespace
}  // namespace teskorin::test
