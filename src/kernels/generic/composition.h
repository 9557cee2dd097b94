// The classification and composition of the one-bar-at-a-time definition,
// lane by lane: each bar's classes from its lengths and six thresholds,
// then its code and weight.
#pragma once

#include <type_traits>

#include "kernels/generic/accumulation.h"

namespace teskorin {
namespace {

template <class L>
struct Composition {
    using D = typename L::D;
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
        ComposePositions<true>(at, signs, direction > 0.0, direction < 0.0,
                               Load(c.blank + lane0) != 0.0, code, weight);
    }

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
    static Position AtMost(Holds atMostLower, Holds atMostUpper) {
        const Holds beyond = atMostLower | Not(atMostUpper);
        return {beyond, atMostLower, Not(beyond)};
    }
    // From "length > lower" and "length > upper" (the upper shadow), the
    // second deciding where it holds.
    static Position Above(Holds aboveLower, Holds aboveUpper) {
        const Holds beyond = aboveUpper | Not(aboveLower);
        return {beyond, Not(aboveUpper), Not(beyond)};
    }
    // The portable unit's one lane compares to bool.
    static Holds Not(Holds h) {
        if constexpr (std::is_same_v<Holds, bool>)
            return !h;
        else
            return ~h;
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
    static D Pick(const Position& p, D under, D within, D over) {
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
    static void ComposePositions(const Positions& at, const Signs& is, Holds white, Holds black,
                                 Holds blank, D& code, D& weight) {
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

}  // namespace
}  // namespace teskorin
