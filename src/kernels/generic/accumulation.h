// The window statistics of many bars at once, one bar per lane, each lane
// doing exactly the definition's 55 rounded steps, and the thresholds made
// from them. Four ways of keeping the running values, each exact under its
// own condition (see Accumulation and FinishSpan).
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/generic/columns.h"
#include "kernels/probes.h"

namespace teskorin {
namespace {

template <class L>
struct WindowAccumulation {
    using D = typename L::D;
    using F = typename L::F;
    static constexpr int W = L::W;
    static D Load(const double* p) { return LoadAs<D>(p); }
    static F LoadF(const float* p) { return LoadAs<F>(p); }

    struct LaneBands {
        D lower, upper;  // single-precision values, widened
    };

    // Thresholds from one measure's statistics (single-precision values,
    // widened); a lane whose variance is not positive takes no square root
    // and keeps the average.
    static LaneBands BandsOf(D average, D sum, D sumOfSquares) {
        const D variance = sumOfSquares - sum * sum / double(WindowLength);
        const auto positive = variance > 0.0;
        const D spread = positive ? variance / double(WindowLength - 1) : Splat<D>(0.0);
        const D halfWidth = L::Sqrt(spread) * double(BandWidth);
        return {L::Widen(L::Narrow(positive ? average - halfWidth : average)),
                L::Widen(L::Narrow(positive ? average + halfWidth : average))};
    }

    template <Accumulation Mode>
    static D RoundRunning(D v) {
        if constexpr (Mode == Accumulation::Veltkamp || Mode == Accumulation::VeltkampOneGrid)
            return RoundBySplitting(v);  // kernels/splitting.h
        else
            return L::Widen(L::Narrow(v));
    }

    // The window statistics of the measures [K0, K0 + Measures) for Groups
    // groups of W consecutive bars into t[0 .. Groups); lane i of group g
    // starts its window at column lane0 + g * W + i. The Measures * Groups
    // running averages are independent dependency chains, as many as the
    // registers hold (L::Chains), to hide the latency of a step.
    //
    // On one grid (see FinishSpan) two accumulators need no double at all.
    // Each x is a float, so x + sum rounded to double and then to float is
    // the correctly rounded float sum (53 >= 2 * 24 + 2): one float add. And
    // x * x + sumOfSquares is a multiple of the grid's unit squared below
    // 64 * max(x)^2, so it fits 53 bits and its double rounding is exact:
    // one rounding to float, which a float fused multiply-add performs.
    // The average stays in double: c * average + f * x can need more bits.
    template <Accumulation Mode, int K0, int Measures, int Groups>
    static void Accumulate(const Columns& c, int32_t lane0, LaneBands (*t)[MeasureCount]) {
        constexpr bool kOneGrid =
            Mode == Accumulation::OneGrid || Mode == Accumulation::VeltkampOneGrid;
        // On one grid the float sums of two neighbouring groups share one
        // vector of twice the width: half the operations and registers.
        constexpr bool kPaired = kOneGrid && L::PairedFloats && Groups % 2 == 0;
        constexpr int kPairs = kPaired ? Groups / 2 : 1;
        using F2 = typename L::F2;
        const D complement = Splat<D>(double(SmoothingComplement));
        D average[Measures][Groups], sum[Measures][Groups], sumOfSquares[Measures][Groups];
        F sumF[Measures][Groups], sumOfSquaresF[Measures][Groups];
        F2 sumF2[Measures][kPairs], sumOfSquaresF2[Measures][kPairs];
        for (int m = 0; m < Measures; ++m) {
            for (int g = 0; g < Groups; ++g) {
                average[m][g] = sum[m][g] = sumOfSquares[m][g] = D{};
                sumF[m][g] = sumOfSquaresF[m][g] = F{};
            }
            for (int h = 0; h < kPairs; ++h) sumF2[m][h] = sumOfSquaresF2[m][h] = F2{};
        }
        for (int32_t j = 0; j < WindowLength; ++j) {
            for (int m = 0; m < Measures; ++m) {
                const int k = K0 + m;
                for (int g = 0; g < Groups; ++g) {
                    const int32_t at = lane0 + g * W + j;
                    average[m][g] = RoundRunning<Mode>(
                        L::MulAdd(complement, average[m][g], Load(c.fx[k] + at)));
                    if constexpr (kPaired) {
                        if (g % 2 == 0) {
                            F2 x = LoadAs<F2>(c.xf[k] + at);
                            TESKORIN_IN_REGISTER(x);
                            sumF2[m][g / 2] = x + sumF2[m][g / 2];
                            sumOfSquaresF2[m][g / 2] = L::MulAddF2(x, x, sumOfSquaresF2[m][g / 2]);
                        }
                    } else if constexpr (kOneGrid) {
                        const F x = LoadF(c.xf[k] + at);
                        sumF[m][g] = x + sumF[m][g];
                        if constexpr (L::FloatFma)
                            sumOfSquaresF[m][g] = L::MulAddF(x, x, sumOfSquaresF[m][g]);
                        else
                            sumOfSquaresF[m][g] =
                                L::Narrow(Load(c.xx[k] + at) + L::Widen(sumOfSquaresF[m][g]));
                    } else {
                        sum[m][g] = RoundRunning<Mode>(Load(c.x[k] + at) + sum[m][g]);
                        sumOfSquares[m][g] =
                            RoundRunning<Mode>(Load(c.xx[k] + at) + sumOfSquares[m][g]);
                    }
                }
            }
        }
        for (int m = 0; m < Measures; ++m) {
            if constexpr (kPaired)
                for (int h = 0; h < kPairs; ++h) {  // each pair back into its two groups
                    std::memcpy(&sumF[m][2 * h], &sumF2[m][h], sizeof(F2));
                    std::memcpy(&sumOfSquaresF[m][2 * h], &sumOfSquaresF2[m][h], sizeof(F2));
                }
            for (int g = 0; g < Groups; ++g) {
                if constexpr (kOneGrid)
                    t[g][K0 + m] =
                        BandsOf(average[m][g], L::Widen(sumF[m][g]), L::Widen(sumOfSquaresF[m][g]));
                else
                    t[g][K0 + m] = BandsOf(average[m][g], sum[m][g], sumOfSquares[m][g]);
            }
        }
    }
};

}  // namespace
}  // namespace teskorin
