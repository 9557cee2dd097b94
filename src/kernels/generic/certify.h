// Deciding a bar's classes without its 55 rounded steps: from sliding sums
// kept in double, intervals that certainly hold the definition's window
// statistics, and from those, comparisons of each measure with its two
// thresholds that are certain, or marked undecided (the bar is then computed
// exactly). Lane-wise over D, a GCC vector of doubles.
//
// Why the intervals hold. u = 2^-24, ud = 2^-53, eta = 2^-150 (half the
// smallest subnormal float); a = SmoothingFactor, c = SmoothingComplement.
// For a window x_1..x_55 (oldest first) let, in exact arithmetic,
// S = sum x_k, T = sum |x_k|, Q = sum x_k^2, L = sum a c^(55-k) x_k.
// Only under rounding to nearest, gradual underflow and no excess precision
// (the caller checks CertifiedArithmetic() and else computes exactly):
//  (F1) a double operation's result is off by at most ud times itself (no
//       double underflow: every measure is 0 or at least 2^-149 in size, so
//       its square is at least 2^-298); a product of two floats is exact.
//  (F2) rounding a double y to float is off by at most u|y| + eta; exactly
//       u|y| when |y| >= 2^-126. Both roundings are monotone.
//  (F3) every measure is a multiple of 2^-149 (a difference of floats).
//
// 1. Sum. A step s_k = float(x_k + s_(k-1)) is exact when the sum is below
//    2^-126 (a multiple of 2^-149 with fewer than 24 bits, by F3), else off
//    by at most u1 |x_k + s_(k-1)|, u1 = u + ud + u ud (F1, F2). Then
//    |s_k| <= (1 + u1)^k T_k (T_k: the first k terms), and summing the step
//    errors, with sum_k T_k <= 55 T:
//      |s_55 - S| <= 55 u1 (1 + u1)^54 T = 55.000178 u T <= K1 T.
// 2. Sum of squares. A step q_k = float(double(x_k^2) + q_(k-1)) is off by at
//    most u2 (x_k^2 + q_(k-1)) + eta, u2 = u (1 + ud)^2 + 2 ud + ud^2; so
//    q_k <= (1 + u2)^k (Q_k + k eta) and
//      |q_55 - Q| <= 55 u2 (1 + u2)^54 Q + (55 + 1485 u2 (1 + u2)^54) eta
//                 <= 55.000178 u Q + 55.0001 eta <= K2 Q + 57 eta.
//    With every square below 2^-150 (Q (1 + ud) < 2^-150) every q_k rounds
//    to 0, so the variance is <= 0 and both thresholds are the average.
// 3. Average. A_k = float(c A_(k-1) + double(a x_k)), c A exact (F1), is
//    c A_(k-1) + a x_k + e_k with |e_k| <= u3 (c |A_(k-1)| + a |x_k|) + eta,
//    u3 = u (1 + ud)^2 + ud (2 + ud). The recurrence is linear, so
//    A_55 - L = sum_k c^(55-k) e_k. With G the zero-seeded average of |x|,
//    |A_k| <= (1 + u3)^k (G_k + k eta), and
//      sum_k c^(55-k) G_k = a sum_j (56 - j) c^(55-j) |x_j| <= a Fmax T,
//      Fmax = max over m <= 54 of (m + 1) c^m = 10.48849 (m = 27), so
//      |A_55 - L| <= u3 (1 + u3)^54 a Fmax T + 24.22 eta
//                 = 0.374591 u T + 24.22 eta <= KA T + 29 eta.
// 4. The sliding sums (Certify::Slide) are off from S, T, Q, L by the drift of
//    r steps of sliding since they were zero, M the largest |x| they took:
//      sum, |x|: a step adds double(x - old) (at most 2M, one rounding)
//        to a sum of at most 55M: 57.01 ud M a step; DriftSum = 60 ud M r.
//      squares: a step adds double(double(x - old) double(x + old)), within
//        3.01 ud M^2 of x^2 - old^2, to a sum of at most 55 M^2: 58.03 ud M^2
//        a step; DriftSquares = ud M^2 (58 + 60 r).
//      linear average: L' = c L + (a x - w x_old), w = a c^55 by 55 double
//        products (within 56 ud of it, 0.28 ud M); with |L| <= 0.86470 M,
//        five roundings give 2.09 ud M a step; DriftLinear = 3 ud M r.
//    r is at most the steps of one pass (PassSteps + the warm-up). Sums
//    started again from zero over the window before a step (FilteredSeries
//    Reanchor: the same steps, from the ring) then take at most 55 + the
//    steps left, no more, and M is the window's own. M may run ahead of the
//    sums (the series raises it a block early): a larger M only widens.
//    Where no measure of a window is negative, T = S, and the sum bounds
//    it as it does the body's; the series then leaves a shadow's sum of
//    |x| behind and sums it again from zero, the same way, before a
//    window that needs it (RefreshMagnitudes).
// 5. The three statistics, with T <= T~ + D1 and Q <= Q~ + D2 (D1, D2 the
//    drifts above, DriftScale's times 1 + K):
//      sum      |Sf - S~| <= K1 T~ + D1 (1 + K1)
//      squares  |Qf - Q~| <= K2 Q~ + D2 (1 + K2) + 57 eta
//      average  |Af - L~| <= KA T~ + KA D1 + DL + 29 eta = eA
//    K1 = K2 = 55.001 u and KA = 0.375 u exceed the bounds above by more
//    than 10^5 ud, which covers every rounding of evaluating them (each at
//    most ud times a quantity below 2 T or 2 Q); the drift constants are
//    rounded up by 5% for the same reason. Only eA is used as it stands;
//    the first two enter the variance (6.) and are reported by the build
//    that checks the certificates. Nothing is certified where the sum of
//    squares may reach 2^126 (usable: Q~ < 2^125 and D2 (1 + K2) < 2^119):
//    below it, T <= sqrt(55 Q) < 2^66, so no statistic nears the float
//    range.
// 6. Variance. The definition's v = Qf - Sf^2/55 (Sf^2 exact, two roundings)
//    lies within rv of v~ = Q~ - S~ (S~/55). With e1 = K1 T + D1 >= |Sf - S~|,
//    |Sf| <= (1 + K1) T and |S~| <= T + D1:
//      |Sf^2 - S~^2| <= e1 (|Sf| + |S~|) <= K1 (2 + K1) T^2 + (2 + 2 K1) T D1 + D1^2,
//    and T^2 <= 55 Q (Cauchy-Schwarz), Q <= Q~ + D2, T <= 55 M, D1 < M, so
//    the sums' share is at most K1 (2 + K1) (Q~ + D2) + 2.02 M D1 after the
//    division by 55 (2 + 2 K1 + 1/55 = 2.0182). With the squares' error (5.):
//      rv = (K2 + K1 (2 + K1)) Q~ + (D2 (1 + K2) + 2.02 M D1) (1 + 2^-16) + 57 eta,
//    K2 + K1 (2 + K1) = 165.0032 u, taken as 165.02 u: the excess,
//    9 10^6 ud Q~, covers the definition's two roundings and our own (v~,
//    rv and the ends, each at most ud times a quantity below 3 (Q~ + D2))
//    many times over. The allowance (Certify::Allowance) holds the bracket,
//    with 2.1 M D1 (1 + K1).
// 7. Half-width. d = 0.5 sqrt(v/54) rounded twice when v > 0, else 0, so
//    d^2 lies in (v/216) [(1 - ud)^3, (1 + ud)^3]. Squares replace the
//    square root: with H = vhi/216 (1 + 2^-40) and Hlo = vlo/216 (1 - 2^-40),
//    each rounded once, d^2 < H (1 - 4.03 ud) and d^2 > Hlo (1 + 4.03 ud)
//    where v > 0; the 2^-40 leaves 2^-41 after every rounding. Below 2^-960
//    (far under any variance of float measures) the relative bounds fail
//    among double subnormals. H never gets there: Q - S^2/55 >= 0, and v~
//    lies within D2 + 2.02 M D1 of it (|S| <= 55 M, D1 < M) and the
//    roundings of v~ (under 7 ud (Q~ + D2 + 2.02 M D1)), which the radius
//    exceeds by more than its 57 eta; so vhi > 56 eta and H > 2^-153.
//    Hlo needs no such care: "between" (8.) asks hi^2 < Hlo with
//    hi >= e >= 35 eta, so it holds only where Hlo > 2^-290, a normal
//    double; and never where vlo <= 0.
//    Where every square is below 2^-150 (Q~ < 2^-152 and D2 (1 + K2) <=
//    2^-152, so Q < 2^-151) every q_k rounds to 0, so v <= 0 and d = 0:
//    H is then 2^-960 itself.
// 8. Comparison. A threshold is float(double(A ∓ d)). For a double m and
//    mu = 2.01 u |m| + 2 eta: a real y >= m + mu rounds to at least m, and
//    y <= m - mu rounds to less than m (F1, F2 with u1 < 2.01 u). The length
//    m the rules compare is x (upper shadow) or float(x) (body, lower
//    shadow: |m - x| <= u |x| + eta), and |x| <= M, for x entered the sums.
//    With z = x - L~ and E = eA + mu + |m - x| (at most eA + 2.01 u M + 2 eta,
//    or eA + 3.02 u M + 3.01 eta), since |m - A| differs from |z| by at most
//    E - mu:
//      outside  |z| - E >= d: m <= lower (z < 0) or m > upper (z > 0),
//               each implying the other comparison;
//      between  |z| + E <= d: m > lower and m <= upper.
//    The code computes e = KA T~ + (the rest of eA, with 2.03 u M, or
//    3.04 u M, and 35 eta in all), so e (1 - ud) >= E by the excesses
//    (at least 10^-3 relative), then lo = |z~| - e and hi = |z~| + e, each
//    rounded: |z| - E >= lo (1 - 2.01 ud) where lo > 0, and
//    |z| + E <= hi (1 + 2.01 ud). So with 7.: z~ outside where lo |lo|,
//    rounded, exceeds H (then lo > 0 and (|z| - E)^2 > H (1 - 4.03 ud) >
//    d^2); between where hi^2, rounded, is below Hlo (then Hlo > 2^-290, v > 0,
//    and (|z| + E)^2 < Hlo (1 + 4.03 ud) < d^2). Strictly, so that the
//    tests' own rounding cannot decide (rounding is monotone).
// A measure is decided where it is outside or between; the class rules
// then read "m <= lower" and "m <= upper" from the certain outcomes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "definition/constants.h"
#include "kernels/generic/vectors.h"
#if defined(TESKORIN_CHECK_CERTIFICATES)
#include "kernels/probes.h"
#endif

namespace teskorin {
namespace {

// Whether the arithmetic is the one the intervals were derived for:
// rounding to nearest and gradual underflow (no flush-to-zero, no
// denormals-are-zero), found by arithmetic as the host left the unit.
inline bool CertifiedArithmetic() {
    double one = 1.0;
    TESKORIN_OPAQUE(one);
    const bool nearest =
        one + 0x1p-54 == 1.0 && one + 0x1.8p-53 == 1.0 + 0x1p-52 && -one - 0x1p-54 == -1.0;
    float subnormal = 0x1p-140f;  // an input a unit set to denormals-are-zero reads as 0
    TESKORIN_OPAQUE(subnormal);
    double wide = 0x1p-130;  // narrows to a subnormal float, which flush-to-zero makes 0
    TESKORIN_OPAQUE(wide);
    double tiny = 0x1p-1070;  // the same in double
    TESKORIN_OPAQUE(tiny);
    float narrowed = float(wide);
    TESKORIN_OPAQUE(narrowed);
    double sum = tiny + tiny;
    TESKORIN_OPAQUE(sum);
    return nearest && double(subnormal) * 2.0 == 0x1p-139 && narrowed == 0x1p-130f &&
           sum == 0x1p-1069;
}

// The filter's budget: every number of the derivation above, named once.
// The ones derived for a window of 55 bars and a pass of kPassSteps are
// held to their derivation below, so that a change of either fails here.
constexpr double kUnit = 0x1p-24;             // u
constexpr double kUnitDouble = 0x1p-53;       // ud
constexpr double kEta = 0x1p-150;             // half the smallest subnormal float
constexpr double kSumBound = 55.001 * kUnit;  // K1 = K2
constexpr double kAverageBound = 0.375 * kUnit;
constexpr double kDriftSumPerStep = 60.0 * kUnitDouble;
constexpr double kDriftSquaresBase = 58.0 * kUnitDouble;
constexpr double kDriftLinearPerStep = 3.0 * kUnitDouble;
constexpr double kInverseWindow = 1.0 / WindowLength;
constexpr double kHalfWidthSquaredUp = 0.25 / (WindowLength - 1) * (1.0 + 0x1p-40);
constexpr double kHalfWidthSquaredDown = 0.25 / (WindowLength - 1) * (1.0 - 0x1p-40);
constexpr double kSquareFloor = 0x1p-960;
constexpr double kHalfWidthSquaredLeast = 0x1p-153;  // H above it wherever v may be > 0 (7.)
constexpr double kBetweenLeast = 0x1p-290;           // Hlo above it wherever "between" holds (7.)
constexpr double kVarianceBound = 165.02 * kUnit;    // K2 + K1 (2 + K1), rounded up (6.)
constexpr double kNoSquaresBelow = 0x1p-152;
constexpr double kFloatSquaresLimit = 0x1p126;  // the float sum of squares stays below it (5.)
constexpr double kUsableBelow = 0x1p125;
// D2 (1 + K2) below it: Q < kUsableBelow (1 + 1/64).
constexpr double kUsableDriftBelow = kUsableBelow / 64;
// The sums through a block with no edge checks: the block's squares
// added to them, at most 2 kBlock M^2, keep them below the usable range.
constexpr double kPlainSquaresBelow = kUsableBelow / 2;
constexpr double kCrossTerm = 2.1;                   // of M D1 (1 + K1) in the variance (6.)
constexpr double kAllowanceRoundUp = 1.0 + 0x1p-16;  // the variance's absolute terms (6.)
constexpr double kMarginRelative = 2.03 * kUnit;     // of M: mu (8.)
constexpr double kMarginRounded = 3.04 * kUnit;      // mu and the rounding of x
// eta terms: the average's (3.), and all of e (8.: the average's, mu's and
// the rounding of x)
constexpr double kAverageEta = 29.0, kComparisonEta = 35.0;
constexpr double kSquaresEta = 57.0;  // of the sum of squares (2.), and of rv (6.)
// The sums start again from zero where their drift passes this share of
// the sums' own bound: an outlier that has left the window.
constexpr double kReanchorAbove = kSumBound / 64;

// Output steps of one lane in a full pass of the series (4.: r is at most
// these and the warm-up, which is at most kMaxWarmUp).
constexpr int32_t kPassSteps = 2048;
constexpr int32_t kMaxWarmUp = 64;
constexpr int32_t kPassSlides = kPassSteps + kMaxWarmUp;

// The derivation again, in double at compile time (the exact-rational test
// holds the same bounds to the bit; these catch a change of window length).
namespace budget {
constexpr double Power(double x, int32_t n) {
    double r = 1.0;
    for (int32_t i = 0; i < n; ++i) r *= x;
    return r;
}
constexpr double u1 = kUnit + kUnitDouble + kUnit * kUnitDouble;
constexpr double u2 =
    kUnit * (1 + kUnitDouble) * (1 + kUnitDouble) + 2 * kUnitDouble + kUnitDouble * kUnitDouble;
constexpr double u3 =
    kUnit * (1 + kUnitDouble) * (1 + kUnitDouble) + kUnitDouble * (2 + kUnitDouble);
constexpr double K1 = WindowLength * u1 * Power(1 + u1, WindowLength - 1);
constexpr double K2 = WindowLength * u2 * Power(1 + u2, WindowLength - 1);
constexpr double Fmax() {
    double best = 0.0;
    for (int32_t m = 0; m < WindowLength; ++m) {
        const double f = (m + 1) * Power(double(SmoothingComplement), m);
        best = f > best ? f : best;
    }
    return best;
}
constexpr double KA = u3 * Power(1 + u3, WindowLength - 1) * double(SmoothingFactor) * Fmax();
constexpr double AverageEta() {
    double sum = 0.0;
    for (int32_t k = 1; k <= WindowLength; ++k)
        sum +=
            Power(double(SmoothingComplement), WindowLength - k) * (1 + u3 * Power(1 + u3, k) * k);
    return sum;
}
constexpr double SquaresEta =
    WindowLength + WindowLength * (WindowLength - 1) / 2 * u2 * Power(1 + u2, WindowLength - 1);
}  // namespace budget

static_assert(kSumBound >= budget::K1 && kSumBound >= budget::K2, "K1, K2 (1., 2.)");
static_assert(kAverageBound >= budget::KA, "KA (3.)");
static_assert(kVarianceBound >= kSumBound + kSumBound * (2 + kSumBound), "K2 + K1 (2 + K1) (6.)");
static_assert(kSquaresEta >= budget::SquaresEta, "the squares' eta (2.)");
static_assert(kComparisonEta >= kAverageEta + 2 + 3.01 && kAverageEta >= budget::AverageEta(),
              "the average's eta (3.) and e's (8.)");
static_assert(kDriftSumPerStep >= (WindowLength + 3.03) * kUnitDouble,
              "a slide's drift on a sum of at most WindowLength M (4.)");
static_assert(kCrossTerm >= 2 + 2 * kSumBound + 1.0 / WindowLength, "the sums' cross term (6.)");
static_assert(kDriftSumPerStep * kPassSlides * (1 + kSumBound) < 1,
              "D1 < M over a whole pass (6., 7.)");
static_assert((kSquaresEta - 1) * kEta * (0.25 / (WindowLength - 1)) > kHalfWidthSquaredLeast &&
                  kSquareFloor < kHalfWidthSquaredLeast,
              "H: vhi > 56 eta, and the floor below any other H (7.)");
static_assert(kComparisonEta * kEta * (kComparisonEta * kEta) > kBetweenLeast &&
                  kBetweenLeast > 0x1p-1022,
              "between only where Hlo is a normal double (7., 8.)");
static_assert(kUsableBelow * (1 + 1.0 / 64) * (1 + kSumBound) < kFloatSquaresLimit &&
                  kPlainSquaresBelow < kUsableBelow && 2 * kNoSquaresBelow <= kEta,
              "the usable range (5.) and the rule on squares that all round to 0 (2.)");

// a c^55, the weight with which the bar leaving a window was counted, by 55
// double products as the derivation assumes.
constexpr double LeavingWeight() {
    double w = double(SmoothingFactor);
    for (int32_t k = 0; k < WindowLength; ++k) w *= double(SmoothingComplement);
    return w;
}

constexpr double kLeavingWeight = LeavingWeight();

// The drift constants of one pass of at most `steps` slides (4.), each to be
// multiplied by M (sums, linear average) or M^2 (squares), the (1 + K)
// factor of 5. folded in.
struct DriftScale {
    double sum, squares, linearAverage;
#if defined(TESKORIN_CHECK_CERTIFICATES)
    int32_t steps;  // the slides they were derived for, for the checker
#endif
};
inline DriftScale DriftFor(int32_t steps) {
    const double sum = kDriftSumPerStep * steps;
    const double linear = kDriftLinearPerStep * steps;
    DriftScale scale;
    scale.sum = sum * (1.0 + kSumBound);
    scale.squares = (kDriftSquaresBase + kDriftSumPerStep * steps) * (1.0 + kSumBound);
    scale.linearAverage = kAverageBound * sum + linear;
#if defined(TESKORIN_CHECK_CERTIFICATES)
    scale.steps = steps;
#endif
    return scale;
}

// D is a GCC vector of doubles.
template <class D>
struct Certify {
    using Mask = decltype(D{} < D{});
    static D Abs(D v) {
        typedef uint64_t Q __attribute__((vector_size(sizeof(D))));
        return D(Q(v) & 0x7FFFFFFFFFFFFFFFull);
    }
    static D Max(D a, D b) { return a > b ? a : b; }
    static D Splat(double v) { return D{} + v; }

    // One measure's window, as the sliding sums know it.
    struct Window {
        D sum, sumOfMagnitudes, sumOfSquares, linearAverage;
        D largest;  // M: the largest |x| the sums took
    };

    // One slide of a window's sums: x enters, old leaves (0 while they fill
    // from zero). The drift bound (4.) holds for exactly these operations
    // in this order; every sliding sum of the library goes through here.
    // Nonnegative: a measure never below 0, whose magnitudes are its sum and
    // are not kept. M is not touched: see Take.
    // The sum of |x| alone, as Slide moves it: also for summing it again
    // from zero where the series left it behind.
    static D SlideMagnitudes(D sumOfMagnitudes, D x, D old) {
        return sumOfMagnitudes + (Abs(x) - Abs(old));
    }

    template <bool Nonnegative = false>
    static void Slide(Window& w, D x, D old) {
        const D change = x - old;
        w.sum = w.sum + change;
        if constexpr (!Nonnegative) w.sumOfMagnitudes = SlideMagnitudes(w.sumOfMagnitudes, x, old);
        w.sumOfSquares = w.sumOfSquares + change * (x + old);
        w.linearAverage = double(SmoothingComplement) * w.linearAverage +
                          (double(SmoothingFactor) * x - kLeavingWeight * old);
    }

    // M takes every x the sums take, at the latest when they take it: the
    // series raises it a block of steps ahead, so that the terms below
    // hold for the whole block.
    static void Take(Window& w, D magnitude) { w.largest = Max(w.largest, magnitude); }

    // The absolute terms of one measure's intervals (5., 6., 8.), for sums
    // that took no |x| above M and at most the steps of `scale`: the drift,
    // the eta terms and the comparison's margin, which M bounds too (every
    // length compared entered the sums), or by a smaller bound on the
    // lengths compared: the series takes the largest |x| of the block, so
    // that an outlier widens the margin only for its own block, not until
    // the sums start again. Computed once a block. Rounded: the length
    // compared is x rounded to single, not x (the body and lower shadow).
    struct Allowance {
        D average;         // KA D1 + DL + 29 eta, and the margin
        D variance;        // Av
        D noSquaresBelow;  // Q~ below this: every square rounds to 0; else -inf
        D usableBelow;     // Q~ below this: the sum of squares is below 2^126; else -inf
#if defined(TESKORIN_CHECK_CERTIFICATES)
        D sum, squares;  // D1 (1 + K1), D2 (1 + K2): the sum's and squares' own intervals
        D averageOwn;    // KA D1 + DL + 29 eta: the average's, without the margin
        int32_t steps;   // the slides the drift terms hold for
#endif
        Allowance(D largest, const DriftScale& scale, bool rounded)
            : Allowance(largest, largest, scale, rounded) {}
        // `compared`: at least |x| of every x the bands will be compared
        // with.
        Allowance(D largest, D compared, const DriftScale& scale, bool rounded) {
            const D sum = scale.sum * largest;
            const D squares = scale.squares * (largest * largest);
            average = scale.linearAverage * largest +
                      (rounded ? kMarginRounded : kMarginRelative) * compared +
                      kComparisonEta * kEta;
            variance =
                (squares + kCrossTerm * (largest * sum)) * kAllowanceRoundUp + kSquaresEta * kEta;
            // Where a rule cannot apply, a bound nothing is below: the sums
            // may lie anywhere within their drift, far below 0 after a huge
            // measure has left the window.
            constexpr double kNothing = -__builtin_inf();
            noSquaresBelow = squares <= kNoSquaresBelow ? Splat(kNoSquaresBelow) : Splat(kNothing);
            usableBelow = squares < kUsableDriftBelow ? Splat(kUsableBelow) : Splat(kNothing);
#if defined(TESKORIN_CHECK_CERTIFICATES)
            this->sum = sum;
            this->squares = squares;
            averageOwn = scale.linearAverage * largest + kAverageEta * kEta;
            steps = scale.steps;
#endif
        }
    };

    // What the thresholds' intervals say about one measure: the average
    // within a radius, bounds on the squared half-width, and whether
    // anything is certain at all.
    struct Bands {
        D average, averageRadius;  // L~, eA
        D halfWidthSquaredHigh;    // H > 2^-153
        D halfWidthSquaredLow;     // Hlo; nothing is inside where it is <= 0
        Mask usable;
#if defined(TESKORIN_CHECK_CERTIFICATES)
        // The intervals on the way, for the build that checks them.
        D magnitudeLow, magnitudeHigh, squaresLow, squaresHigh, varianceLow, varianceHigh;
#endif
    };

    // Nonnegative: every measure of the window is >= 0 (the body), so the
    // sum is its own magnitude. Edges: the sums may lie outside the usable
    // range, or every square may round to 0; without, the caller has made
    // sure of the first, and forgoes the second (H stays a bound).
    template <bool Nonnegative = false, bool Edges = true>
    static Bands BandsOf(const Window& w, const Allowance& a) {
        const D magnitudes = Nonnegative ? w.sum : w.sumOfMagnitudes;
        const D variance = w.sumOfSquares - w.sum * (w.sum * kInverseWindow);
        const D radius = kVarianceBound * w.sumOfSquares + a.variance;
        const D varianceHigh = variance + radius, varianceLow = variance - radius;
        const D high = varianceHigh * kHalfWidthSquaredUp;  // > 2^-153 (7.)
        Bands b;
        b.average = w.linearAverage;
        b.averageRadius = kAverageBound * magnitudes + a.average;
        // Every square below 2^-150: the sum of squares is 0, and so the
        // half-width.
        if constexpr (Edges) {
            b.halfWidthSquaredHigh = w.sumOfSquares < a.noSquaresBelow ? Splat(kSquareFloor) : high;
            b.usable = w.sumOfSquares < a.usableBelow;
        } else {
            b.halfWidthSquaredHigh = high;
            b.usable = D{} == D{};
        }
        b.halfWidthSquaredLow = varianceLow * kHalfWidthSquaredDown;
#if defined(TESKORIN_CHECK_CERTIFICATES)
        const D sumError = kSumBound * magnitudes + a.sum;
        const D squaresError = kSumBound * w.sumOfSquares + (a.squares + kSquaresEta * kEta);
        b.magnitudeLow = Max(Splat(0.0), Abs(w.sum) - sumError);
        b.magnitudeHigh = Abs(w.sum) + sumError;
        b.squaresLow = Max(Splat(0.0), w.sumOfSquares - squaresError);
        b.squaresHigh = w.sumOfSquares + squaresError;
        b.varianceLow = varianceLow;
        b.varianceHigh = varianceHigh;
        // The certificate carries eA and the margin as one radius: the
        // checker finds eA alone by the lane's centre and radius.
        const D own = kAverageBound * magnitudes + a.averageOwn;
        constexpr int32_t kLanes = int32_t(sizeof(D) / sizeof(double));
        double noteCentre[kLanes], noteRadius[kLanes], noteOwn[kLanes];
        for (int32_t lane = 0; lane < kLanes; ++lane) {
            noteCentre[lane] = b.average[lane];
            noteRadius[lane] = b.averageRadius[lane];
            noteOwn[lane] = own[lane];
        }
        NoteAverageRadius(noteCentre, noteRadius, noteOwn, kLanes, a.steps);
#endif
        return b;
    }

    // Where x certainly lies against one measure's thresholds (8.):
    // outside them (below the lower one where `below`, else above the
    // upper one) or between them; neither where that is not certain or the
    // intervals are not usable.
    struct Location {
        Mask outside, between, below;
    };

    // z = x - L~ and e = eA and the margin: outside where
    // (|z| - e) |(|z| - e)| > H, between where (|z| + e)^2 < Hlo (8.).
    static Location Locate(D x, const Bands& b) {
        const D offset = x - b.average;
        const D distance = Abs(offset);
        const D outer = distance - b.averageRadius, inner = distance + b.averageRadius;
        return {(outer * Abs(outer) > b.halfWidthSquaredHigh) & b.usable,
                (inner * inner < b.halfWidthSquaredLow) & b.usable, offset < 0.0};
    }

    // The certain outcomes of comparing m with one measure's thresholds,
    // "m <= lower" and "m <= upper", read only where decided.
    struct Decision {
        Mask atMostLower, atMostUpper, decided;
    };
    static Decision DecisionOf(const Location& at) {
        return {at.outside & at.below, ~at.outside | at.below, at.outside | at.between};
    }
    static Decision Compare(D x, const Bands& b) { return DecisionOf(Locate(x, b)); }
};

}  // namespace
}  // namespace teskorin
