// The classification and composition of the one-bar-at-a-time definition,
// lane by lane: each bar's classes from its lengths and six thresholds,
// then its code and weight.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/generic/accumulation.h"

namespace teskorin {
namespace {

// The class and code rules of the kernels, for any lane type D: a GCC
// vector of doubles, or double itself (one lane, and the tables below,
// computed from it when the library is compiled).
template <class D>
struct ClassRule {
    using Holds = decltype(D{} < D{});

    // Where one length lies against its measure's two thresholds, as the
    // class rules read it: beyond them (at most the lower one where `low`,
    // else above the upper one) or between them. The filter may know
    // neither: then `between` is false too, and what reads the position is
    // NaN. (A NaN threshold makes a comparison false, as in the definition.)
    struct Position {
        Holds beyond, low, between;
    };
    struct Positions {
        Position body, upper, lower;
    };
    // From "length <= lower" and "length <= upper" (the body, the lower
    // shadow), the first deciding where it holds.
    static constexpr Position AtMost(Holds atMostLower, Holds atMostUpper) {
        const Holds beyond = atMostLower | Not(atMostUpper);
        return {beyond, atMostLower, Not(beyond)};
    }
    // From "length > lower" and "length > upper" (the upper shadow), the
    // second deciding where it holds.
    static constexpr Position Above(Holds aboveLower, Holds aboveUpper) {
        const Holds beyond = aboveUpper | Not(aboveLower);
        return {beyond, Not(aboveUpper), Not(beyond)};
    }
    // The portable unit's one lane compares to bool.
    static constexpr Holds Not(Holds h) {
        if constexpr (std::is_same_v<Holds, bool>)
            return !h;
        else
            return ~h;
    }

    // An upper shadow of 0 or below in a window without a negative one: every
    // average and so the upper threshold is then at least 0, and the shadow
    // is None, as between the thresholds, whatever else is known of it.
    static constexpr Position NoneForSure(const Position& upper, Holds sure) {
        if constexpr (std::is_same_v<Holds, bool>)
            return {upper.beyond, upper.low, upper.between || sure};
        else
            return {upper.beyond, upper.low, upper.between | sure};
    }

    // The signs the rules read besides the positions.
    struct Signs {
        Holds upperPositive, lowerPositive, lowerZero;
        Holds upperAtLeastLower;  // the upper shadow against the lower one rounded to single
    };

    // What a rule gives a position: `under` at most the lower threshold,
    // `within` between, `over` above the upper one; NaN where Certain is
    // false and the position is unknown.
    template <bool Certain>
    static constexpr D Pick(const Position& p, D under, D within, D over) {
        const D beyond = p.low ? under : over;
        if constexpr (Certain)
            return p.beyond ? beyond : within;
        else
            return p.beyond ? beyond : p.between ? within : Splat<D>(__builtin_nan(""));
    }

    // Classes, code and weight, by selects that every lane takes, so no
    // lane branches. Every value is a small whole number, exact in double.
    // Certain false: a lane whose rules read an unknown position gets a NaN
    // code and weight (a doji reads no body class; a shadow <= 0 no
    // position but the upper shadow's "above the upper threshold").
    template <bool Certain>
    static constexpr void ComposePositions(const Positions& at, const Signs& is, Holds white,
                                           Holds black, Holds blank, D& code, D& weight) {
        const D zero{};
        // Body class times 16: Small (16) at most the lower threshold, Medium
        // (32) at most the upper one, else Large (48). Black picks 3 - class:
        // rounding downward, which the caller may have set, makes 3 - 3 a
        // -0, and a code of 0 then -0.
        const D bodyClass16 =
            Pick<Certain>(at.body, Splat<D>(16.0), Splat<D>(32.0), Splat<D>(48.0));
        const D blackScale16 = Pick<Certain>(at.body, Splat<D>(32.0), Splat<D>(16.0), zero);
        // Upper class times 4: Large (12) above the upper threshold, else
        // Medium (8) above the lower one and positive, else Small (4) if
        // positive, else None.
        const D upper4 = Pick<Certain>(at.upper, is.upperPositive ? Splat<D>(4.0) : zero,
                                       is.upperPositive ? Splat<D>(8.0) : zero, Splat<D>(12.0));
        // The lower value, 3 - class: None (3) if zero, else Small (2) if
        // positive and at most the lower threshold, else Medium (1) if
        // positive and at most the upper one, else Large (0), negative
        // shadows too. Picked, not subtracted, as the black scale.
        const D lowerPicked = Pick<Certain>(at.lower, Splat<D>(2.0), Splat<D>(1.0), zero);
        const D lowerValue = is.lowerZero ? Splat<D>(3.0) : is.lowerPositive ? lowerPicked : zero;
        // Body scale times 16, 0 (black, Large) to 112 (white, Large); dojis
        // 48 and 64. A white or black body's term is the white scale, signed.
        const D whiteScale16 = 64.0 + bodyClass16;
        const D scale16 = white   ? whiteScale16
                          : black ? blackScale16
                                  : (is.upperAtLeastLower ? Splat<D>(64.0) : Splat<D>(48.0));
        const D bodyTerm = white   ? whiteScale16
                           : black ? -whiteScale16
                                   : (is.upperAtLeastLower ? Splat<D>(64.0) : Splat<D>(-64.0));
        const D shadowSign = black ? Splat<D>(-1.0) : Splat<D>(1.0);  // dojis take the white signs
        const D noValue = Splat<D>(double(NoValue));
        code = blank ? noValue : scale16 + upper4 + lowerValue;
        weight = blank ? noValue : bodyTerm + shadowSign * (upper4 - 4.0 * lowerValue);
    }
};

// The class rules for every combination of what decides a bar, computed
// from ClassRule on one lane when the library is compiled, so that a stream
// push looks its code up rather than branching on classes and directions as
// good as random. L and U are the outcomes "at most the lower threshold"
// and "at most the upper one" (the first implies the second, so a key with
// L and not U never occurs). Each entry also names the measures whose
// outcomes the rules read, which must be certain: those whose unknown
// position leaves the code unknown.
struct ClassTables {
    // By L and U of the body, whether its upper shadow is at least its
    // lower one, and whether the bar is black or white: the scale (bits
    // 4-6 of the code) and bit 0 where the body's outcomes are read (not a
    // doji's).
    uint8_t body[32];
    // By L, U, positive, negative of the upper shadow, whether no other
    // bar of the window has an upper shadow below 0, and L, U, positive,
    // negative of the lower shadow: code bits 0-3 (4 upper + 3 - lower),
    // and bits 5 and 6 where the upper and lower shadows' are read.
    uint8_t shadows[512];
    float weight[128];  // CandleWeightOf of each code

    using Rule = ClassRule<double>;
    struct Bar {
        Rule::Positions at;
        Rule::Signs signs;
        bool white, black;
    };
    static constexpr double CodeOf(const Bar& b) {
        double code = 0.0, weight = 0.0;
        Rule::ComposePositions<false>(b.at, b.signs, b.white, b.black, false, code, weight);
        return code;
    }
    static constexpr double WeightOf(const Bar& b) {
        double code = 0.0, weight = 0.0;
        Rule::ComposePositions<false>(b.at, b.signs, b.white, b.black, false, code, weight);
        return weight;
    }
    // Whether the code stays the same whatever position the measure
    // `member` takes, that is, whether the rules leave it unread. The
    // positions are tried one by one rather than left unknown, whose NaN
    // no constant evaluation may produce (clang refuses it).
    static constexpr bool Unread(Bar b, Rule::Position Rule::Positions::*member) {
        const Rule::Position each[3] = {Rule::AtMost(true, true), Rule::AtMost(false, true),
                                        Rule::AtMost(false, false)};
        b.at.*member = each[0];
        const double first = CodeOf(b);
        for (const Rule::Position& p : each) {
            b.at.*member = p;
            if (CodeOf(b) != first) return false;
        }
        return true;
    }

    constexpr ClassTables() : body(), shadows(), weight() {
        // Any known shadows: the body's entry keeps the scale alone.
        const Rule::Position small = Rule::AtMost(true, true);
        for (int32_t key = 0; key < 32; ++key) {
            const auto bit = [key](int at) { return (key >> at & 1) != 0; };
            Bar b{{Rule::AtMost(bit(0), bit(1)), small, small},
                  {true, true, false, bit(2)},
                  bit(4),
                  bit(3)};
            const int32_t code = int32_t(CodeOf(b));
            body[key] = uint8_t((code & 0x70) + (Unread(b, &Rule::Positions::body) ? 0 : 1));
        }
        for (int32_t key = 0; key < 512; ++key) {
            const auto bit = [key](int at) { return (key >> at & 1) != 0; };
            const bool noneForSure = !bit(2) && !bit(3) && bit(4);
            const Rule::Position upper =
                Rule::NoneForSure(Rule::Above(!bit(0), !bit(1)), noneForSure);
            const Rule::Position lower = Rule::AtMost(bit(5), bit(6));
            Bar b{{Rule::AtMost(true, true), upper, lower},
                  {bit(2), bit(7), !bit(7) && !bit(8), true},
                  true,
                  false};
            const int32_t code = int32_t(CodeOf(b));
            // An upper shadow that is None for sure is between its
            // thresholds whatever else is known of it: it reads nothing.
            const bool upperUnread = noneForSure || Unread(b, &Rule::Positions::upper);
            shadows[key] = uint8_t((code & 15) + (upperUnread ? 0 : 32) +
                                   (Unread(b, &Rule::Positions::lower) ? 0 : 64));
        }
        // Every code from classes that give it: a white bar's scale 5-7, a
        // black one's 0-2, a doji's 3 or 4 by its shadows; a class from its
        // position (Small under the lower threshold, Medium between, Large
        // over the upper one) and its sign.
        const Rule::Position by[3] = {Rule::AtMost(true, true), Rule::AtMost(false, true),
                                      Rule::AtMost(false, false)};
        for (int32_t code = 0; code < 128; ++code) {
            const int32_t scale = code >> 4, upper = code >> 2 & 3, lowerValue = code & 3;
            const bool white = scale >= 5, black = scale <= 2;
            const int32_t bodyClass = white ? scale - 4 : black ? 3 - scale : 1;
            const Bar b{{by[bodyClass - 1], by[upper == 0 ? 0 : upper - 1],
                         by[lowerValue == 3 ? 0 : 2 - lowerValue]},
                        {upper != 0, lowerValue != 3, lowerValue == 3, scale == 4},
                        white,
                        black};
            weight[code] = float(WeightOf(b));
        }
    }
};

template <class L>
struct Composition : ClassRule<typename L::D> {
    using D = typename L::D;
    using Rule = ClassRule<D>;
    using Rule::Above;
    using Rule::AtMost;
    using typename Rule::Holds;
    using typename Rule::Position;
    using typename Rule::Positions;
    using typename Rule::Signs;
    static constexpr int W = L::W;
    using LaneBands = typename WindowAccumulation<L>::LaneBands;
    static D Load(const double* p) { return LoadAs<D>(p); }
    static D LoadWidened(const float* p) { return L::Widen(LoadAs<typename L::F>(p)); }

    // The classification and composition of the one-bar-at-a-time code,
    // lane by lane, from the block's lengths and thresholds.
    static void Compose(const Columns& c, int32_t lane0, const LaneBands (&t)[MeasureCount],
                        D& code, D& weight) {
        const int32_t own = lane0 + LeadIn;
        const D body = LoadWidened(c.xf[Body] + own);
        const D us = Load(c.x[UpperShadowMeasure] + own);
        const D ls = LoadWidened(c.xf[LowerShadowMeasure] + own);
        const D direction = Load(c.direction + own);
        const Positions at{
            AtMost(body <= t[Body].lower, body <= t[Body].upper),
            Above(us > t[UpperShadowMeasure].lower, us > t[UpperShadowMeasure].upper),
            AtMost(ls <= t[LowerShadowMeasure].lower, ls <= t[LowerShadowMeasure].upper)};
        const Signs signs{us > 0.0, ls > 0.0, ls == 0.0, us >= ls};
        Rule::template ComposePositions<true>(at, signs, direction > 0.0, direction < 0.0,
                                              Load(c.blank + lane0) != 0.0, code, weight);
    }
};

}  // namespace
}  // namespace teskorin
