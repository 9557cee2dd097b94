// The extended API against the batch calls: a stream equals the batch at
// every bar, any slice that starts 55 bars before a bar gives its batch
// value, a panel equals one call per series at every thread count, and the
// thresholds are the definition's. Each batch side runs on every path.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cfenv>
#include <chrono>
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

#include "definition/candles.h"
#include "extended/stream_thresholds.h"
#include "fixtures.h"
#include "tested_paths.h"
#include "sample_series.h"
#include "series_cases.h"
#include "teskorin_extended.h"

namespace teskorin::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Named {
    std::string what;
    Series series;
};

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
        // Windows outside the range where the stream rounds by splitting.
        {"random bit patterns", RandomBits(300, 72)},
        {"splitting range, inside: prices down to 2^-37, shadows up to 2^60",
         SplittingEdge(400, 0x1p-37f, 0x1p60f)},
        {"splitting range, outside: prices down to 2^-38", SplittingEdge(400, 0x1p-38f, 0x1p40f)},
        {"splitting range, outside: shadows up to 2^61", SplittingEdge(400, 0x1p-30f, 0x1p61f)}};
}

using Extended = OnEachPath;

TEST_P(Extended, StreamEqualsTheBatchAtEveryBar) {
    for (const Named& c : StreamCases()) {
        SCOPED_TRACE(c.what);
        const Series& s = c.series;
        ASSERT_GT(s.size(), 0u);
        const std::vector<float> code = RunOn(GetParam(), false, s.open, s.high, s.low, s.close);
        const std::vector<float> weight = RunOn(GetParam(), true, s.open, s.high, s.low, s.close);
        TeskorinStream stream;
        TeskorinStreamInit(&stream);
        for (size_t bar = 0; bar < s.size(); ++bar) {
            float gotCode = 0, gotWeight = 0;
            TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                               &gotCode, &gotWeight);
            ASSERT_EQ(Bits(gotCode), Bits(code[bar])) << "bar " << bar;
            ASSERT_EQ(Bits(gotWeight), Bits(weight[bar])) << "bar " << bar;
            // And the six thresholds, where a slip would hide behind equal classes.
            if (Bits(code[bar]) == TESKORIN_NO_VALUE_BITS) continue;
            const CandleBands got = StreamThresholds(stream);
            const CandleBands want = ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(),
                                                        s.close.data(), int32_t(bar));
            const Bands pairs[3][2] = {{got.body, want.body},
                                       {got.upperShadow, want.upperShadow},
                                       {got.lowerShadow, want.lowerShadow}};
            for (const auto& [g, w] : pairs) {
                ASSERT_EQ(Bits(g.lower), Bits(w.lower)) << "bar " << bar;
                ASSERT_EQ(Bits(g.upper), Bits(w.upper)) << "bar " << bar;
            }
        }
    }
}

// A forming bar: its first tick pushed, revised with ticks, last with the
// finished bar, which must give the batch value; a seeded stream goes on as
// if it had seen the history bar by bar.
TEST_P(Extended, RevisedAndSeededStreamsEqualTheBatch) {
    const Series s = RandomWalk(400, 64);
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
    for (int64_t history : {int64_t(WindowLength) + 1, int64_t(WindowLength) + 2, int64_t(200),
                            int64_t(s.size())}) {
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
        ASSERT_EQ(TeskorinStreamRevise(&stream, revised.open[last], revised.high[last],
                                       revised.low[last], revised.close[last], &gotCode,
                                       &gotWeight),
                  1);
        ASSERT_EQ(Bits(gotCode), Bits(code[last])) << "history " << history;
        ASSERT_EQ(Bits(gotWeight), Bits(weight[last])) << "history " << history;
        const CandleBands got = StreamThresholds(stream);
        const CandleBands want = ComputeCandleBands(revised.open.data(), revised.high.data(),
                                                    revised.low.data(), revised.close.data(),
                                                    int32_t(last));
        ASSERT_EQ(Bits(got.body.lower), Bits(want.body.lower)) << "history " << history;
        ASSERT_EQ(Bits(got.upperShadow.upper), Bits(want.upperShadow.upper));
        ASSERT_EQ(Bits(got.lowerShadow.lower), Bits(want.lowerShadow.lower));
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

// Under a rounding mode the caller chose the stream must still give what the
// batch gives under it (the reference's arithmetic, rounded that way).
TEST_P(Extended, StreamUnderEveryRoundingMode) {
    const Series s = RandomWalk(300, 73);
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(fesetround(mode), 0);
        const std::vector<float> code = RunOn(GetParam(), false, s.open, s.high, s.low, s.close);
        TeskorinStream stream;
        TeskorinStreamInit(&stream);
        std::vector<float> got(s.size());
        for (size_t bar = 0; bar < s.size(); ++bar)
            TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                               &got[bar], nullptr);
        fesetround(FE_TONEAREST);
        for (size_t bar = 0; bar < s.size(); ++bar)
            ASSERT_EQ(Bits(got[bar]), Bits(code[bar])) << "mode " << mode << " bar " << bar;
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
        TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar],
                           &code[bar], nullptr);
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
        {"random bytes", [](GuardedStream& g) {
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
                               history.low.data(), history.close.data(),
                               int64_t(history.size()));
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
TEST(StreamState, CountsAtTheirLimitKeepGoing) {
    const Series s = RandomWalk(200, 91);
    const std::vector<float> want = BatchCode(s);
    auto g = std::make_unique<GuardedStream>();
    TeskorinStreamSeed(&g->stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                       100);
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

TEST(Thresholds, TheDefinitionsThresholdsAndTheMarkerElsewhere) {
    Series s = RandomWalk(700, 67);
    s.close[300] = kNaN;
    std::vector<float> out(6 * s.size() + 6, -1.0f);
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                       int32_t(s.size()), out.data());
    for (size_t bar = 0; bar < s.size(); ++bar) {
        const bool blank = bar < size_t(WindowLength) || (bar >= 300 && bar < 300 + WindowLength);
        const CandleBands b = blank ? CandleBands{}
                                    : ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(),
                                                         s.close.data(), int32_t(bar));
        const float want[6] = {b.body.lower,        b.body.upper,        b.upperShadow.lower,
                               b.upperShadow.upper, b.lowerShadow.lower, b.lowerShadow.upper};
        for (int t = 0; t < 6; ++t)
            ASSERT_EQ(Bits(out[6 * bar + size_t(t)]),
                      blank ? TESKORIN_NO_VALUE_BITS : Bits(want[t]))
                << "bar " << bar << " threshold " << t;
    }
    for (size_t i = 6 * s.size(); i < out.size(); ++i) ASSERT_EQ(out[i], -1.0f) << "past count";
}

// `out` over a price array: at or after its start, the values of separate
// arrays; before it, the marker in all 6 * count floats. Nothing is written
// outside `out` either way.
TEST(Thresholds, OutOverThePrices) {
    Series s = RandomWalk(700, 96);
    s.high[3] = kNaN;  // in the first block's lead-in
    s.close[400] = kInf;
    const auto count = int32_t(s.size());
    std::vector<float> want(6 * s.size());
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(), count,
                       want.data());
    const float sentinel = -9.0f;
    for (int which = 0; which < 4; ++which) {
        for (int32_t shift : {0, 1, 6, WindowLength, 6 * WindowLength, BlockBars, 6 * BlockBars,
                              count - 1, -1, -6, -WindowLength, -6 * WindowLength, -3 * count,
                              -6 * count + 1}) {
            const size_t at = 8 + size_t(shift < 0 ? -shift : 0);
            std::vector<float> buffer(at + size_t(shift > 0 ? shift : 0) + want.size() + 8,
                                      sentinel);
            const std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
            std::copy(columns[which]->begin(), columns[which]->end(),
                      buffer.begin() + ptrdiff_t(at));
            const std::vector<float> before = buffer;
            const float* prices[4] = {s.open.data(), s.high.data(), s.low.data(), s.close.data()};
            prices[which] = buffer.data() + at;
            const size_t out = at + size_t(shift);
            TeskorinThresholds(prices[0], prices[1], prices[2], prices[3], count,
                               buffer.data() + out);
            for (size_t k = 0; k < buffer.size(); ++k) {
                const bool inOut = k >= out && k < out + want.size();
                const uint32_t expected = !inOut     ? Bits(before[k])
                                          : shift < 0 ? TESKORIN_NO_VALUE_BITS
                                                      : Bits(want[k - out]);
                ASSERT_EQ(Bits(buffer[k]), expected)
                    << "price array " << which << ", out " << shift << " floats after it, at "
                    << k;
            }
        }
    }
}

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

TEST(Panel, EqualsOneCallPerSeriesAtEveryThreadCount) {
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
        // A joined thread may linger in /proc for a moment after it is gone.
        for (int wait = 0; wait < 200 && ThreadsOfThisProcess() != threadsBefore; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "every thread joined";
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

TEST(Panel, RefusesOffsetsThatAreNotAsDescribed) {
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
