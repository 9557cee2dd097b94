// A series through the generic body: blocks of BlockBars bars, each block's
// bars in groups of lanes, every output asked for written from one pass.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/generic/composition.h"

namespace teskorin {
namespace {

template <class L>
struct SeriesKernel {
    using D = typename L::D;
    static constexpr int W = L::W;
    using Fill = ColumnFill<L>;
    using Accumulate = WindowAccumulation<L>;
    using LaneBands = typename Accumulate::LaneBands;

    // A block's codes and weights. Thresholds go straight to the caller's
    // rows: a block of them here took 3 KiB of stack every call needs.
    struct BlockOut {
        alignas(64) float code[BlockBars + MaxLanes];
        alignas(64) float weight[BlockBars + MaxLanes];
        Accumulation accumulation;
    };

    // Where a block's thresholds go when they are asked for: six floats a
    // bar from `rows` (the block's first bar), for its n bars only; a bar
    // without a value gets NoValue in all six.
    struct ThresholdRows {
        float* rows;
        int32_t n;
    };

    static void Store(float* p, D v) { StoreAs(p, L::Narrow(v)); }

    // The W bars from lane `at` into their rows, transposed lane by lane.
    static void StoreRows(const Columns& c, int32_t at, const LaneBands (&t)[MeasureCount],
                          const ThresholdRows& to) {
        float six[ThresholdsPerBar][W];
        for (int k = 0; k < MeasureCount; ++k) {
            Store(six[2 * k], t[k].lower);
            Store(six[2 * k + 1], t[k].upper);
        }
        for (int lane = 0; lane < W && at + lane < to.n; ++lane) {
            float* row = to.rows + size_t(ThresholdsPerBar) * size_t(at + lane);
            const bool blank = c.blank[at + lane] != 0.0;
            for (int i = 0; i < ThresholdsPerBar; ++i) row[i] = blank ? NoValue : six[i][lane];
        }
    }

    // Groups * W consecutive bars from lane0. Never inlined: GCC inlined
    // the smaller instances into the series loop, each with stack of its
    // own, and a call then took more than 32 KiB.
    template <Accumulation Mode, int Groups>
    __attribute__((noinline)) static void Group(const Columns& c, int32_t lane0,
                                                const ThresholdRows* thresholds, BlockOut& out) {
        LaneBands t[Groups][MeasureCount];
        constexpr int kAllMeasures = L::Chains / MeasureCount;  // groups one loop takes whole
        if constexpr (Groups <= kAllMeasures) {
            Accumulate::template Accumulate<Mode, 0, MeasureCount, Groups>(c, lane0, t);
        } else if constexpr (L::Chains % MeasureCount == 0 && Groups % kAllMeasures == 0) {
            for (int g0 = 0; g0 < Groups; g0 += kAllMeasures)
                Accumulate::template Accumulate<Mode, 0, MeasureCount, kAllMeasures>(
                    c, lane0 + g0 * W, t + g0);
        } else {
            Accumulate::template Accumulate<Mode, Body, 1, Groups>(c, lane0, t);
            Accumulate::template Accumulate<Mode, UpperShadowMeasure, 1, Groups>(c, lane0, t);
            Accumulate::template Accumulate<Mode, LowerShadowMeasure, 1, Groups>(c, lane0, t);
        }
        for (int g = 0; g < Groups; ++g) {
            const int32_t at = lane0 + g * W;
            if (thresholds) StoreRows(c, at, t[g], *thresholds);
            D code, weight;
            Composition<L>::Compose(c, at, t[g], code, weight);
            Store(out.code + at, code);
            Store(out.weight + at, weight);
        }
    }

    // Whole groups of L::G, then the rest in the fewest vectors that hold it,
    // rounded up to a power of two to keep the instantiations few: a short
    // call computes about as many lanes as it has bars.
    static int32_t LastGroupVectors(int32_t n) {
        const int32_t vectors = (n % (L::G * W) + W - 1) / W;
        int32_t rounded = 1;
        while (rounded < vectors) rounded *= 2;
        return vectors == 0 ? 0 : rounded;
    }
    // Lanes computed for n bars; the fill zeros the columns they read.
    static int32_t LanesComputed(int32_t n) {
        return n / (L::G * W) * (L::G * W) + LastGroupVectors(n) * W;
    }

    template <Accumulation Mode>
    static void AllGroups(const Columns& c, int32_t n, const ThresholdRows* thresholds,
                          BlockOut& out) {
        int32_t lane0 = 0;
        for (; lane0 + L::G * W <= n; lane0 += L::G * W)
            Group<Mode, L::G>(c, lane0, thresholds, out);
        switch (LastGroupVectors(n)) {
            case 0: return;
            case 1: return Group<Mode, 1>(c, lane0, thresholds, out);
            case 2: return Group<Mode, (L::G >= 2 ? 2 : L::G)>(c, lane0, thresholds, out);
            case 4: return Group<Mode, (L::G >= 4 ? 4 : L::G)>(c, lane0, thresholds, out);
            default: return Group<Mode, L::G>(c, lane0, thresholds, out);
        }
    }

    // Finishes the span of a block of n bars from `first`, picks the
    // accumulation its conditions allow and runs it; the block's thresholds
    // go to `thresholdRows` unless it is null.
    static void RunBlock(Columns& c, int32_t first, int32_t n, const typename Fill::Facts& facts,
                         float* thresholdRows, BlockOut& out) {
        Fill::FinishSpan(first, n, LanesComputed(n) + LeadIn, facts, c);
        const ThresholdRows rows{thresholdRows, n};
        const ThresholdRows* const thresholds = thresholdRows ? &rows : nullptr;
        const bool split = c.inSplittingRange && RoundsToNearest();
        out.accumulation = c.onOneGrid
                               ? (split ? Accumulation::VeltkampOneGrid : Accumulation::OneGrid)
                               : (split ? Accumulation::Veltkamp : Accumulation::Conversions);
        switch (out.accumulation) {
            case Accumulation::Conversions:
                return AllGroups<Accumulation::Conversions>(c, n, thresholds, out);
            case Accumulation::OneGrid:
                return AllGroups<Accumulation::OneGrid>(c, n, thresholds, out);
            case Accumulation::Veltkamp:
                return AllGroups<Accumulation::Veltkamp>(c, n, thresholds, out);
            case Accumulation::VeltkampOneGrid:
                return AllGroups<Accumulation::VeltkampOneGrid>(c, n, thresholds, out);
        }
    }

    // Copies a block's codes and weights into the series' arrays at
    // `first`; code == weight keeps the weight.
    static void Emit(const BlockOut& out, int32_t first, int32_t n, const SeriesOutputs& to) {
        if (to.code) std::memcpy(to.code + first, out.code, sizeof(float) * size_t(n));
        if (to.weight) std::memcpy(to.weight + first, out.weight, sizeof(float) * size_t(n));
    }

    static float* RowsOf(const SeriesOutputs& to, int32_t first) {
        return to.thresholds ? to.thresholds + size_t(ThresholdsPerBar) * size_t(first) : nullptr;
    }

    // A whole series, count > WindowLength (see SeriesFn). Oldest first,
    // each block carries its lead-in over from the one before, and its
    // conditions are judged on the previous block's bars and its own, a
    // superset of its span.
    static Path Run(const PriceSeries& prices, int32_t count, const SeriesOutputs& to,
                    bool newestFirst) {
        Columns columns;
        BlockOut out;
        if (newestFirst) {
            for (int32_t first = WindowLength + (count - 1 - WindowLength) / BlockBars * BlockBars;
                 first >= WindowLength; first -= BlockBars) {
                const int32_t n = count - first < BlockBars ? count - first : BlockBars;
                const auto facts = Fill::FillBars(prices, first - LeadIn, 0, n + LeadIn, columns);
                RunBlock(columns, first, n, facts, RowsOf(to, first), out);
                Emit(out, first, n, to);
            }
            return L::ThisPath;
        }
        typename Fill::Facts previous;
        for (int32_t first = WindowLength; first < count; first += BlockBars) {
            const int32_t n = count - first < BlockBars ? count - first : BlockBars;
            typename Fill::Facts facts;
            if (first == WindowLength) {
                facts = Fill::FillBars(prices, first - LeadIn, 0, LeadIn, columns);
            } else {
                Fill::CarryLeadIn(columns);
                facts = previous;
            }
            previous = Fill::FillBars(prices, first, LeadIn, n, columns);
            facts.Add(previous);
            RunBlock(columns, first, n, facts, RowsOf(to, first), out);
            Emit(out, first, n, to);
        }
        return L::ThisPath;
    }

    // One block, for the tests (kernels/probes.h).
    static Path ProbeBlock(const PriceSeries& prices, int32_t first, int32_t n, BlockProbe& probe) {
        static_assert(BlockBars % (L::G * W) == 0, "a block is whole groups");
        Columns columns;
        BlockOut out;
        const auto facts = Fill::FillBars(prices, first - LeadIn, 0, n + LeadIn, columns);
        RunBlock(columns, first, n, facts, probe.thresholds[0], out);
        std::memcpy(probe.code, out.code, sizeof(float) * size_t(n));
        std::memcpy(probe.weight, out.weight, sizeof(float) * size_t(n));
        probe.accumulation = out.accumulation;
        return L::ThisPath;
    }
};

}  // namespace
}  // namespace teskorin
