// The extended API's stream against the batch calls: a stream equals the
// batch at every bar, any slice that starts 55 bars before a bar gives its
// batch value, and a stream state the library did not make is reset. Each
// batch side runs on every path. (Its panel and thresholds have files of
// their own.)
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bit_compare.h"
#include "definition/candles.h"
#include "extended/stream_thresholds.h"
#include "filter_series.h"
#include "fixtures.h"
#include "float_environment.h"
#include "sample_series.h"
#include "series_cases.h"
#include "teskorin_extended.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Named {
    std::string what;
    Series series;
};

// Highs mostly below the body, so that the upper shadows' average and
// often their upper threshold are below 0, with shadows of 0 among them: a
// shadow of 0 is Large where it exceeds that threshold, None elsewhere.
Series NegativeUpperShadows(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Series s(n);
    double level = 100;
    for (size_t k = 0; k < n; ++k) {
        const float open = float(level), close = float(level + 0.25 * (int(rng() % 9) - 4));
        const float top = std::max(open, close), bottom = std::min(open, close);
        const float high = rng() % 5 == 0 ? top : top - 0.125f * float(1 + rng() % 6);
        s.Set(k, open, high, bottom - 0.125f * float(rng() % 4), close);
        level = close;
    }
    return s;
}

std::vector<Named> StreamCases() {
    std::string error;
    Series gaps = RandomWalk(700, 61);
    gaps.high[100] = kNaN;
    gaps.close[101] = kInf;
    gaps.low[400] = -kInf;
    gaps.open[699] = kNaN;
    // Bar 0 lies in no window: bar 55 takes its slot, and its NaN with it.
    Series firstBarBad = RandomWalk(300, 85);
    firstBarBad.open[0] = kNaN;
    firstBarBad.high[1] = kInf;
    return {
        {"a NaN at bar 0, which lies in no window", firstBarBad},
        {"bundled sample", ReadSampleSeries(TESKORIN_SAMPLE_CSV, &error)},
        {"random walk", RandomWalk(900, 62)},
        {"random walk, unrounded", RandomWalk(900, 63, 0.0f)},
        {"gaps: NaN and infinities", gaps},
        {"shadow equal to its rounded threshold", ReadDataFile("rounding-tie-56-bars.csv")},
        {"example series", ExampleSeries()},
        {"upper shadows below 0, and of 0 among them", NegativeUpperShadows(800, 75)},
        // Windows outside the range where the stream rounds by splitting.
        {"random bit patterns", RandomBits(300, 72)},
        {"splitting range, inside: prices down to 2^-37, shadows up to 2^60",
         SplittingEdge(400, 0x1p-37f, 0x1p60f)},
        {"splitting range, outside: prices down to 2^-38", SplittingEdge(400, 0x1p-38f, 0x1p40f)},
        {"splitting range, outside: shadows up to 2^61", SplittingEdge(400, 0x1p-30f, 0x1p61f)}};
}

// Longer and harder ones, where the stream's sums decide most bars and leave
// the rest to the window: outliers of 1e6 and 1e12, bad prices, negative
// shadows, tiny and huge prices, flat stretches, measures equal to their
// own thresholds.
std::vector<Named> HardStreamCases() {
    std::vector<Named> cases;
    for (NamedSeries& s : FilterDataSets(1200)) cases.push_back({s.name, std::move(s.bars)});
    return cases;
}

// A few of them, for the tests that run each series many times.
std::vector<Named> SomeHardStreamCases() {
    std::vector<Named> some;
    for (Named& c : HardStreamCases())
        for (const char* name : {"outliers", "non-finite", "inconsistent", "tiny-subnormal",
                                 "binade-edges", "adversarial-all"})
            if (c.what == name) some.push_back(std::move(c));
    return some;
}

// The stream as the path under test runs it: a kernel path with its own
// stream kernels, the others with the fastest path's, as the exports.
StreamValue Push(const TestedPath& path, TeskorinStream& stream, const Series& s, size_t bar,
                 float* code, float* weight) {
    return StreamPushOn(path.path, stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar], code,
                        weight);
}

class Extended : public OnEachPath {
protected:
    void RevisedAndSeeded(const Series& s) const;
};

TEST_P(Extended, StreamEqualsTheBatchAtEveryBar) {
    std::vector<Named> cases = StreamCases();
    for (Named& c : HardStreamCases()) cases.push_back(std::move(c));
    size_t fromSums = 0, exact = 0;
    for (const Named& c : cases) {
        SCOPED_TRACE(c.what);
        const Series& s = c.series;
        ASSERT_GT(s.size(), 0u);
        const std::vector<float> code = RunOn(GetParam(), false, s.open, s.high, s.low, s.close);
        const std::vector<float> weight = RunOn(GetParam(), true, s.open, s.high, s.low, s.close);
        TeskorinStream stream;
        TeskorinStreamInit(&stream);
        for (size_t bar = 0; bar < s.size(); ++bar) {
            float gotCode = 0, gotWeight = 0;
            const StreamValue how = Push(GetParam(), stream, s, bar, &gotCode, &gotWeight);
            fromSums += how == StreamValue::FromSums;
            exact += how == StreamValue::Exact;
            ASSERT_EQ(Bits(gotCode), Bits(code[bar])) << "bar " << bar;
            ASSERT_EQ(Bits(gotWeight), Bits(weight[bar])) << "bar " << bar;
            // And the six thresholds, where a slip would hide behind equal classes.
            if (Bits(code[bar]) == TESKORIN_NO_VALUE_BITS) continue;
            const CandleBands got = StreamThresholds(stream);
            const CandleBands want = ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(),
                                                        s.close.data(), int32_t(bar));
            ASSERT_TRUE(BitsMatch(got, want)) << "bar " << bar;
        }
    }
    // Both ways of giving a bar its values were held to the batch.
    EXPECT_GT(fromSums, 0u);
    EXPECT_GT(exact, 0u);
}

// A forming bar: its first tick pushed, revised with ticks, last with the
// finished bar, which must give the batch value; a seeded stream goes on as
// if it had seen the history bar by bar.
TEST_P(Extended, RevisedAndSeededStreamsEqualTheBatch) {
    std::vector<Named> cases{{"random walk", RandomWalk(400, 64)}};
    for (Named& c : SomeHardStreamCases()) cases.push_back(std::move(c));
    for (const Named& c : cases) {
        SCOPED_TRACE(c.what);
        RevisedAndSeeded(c.series);
        if (HasFatalFailure()) return;
    }
}

void Extended::RevisedAndSeeded(const Series& s) const {
    const std::vector<float> code = RunOn(GetParam(), false, s.open, s.high, s.low, s.close);
    const std::vector<float> weight = RunOn(GetParam(), true, s.open, s.high, s.low, s.close);
    TeskorinStream stream;
    TeskorinStreamInit(&stream);
    EXPECT_EQ(TeskorinStreamRevise(&stream, 1, 1, 1, 1, nullptr, nullptr), 0) << "no bar yet";
    for (size_t bar = 0; bar < s.size(); ++bar) {
        const float o = s.open[bar];
        TeskorinStreamPush(&stream, o, o, o, o, nullptr, nullptr);  // the first tick
        TeskorinStreamRevise(&stream, o, s.high[bar], o, s.high[bar], nullptr, nullptr);
        float gotCode = 0, gotWeight = 0;
        ASSERT_EQ(TeskorinStreamRevise(&stream, o, s.high[bar], s.low[bar], s.close[bar], &gotCode,
                                       &gotWeight),
                  1);
        ASSERT_EQ(Bits(gotCode), Bits(code[bar])) << "bar " << bar;
        ASSERT_EQ(Bits(gotWeight), Bits(weight[bar])) << "bar " << bar;
    }
    for (int64_t history : {0, 1, WindowLength - 1, WindowLength, WindowLength + 1, 200}) {
        TeskorinStreamSeed(&stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                           history);
        for (size_t bar = size_t(history); bar < s.size(); ++bar) {
            float gotCode = 0;
            TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                               &gotCode, nullptr);
            ASSERT_EQ(Bits(gotCode), Bits(code[bar])) << "history " << history << " bar " << bar;
        }
    }
}

// A forming bar whose ticks go from a NaN to finite prices and back: each
// revision takes the replaced tick out of the stream as well as putting the
// new one in.
TEST_P(Extended, RevisingANonFiniteTickToAFiniteOneAndBack) {
    Series s = RandomWalk(300, 86);
    Series withNaN = s;
    const std::vector<float> code = RunOn(GetParam(), false, s.open, s.high, s.low, s.close);
    TeskorinStream stream;
    TeskorinStreamInit(&stream);
    for (size_t bar = 0; bar < s.size(); ++bar) {
        const float o = s.open[bar], h = s.high[bar], l = s.low[bar], c = s.close[bar];
        float got = 0;
        TeskorinStreamPush(&stream, o, kNaN, o, o, &got, nullptr);
        ASSERT_EQ(Bits(got), TESKORIN_NO_VALUE_BITS) << "a NaN tick, bar " << bar;
        ASSERT_EQ(TeskorinStreamRevise(&stream, o, h, l, c, &got, nullptr), 1);
        ASSERT_EQ(Bits(got), Bits(code[bar])) << "the NaN revised away, bar " << bar;
        if (bar % 7 == 3) {  // and back, and away again
            TeskorinStreamRevise(&stream, o, h, kInf, c, &got, nullptr);
            ASSERT_EQ(Bits(got), TESKORIN_NO_VALUE_BITS) << "an infinite tick, bar " << bar;
            TeskorinStreamRevise(&stream, o, h, l, c, &got, nullptr);
            ASSERT_EQ(Bits(got), Bits(code[bar])) << "revised away again, bar " << bar;
        }
    }
}

// A revision right after a seed replaces the newest seeded bar, and is
// measured against the 54 seeded before it: every one of them must be
// there, though a push would have overwritten the oldest.
TEST_P(Extended, ReviseRightAfterASeed) {
    const Series s = RandomWalk(400, 87);
    for (int64_t history :
         {int64_t(WindowLength) + 1, int64_t(WindowLength) + 2, int64_t(200), int64_t(s.size())}) {
        Series revised = s;
        const size_t last = size_t(history - 1);
        revised.Set(last, s.open[last], s.high[last] + 0.5f, s.low[last], s.close[last] + 0.25f);
        const std::vector<float> code =
            RunOn(GetParam(), false, revised.open, revised.high, revised.low, revised.close);
        const std::vector<float> weight =
            RunOn(GetParam(), true, revised.open, revised.high, revised.low, revised.close);
        TeskorinStream stream;
        TeskorinStreamSeed(&stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                           history);
        float gotCode = 0, gotWeight = 0;
        ASSERT_EQ(
            TeskorinStreamRevise(&stream, revised.open[last], revised.high[last], revised.low[last],
                                 revised.close[last], &gotCode, &gotWeight),
            1);
        ASSERT_EQ(Bits(gotCode), Bits(code[last])) << "history " << history;
        ASSERT_EQ(Bits(gotWeight), Bits(weight[last])) << "history " << history;
        const CandleBands got = StreamThresholds(stream);
        const CandleBands want =
            ComputeCandleBands(revised.open.data(), revised.high.data(), revised.low.data(),
                               revised.close.data(), int32_t(last));
        ASSERT_TRUE(BitsMatch(got, want)) << "history " << history;
    }
}

// A series may be cut into pieces that overlap by WindowLength bars: every
// bar at least that far into its piece has its whole-series value.
TEST_P(Extended, AnySliceStartingAWindowEarlierGivesTheBatchValue) {
    std::string error;
    Series sample = ReadSampleSeries(TESKORIN_SAMPLE_CSV, &error);
    ASSERT_EQ(error, "");
    sample.low[1000] = kNaN;
    for (const Series& s : {sample, RandomWalk(1500, 65, 0.0f)}) {
        const std::vector<float> code = RunOn(GetParam(), false, s.open, s.high, s.low, s.close);
        std::mt19937 rng(66);
        for (int slice = 0; slice < 40; ++slice) {
            const size_t start = rng() % (s.size() - 60);
            const size_t length = std::min(s.size() - start, size_t(56 + rng() % 700));
            std::vector<float> piece(length);
            GetParam().Run(false, s.open.data() + start, s.high.data() + start,
                           s.low.data() + start, s.close.data() + start, int32_t(length),
                           piece.data());
            for (size_t i = WindowLength; i < length; ++i)
                ASSERT_EQ(Bits(piece[i]), Bits(code[start + i]))
                    << "slice from " << start << ", bar " << start + i;
        }
    }
}

// The floating-point environments a host may leave: a rounding mode, and
// on x86 flush-to-zero with denormals-are-zero (on 64-bit ARM, FZ). Only in
// the first are the sums' bounds certain.
constexpr FloatEnvironment kEnvironments[] = {
    EnvironmentAt(Env::ToNearest),  EnvironmentAt(Env::Downward),  EnvironmentAt(Env::Upward),
    EnvironmentAt(Env::TowardZero), EnvironmentAt(Env::FlushBoth),
};

void Enter(const FloatEnvironment& e) { ASSERT_TRUE(EnterEnvironment(e)) << e.name; }

void Leave() { LeaveEnvironment(); }

// Under an environment the host chose, the stream gives what the definition
// gives under it, and the sums decide nothing outside the one their bounds
// are derived for.
TEST_P(Extended, StreamUnderEveryRoundingModeAndFlushToZero) {
    std::vector<Named> cases{{"random walk", RandomWalk(300, 73)}};
    for (Named& c : SomeHardStreamCases()) cases.push_back(std::move(c));
    for (const FloatEnvironment& e : kEnvironments) {
        for (const Named& c : cases) {
            SCOPED_TRACE(std::string(e.name) + ", " + c.what);
            const Series& s = c.series;
            std::vector<float> wantCode(s.size()), wantWeight(s.size());
            std::vector<float> code(s.size()), weight(s.size());
            std::vector<StreamValue> how(s.size());
            Enter(e);
            for (bool w : {false, true})
                Reference().Run(w, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                                int32_t(s.size()), (w ? wantWeight : wantCode).data());
            TeskorinStream stream;
            TeskorinStreamInit(&stream);
            for (size_t bar = 0; bar < s.size(); ++bar)
                how[bar] = Push(GetParam(), stream, s, bar, &code[bar], &weight[bar]);
            Leave();
            size_t fromSums = 0;
            for (size_t bar = 0; bar < s.size(); ++bar) {
                ASSERT_EQ(Bits(code[bar]), Bits(wantCode[bar])) << "bar " << bar;
                ASSERT_EQ(Bits(weight[bar]), Bits(wantWeight[bar])) << "bar " << bar;
                fromSums += how[bar] == StreamValue::FromSums;
            }
            if (!IsDefault(e)) {
                EXPECT_EQ(fromSums, 0u);
            }
        }
    }
}

// The host may change the environment between two pushes: sums slid under
// another one are recomputed before they decide again. Prices near 100 keep
// every measure, its square and its weighted value exact, so a bar stored
// under one environment is the same bar under any other, and every value is
// the definition's under the environment of its push.
TEST_P(Extended, StreamAcrossChangesOfEnvironment) {
    const Series s = RandomWalk(1500, 74);
    constexpr size_t kEnvironmentCount = sizeof kEnvironments / sizeof kEnvironments[0];
    std::vector<float> want[kEnvironmentCount];
    for (size_t e = 0; e < kEnvironmentCount; ++e) {
        want[e].resize(s.size());
        Enter(kEnvironments[e]);
        Reference().Run(false, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                        int32_t(s.size()), want[e].data());
        Leave();
    }
    TeskorinStream stream;
    TeskorinStreamInit(&stream);
    const size_t runs[] = {60, 1, 3, 70, 2, 54, 55, 56, 7, 110, 1, 1, 30};
    size_t bar = 0, fromSums = 0;
    for (size_t r = 0; bar < s.size(); ++r) {
        // Mostly to nearest, where the sums decide, between the others.
        const size_t e = r % 2 == 0 ? 0 : 1 + (r / 2) % (kEnvironmentCount - 1);
        for (size_t k = 0; k < runs[r % (sizeof runs / sizeof runs[0])] && bar < s.size();
             ++k, ++bar) {
            float code = 0;
            Enter(kEnvironments[e]);
            const StreamValue how = Push(GetParam(), stream, s, bar, &code, nullptr);
            Leave();
            fromSums += how == StreamValue::FromSums;
            ASSERT_EQ(Bits(code), Bits(want[e][bar])) << kEnvironments[e].name << ", bar " << bar;
        }
    }
    EXPECT_GT(fromSums, 0u);
}

// Environments one at a time: a rounding direction, and on x86
// flush-to-zero and denormals-are-zero apart (on 64-bit ARM, FZ does both).
constexpr FloatEnvironment kHostEnvironments[] = {
    EnvironmentAt(Env::ToNearest),
    EnvironmentAt(Env::Downward),
    EnvironmentAt(Env::Upward),
    EnvironmentAt(Env::TowardZero),
    EnvironmentAt(Env::FlushToZero),
    EnvironmentAt(Env::DenormalsAreZero),
    EnvironmentAt(Env::FlushBothDownward),
};
enum : size_t { kNearest, kDownward, kUpward, kTowardZero, kFlushToZero, kDenormalsAreZero, kBoth };

// Prices where the environment changes the measures themselves, not only
// the window's statistics: subnormal prices (0 under denormals-are-zero),
// and shadows of about 2^40 from bodies near 1 with every bit set, whose
// differences, squares and weighted values round in each direction apart.
Series SubnormalPrices(size_t n) { return Scaled(RandomWalk(n, 96), 1e-43f); }

Series InexactMeasures(size_t n) {
    std::mt19937 rng(97);
    std::uniform_real_distribution<float> near1(0.5f, 2.0f), large(0x1p39f, 0x1p41f);
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float open = near1(rng), close = near1(rng);
        const float top = std::max(open, close), bottom = std::min(open, close);
        s.Set(k, open, rng() % 4 ? top + large(rng) : top, rng() % 3 ? bottom - large(rng) : bottom,
              close);
    }
    return s;
}

// Each push gives the definition's value over its window under the
// environment of the push, whatever the environments of the pushes that
// stored the window's bars: 60 subnormal bars under denormals-are-zero, then
// one under the default (the stream gave the value of bars measured as 0),
// and runs of every length in one environment after another.
TEST_P(Extended, EachPushGivesTheDefinitionsValueUnderItsOwnEnvironment) {
    struct Run {
        size_t environment, pushes;
    };
    struct Sequence {
        const char* what;
        std::vector<Run> runs;  // repeated to the end of the series
    };
    const Sequence sequences[] = {
        {"60 under denormals-are-zero, then the default",
         {{kDenormalsAreZero, 60}, {kNearest, 1}, {kNearest, 70}}},
        {"default, then denormals-are-zero", {{kNearest, 70}, {kDenormalsAreZero, 3}}},
        {"flush-to-zero, then default", {{kFlushToZero, 58}, {kNearest, 56}}},
        {"downward, then to nearest", {{kDownward, 61}, {kNearest, 1}, {kNearest, 54}}},
        {"upward and toward zero", {{kUpward, 57}, {kTowardZero, 2}, {kUpward, 55}}},
        {"both, then each of the others",
         {{kBoth, 56},
          {kNearest, 1},
          {kBoth, 1},
          {kDownward, 55},
          {kDenormalsAreZero, 1},
          {kUpward, 60}}},
        {"another at every push",
         {{kNearest, 1},
          {kDenormalsAreZero, 1},
          {kDownward, 1},
          {kFlushToZero, 1},
          {kUpward, 1},
          {kBoth, 1},
          {kTowardZero, 1}}},
    };
    const Named cases[] = {
        {"subnormal prices", SubnormalPrices(400)},
        {"inexact measures", InexactMeasures(400)},
        {"shadow equal to its rounded threshold", ReadDataFile("rounding-tie-56-bars.csv")}};
    constexpr size_t kCount = std::size(kHostEnvironments);
    for (const Named& c : cases) {
        const Series& s = c.series;
        std::vector<float> wantCode[kCount], wantWeight[kCount];
        for (size_t e = 0; e < kCount; ++e) {
            wantCode[e].resize(s.size());
            wantWeight[e].resize(s.size());
            Enter(kHostEnvironments[e]);
            for (bool w : {false, true})
                Reference().Run(w, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                                int32_t(s.size()), (w ? wantWeight : wantCode)[e].data());
            Leave();
        }
        for (const Sequence& sequence : sequences) {
            SCOPED_TRACE(c.what + ", " + sequence.what);
            TeskorinStream stream;
            TeskorinStreamInit(&stream);
            for (size_t bar = 0, r = 0; bar < s.size(); ++r) {
                const Run& run = sequence.runs[r % sequence.runs.size()];
                for (size_t k = 0; k < run.pushes && bar < s.size(); ++k, ++bar) {
                    float code = 0, weight = 0;
                    Enter(kHostEnvironments[run.environment]);
                    Push(GetParam(), stream, s, bar, &code, &weight);
                    Leave();
                    const char* name = kHostEnvironments[run.environment].name;
                    ASSERT_EQ(Bits(code), Bits(wantCode[run.environment][bar]))
                        << name << ", bar " << bar;
                    ASSERT_EQ(Bits(weight), Bits(wantWeight[run.environment][bar]))
                        << name << ", bar " << bar;
                }
            }
        }
    }
}

// The same for a seed and a revision: a history seeded under one
// environment, then pushed and revised under another.
TEST_P(Extended, SeedAndReviseUnderAnotherEnvironment) {
    const std::pair<size_t, size_t> pairs[] = {{kDenormalsAreZero, kNearest},
                                               {kNearest, kDenormalsAreZero},
                                               {kDownward, kNearest},
                                               {kNearest, kUpward}};
    for (const Series& s : {SubnormalPrices(120), InexactMeasures(120)}) {
        for (auto [before, after] : pairs) {
            SCOPED_TRACE(std::string(kHostEnvironments[before].name) + ", then " +
                         kHostEnvironments[after].name);
            std::vector<float> want(s.size());
            Enter(kHostEnvironments[after]);
            Reference().Run(false, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                            int32_t(s.size()), want.data());
            Leave();
            TeskorinStream stream;
            Enter(kHostEnvironments[before]);
            TeskorinStreamSeed(&stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                               100);
            Leave();
            float code = 0;
            Enter(kHostEnvironments[after]);
            TeskorinStreamPush(&stream, s.open[100], s.high[100], s.low[100], s.close[100], &code,
                               nullptr);
            Leave();
            EXPECT_EQ(Bits(code), Bits(want[100])) << "push";
            // Bar 101 pushed under the first environment, revised to itself
            // under the second.
            Enter(kHostEnvironments[before]);
            TeskorinStreamPush(&stream, s.open[101], s.high[101], s.low[101], s.close[101], &code,
                               nullptr);
            Leave();
            Enter(kHostEnvironments[after]);
            EXPECT_EQ(TeskorinStreamRevise(&stream, s.open[101], s.high[101], s.low[101],
                                           s.close[101], &code, nullptr),
                      1);
            Leave();
            EXPECT_EQ(Bits(code), Bits(want[101])) << "revise";
        }
    }
}

// A stream on the heap between two guards: a write before or after the
// state lands in a guard, or, under AddressSanitizer, outside the object.
struct GuardedStream {
    unsigned char before[64];
    TeskorinStream stream;
    unsigned char after[64];

    GuardedStream() {
        std::memset(before, 0xA5, sizeof before);
        std::memset(after, 0xA5, sizeof after);
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < sizeof before; ++i)
            if (before[i] != 0xA5 || after[i] != 0xA5) return false;
        return true;
    }
    StreamHeader Header() const {
        StreamHeader header;
        std::memcpy(&header, &stream, sizeof header);
        return header;
    }
    // Changes the header, and with `seal` writes the check word that fits.
    template <class Change>
    void Edit(const Change& change, bool seal = false) {
        StreamHeader header = Header();
        change(header);
        if (seal) header.check = StreamSeal(header);
        std::memcpy(&stream, &header, sizeof header);
    }
};

// Pushes the bars of `s` and returns their codes.
std::vector<float> PushAll(TeskorinStream& stream, const Series& s) {
    std::vector<float> code(s.size());
    for (size_t bar = 0; bar < s.size(); ++bar)
        TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar], &code[bar],
                           nullptr);
    return code;
}

std::vector<float> BatchCode(const Series& s) {
    std::vector<float> code(s.size());
    CandleCode(s.open.data(), s.high.data(), s.low.data(), s.close.data(), int32_t(s.size()),
               code.data());
    return code;
}

// States the library did not make. Each is taken for what it is and reset to
// an empty stream: Revise finds no bar, and the bars pushed next give what a
// new stream gives for them, the batch values of those bars alone.
TEST(StreamState, AStateTheLibraryDidNotMakeIsResetToEmpty) {
    // 227 bars: with the sign bit flipped, a signed remainder gives slot -1,
    // 4 bytes before the state.
    const Series history = RandomWalk(227, 88);
    const Series next = RandomWalk(150, 89);
    const std::vector<float> want = BatchCode(next);
    using Damage = std::function<void(GuardedStream&)>;
    const std::vector<std::pair<std::string, Damage>> cases = {
        {"random bytes",
         [](GuardedStream& g) {
             std::mt19937 rng(90);
             auto* bytes = reinterpret_cast<unsigned char*>(&g.stream);
             for (size_t i = 0; i < sizeof g.stream; ++i) bytes[i] = uint8_t(rng());
         }},
        {"zeroed, never initialised",
         [](GuardedStream& g) { std::memset(&g.stream, 0, sizeof g.stream); }},
        {"bar count negative by a flipped bit",
         [](GuardedStream& g) { g.Edit([](StreamHeader& h) { h.bars |= INT64_MIN; }); }},
        {"bar count negative, sealed",
         [](GuardedStream& g) { g.Edit([](StreamHeader& h) { h.bars = -1; }, true); }},
        {"bar count huge",
         [](GuardedStream& g) { g.Edit([](StreamHeader& h) { h.bars = INT64_MAX; }); }},
        {"bar count huge, sealed",
         [](GuardedStream& g) {
             g.Edit([](StreamHeader& h) { h.bars = StreamMaxBars + 1; }, true);
         }},
        {"non-finite mask damaged",
         [](GuardedStream& g) { g.Edit([](StreamHeader& h) { h.nonFinite ^= 1u << 7; }); }},
        {"non-finite mask with bits past the ring, sealed",
         [](GuardedStream& g) {
             g.Edit([](StreamHeader& h) { h.nonFinite = ~uint64_t(0); }, true);
         }},
        {"unsplittable mask damaged",
         [](GuardedStream& g) {
             g.Edit([](StreamHeader& h) { h.unsplittable |= uint64_t(1) << 60; });
         }},
        {"count of slides damaged",
         [](GuardedStream& g) { g.Edit([](StreamHeader& h) { h.slides ^= 1u << 3; }); }},
        {"check word flipped",
         [](GuardedStream& g) { g.Edit([](StreamHeader& h) { h.check ^= uint64_t(1) << 33; }); }},
        {"torn: the header of one push with a field of the next",
         [](GuardedStream& g) {
             const StreamHeader older = g.Header();
             TeskorinStreamPush(&g.stream, kNaN, 1, 1, 1, nullptr, nullptr);
             g.Edit([&](StreamHeader& h) { h.nonFinite = older.nonFinite; });
         }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        for (bool revise : {false, true}) {
            auto g = std::make_unique<GuardedStream>();
            TeskorinStreamSeed(&g->stream, history.open.data(), history.high.data(),
                               history.low.data(), history.close.data(), int64_t(history.size()));
            damage(*g);
            if (revise) {
                float code = -1.0f;
                EXPECT_EQ(TeskorinStreamRevise(&g->stream, 1, 2, 0.5f, 1.5f, &code, nullptr), 0);
                EXPECT_EQ(code, -1.0f) << "Revise wrote without a bar";
            }
            const std::vector<float> got = PushAll(g->stream, next);
            EXPECT_TRUE(g->GuardsIntact()) << "a write outside the state";
            size_t bar = 0;
            while (bar < next.size() && Bits(got[bar]) == Bits(want[bar])) ++bar;
            EXPECT_EQ(bar, next.size()) << "first wrong at bar " << bar << ", revise " << revise;
        }
    }
}

// A count at the limit, sealed, goes on with its slot, and never overflows.
// A history of more bars than an array can hold gives an empty stream, as
// a count of 0 does: taken as given, the addresses of its last bars wrap,
// to memory before the arrays (INT64_MAX) or inside them (2^62 + 60).
TEST(StreamState, ASeedOfMoreBarsThanAnArrayHoldsIsEmpty) {
    const Series s = RandomWalk(128, 91);
    for (int64_t count : {std::numeric_limits<int64_t>::max(), (int64_t(1) << 62) + 60,
                          int64_t(PTRDIFF_MAX / int64_t(sizeof(float))) + 1}) {
        SCOPED_TRACE(count);
        TeskorinStream stream;
        TeskorinStreamSeed(&stream, s.open.data() + 64, s.high.data() + 64, s.low.data() + 64,
                           s.close.data() + 64, count);
        float code = -1.0f;
        EXPECT_EQ(TeskorinStreamRevise(&stream, 1, 2, 0.5f, 1.5f, &code, nullptr), 0);
        EXPECT_EQ(code, -1.0f);
    }
}

TEST(StreamState, CountsAtTheirLimitKeepGoing) {
    const Series s = RandomWalk(200, 91);
    const std::vector<float> want = BatchCode(s);
    auto g = std::make_unique<GuardedStream>();
    TeskorinStreamSeed(&g->stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(), 100);
    // The same slot as 100 bars, 20 pushes short of the limit.
    const int64_t nearLimit = StreamMaxBars - 20;
    g->Edit([&](StreamHeader& h) { h.bars = nearLimit - (nearLimit - 100) % WindowLength; }, true);
    for (size_t bar = 100; bar < s.size(); ++bar) {
        float code = 0;
        TeskorinStreamPush(&g->stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar], &code,
                           nullptr);
        ASSERT_EQ(Bits(code), Bits(want[bar])) << "bar " << bar;
        ASSERT_GT(g->Header().bars, WindowLength);
        ASSERT_LE(g->Header().bars, StreamMaxBars);
    }
    ASSERT_TRUE(g->GuardsIntact());
}

// Hosts copy states (a pickle, a snapshot): the copy is a stream of its
// own, and the original goes on unchanged.
TEST(StreamState, ACopyIsAValidStreamOfItsOwn) {
    const Series s = RandomWalk(300, 92);
    const std::vector<float> want = BatchCode(s);
    TeskorinStream original;
    TeskorinStreamInit(&original);
    for (size_t bar = 0; bar < 150; ++bar)
        TeskorinStreamPush(&original, s.open[bar], s.high[bar], s.low[bar], s.close[bar], nullptr,
                           nullptr);
    auto copy = std::make_unique<TeskorinStream>();
    std::memcpy(copy.get(), &original, sizeof original);
    TeskorinStreamPush(copy.get(), 1, 2, 0.5f, 1.5f, nullptr, nullptr);  // a bar the original lacks
    for (size_t bar = 150; bar < s.size(); ++bar) {
        float a = 0, b = 0;
        TeskorinStreamPush(&original, s.open[bar], s.high[bar], s.low[bar], s.close[bar], &a,
                           nullptr);
        ASSERT_EQ(TeskorinStreamRevise(copy.get(), s.open[bar], s.high[bar], s.low[bar],
                                       s.close[bar], &b, nullptr),
                  1);
        TeskorinStreamPush(copy.get(), 1, 2, 0.5f, 1.5f, nullptr, nullptr);
        ASSERT_EQ(Bits(a), Bits(want[bar])) << "bar " << bar;
        ASSERT_EQ(Bits(b), Bits(want[bar])) << "bar " << bar;
    }
}

// What two threads pushing at once left behind when the state stayed
// sealed: a slot marked non-finite whose prices are finite, and one not
// marked whose price is a NaN. Each bit goes with its slot's next bar, so
// from the 56th push on, every value is right.
TEST(StreamState, AWrongMarkLastsNoLongerThanAWindow) {
    const Series s = RandomWalk(300, 93);
    const std::vector<float> want = BatchCode(s);
    for (int wrong = 0; wrong < 2; ++wrong) {
        auto g = std::make_unique<GuardedStream>();
        TeskorinStreamSeed(&g->stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                           100);
        if (wrong == 0) {
            g->Edit([](StreamHeader& h) { h.nonFinite |= uint64_t(1) << 20; }, true);
        } else {
            TeskorinStreamRevise(&g->stream, kNaN, kNaN, kNaN, kNaN, nullptr, nullptr);
            g->Edit([](StreamHeader& h) { h.nonFinite = 0; }, true);
        }
        for (size_t bar = 100; bar < s.size(); ++bar) {
            float code = 0;
            TeskorinStreamPush(&g->stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                               &code, nullptr);
            if (bar >= 100 + size_t(WindowLength)) {
                ASSERT_EQ(Bits(code), Bits(want[bar])) << "mark " << wrong << " bar " << bar;
            }
        }
        ASSERT_TRUE(g->GuardsIntact());
    }
}

std::vector<float> BatchWeight(const Series& s) {
    std::vector<float> weight(s.size());
    CandleWeight(s.open.data(), s.high.data(), s.low.data(), s.close.data(), int32_t(s.size()),
                 weight.data());
    return weight;
}

// Damage to what a stream derives from its bars, the sliding sums and the
// mask of negative upper shadows, which no check word covers: from the
// WindowLength-th push after it on, every value is the batch's, wherever in
// the sums' cycle it struck (`phase` pushes after they were recomputed).
// Sums that look right but are off are the dangerous kind: they decide bars
// wrongly, which the test shows, until they are recomputed.
TEST(StreamState, DamageToTheSumsLastsNoLongerThanAWindow) {
    // Negative upper shadows and outliers, with bars near their thresholds.
    const Series s = [] {
        for (NamedSeries& c : FilterDataSets(800))
            if (c.name == "inconsistent") return c.bars;
        return Series();
    }();
    ASSERT_EQ(s.size(), 800u);
    const std::vector<float> wantCode = BatchCode(s), wantWeight = BatchWeight(s);
    const auto each = [](StreamDerived d, const std::function<double(double)>& f) {
        for (double* lanes :
             {d.sums->sum, d.sums->magnitudes, d.sums->squares, d.sums->linear, d.sums->largest})
            for (int k = 0; k < 4; ++k) lanes[k] = f(lanes[k]);
    };
    struct Damage {
        std::string what;
        std::function<void(StreamDerived)> damage;
        bool shows;  // some value before the recomputation is wrong
    };
    const std::vector<Damage> cases = {
        {"sums doubled, squares fourfold",
         [](StreamDerived d) {
             for (int k = 0; k < 4; ++k) {
                 d.sums->sum[k] *= 2;
                 d.sums->magnitudes[k] *= 2;
                 d.sums->squares[k] *= 4;
                 d.sums->linear[k] *= 2;
                 d.sums->largest[k] *= 2;
             }
         },
         true},
        {"off by a thousandth",
         [&](StreamDerived d) { each(d, [](double v) { return v * 1.001; }); }, false},
        {"the largest measure forgotten",
         [](StreamDerived d) {
             for (double& v : d.sums->largest) v = 0;
         },
         false},
        {"zeroed", [&](StreamDerived d) { each(d, [](double) { return 0.0; }); }, false},
        {"NaN", [&](StreamDerived d) { each(d, [](double) { return double(kNaN); }); }, false},
        {"huge", [&](StreamDerived d) { each(d, [](double) { return 1e300; }); }, false},
        {"random bytes",
         [](StreamDerived d) {
             std::mt19937_64 rng(98);
             auto* bytes = reinterpret_cast<unsigned char*>(d.sums);
             for (size_t i = 0; i < sizeof *d.sums; ++i) bytes[i] = uint8_t(rng());
         },
         false},
        {"negative upper shadows forgotten", [](StreamDerived d) { *d.negativeUpper = 0; }, false},
        {"negative upper shadows everywhere", [](StreamDerived d) { *d.negativeUpper = ~0ull; },
         false},
    };
    for (const Damage& c : cases) {
        for (size_t phase : {size_t(0), size_t(1), size_t(30), size_t(StreamMaxSlides) - 1,
                             size_t(StreamMaxSlides)}) {
            SCOPED_TRACE(c.what + ", " + std::to_string(phase) + " pushes after a recomputation");
            TeskorinStream stream;
            const size_t seeded = 100;  // a seed recomputes the sums
            TeskorinStreamSeed(&stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                               int64_t(seeded));
            for (size_t bar = seeded; bar < seeded + phase; ++bar)
                TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                                   nullptr, nullptr);
            c.damage(DerivedState(stream));
            const size_t damaged = seeded + phase;
            bool showed = false;
            for (size_t bar = damaged; bar < s.size(); ++bar) {
                float code = 0, weight = 0;
                TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                                   &code, &weight);
                const bool right =
                    Bits(code) == Bits(wantCode[bar]) && Bits(weight) == Bits(wantWeight[bar]);
                if (bar + 1 - damaged >= size_t(WindowLength)) {
                    ASSERT_TRUE(right) << "push " << bar + 1 - damaged << " after the damage";
                }
                showed |= !right;
            }
            // Pushed right after a recomputation, the damaged sums decide WindowLength - 1 bars.
            if (c.shows && phase == 0) {
                EXPECT_TRUE(showed) << "the damage changed no value";
            }
        }
    }
}

// The count of slides since the sums were recomputed is sealed with the
// header. One at or past its limit recomputes them at the next push: the
// values are right from that push on, whatever the sums held. One set back
// to 0 puts the recomputation off by no more than a window.
TEST(StreamState, ACountOfSlidesAtOrPastItsLimitRecomputesTheSums) {
    const Series s = RandomWalk(400, 99);
    const std::vector<float> wantCode = BatchCode(s);
    const auto wreck = [](GuardedStream& g) {
        SlidingSums& sums = *DerivedState(g.stream).sums;
        for (int k = 0; k < 4; ++k) {
            sums.sum[k] *= 3;
            sums.linear[k] *= 3;
        }
    };
    for (uint64_t count : {uint64_t(StreamMaxSlides), uint64_t(StreamMaxSlides) + 1,
                           uint64_t(2 * WindowLength), ~uint64_t(0), uint64_t(0)}) {
        SCOPED_TRACE("count " + std::to_string(count));
        auto g = std::make_unique<GuardedStream>();
        TeskorinStreamSeed(&g->stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                           100);
        // Just before the sums' own recomputation, which a count of 0 delays
        // the longest.
        for (size_t bar = 100; bar < 100 + size_t(StreamMaxSlides); ++bar)
            TeskorinStreamPush(&g->stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                               nullptr, nullptr);
        wreck(*g);
        g->Edit([&](StreamHeader& h) { h.slides = count; }, true);
        const size_t damaged = 100 + size_t(StreamMaxSlides);
        const size_t rightFrom = count == 0 ? damaged + WindowLength - 1 : damaged;
        for (size_t bar = damaged; bar < s.size(); ++bar) {
            float code = 0;
            TeskorinStreamPush(&g->stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                               &code, nullptr);
            if (bar >= rightFrom) {
                ASSERT_EQ(Bits(code), Bits(wantCode[bar])) << "bar " << bar;
            }
            ASSERT_LE(g->Header().slides, uint64_t(StreamMaxSlides));
        }
        ASSERT_TRUE(g->GuardsIntact());
    }
}

// Two threads pushing to one stream at once (which the header rules out)
// may lose bars and reset it, but once one thread pushes alone again, the
// values are right from its 56th push on: no lasting blank.
TEST(StreamState, PushesFromTwoThreadsAtOnceDoNoLastingDamage) {
    const Series after = RandomWalk(200, 94);
    const std::vector<float> want = BatchCode(after);
    for (int round = 0; round < 20; ++round) {
        auto g = std::make_unique<GuardedStream>();
        TeskorinStreamInit(&g->stream);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 2; ++t)
            threads.emplace_back([&g, t, round] {
                const Series mine = RandomWalk(3000, 200 + uint32_t(round) * 2 + t);
                for (size_t bar = 0; bar < mine.size(); ++bar) {
                    const float high = bar % 5 == t ? kNaN : mine.high[bar];  // moves the marks
                    TeskorinStreamPush(&g->stream, mine.open[bar], high, mine.low[bar],
                                       mine.close[bar], nullptr, nullptr);
                }
            });
        for (std::thread& t : threads) t.join();
        const std::vector<float> got = PushAll(g->stream, after);
        ASSERT_TRUE(g->GuardsIntact());
        for (size_t bar = WindowLength; bar < after.size(); ++bar)
            ASSERT_EQ(Bits(got[bar]), Bits(want[bar])) << "round " << round << " bar " << bar;
    }
}

// The outputs may be one float, which gets the weight.
TEST(StreamState, CodeAndWeightInOneFloat) {
    const Series s = RandomWalk(120, 95);
    std::vector<float> weight(s.size());
    CandleWeight(s.open.data(), s.high.data(), s.low.data(), s.close.data(), int32_t(s.size()),
                 weight.data());
    TeskorinStream stream;
    TeskorinStreamInit(&stream);
    for (size_t bar = 0; bar < s.size(); ++bar) {
        float both = 0;
        TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar], &both,
                           &both);
        ASSERT_EQ(Bits(both), Bits(weight[bar])) << "bar " << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Extended, ::testing::ValuesIn(TestedPaths()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace teskorin::test
