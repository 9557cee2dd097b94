// The window statistics of a stream's newest bar: the three measures side
// by side in one vector of four doubles, so that their dependency chains
// overlap. The chain of a step is what a single bar waits for.
#pragma once

#include <cstdint>

#include "kernels/generic/vectors.h"
#include "kernels/kernel.h"
#include "kernels/splitting.h"

namespace teskorin {
namespace {

template <class L>
struct WindowKernel {
    using D4 = Double4;

    // c * average + f * x in one fused multiply-add where there is one:
    // exact, since c and the average are floats and their product fits a
    // double, so one rounding remains, as defined.
    static D4 Step(D4 complement, D4 average, D4 weighted) {
        if constexpr (L::FloatFma)
            return L::MulAdd4(complement, average, weighted);
        else
            return complement * average + weighted;
    }

    template <bool Split>
    static D4 Round(D4 v) {
        if constexpr (Split) {
            return RoundBySplitting(v);
        } else {
            for (int k = 0; k < 4; ++k) v[k] = double(NarrowToSingle(v[k]));
            return v;
        }
    }

    template <bool Split>
    static void Accumulate(const MeasureRing& ring, int32_t oldest, WindowStatistics (&out)[3]) {
        const D4 complement = D4{} + double(SmoothingComplement);
        D4 average{}, sum{}, sumOfSquares{};
        const auto step = [&](int32_t slot) {
            average = Round<Split>(Step(complement, average, LoadAs<D4>(ring.weighted[slot])));
            sum = Round<Split>(LoadAs<D4>(ring.measure[slot]) + sum);
            sumOfSquares = Round<Split>(LoadAs<D4>(ring.squared[slot]) + sumOfSquares);
        };
        for (int32_t slot = oldest; slot < WindowLength; ++slot) step(slot);  // oldest first
        for (int32_t slot = 0; slot < oldest; ++slot) step(slot);
        // Every value is a float already: exact. Through memory, one lane at
        // a time: GCC gathered the nine into 512-bit conversions, and one
        // such instruction slowed the whole push by a sixth on AVX-512.
        double lanes[3][4];
        StoreAs(lanes[0], average);
        StoreAs(lanes[1], sum);
        StoreAs(lanes[2], sumOfSquares);
        for (int k = 0; k < 3; ++k) {
            float statistic[3];
            for (int i = 0; i < 3; ++i) {
                statistic[i] = float(lanes[i][k]);
                TESKORIN_OPAQUE(statistic[i]);
            }
            out[k] = {statistic[0], statistic[1], statistic[2]};
        }
    }

    static void Run(const MeasureRing& ring, int32_t oldest, bool split,
                    WindowStatistics (&out)[3]) {
        if (split)
            Accumulate<true>(ring, oldest, out);
        else
            Accumulate<false>(ring, oldest, out);
    }
};

}  // namespace
}  // namespace teskorin
