// The window statistics of a stream's newest bar: the three measures side
// by side in one vector of four doubles, so that their dependency chains
// overlap. The chain of a step is what a single bar waits for. And the
// stream's sliding sums, laid out the same way, which decide most bars
// without those statistics.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/generic/certify.h"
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

// A stream push in O(1): measure and store the new bar, slide the sums by
// it, then its code and weight where the sums make its classes certain
// (kernels/generic/certify.h).
template <class L>
struct StreamKernel {
    using D4 = Double4;
    typedef float F4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    using C = Certify<D4>;
    using Mask = typename C::Mask;
    using Sums = typename C::Window;

    static Sums Load(const SlidingSums& s) {
        return {LoadAs<D4>(s.sum), LoadAs<D4>(s.magnitudes), LoadAs<D4>(s.squares),
                LoadAs<D4>(s.linear), LoadAs<D4>(s.largest)};
    }

    static void Store(SlidingSums& s, const Sums& v) {
        StoreAs(s.sum, v.sum);
        StoreAs(s.magnitudes, v.sumOfMagnitudes);
        StoreAs(s.squares, v.sumOfSquares);
        StoreAs(s.linear, v.linearAverage);
        StoreAs(s.largest, v.largest);
    }

    // The three measures slide side by side; the body's magnitudes equal its
    // sum bit for bit (a body is never negative).
    static void Slide(Sums& s, D4 x, D4 old) {
        C::Slide(s, x, old);
        C::Take(s, C::Abs(x));
    }

    // From zero over the whole ring, oldest first: every slot enters in
    // place of a zero.
    static Sums Recompute(const MeasureRing& ring, int32_t oldest) {
        Sums s{};
        for (int32_t slot = oldest; slot < WindowLength; ++slot)
            Slide(s, LoadAs<D4>(ring.measure[slot]), D4{});
        for (int32_t slot = 0; slot < oldest; ++slot)
            Slide(s, LoadAs<D4>(ring.measure[slot]), D4{});
        return s;
    }

    static uint64_t BitsOf(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
    static double DoubleOf(uint64_t bits) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // Lanes of a comparison as bits: one instruction where there is one,
    // rather than a branch per lane.
    static unsigned Bits(Mask m) {
#if defined(__AVX__)
        return unsigned(__builtin_ia32_movmskpd256(D4(m)));
#elif defined(__SSE2__)
        typedef double D2 __attribute__((vector_size(16)));
        typedef int64_t Q2 __attribute__((vector_size(16)));
        const Q2 low{m[0], m[1]}, high{m[2], m[3]};
        return unsigned(__builtin_ia32_movmskpd(D2(low)) |
                        (__builtin_ia32_movmskpd(D2(high)) << 2));
#else
        return (m[0] ? 1u : 0u) | (m[1] ? 2u : 0u) | (m[2] ? 4u : 0u) | (m[3] ? 8u : 0u);
#endif
    }
    static bool AllOf(I4 m) {
#if defined(__SSE2__)
        return __builtin_ia32_movmskps(F4(m)) == 15;
#else
        return m[0] && m[1] && m[2] && m[3];
#endif
    }

    // Writes the new bar's code and weight where the comparisons the class
    // rules read are certain, as FilteredSeries::Step decides them; false
    // elsewhere.
    static bool Decide(const Sums& s, D4 x, Direction direction, const StreamStep& step) {
        const float body = NarrowToSingle(x[0]), ls = NarrowToSingle(x[2]);
        const double us = x[1];
        const D4 length{double(body), us, double(ls), 0.0};
        // The sums took at most this many slides since zero.
        const DriftScale drift = DriftFor(WindowLength + StreamMaxSlides);
        const typename C::Decision d =
            C::Compare(length, C::BandsOf(s, typename C::Allowance(s.largest, drift, false)));
        const unsigned atMostLower = Bits(d.atMostLower), atMostUpper = Bits(d.atMostUpper);
        const unsigned decided = Bits(d.decided);
        // A shadow of 0 in a window without negative upper shadows: every
        // average and so the upper threshold is at least 0, and the shadow
        // is None for sure.
        const bool noneForSure = us == 0.0 && step.noNegativeUpperElsewhere;
        const bool certain = ((decided & 1u) != 0 || direction == Direction::Doji) &
                             ((decided & 2u) != 0 || noneForSure) &
                             ((decided & 4u) != 0 || ls <= 0.0f);
        if (!certain) return false;
        // Small if at most the lower threshold, else Medium if at most the
        // upper one, else Large; then the rules for shadows of 0 and below.
        const unsigned aboveLower = ~atMostLower, aboveUpper = ~atMostUpper;
        const auto size = [&](int lane) {
            return int32_t(1u + ((aboveLower >> lane) & 1u) +
                           ((aboveLower & aboveUpper) >> lane & 1u));
        };
        const int32_t upperLarge = int32_t((aboveUpper >> 1 & 1u) & unsigned(!noneForSure));
        const int32_t upper = us > 0.0 ? size(1) : 3 * upperLarge;
        const int32_t lower = ls > 0.0f ? size(2) : ls < 0.0f ? 3 : 0;
        // CandleCodeOf and CandleWeightOf (definition/candles.h) as
        // arithmetic on 0/1 flags: the classes and directions of consecutive
        // bars are as good as random, and branches on them were mispredicted
        // at a cost of a tenth of a push.
        const int32_t white = direction == Direction::White;
        const int32_t black = direction == Direction::Black;
        const int32_t doji = 1 - white - black, bodyClass = size(0);
        const int32_t upperAtLeastLower = us >= double(ls);
        const int32_t scale =
            white * (4 + bodyClass) + black * (3 - bodyClass) + doji * (3 + upperAtLeastLower);
        const int32_t sign = 1 - 2 * black;  // dojis take the white signs
        const int32_t bodyTerm =
            (1 - doji) * sign * (64 + 16 * bodyClass) + doji * (128 * upperAtLeastLower - 64);
        if (step.code) *step.code = float(16 * scale + 4 * upper + (3 - lower));
        if (step.weight) *step.weight = float(bodyTerm + sign * 4 * upper - sign * 4 * (3 - lower));
        return true;
    }

    static StreamOutcome Run(StreamStep& step, float open, float high, float low, float close) {
        // The measures as the definition takes them (BodySize, UpperShadow,
        // LowerShadow), and what the stream's masks keep of the bar.
        const F4 price{open, high, low, close};
        const F4 magnitude = F4(I4(price) & 0x7FFFFFFF);
        const double o = open, h = high, l = low, c = close;
        const bool falling = close < open;
        // The top and bottom of the body picked by bits: a branch on which
        // price is the higher is mispredicted every other bar.
        const uint64_t fallingBits = 0 - uint64_t(falling);
        const uint64_t openBits = BitsOf(o), closeBits = BitsOf(c);
        const double top = DoubleOf(closeBits ^ ((openBits ^ closeBits) & fallingBits));
        const double bottom = DoubleOf(openBits ^ ((openBits ^ closeBits) & fallingBits));
        const D4 raw{__builtin_fabs(o - c), h - top, bottom - l, 0.0};
        step.finite = AllOf(magnitude <= 0x1.fffffep127f);
        step.splittable = AllOf((magnitude == 0.0f) | (magnitude >= 0x1p-37f)) &&
                          Bits(C::Abs(raw) <= 0x1p60) == 15u;
        const D4 x = step.finite ? raw : D4{};
        step.negativeUpper = x[1] < 0.0;

        MeasureRing& ring = *step.ring;
        const D4 old = LoadAs<D4>(ring.measure[step.slot]);
        StoreAs(ring.measure[step.slot], x);
        StoreAs(ring.weighted[step.slot], double(SmoothingFactor) * x);
        StoreAs(ring.squared[step.slot], x * x);
        if (step.update == SumsUpdate::Keep) return StreamOutcome::Undecided;
        if (!CertifiedArithmetic()) return StreamOutcome::NotCertified;
        Sums s;
        if (step.update == SumsUpdate::Slide) {
            s = Load(*step.sums);
            Slide(s, x, old);
        } else {
            s = Recompute(ring, step.slot + 1 < WindowLength ? step.slot + 1 : 0);
        }
        Store(*step.sums, s);
        const Direction direction = Direction(1 + int(close > open) - int(falling));
        return step.valueIfFinite && step.finite && Decide(s, x, direction, step)
                   ? StreamOutcome::Decided
                   : StreamOutcome::Undecided;
    }
};

}  // namespace
}  // namespace teskorin
