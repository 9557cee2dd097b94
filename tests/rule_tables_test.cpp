// The stream's class tables (ClassTables, computed from the kernels' class
// rule when the library is compiled) against the definition: every code's
// weight, and for every class of every measure, the entry a push looks up,
// with the measures it names as read exactly those whose outcomes change
// the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "definition/candles.h"
#include "kernels/generic/composition.h"

namespace teskorin::test {
namespace {

constexpr ClassTables kTables{};

uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The outcomes "at most the lower threshold" (L) and "at most the upper
// one" (U) a length can have: L implies U.
struct Outcomes {
    bool atMostLower, atMostUpper;
};
constexpr Outcomes kOutcomes[] = {{true, true}, {false, true}, {false, false}};

// Thresholds that give `length` these outcomes.
Bands BandsFor(double length, Outcomes o) {
    const float x = float(length);
    if (o.atMostLower) return {x, x + 1.0f};
    if (o.atMostUpper) return {x - 1.0f, x};
    return {x - 2.0f, x - 1.0f};
}

struct Bar {
    float open, close;
};
constexpr Bar kDirections[] = {{1.0f, 2.0f}, {2.0f, 1.0f}, {1.0f, 1.0f}};  // white, black, doji

int32_t CodeOf(Bar bar, const CandleLengths& lengths, const CandleBands& bands) {
    return CandleCodeOf(ClassifyLengths(DirectionOf(bar.open, bar.close), lengths, bands));
}

TEST(RuleTables, EveryCodesWeightIsTheDefinitions) {
    std::vector<bool> seen(128, false);
    for (Direction direction : {Direction::Black, Direction::Doji, Direction::White})
        for (int body = 1; body <= 3; ++body)
            for (int upper = 0; upper <= 3; ++upper)
                for (int lower = 0; lower <= 3; ++lower)
                    for (bool upperAtLeastLower : {false, true}) {
                        const CandleClasses c{direction, SizeClass(body), SizeClass(upper),
                                              SizeClass(lower), upperAtLeastLower};
                        const int32_t code = CandleCodeOf(c);
                        ASSERT_GE(code, 0);
                        ASSERT_LT(code, 128);
                        seen[size_t(code)] = true;
                        EXPECT_EQ(Bits(kTables.weight[code]), Bits(float(CandleWeightOf(c))))
                            << "code " << code;
                    }
    for (int32_t code = 0; code < 128; ++code) EXPECT_TRUE(seen[size_t(code)]) << code;
}

// By the body's outcomes, the shadows' order and the direction: the scale,
// and whether the body's outcomes are read (they change the code).
TEST(RuleTables, BodyEntriesAreTheDefinitionsForEveryClass) {
    for (const Bar& bar : kDirections)
        for (bool upperAtLeastLower : {false, true})
            for (const Outcomes& o : kOutcomes) {
                const double us = upperAtLeastLower ? 1.0 : 0.5;
                const float ls = upperAtLeastLower ? 0.5f : 1.0f;
                const CandleLengths lengths{2.0f, us, ls};
                const Bands shadows{0.0f, 0.0f};
                const auto code = [&](Outcomes body) {
                    return CodeOf(bar, lengths, {BandsFor(2.0, body), shadows, shadows});
                };
                const bool white = bar.close > bar.open, black = bar.close < bar.open;
                const uint32_t key = uint32_t(o.atMostLower) | uint32_t(o.atMostUpper) << 1 |
                                     uint32_t(upperAtLeastLower) << 2 | uint32_t(black) << 3 |
                                     uint32_t(white) << 4;
                bool changes = false;
                for (const Outcomes& other : kOutcomes) changes |= code(other) != code(o);
                SCOPED_TRACE("key " + std::to_string(key));
                EXPECT_EQ(kTables.body[key] & 0x70, code(o) & 0x70);
                EXPECT_EQ((kTables.body[key] & 1) != 0, changes);
            }
}

// By each shadow's outcomes and sign, and whether the window holds a
// negative upper shadow besides this bar's: code bits 0-3, and which
// shadows' outcomes are read. Where none does and the upper shadow is not
// negative, every upper threshold is at least 0: no outcome puts a shadow
// of 0 above it.
TEST(RuleTables, ShadowEntriesAreTheDefinitionsForEveryClass) {
    const double signs[] = {1.0, 0.0, -1.0};
    int32_t entries = 0;
    for (double us : signs)
        for (bool noNegativeElsewhere : {false, true})
            for (float ls : {1.0f, 0.0f, -1.0f}) {
                const auto possible = [&](Outcomes upper) {
                    return !(noNegativeElsewhere && us >= 0.0 && BandsFor(us, upper).upper < 0.0f);
                };
                const auto code = [&](Outcomes upper, Outcomes lower) {
                    const CandleBands bands{{1.0f, 2.0f}, BandsFor(us, upper), BandsFor(ls, lower)};
                    return CodeOf(kDirections[0], {1.5f, us, ls}, bands) & 15;
                };
                for (const Outcomes& u : kOutcomes)
                    for (const Outcomes& l : kOutcomes) {
                        if (!possible(u)) continue;
                        const uint32_t key =
                            uint32_t(u.atMostLower) | uint32_t(u.atMostUpper) << 1 |
                            uint32_t(us > 0.0) << 2 | uint32_t(us < 0.0) << 3 |
                            uint32_t(noNegativeElsewhere) << 4 | uint32_t(l.atMostLower) << 5 |
                            uint32_t(l.atMostUpper) << 6 | uint32_t(ls > 0.0f) << 7 |
                            uint32_t(ls < 0.0f) << 8;
                        bool upperChanges = false, lowerChanges = false;
                        for (const Outcomes& other : kOutcomes) {
                            if (possible(other)) upperChanges |= code(other, l) != code(u, l);
                            lowerChanges |= code(u, other) != code(u, l);
                        }
                        SCOPED_TRACE("key " + std::to_string(key));
                        EXPECT_EQ(kTables.shadows[key] & 15, code(u, l));
                        EXPECT_EQ((kTables.shadows[key] & 32) != 0, upperChanges);
                        EXPECT_EQ((kTables.shadows[key] & 64) != 0, lowerChanges);
                        ++entries;
                    }
            }
    // Every combination but an upper shadow of 0 above its upper threshold
    // with no negative one elsewhere (the lower shadow's 3 signs x 3 outcomes).
    EXPECT_EQ(entries, 3 * 2 * 3 * 3 * 3 - 3 * 3);
}

}  // namespace
}  // namespace teskorin::test
