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

    static D Magnitude(D v) {
        if constexpr (std::is_floating_point_v<D>) {
            return __builtin_fabs(v);
        } else {
            typedef uint64_t Q __attribute__((vector_size(sizeof(D))));
            return D(Q(v) & 0x7FFFFFFFFFFFFFFFull);
        }
    }

    // 1 where the comparison holds, else 0 (also for NaN operands).
    template <class Comparison>
    static D Flag(Comparison holds) {
        if constexpr (std::is_floating_point_v<D>)
            return D(holds);
        else
            return holds ? Splat<D>(1.0) : Splat<D>(0.0);
    }

    // The classification and composition of the one-bar-at-a-time code,
    // lane by lane, from the block's lengths and thresholds.
    static void Compose(const Columns& c, int32_t lane0, const LaneBands (&t)[MeasureCount],
                        D& code, D& weight) {
        const int32_t own = lane0 + LeadIn;
        const D body = LoadWidened(c.xf[Body] + own);
        const D us = Load(c.x[UpperShadowMeasure] + own);
        const D ls = LoadWidened(c.xf[LowerShadowMeasure] + own);
        const Outcomes o{Flag(body <= t[Body].lower),
                         Flag(body <= t[Body].upper),
                         Flag(us > t[UpperShadowMeasure].lower),
                         Flag(us > t[UpperShadowMeasure].upper),
                         Flag(ls <= t[LowerShadowMeasure].lower),
                         Flag(ls <= t[LowerShadowMeasure].upper)};
        ComposeOutcomes(o, us, ls, Load(c.direction + own), Load(c.blank + lane0) != 0.0, code,
                        weight);
    }

    // The six comparisons the class rules read, 1 where each holds, as the
    // rules write them (a NaN threshold makes each 0, as in the definition).
    struct Outcomes {
        D bodyAtMostLower, bodyAtMostUpper;
        D upperAboveLower, upperAboveUpper;
        D lowerAtMostLower, lowerAtMostUpper;
    };

    // Classes, code and weight from the comparisons, as arithmetic on 0/1
    // flags rather than chains of selects: a scalar chain would branch on
    // every bar, unpredictably. Each chain "a ? p : b ? q : r" becomes the
    // sum that picks the same value for any outcome of the comparisons.
    // Every value is a small whole number, exact in double.
    template <class Blank>
    static void ComposeOutcomes(const Outcomes& o, D us, D ls, D direction, Blank blank, D& code,
                                D& weight) {
        // Small if body <= lower, else Medium if body <= upper, else Large.
        const D notSmall = 1.0 - o.bodyAtMostLower;
        const D bodyClass = 1.0 + notSmall + notSmall * (1.0 - o.bodyAtMostUpper);
        // Large if above the upper threshold, else Medium if above the lower
        // one and positive, else Small if positive, else None.
        const D large = o.upperAboveUpper;
        const D positive = Flag(us > 0.0);
        const D medium = o.upperAboveLower * positive;
        const D upperClass = 3.0 * large + (1.0 - large) * (positive + medium);
        // None if zero, else Small if positive and at most the lower
        // threshold, else Medium if positive and at most the upper one, else
        // Large (negative shadows too).
        const D lsPositive = Flag(ls > 0.0);
        const D notSmallLower = 1.0 - lsPositive * o.lowerAtMostLower;
        const D notMediumLower = 1.0 - lsPositive * o.lowerAtMostUpper;
        const D lowerClass =
            (1.0 - Flag(ls == 0.0)) * (1.0 + notSmallLower + notSmallLower * notMediumLower);

        const D white = Flag(direction > 0.0), black = Flag(direction < 0.0);
        const D doji = 1.0 - white - black;
        const D upperAtLeastLower = Flag(us >= ls);
        const D scale = white * (4.0 + bodyClass) + black * (3.0 - bodyClass) +
                        doji * (3.0 + upperAtLeastLower);
        const D shadowSign = 1.0 - 2.0 * black;  // dojis take the white signs
        const D bodyTerm = (white + black) * shadowSign * (64.0 + 16.0 * bodyClass) +
                           doji * (128.0 * upperAtLeastLower - 64.0);

        const D noValue = Splat<D>(double(NoValue));
        // The code is never negative; rounding downward, which the caller may
        // have set, would make a code of 0 the sum 0 + (3 - 3) = -0.
        code = blank ? noValue : Magnitude(16.0 * scale + 4.0 * upperClass + (3.0 - lowerClass));
        weight = blank ? noValue
                       : bodyTerm + shadowSign * (4.0 * upperClass) -
                             shadowSign * (4.0 * (3.0 - lowerClass));
    }
};

}  // namespace
}  // namespace teskorin
