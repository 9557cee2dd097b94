// A long series in O(1) work a bar: sliding sums decide most bars through
// certain intervals (kernels/generic/certify.h); the bars they leave
// undecided are computed exactly, in runs, by the block kernel.
//
// One pass takes W * steps bars: lane i slides along its own run of `steps`
// consecutive bars, so the vector's lanes are W stretches of the series,
// not W neighbours. Each pass starts its sums from zero (a warm-up of
// kWarmUp bars before each lane's first), which bounds their drift, and
// heals it after an outlier.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "kernels/generic/certify.h"
#include "kernels/generic/series.h"

namespace teskorin {
namespace {

// W x W floats in W vectors of W: rows become columns (GCC 12 and clang
// both have __builtin_shufflevector). The masks are the
// ones x86 has single instructions for (interleaving within 128-bit halves,
// picking pairs, swapping halves): GCC turned general two-source masks into
// permutes that each needed a copy first, a fifth of the whole loop.
template <class V, int W>
struct Transpose;

template <class V>
struct Transpose<V, 1> {
    static void Run(V (&)[1]) {}
};

template <class V>
struct Transpose<V, 2> {
    static void Run(V (&v)[2]) {
        const V low = __builtin_shufflevector(v[0], v[1], 0, 2);
        v[1] = __builtin_shufflevector(v[0], v[1], 1, 3);
        v[0] = low;
    }
};

template <class V>
struct Transpose<V, 4> {
    static void Run(V (&v)[4]) {
        const V t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
        const V t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
        const V t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
        const V t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
        v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
};

template <class V>
struct Transpose<V, 8> {
    static void Run(V (&v)[8]) {
        V t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int i = 0; i < 8; i += 4)
            for (int h = 0; h < 2; ++h) {
                u[i + 2 * h] =
                    __builtin_shufflevector(t[i + h], t[i + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                u[i + 2 * h + 1] =
                    __builtin_shufflevector(t[i + h], t[i + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        for (int j = 0; j < 4; ++j) {
            v[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            v[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
};

template <class L>
struct FilteredSeries {
    // The fill and the sums need real vectors: GCC 12 keeps one-element
    // vectors in memory, but bit operations need vector types.
    using V = std::conditional_t<(L::W > 1), L, OneLane>;
    using D = typename V::D;
    using F = typename V::F;
    static constexpr int W = L::W;
    using C = Certify<D>;
    using Compose = Composition<V>;

    // Bars each lane slides over before its first output, a whole number
    // of blocks: a window and one bar more.
    // Steps measured ahead and sharing one set of allowances: a tile, or
    // several narrow ones (on two lanes the allowances and checks of a tile
    // of two cost more than they saved).
    static constexpr int32_t kBlock = W > 8 ? W : 8;
    static constexpr int32_t kTiles = kBlock / W;
    static constexpr int32_t kWarmUp = (WindowLength + kBlock) / kBlock * kBlock;
    static constexpr int32_t kRing = 64;  // a power of two above WindowLength + kBlock
    static_assert(kRing >= WindowLength + kBlock, "a block's bars and their window fit the ring");
    // Output bars of a lane in a full pass: the drift bound grows with it,
    // the warm-up's share shrinks.
    static constexpr int32_t kPassSteps = teskorin::kPassSteps;
    static_assert(kWarmUp <= kMaxWarmUp, "the drift's budget holds for the warm-up");
    // Below this, a lane's warm-up costs more than the filter saves.
    static constexpr int32_t kMinSteps = 32;
    static constexpr int32_t kPassBars = kPassSteps * W;
    // Undecided bars this close are computed in one exact run: a new run
    // fills a window of lead-in first.
    static constexpr int32_t kJoinGap = 64;
    static constexpr int32_t kRetry = 8, kMaxRetry = 64;
    // A pass that leaves most of its first steps undecided stops there
    // (Marked::abandoned): on prices built against the filter, a whole pass
    // of 2048 steps cost 4% more than the exact kernel alone.
    static constexpr int32_t kTrialSteps = 64;
    static_assert(kTrialSteps % kBlock == 0, "the trial ends with a block");
#if defined(TESKORIN_CHECK_CERTIFICATES)
    static constexpr bool kMayAbandon = false;  // every window's certificates to the checker
#else
    static constexpr bool kMayAbandon = true;
#endif

    // What a pass writes for a bar it leaves undecided, until the exact run
    // overwrites it: a quiet NaN no computation yields, found again by its
    // bits (narrowing keeps a float NaN's payload). Marking the outputs
    // themselves keeps a bitmap of the pass off the stack under the exact
    // kernel's frame.
    static constexpr uint32_t kPendingBits = 0x7FD0BA11u;
    static double Pending() {
        float pending;
        std::memcpy(&pending, &kPendingBits, sizeof pending);
        return double(pending);
    }
    static bool IsPending(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits == kPendingBits;
    }

    struct Lanes {
        alignas(64) double ring[MeasureCount][kRing][W];
        typename C::Window window[MeasureCount];  // the body's keeps no magnitudes
        // Steps of the newest non-finite bar, and of the last step of the
        // newest blocks with a negative upper or lower shadow.
        D lastNonFinite, lastNegativeUpper, lastNegativeLower;
        // The shadows' sums of magnitudes were left behind: blocks whose
        // windows hold no negative measure skip them (there they equal the
        // sums), and a block that needs them sums them again first.
        bool magnitudesStale;
#if defined(TESKORIN_CHECK_CERTIFICATES)
        const PriceSeries* prices;
        int32_t first, steps;
#endif
    };

    static D Load(const double* p) { return LoadAs<D>(p); }
    static D Splat(double v) { return D{} + v; }

    // One tile: W bars of each lane from their `step`, transposed so that
    // vector j holds each lane's bar at step + j.
    static void LoadTile(const PriceSeries& p, const int32_t (&laneStart)[W], int32_t step,
                         F (&price)[4][W]) {
        const float* const arrays[4] = {p.open, p.high, p.low, p.close};
        for (int k = 0; k < 4; ++k) {
            for (int lane = 0; lane < W; ++lane)
                price[k][lane] = LoadAs<F>(arrays[k] + laneStart[lane] + step);
            Transpose<F, W>::Run(price[k]);
        }
    }

#if defined(TESKORIN_CHECK_CERTIFICATES)
    // Every lane's certificates of one step to the checker, from a frame of
    // their own: built inside the step loop, GCC 12 at -O3 on aarch64 gave
    // a certificate the stack slot of the tile's live codes.
    __attribute__((noinline)) static void HandOver(const Lanes& s, int32_t step,
                                                   const D (&length)[MeasureCount],
                                                   const typename C::Bands (&bands)[MeasureCount],
                                                   const typename C::Decision (&is)[MeasureCount]) {
        for (int k = 0; k < MeasureCount; ++k)
            for (int lane = 0; lane < W; ++lane) {
                const typename C::Bands& b = bands[k];
                const Certificate certificate{s.first + lane * s.steps + step - kWarmUp,
                                              k,
                                              length[k][lane],
                                              b.magnitudeLow[lane],
                                              b.magnitudeHigh[lane],
                                              b.squaresLow[lane],
                                              b.squaresHigh[lane],
                                              b.average[lane] - b.averageRadius[lane],
                                              b.average[lane] + b.averageRadius[lane],
                                              b.varianceLow[lane],
                                              b.varianceHigh[lane],
                                              b.halfWidthSquaredHigh[lane],
                                              b.halfWidthSquaredLow[lane],
                                              b.usable[lane] != 0,
                                              is[k].atMostLower[lane] != 0,
                                              is[k].atMostUpper[lane] != 0,
                                              is[k].decided[lane] != 0,
                                              is[k].decided[lane] != 0};
                CheckCertificate(*s.prices, certificate);
            }
    }
#endif

    // What the measuring of a block updates, kept apart from the ring so
    // that its stores do not make the compiler reload these (a fifth of
    // the measuring, through memory).
    struct Marks {
        // Of this block's bars alone: the largest x (the body's is its |x|),
        // and the shadows' smallest. M takes the largest |x| at the end.
        D blockLargest[MeasureCount], blockSmallest[MeasureCount];
        D lastNonFinite;
    };

    // One bar of every lane, a block ahead of its slide: its measures into
    // the ring, the block's largest and smallest measures (M takes the
    // largest |x| before the block's slides, so that its allowances hold for
    // each of its steps), and o - c, whose sign is the bar's direction
    // (exactly: a difference of floats in double is 0 only where they are
    // equal). Careful: a bar with a non-finite price enters as flat at 0,
    // as the fill, and the step of the newest such bar is kept; without,
    // every measure enters as it is, for the caller has found every price
    // of the tile finite.
    template <bool Careful>
    __attribute__((always_inline)) static void Measure(Lanes& s, Marks& m, int32_t step,
                                                       const F (&price)[4], D& openMinusClose) {
        // Found by the prices' bits and set to 0 before any arithmetic: a
        // comparison with a NaN, or inf - inf, would raise the invalid
        // operation (a trap, where the host unmasked it) that the definition,
        // which never computes such a bar, does not.
        F clean[4] = {price[0], price[1], price[2], price[3]};
        typename C::Mask bad{};
        if constexpr (Careful) {
            typedef int32_t I __attribute__((vector_size(sizeof(F))));
            I nonFinite{};
            for (const F& v : price) nonFinite |= (I(v) & 0x7F800000) == 0x7F800000;
            for (F& v : clean) v = nonFinite ? F{} : v;
            bad = __builtin_convertvector(nonFinite, typename C::Mask);
            m.lastNonFinite = bad ? Splat(step) : m.lastNonFinite;
        }
        const D o = V::Widen(clean[0]), h = V::Widen(clean[1]), l = V::Widen(clean[2]),
                c = V::Widen(clean[3]);
        D raw[MeasureCount];
        MeasuresOf(o, h, l, c, raw, openMinusClose);
        const int32_t slot = step & (kRing - 1);
        for (int k = 0; k < MeasureCount; ++k) {
            const D x = Careful ? (bad ? D{} : raw[k]) : raw[k];
            StoreAs(s.ring[k][slot], x);
            m.blockLargest[k] = C::Max(m.blockLargest[k], x);
            if (k != Body) m.blockSmallest[k] = Min(m.blockSmallest[k], x);
        }
    }

    // Whether a price of the tile is NaN or infinite, by its bits alone
    // (see Measure): adding 2^23 carries into the sign bit, flipping it,
    // only where every exponent bit is set.
    template <class T>
    static bool AnyNonFinite(const T (&price)[4][W]) {
        typedef uint32_t U __attribute__((vector_size(sizeof(T))));
        U flipped{};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < W; ++j) {
                const U bits = U(price[k][j]);
                flipped |= (bits + 0x00800000u) ^ bits;
            }
        uint32_t lanes[W], any = 0;
        std::memcpy(lanes, &flipped, sizeof lanes);  // see FillLanes: not a dependent subscript
        for (uint32_t lane : lanes) any |= lane;
        return any >> 31 != 0;
    }

    // The block of steps from step0 measured (see Measure), with the
    // stamp of the newest non-finite bar as of each step. Without care,
    // false where a tile holds a non-finite price, measured no further:
    // the caller measures the block again with care.
    template <bool Careful>
    __attribute__((always_inline)) static bool MeasureBlock(Lanes& s, const PriceSeries& p,
                                                            const int32_t (&laneStart)[W],
                                                            int32_t step0, Marks& marks,
                                                            D (&openMinusClose)[kBlock],
                                                            D (&lastNonFinite)[kBlock]) {
        for (int t = 0; t < kTiles; ++t) {
            F price[4][W];
            LoadTile(p, laneStart, step0 + t * W, price);
            if (!Careful && AnyNonFinite(price)) return false;
            for (int j = 0; j < W; ++j) {
                const F bar[4] = {price[0][j], price[1][j], price[2][j], price[3][j]};
                Measure<Careful>(s, marks, step0 + t * W + j, bar, openMinusClose[t * W + j]);
                lastNonFinite[t * W + j] = marks.lastNonFinite;
            }
        }
        return true;
    }

    // The sums of every lane slid by the bar at `step` (measured already).
    // Nonnegative: no window of the step holds a negative measure, and the
    // shadows' magnitudes are left behind (Lanes::magnitudesStale).
    template <bool Nonnegative = false>
    __attribute__((always_inline)) static void SlideStep(Lanes& s, int32_t step,
                                                         D (&x)[MeasureCount]) {
        const int32_t slot = step & (kRing - 1), leaving = (step - WindowLength) & (kRing - 1);
        for (int k = 0; k < MeasureCount; ++k) {
            x[k] = Load(s.ring[k][slot]);
            SlideMeasure<Nonnegative>(s.window[k], k, x[k], Load(s.ring[k][leaving]));
        }
    }

    // The body is never negative: its magnitudes are its sum.
    template <bool Nonnegative = false>
    __attribute__((always_inline)) static void SlideMeasure(typename C::Window& w, int k, D x,
                                                            D old) {
        if (Nonnegative || k == Body)
            C::template Slide<true>(w, x, old);
        else
            C::Slide(w, x, old);
    }

    // The classes of every lane's bar at `step`, its sums slid: where the
    // intervals make them certain, its code and weight. Returns the
    // undecided lanes. Edges: some lane's window may hold a non-finite
    // bar or a negative shadow, or its sums lie near an edge of their
    // range (see Plain); without, those checks are left out, and the
    // shadows' sums are their magnitudes.
    template <bool Edges>
    __attribute__((always_inline)) static typename C::Mask Decide(
        const Lanes& s, int32_t step, const D (&x)[MeasureCount], D openMinusClose, D lastNonFinite,
        D lastNegativeUpper, const typename C::Allowance (&allowance)[MeasureCount], D& code,
        D& weight) {
        // Each measure's x is compared, not the length rounded to single:
        // the allowances' margins cover the rounding.
        const D us = x[UpperShadowMeasure], ls = V::Widen(V::Narrow(x[LowerShadowMeasure]));
        const typename C::Bands bands[MeasureCount] = {
            C::template BandsOf<true, Edges>(s.window[Body], allowance[Body]),
            C::template BandsOf<!Edges, Edges>(s.window[UpperShadowMeasure],
                                               allowance[UpperShadowMeasure]),
            C::template BandsOf<!Edges, Edges>(s.window[LowerShadowMeasure],
                                               allowance[LowerShadowMeasure])};
        const auto bodyAt = C::Locate(x[Body], bands[Body]);
        const auto upperAt = C::Locate(us, bands[UpperShadowMeasure]);
        const auto lowerAt = C::Locate(x[LowerShadowMeasure], bands[LowerShadowMeasure]);
#if defined(TESKORIN_CHECK_CERTIFICATES)
        {
            const D length[MeasureCount] = {V::Widen(V::Narrow(x[Body])), us, ls};
            const typename C::Decision is[MeasureCount] = {
                C::DecisionOf(bodyAt), C::DecisionOf(upperAt), C::DecisionOf(lowerAt)};
            HandOver(s, step, length, bands, is);
        }
#endif
        // A bar with a non-finite price is blank whatever its direction.
        const auto white = openMinusClose < 0.0;
        const auto falling = openMinusClose > 0.0;
        // An upper shadow <= 0 in a window without a negative one is None.
        const auto upperPositive = us > 0.0;
        const auto noneForSure =
            Edges ? ~upperPositive & (Splat(step) - lastNegativeUpper >= WindowLength)
                  : ~upperPositive;
        const typename Compose::Positions at{
            {bodyAt.outside, bodyAt.below, bodyAt.between},
            Compose::NoneForSure({upperAt.outside, upperAt.below, upperAt.between}, noneForSure),
            {lowerAt.outside, lowerAt.below, lowerAt.between}};
        // The lower shadow's signs from x: a nonzero measure is at least
        // 2^-149, so rounding it to single keeps its sign.
        const D lower = x[LowerShadowMeasure];
        const typename Compose::Signs signs{upperPositive, lower > 0.0, lower == 0.0, us >= ls};
        const auto blank =
            Edges ? NonFiniteInWindow(Splat(step) - lastNonFinite) : decltype(white){};
        Compose::template ComposePositions<false>(at, signs, white, falling, blank, code, weight);
        return code != code;  // a rule read an unknown position
    }

    // Whether no step of the block at step0 needs the edge checks: no lane's
    // window holds a non-finite bar or a negative shadow (the stamps as of
    // the block's last bar), and every sum of squares stays below
    // kPlainSquaresBelow through the block (its kBlock squares are at most
    // M^2 each, and the usable range reaches twice that). The rule on squares that all round to 0
    // is a help, not a bound: it is dropped only where it cannot apply.
    static bool Plain(const Lanes& s, int32_t step0, D lastNonFinite,
                      const typename C::Allowance (&allowance)[MeasureCount]) {
        const D oldest = Splat(step0 - WindowLength);
        auto edge = (lastNonFinite > oldest) | (s.lastNegativeUpper > oldest) |
                    (s.lastNegativeLower > oldest);
        for (int k = 0; k < MeasureCount; ++k) {
            const typename C::Window& w = s.window[k];
            edge |= allowance[k].noSquaresBelow > 0.0;
            edge |= ~(w.sumOfSquares + 2.0 * kBlock * (w.largest * w.largest) < kPlainSquaresBelow);
            edge |= ~(allowance[k].usableBelow > 0.0);
        }
        return !AnyLane(edge);
    }

    // The W steps of one tile past the warm-up: slides and decisions.
    template <bool Edges>
    __attribute__((always_inline)) static void DecideTile(
        Lanes& s, int32_t step0, const D* openMinusClose, const D* lastNonFinite,
        const typename C::Allowance (&allowance)[MeasureCount], D pending, D& marked, F (&code)[W],
        F (&weight)[W]) {
        for (int j = 0; j < W; ++j) {
            D x[MeasureCount];
            SlideStep<!Edges>(s, step0 + j, x);
            D laneCode{}, laneWeight{};
            const auto open = Decide<Edges>(s, step0 + j, x, openMinusClose[j], lastNonFinite[j],
                                            s.lastNegativeUpper, allowance, laneCode, laneWeight);
            marked = open ? marked + 1.0 : marked;
            code[j] = V::Narrow(open ? pending : laneCode);
            weight[j] = V::Narrow(open ? pending : laneWeight);
        }
    }

    // Sums whose drift has grown past 1/64 of the interval it widens (kReanchorAbove), in
    // any lane: an outlier that has left the window, whose rounding stays in
    // the sums and whose size stays in M. Checked once a block.
    static bool Drifted(const Lanes& s, const DriftScale& scale) {
        using Q = typename C::Mask;
        Q drifted{};
        for (int k = 0; k < MeasureCount; ++k) {
            const typename C::Window& w = s.window[k];
            const D m = w.largest;
            const D magnitudes = k == Body || s.magnitudesStale ? w.sum : w.sumOfMagnitudes;
            drifted |= scale.sum * m > kReanchorAbove * magnitudes;
            drifted |= scale.squares * (m * m) > kReanchorAbove * w.sumOfSquares;
        }
        return AnyLane(drifted);
    }

    // The sums of every lane again from zero over the window before
    // `step`, from the ring, with the same step as the slide: the bound for
    // the steps of a whole pass still holds, and M is the window's own.
    static void Reanchor(Lanes& s, int32_t step) {
        for (int k = 0; k < MeasureCount; ++k) {
            s.window[k] = typename C::Window{};
            for (int32_t j = step - WindowLength; j < step; ++j) {
                const D x = Load(s.ring[k][j & (kRing - 1)]);
                SlideMeasure(s.window[k], k, x, D{});
                C::Take(s.window[k], k == Body ? x : C::Abs(x));
            }
        }
        s.magnitudesStale = false;
    }

    // The shadows' sums of magnitudes again from zero over the window
    // before `step`, as Reanchor sums them.
    static void RefreshMagnitudes(Lanes& s, int32_t step) {
        for (int k = UpperShadowMeasure; k <= LowerShadowMeasure; ++k) {
            D sum{};
            for (int32_t j = step - WindowLength; j < step; ++j)
                sum = C::SlideMagnitudes(sum, Load(s.ring[k][j & (kRing - 1)]), D{});
            s.window[k].sumOfMagnitudes = sum;
        }
        s.magnitudesStale = false;
    }

    static D Min(D a, D b) { return a < b ? a : b; }
    static bool AnyLane(typename C::Mask m) {
        bool any = false;
        for (int lane = 0; lane < W; ++lane) any |= m[lane] != 0;
        return any;
    }

    // What a pass left undecided: how many bars, and which lanes hold them
    // (bit i: lane i's stretch), so that the fallback scans only those.
    struct Marked {
        int32_t bars;
        uint32_t lanes;
        bool abandoned;  // after kTrialSteps: nothing after them was written
    };

    // Bars first .. first + W * steps - 1 (first >= kWarmUp): the certain
    // ones written, the others marked Pending. Never inlined, so that its frame is gone before the
    // exact kernel takes its own. Code and Weight: the outputs asked for, so that the other's
    // arithmetic drops out.
    template <bool Code, bool Weight>
    __attribute__((noinline)) static Marked Pass(const PriceSeries& p, int32_t first, int32_t steps,
                                                 const SeriesOutputs& to) {
        Lanes s;
        std::memset(s.ring, 0, sizeof s.ring);
        for (typename C::Window& w : s.window) w = typename C::Window{};
        s.lastNonFinite = s.lastNegativeUpper = s.lastNegativeLower = Splat(-double(WindowLength));
        s.magnitudesStale = false;
#if defined(TESKORIN_CHECK_CERTIFICATES)
        s.prices = &p;
        s.first = first;
        s.steps = steps;
#endif
        int32_t laneStart[W];
        for (int lane = 0; lane < W; ++lane) laneStart[lane] = first + lane * steps - kWarmUp;
        const DriftScale drift = DriftFor(steps + kWarmUp);
        const D pending = Splat(Pending());
        D marked{};
        for (int32_t step0 = 0; step0 < kWarmUp + steps; step0 += kBlock) {
            if (step0 >= kWarmUp && Drifted(s, drift)) Reanchor(s, step0);
            D openMinusClose[kBlock], lastNonFinite[kBlock];
            Marks marks{{}, {}, s.lastNonFinite};
            if (!MeasureBlock<false>(s, p, laneStart, step0, marks, openMinusClose,
                                     lastNonFinite)) {
                marks = Marks{{}, {}, s.lastNonFinite};
                MeasureBlock<true>(s, p, laneStart, step0, marks, openMinusClose, lastNonFinite);
            }
            // A negative shadow is stamped with the block's last step: later
            // than the bar itself, which only keeps its windows edged longer.
            const D blockEnd = Splat(step0 + kBlock - 1);
            D blockMagnitude[MeasureCount];
            for (int k = 0; k < MeasureCount; ++k) {
                const D smallest = marks.blockSmallest[k];
                blockMagnitude[k] =
                    k == Body ? marks.blockLargest[k] : C::Max(marks.blockLargest[k], -smallest);
                C::Take(s.window[k], blockMagnitude[k]);
                if (k == UpperShadowMeasure)
                    s.lastNegativeUpper = smallest < 0.0 ? blockEnd : s.lastNegativeUpper;
                if (k == LowerShadowMeasure)
                    s.lastNegativeLower = smallest < 0.0 ? blockEnd : s.lastNegativeLower;
            }
            s.lastNonFinite = marks.lastNonFinite;
            if (step0 < kWarmUp) {
                for (int j = 0; j < kBlock; ++j) {
                    D x[MeasureCount];
                    SlideStep(s, step0 + j, x);
                }
                continue;
            }
            const typename C::Allowance allowance[MeasureCount] = {
                {s.window[Body].largest, blockMagnitude[Body], drift, true},
                {s.window[UpperShadowMeasure].largest, blockMagnitude[UpperShadowMeasure], drift,
                 false},
                {s.window[LowerShadowMeasure].largest, blockMagnitude[LowerShadowMeasure], drift,
                 true}};
            const bool plain = Plain(s, step0, lastNonFinite[kBlock - 1], allowance);
            if (plain)
                s.magnitudesStale = true;
            else if (s.magnitudesStale)
                RefreshMagnitudes(s, step0);
            for (int t = 0; t < kTiles; ++t) {
                const int32_t tile0 = step0 + t * W;
                F code[W], weight[W];
                if (plain)
                    DecideTile<false>(s, tile0, openMinusClose + t * W, lastNonFinite + t * W,
                                      allowance, pending, marked, code, weight);
                else
                    DecideTile<true>(s, tile0, openMinusClose + t * W, lastNonFinite + t * W,
                                     allowance, pending, marked, code, weight);
                const int32_t at = tile0 - kWarmUp;  // the tile's first output bar in each lane
                if (Code) Transpose<F, W>::Run(code);
                if (Weight) Transpose<F, W>::Run(weight);
                for (int lane = 0; lane < W; ++lane) {
                    const int32_t bar = first + lane * steps + at;
                    if (Code) StoreAs(to.code + bar, code[lane]);
                    if (Weight) StoreAs(to.weight + bar, weight[lane]);
                }
            }
            if (kMayAbandon && step0 + kBlock == kWarmUp + kTrialSteps && steps > kTrialSteps) {
                double total = 0.0;
                for (int lane = 0; lane < W; ++lane) total += marked[lane];
                if (total > 0.5 * W * kTrialSteps) return {W * steps, (1u << W) - 1, true};
            }
        }
        Marked result{0, 0, false};
        for (int lane = 0; lane < W; ++lane) {
            result.bars += int32_t(marked[lane]);
            result.lanes |= marked[lane] > 0.0 ? 1u << lane : 0u;
        }
        return result;
    }

    // The marked bars of the marked lanes' stretches of `steps` bars from
    // `first`, exactly.
    __attribute__((noinline)) static void Fallback(const PriceSeries& p, int32_t first,
                                                   int32_t steps, uint32_t lanes,
                                                   const SeriesOutputs& to) {
        for (int lane = 0; lane < W; ++lane)
            if (lanes >> lane & 1) FallbackRun(p, first + lane * steps, steps, to);
    }

    // The marked bars of bars [first, first + bars), in runs that join
    // marks less than kJoinGap apart.
    static void FallbackRun(const PriceSeries& p, int32_t first, int32_t bars,
                            const SeriesOutputs& to) {
        const float* marks = (to.code ? to.code : to.weight) + first;
        for (int32_t j = NextPending(marks, 0, bars); j < bars;) {
            int32_t end = j + 1;
            for (int32_t next = NextPending(marks, end, bars); next < bars && next - end < kJoinGap;
                 next = NextPending(marks, end, bars))
                end = next + 1;
            Exact(p, first + j, first + end, to);
            j = NextPending(marks, end, bars);
        }
    }

    // The first marked bar from j on, or `bars`: blocks of 16 without one
    // are passed over in a few vector instructions (a bar at a time, the
    // scan took 2% of a pass).
    static int32_t NextPending(const float* marks, int32_t j, int32_t bars) {
        for (; j + 16 <= bars; j += 16) {
            uint32_t bits[16];
            std::memcpy(bits, marks + j, sizeof bits);
            bool any = false;
            for (uint32_t b : bits) any |= b == kPendingBits;
            if (any) break;
        }
        for (; j < bars; ++j)
            if (IsPending(marks[j])) return j;
        return bars;
    }

    // Bars [begin, end) by the block kernel, as a series of its own that
    // starts a window before begin.
    static void Exact(const PriceSeries& p, int32_t begin, int32_t end, const SeriesOutputs& to) {
        if (begin >= end) return;
        const int32_t from = begin - WindowLength;
        const PriceSeries part{p.open + from, p.high + from, p.low + from, p.close + from};
        const SeriesOutputs out{to.code ? to.code + from : nullptr,
                                to.weight ? to.weight + from : nullptr, nullptr};
        SeriesKernel<L>::Run(part, end - from, out, false);
    }

    // Whether a call may take this path: codes or weights only, arrays
    // apart from the prices, enough bars and the arithmetic the intervals
    // were derived for.
    static bool Applies(int32_t count, const SeriesOutputs& to) {
        return !to.thresholds && count - kWarmUp >= W * kMinSteps && CertifiedArithmetic();
    }

    // Bars WindowLength .. count - 1; see Applies. Passes of up to kPassBars;
    // the bars no whole pass takes, exactly.
    static void Run(const PriceSeries& p, int32_t count, const SeriesOutputs& to,
                    FilterCounts* counts = nullptr) {
        Exact(p, WindowLength, kWarmUp, to);
        int32_t first = kWarmUp;
        // After a pass that left most bars undecided (prices built against
        // the filter, or beyond its range), the next passes go straight to
        // the exact kernel, trying the filter again after kRetry passes, and
        // after twice as many each time it fails again: the worst case then
        // costs the exact kernel and a few per mille.
        int32_t skip = 0, retry = kRetry;
        while (count - first >= W * kMinSteps) {
            const int32_t steps =
                count - first >= kPassBars ? kPassSteps : (count - first) / W / kBlock * kBlock;
            const int32_t bars = W * steps;
            if (skip > 0) {
                --skip;
                Exact(p, first, first + bars, to);
                if (counts) counts->exact += bars;
            } else {
                const Marked pass = to.code && to.weight ? Pass<true, true>(p, first, steps, to)
                                    : to.code            ? Pass<true, false>(p, first, steps, to)
                                                         : Pass<false, true>(p, first, steps, to);
                const int32_t marked = pass.bars;
                if (pass.abandoned)
                    Exact(p, first, first + bars, to);
                else if (marked)
                    Fallback(p, first, steps, pass.lanes, to);
                if (marked > bars / 2) {
                    skip = retry;
                    retry = retry < kMaxRetry ? 2 * retry : kMaxRetry;
                } else {
                    retry = kRetry;
                }
                if (counts) {
                    counts->certified += bars - marked;
                    counts->exact += marked;
                }
            }
            first += bars;
        }
        Exact(p, first, count, to);
        if (counts) counts->exact += count - first + (kWarmUp - WindowLength);
    }
};

}  // namespace
}  // namespace teskorin
