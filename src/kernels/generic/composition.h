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
        const Outcomes o{body <= t[Body].lower,
                         body <= t[Body].upper,
                         us > t[UpperShadowMeasure].lower,
                         us > t[UpperShadowMeasure].upper,
                         ls <= t[LowerShadowMeasure].lower,
                         ls <= t[LowerShadowMeasure].upper};
        ComposeOutcomes(o, us, ls, direction > 0.0, direction < 0.0, Load(c.blank + lane0) != 0.0,
                        code, weight);
    }

    // The six comparisons the class rules read, true where each holds, as
    // the rules write them (a NaN threshold makes each false, as in the
    // definition).
    using Holds = decltype(D{} < D{});
    struct Outcomes {
        Holds bodyAtMostLower, bodyAtMostUpper;
        Holds upperAboveLower, upperAboveUpper;
        Holds lowerAtMostLower, lowerAtMostUpper;
    };

    // Classes, code and weight from the comparisons, by selects that every
    // lane takes, so no lane branches. Every value is a small whole number,
    // exact in double.
    static void ComposeOutcomes(const Outcomes& o, D us, D ls, Holds white, Holds black,
                                Holds blank, D& code, D& weight) {
        const D one = Splat<D>(1.0), two = Splat<D>(2.0), three = Splat<D>(3.0);
        // Small if body <= lower, else Medium if body <= upper, else Large.
        const D bodyClass = o.bodyAtMostLower ? one : o.bodyAtMostUpper ? two : three;
        // Large if above the upper threshold, else Medium if above the lower
        // one and positive, else Small if positive, else None.
        const D upperClass = o.upperAboveUpper ? three
                             : us > 0.0        ? (o.upperAboveLower ? two : one)
                                               : D{};
        // The lower value, 3 - class: None (3) if zero, else Small (2) if
        // positive and at most the lower threshold, else Medium (1) if
        // positive and at most the upper one, else Large (0), negative
        // shadows too. Picked, not subtracted: rounding downward, which the
        // caller may have set, makes 3 - 3 a -0, and a code of 0 then -0.
        const Holds lsPositive = ls > 0.0;
        const D lowerValue = ls == 0.0                         ? three
                             : lsPositive & o.lowerAtMostLower ? two
                             : lsPositive & o.lowerAtMostUpper ? one
                                                               : D{};
        const Holds upperAtLeastLower = us >= ls;
        // Body scale 0 (black, Large) to 7 (white, Large); dojis 3 and 4.
        // Black picks 3 - class, for the same reason as the lower value.
        const D blackScale = o.bodyAtMostLower ? two : o.bodyAtMostUpper ? one : D{};
        const D scale = white   ? 4.0 + bodyClass
                        : black ? blackScale
                                : (upperAtLeastLower ? Splat<D>(4.0) : three);
        const D shadowSign = black ? -one : one;  // dojis take the white signs
        const D bodyTerm = (white | black) ? shadowSign * (64.0 + 16.0 * bodyClass)
                                           : (upperAtLeastLower ? Splat<D>(64.0) : Splat<D>(-64.0));
        const D noValue = Splat<D>(double(NoValue));
        code = blank ? noValue : 16.0 * scale + 4.0 * upperClass + lowerValue;
        weight = blank ? noValue : bodyTerm + shadowSign * (4.0 * (upperClass - lowerValue));
    }
};

}  // namespace
}  // namespace teskorin
