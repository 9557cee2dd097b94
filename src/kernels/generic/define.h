// Defines a kernel unit's entry points (kernels/kernel.h) and its probes
// (kernels/probes.h) from its vector traits (kernels/generic/vectors.h).
// Include only from a kernel unit.
#pragma once

#include "kernels/generic/filtered.h"
#include "kernels/generic/series.h"
#include "kernels/generic/window.h"

namespace teskorin {
namespace {

// The tests' entry to Composition: rows laid into the columns one per lane.
template <class L>
void ComposeRows(const ComposeRow* rows, int32_t n, float* code, float* weight) {
    using D = typename L::D;
    using F = typename L::F;
    // Each pass of the loop below fills one vector of W lanes, from lane0 to lane0 + W - 1.
    constexpr int W = L::W;
    // With whole vectors, a last pass that starts below n reads lanes past n. With n = 5 and W =
    // 4, the pass at lane0 = 4 reads lanes 4 to 7, and lanes 5 to 7 hold only the zeros set below.
    static_assert(BlockBars % W == 0, "a block is whole vectors");
    using LaneBands = typename WindowAccumulation<L>::LaneBands;
    // Columns the rows never set stay zero after the memset. That covers the lead-in, the lanes
    // past n and every blank entry, so each row is composed as a bar with a value.
    Columns c;
    std::memset(&c, 0, sizeof c);
    // Laid out as [threshold][bar] so that LoadAs reads W bars of one threshold at a time. The
    // zero start gives lanes past n zero thresholds.
    float bands[ThresholdsPerBar][BlockBars + MaxLanes] = {};
    for (int32_t i = 0; i < n; ++i) {
        const ComposeRow& r = rows[i];
        // Compose reads a bar's own measures at lane0 + LeadIn, so row i goes to LeadIn + i. The
        // body and the lower shadow go to the single-precision xf columns, which Compose widens;
        // the upper shadow goes to the double x column.
        c.xf[Body][LeadIn + i] = r.body;
        c.x[UpperShadowMeasure][LeadIn + i] = r.upperShadow;
        c.xf[LowerShadowMeasure][LeadIn + i] = r.lowerShadow;
        // Compose reads only the sign: above 0 is white, below 0 is black, and 0 is a doji.
        c.direction[LeadIn + i] = double(r.direction);
        const float six[] = {r.bodyLower,        r.bodyUpper,        r.upperShadowLower,
                             r.upperShadowUpper, r.lowerShadowLower, r.lowerShadowUpper};
        // Stored in Measure order, so bands[2 * k] is the lower threshold and bands[2 * k + 1] the
        // upper one of measure k, as the loads below expect.
        for (int t = 0; t < ThresholdsPerBar; ++t) bands[t][i] = six[t];
    }
    for (int32_t lane0 = 0; lane0 < n; lane0 += W) {
        LaneBands t[MeasureCount];
        for (int k = 0; k < MeasureCount; ++k)
            t[k] = {L::Widen(LoadAs<F>(bands[2 * k] + lane0)),
                    L::Widen(LoadAs<F>(bands[2 * k + 1] + lane0))};
        D laneCode, laneWeight;
        Composition<L>::Compose(c, lane0, t, laneCode, laneWeight);
        // Codes and weights are small whole numbers, so narrowing them to float keeps them exact.
        float codes[W], weights[W];
        StoreAs(codes, L::Narrow(laneCode));
        StoreAs(weights, L::Narrow(laneWeight));
        // Only the first n lanes are copied out; the lanes padded past n are dropped.
        for (int lane = 0; lane < W && lane0 + lane < n; ++lane) {
            code[lane0 + lane] = codes[lane];
            weight[lane0 + lane] = weights[lane];
        }
    }
}

}  // namespace
}  // namespace teskorin

// In the series entry, bars ordered Apart go to FilteredSeries when Applies accepts them; every
// other case runs SeriesKernel, flagged for newest-first order. ProbeFiltered ignores the order.
// When the filter does not apply, it runs the exact kernel only if count exceeds WindowLength, and
// adds count - WindowLength to counts.exact.
#define TESKORIN_DEFINE_PATH(Name, Vectors)                                                        \
    Path Series##Name(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs,      \
                      BarOrder order) {                                                            \
        if (order == BarOrder::Apart && FilteredSeries<Vectors>::Applies(count, outputs)) {        \
            FilteredSeries<Vectors>::Run(prices, count, outputs);                                  \
            return Vectors::ThisPath;                                                              \
        }                                                                                          \
        return SeriesKernel<Vectors>::Run(prices, count, outputs, order == BarOrder::NewestFirst); \
    }                                                                                              \
    void Window##Name(const MeasureRing& ring, int32_t oldest, bool split,                         \
                      WindowStatistics(&out)[3]) {                                                 \
        WindowKernel<Vectors>::Run(ring, oldest, split, out);                                      \
    }                                                                                              \
    StreamOutcome Stream##Name(StreamStep& step, float o, float h, float l, float c) {             \
        return StreamKernel<Vectors>::Run(step, o, h, l, c);                                       \
    }                                                                                              \
    Path ProbeBlock##Name(const PriceSeries& prices, int32_t first, int32_t n, BlockProbe& out) {  \
        return SeriesKernel<Vectors>::ProbeBlock(prices, first, n, out);                           \
    }                                                                                              \
    void ProbeCompose##Name(const ComposeRow* rows, int32_t n, float* code, float* weight) {       \
        ComposeRows<Vectors>(rows, n, code, weight);                                               \
    }                                                                                              \
    Path ProbeFiltered##Name(const PriceSeries& prices, int32_t count, const SeriesOutputs& out,   \
                             FilterCounts& counts) {                                               \
        if (FilteredSeries<Vectors>::Applies(count, out))                                          \
            FilteredSeries<Vectors>::Run(prices, count, out, &counts);                             \
        else if (count > WindowLength) {                                                           \
            SeriesKernel<Vectors>::Run(prices, count, out, false);                                 \
            counts.exact += count - WindowLength;                                                  \
        }                                                                                          \
        return Vectors::ThisPath;                                                                  \
    }
