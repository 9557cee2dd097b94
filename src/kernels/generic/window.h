// The window statistics of a stream's newest bar: the three measures side
// by side in one vector of four doubles, so that their dependency chains
// overlap. The chain of a step is what a single bar waits for. And the
// stream's sliding sums, laid out the same way, which decide most bars
// without those statistics.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/generic/certify.h"
#include "kernels/generic/composition.h"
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
    typedef uint32_t U4 __attribute__((vector_size(16)));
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
    static bool AllOf(decltype(F4{} < F4{}) m) {
#if defined(__SSE2__)
        return __builtin_ia32_movmskps(F4(m)) == 15;
#else
        return m[0] && m[1] && m[2] && m[3];
#endif
    }

    // The top and bottom of a body, `open > close ? open : close` and
    // `close < open ? close : open` as the definition selects them (NaN and
    // signed zeros included), without a branch: the x86 maximum and minimum
    // return their second operand unless the first is the greater (the
    // smaller). A branch on which price is the higher is mispredicted every
    // other bar.
    static double Top(double open, double close) {
#if defined(__SSE2__)
        typedef double D2 __attribute__((vector_size(16)));
        return __builtin_ia32_maxsd(D2{open, 0.0}, D2{close, 0.0})[0];
#else
        return open > close ? open : close;
#endif
    }
    static double Bottom(double open, double close) {
#if defined(__SSE2__)
        typedef double D2 __attribute__((vector_size(16)));
        return __builtin_ia32_minsd(D2{close, 0.0}, D2{open, 0.0})[0];
#else
        return close < open ? close : open;
#endif
    }

    // The class rules as tables, so that a push looks its code up
    // (kernels/generic/composition.h).
    static constexpr ClassTables kClasses{};

    // The lengths the rules compare: the body and the lower shadow rounded
    // to single, the upper shadow as it is.
    static D4 Lengths(D4 x) {
#if defined(__AVX__)
        auto rounded = __builtin_ia32_cvtpd2ps256(x);  // one conversion each way
        TESKORIN_OPAQUE(rounded);
        return __builtin_shufflevector(__builtin_convertvector(rounded, D4), x, 0, 5, 2, 3);
#else
        return D4{double(NarrowToSingle(x[0])), x[1], double(NarrowToSingle(x[2])), 0.0};
#endif
    }

    // Writes the new bar's code and weight where the comparisons the class
    // rules read are certain, as the series' filtered pass decides them; false
    // elsewhere. `difference`: open - close, as measured.
    static bool Decide(const Sums& s, D4 x, double difference, const StreamStep& step) {
        const D4 length = Lengths(x);
        // The sums took at most this many slides since zero.
        const DriftScale drift = DriftFor(WindowLength + StreamMaxSlides);
        const typename C::Decision d =
            C::Compare(length, C::BandsOf(s, typename C::Allowance(s.largest, drift, false)));
        // The outcomes, the signs (of x: rounding to single keeps them) and
        // the direction as the bits of one key, lanes apart: body L and U in
        // bits 0-1; upper shadow L, U, positive, negative in bits 2-5; lower
        // shadow's in 6-9; the upper shadow at least the lower one in 10;
        // black (open above close) in 11, white in 12.
        const D4 signs{x[0], x[1], x[2], difference};
        const Mask outcomes =
            (d.atMostLower & Mask{1, 4, 64, 0}) | (d.atMostUpper & Mask{2, 8, 128, 0}) |
            ((signs > 0.0) & Mask{0, 16, 256, 2048}) | ((signs < 0.0) & Mask{0, 32, 512, 4096}) |
            ((length >= __builtin_shufflevector(length, length, 0, 2, 0, 0)) & Mask{0, 1024, 0, 0});
        const Mask across = outcomes | __builtin_shufflevector(outcomes, outcomes, 2, 3, 0, 1);
        const uint32_t key = uint32_t(across[0] | across[1]);
        const uint32_t bodyEntry = kClasses.body[(key & 3u) | (key >> 8 & 28u)];
        const uint32_t shadowEntry =
            kClasses.shadows[(key >> 2 & 15u) | unsigned(step.noNegativeUpperElsewhere) << 4 |
                             (key >> 6 & 15u) << 5];
        const uint32_t read = (bodyEntry & 1u) | (shadowEntry >> 4 & 6u);
        if ((read & ~Bits(d.decided)) != 0) return false;
        const uint32_t code = (bodyEntry & 0x70u) | (shadowEntry & 15u);
        if (step.code) *step.code = float(int32_t(code));
        if (step.weight) *step.weight = kClasses.weight[code];
        return true;
    }

    static StreamOutcome Run(StreamStep& step, float open, float high, float low, float close) {
        MeasureRing& ring = *step.ring;
        const int32_t slot = step.slot;
        const SumsUpdate update = step.update;
        // The measures as the definition takes them (BodySize, UpperShadow,
        // LowerShadow), and what the stream's masks keep of the bar. A NaN
        // or infinite price is found by its bits, before any arithmetic: a
        // comparison with a NaN (the maximum in Top among them), or inf -
        // inf, would raise the invalid operation that the definition, which
        // never measures such a bar, does not. Its bar enters as measures
        // of 0.
        const U4 price = U4(F4{open, high, low, close}) & 0x7FFFFFFFu;
        const bool finite = AllOf(I4(price) < 0x7F800000);
        double difference = 0.0;
        D4 x{};
        uint32_t marks = UnsplittableMark | NonFiniteMark;
        if (finite) {
            const double o = open, c = close;
            difference = o - c;
            x = D4{__builtin_fabs(difference), double(high) - Top(o, c), Bottom(o, c) - double(low),
                   0.0};
            // Splittable where every measure is at most 2^60 and every price
            // 0 or at least 2^-37 (InSplittingRange).
            marks =
                Bits(C::Abs(x) <= 0x1p60) == 15u && AllOf((price == 0u) | (price >= 0x2D000000u))
                    ? 0u
                    : UnsplittableMark;
        }
        step.marks = marks | (x[1] < 0.0 ? NegativeUpperMark : 0u);

        const D4 old = LoadAs<D4>(ring.measure[slot]);
        StoreAs(ring.measure[slot], x);
        StoreAs(ring.weighted[slot], double(SmoothingFactor) * x);
        StoreAs(ring.squared[slot], x * x);
        if (update == SumsUpdate::Keep) return StreamOutcome::Undecided;
        if (!CertifiedArithmetic()) return StreamOutcome::NotCertified;
        SlidingSums& sums = *step.sums;
        Sums s;
        if (update == SumsUpdate::Slide) {
            s = Load(sums);
            Slide(s, x, old);
        } else {
            s = Recompute(ring, slot + 1 < WindowLength ? slot + 1 : 0);
        }
        Store(sums, s);
        return step.valueIfFinite && finite && Decide(s, x, difference, step)
                   ? StreamOutcome::Decided
                   : StreamOutcome::Undecided;
    }
};

}  // namespace
}  // namespace teskorin
