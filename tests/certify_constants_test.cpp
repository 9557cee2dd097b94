// Every constant of the filter's intervals (kernels/generic/certify.h),
// recomputed in exact rational arithmetic from the derivation written beside
// it: the code's value must be at least what the derivation needs (at most,
// for a limit below which a rule applies), and within a small factor of it,
// so that a bound trimmed below its proof fails here and one left loose
// shows too. The factors allowed are today's slack and a little more; each
// row prints how loose its constant is.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernels/generic/certify.h"

namespace teskorin::test {
namespace {

using Q = mpq_class;

Q Exact(double x) { return Q(x); }  // every double is a rational, exactly
Q Pow(const Q& x, int n) {
    Q r = 1;
    for (int i = 0; i < n; ++i) r *= x;
    return r;
}
Q TwoTo(int e) {
    Q r = 1;
    for (int i = 0; i < (e < 0 ? -e : e); ++i) r *= 2;
    return e < 0 ? Q(1 / r) : r;
}

const Q u = TwoTo(-24), ud = TwoTo(-53), eta = TwoTo(-150);
const Q a = Exact(double(SmoothingFactor)), c = Exact(double(SmoothingComplement));

// (1.) a step of the float sum: double add, then rounding to single.
const Q u1 = u + ud + u * ud;
const Q k1 = 55 * u1 * Pow(1 + u1, 54);
// (2.) a square in double, the add, the rounding.
const Q u2 = u * Pow(1 + ud, 2) + 2 * ud + ud * ud;
const Q k2 = 55 * u2 * Pow(1 + u2, 54);
const Q squaresEta = 55 + 1485 * u2 * Pow(1 + u2, 54);
// (3.) a step of the average.
const Q u3 = u * Pow(1 + ud, 2) + ud * (2 + ud);

// max over m <= 54 of (m + 1) c^m, and where.
std::pair<Q, int> Fmax() {
    Q best = 0;
    int at = 0;
    for (int m = 0; m <= 54; ++m) {
        const Q f = (m + 1) * Pow(c, m);
        if (f > best) best = f, at = m;
    }
    return {best, at};
}
const Q kA = u3 * Pow(1 + u3, 54) * a * Fmax().first;
// The eta terms of the average's steps: each step adds at most eta, and
// its relative bound acts on the k eta of |A_k|'s own bound, all weighted
// by c^(55-k).
Q AverageEta() {
    Q sum = 0;
    for (int k = 1; k <= 55; ++k) sum += Pow(c, 55 - k) * (1 + u3 * Pow(1 + u3, k) * k);
    return sum;
}

struct Row {
    std::string what;
    Q code, needed;
    bool atMost;      // a limit: the code's value must not exceed what is needed
    double slackMax;  // code / needed (needed / code for a limit) at most this
};

void Hold(const Row& r) {
    SCOPED_TRACE(r.what);
    const Q ratio = r.atMost ? Q(r.needed / r.code) : Q(r.code / r.needed);
    std::printf("  %-62s %.9g\n", r.what.c_str(), ratio.get_d());
    if (r.atMost)
        EXPECT_LE(r.code, r.needed) << "above the limit the derivation allows: " << r.code.get_d()
                                    << " > " << r.needed.get_d();
    else
        EXPECT_GE(r.code, r.needed)
            << "below the derivation's bound: " << r.code.get_d() << " < " << r.needed.get_d();
    EXPECT_LE(ratio, Q(r.slackMax)) << "looser than the derivation by " << ratio.get_d();
}

TEST(CertifyConstants, EachIsAtLeastItsDerivationAndNotMuchMore) {
    const auto [fmax, at] = Fmax();
    EXPECT_EQ(at, 27);
    EXPECT_NEAR(fmax.get_d(), 10.48849, 1e-5);
    std::printf("  %-62s %s\n", "constant", "code / derivation");
    const Row rows[] = {
        // The sums' rounding, with 10^5 ud for evaluating the bounds (5.).
        {"K1 = K2: 55 u1 (1 + u1)^54 + 10^5 ud", Exact(kSumBound), k1 + 100000 * ud, false,
         1.00002},
        {"K2 alone", Exact(kSumBound), k2 + 100000 * ud, false, 1.00002},
        {"squares' eta: 55 + 1485 u2 (1 + u2)^54", Exact(kSquaresEta), squaresEta, false, 1.04},
        {"KA: u3 (1 + u3)^54 a Fmax + 10^5 ud", Exact(kAverageBound), kA + 100000 * ud, false,
         1.001},
        {"average's eta: sum c^(55-k) (1 + k u3 (1 + u3)^k)", Exact(kAverageEta), AverageEta(),
         false, 1.2},
        // (6.) K2 + K1 (2 + K1) of the code's own K, and its evaluation's and
        // the definition's roundings (
        // about ten roundings, each at most ud 3 (Q~ + D2)).
        {"variance: K2 + K1 (2 + K1) + 30 ud", Exact(kVarianceBound),
         Exact(kSumBound) + Exact(kSumBound) * (2 + Exact(kSumBound)) + 30 * ud, false, 1.0002},
        // (4.) per step: the change's rounding (2 M) and the new sum's
        // (55 M), and 0.01 for the sum's own drift; the squares: three
        // roundings of x^2 - old^2, the new sum's.
        {"drift of a sum a step: (2 + 55) ud", Exact(kDriftSumPerStep), Q(5701, 100) * ud, false,
         1.06},
        {"drift of the squares a step: (3 + 55) ud", Exact(kDriftSumPerStep), Q(5803, 100) * ud,
         false, 1.04},
        // (8.) mu = 2 u1 |m|; with x's rounding to single, u |x| more;
        // the text's 10^-3 excess on top.
        {"margin: 2.01 u (mu) with 10^-3", Exact(kMarginRelative), Q(201, 100) * u * Q(1001, 1000),
         false, 1.02},
        {"margin, rounded length: 3.02 u with 10^-3", Exact(kMarginRounded),
         Q(302, 100) * u * Q(1001, 1000), false, 1.02},
        {"mu's own 2.01 u covers 2 u1", Q(201, 100) * u, 2 * u1, false, 1.01},
        {"comparison's eta: 29 + 2 + 3.01 with 10^-3", Exact(kComparisonEta),
         (Exact(kAverageEta) + 2 + Q(301, 100)) * Q(1001, 1000), false, 1.04},
        // (7.) H and Hlo: 1/216 moved by 2^-40, at least 2^-41 left after
        // the roundings.
        {"H's factor: (1 + 2^-41) / 216", Exact(kHalfWidthSquaredUp), (1 + TwoTo(-41)) / 216, false,
         1 + 0x1p-38},
        {"Hlo's factor: (1 - 2^-41) / 216 (a limit)", Exact(kHalfWidthSquaredDown),
         (1 - TwoTo(-41)) / 216, true, 1 + 0x1p-38},
        // Every square below 2^-150 rounds to 0 (a tie at 2^-150 to 0 too):
        // Q~ and D2 (1 + K2) each below the limit, so Q below twice it.
        {"no squares: 2 limit <= 2^-150 (a limit)", Exact(2 * kNoSquaresBelow), TwoTo(-150), true,
         4},
        // Usable: Q <= Q~ + D2 < limit (1 + 1/64), and the float sum within
        // K2 and 57 eta of it, below 2^126.
        {"usable: (1 + 1/64) (1 + K2) limit < 2^126 (a limit)",
         Exact(kUsableBelow) * (1 + Q(1, 64)) * (1 + Exact(kSumBound)), TwoTo(126), true, 2.1},
    };
    for (const Row& r : rows) Hold(r);

    // The floor H takes where every square rounds to 0 lies below the least
    // H otherwise (2^-153) and among normal doubles.
    EXPECT_LT(Exact(kSquareFloor), TwoTo(-153));
    EXPECT_GT(Exact(kSquareFloor), TwoTo(-1022));
    // (7.) vhi > 56 eta keeps H above 2^-153; (8.) hi >= 35 eta keeps
    // "between" above 2^-290.
    EXPECT_GT(56 * eta / 216, TwoTo(-153));
    EXPECT_GT(Pow(Exact(kComparisonEta) * eta, 2), TwoTo(-290));
}

// a c^55 by 55 double products, within 56 ud of the exact product.
TEST(CertifyConstants, LeavingWeightIsACFiftyFiveWithinItsRoundings) {
    const Q exact = a * Pow(c, 55);
    const Q off = Exact(kLeavingWeight) - exact;
    EXPECT_LE(abs(off), 56 * ud * exact);
}

// The drift of one pass of r steps (4.), each term at least the per-step
// bound times r (and the squares' base), the (1 + K) of 5. folded in, and
// the linear average's: |L| <= (1 - c^55) M, five roundings and w's own.
TEST(CertifyConstants, DriftForEachLengthOfPassCoversItsSteps) {
    const Q limitL = 1 - Pow(c, 55);
    const Q w = a * Pow(c, 55);
    // c L, a x, w old, their difference, the sum, and w off by 56 ud.
    const Q linearStep = (c * limitL + a + w + (a + w) + limitL) * (1 + ud) + 56 * w;
    EXPECT_LE(linearStep, Q(209, 100)) << linearStep.get_d();
    for (int32_t r : {1, 64, 96, 2048 + 64, 4096}) {
        SCOPED_TRACE(r);
        const DriftScale d = DriftFor(r);
        const Q one_k = 1 + k1;
        const Q sum = Q(5701, 100) * ud * r * one_k;
        const Q squares = Q(5803, 100) * ud * r * one_k;
        const Q linear = kA * sum + Q(209, 100) * ud * r;
        EXPECT_GE(Exact(d.sum), sum);
        EXPECT_GE(Exact(d.squares), squares);
        EXPECT_GE(Exact(d.linearAverage), linear);
        // Not much more, once the pass is as long as a warm-up.
        if (r >= 64) {
            EXPECT_LE(Exact(d.sum), Q(106, 100) * sum);
            EXPECT_LE(Exact(d.squares), Q(106, 100) * squares);
            EXPECT_LE(Exact(d.linearAverage), Q(150, 100) * linear);
        }
    }
}

// The allowances (5., 6.) for a range of M: the variance's absolute term
// holds D2 (1 + K2), the cross term of the sums, (2 + 2 K1 + 1/55) M D1
// (T <= 55 M and D1^2 / 55 < M D1 / 55: more than the 2.01 the text
// counts), and the squares' eta; the average's holds KA D1 + DL, its eta
// and the margin, with the code's own roundings.
TEST(CertifyConstants, AllowancesHoldEveryTermOfTheirDerivation) {
    typedef double D2 __attribute__((vector_size(16)));
    using C = Certify<D2>;
    for (int32_t r : {64, 2048 + 64}) {
        const DriftScale scale = DriftFor(r);
        for (double m : {0x1p-140, 1e-30, 0.5, 1.0, 3.0e5, 1e30}) {
            SCOPED_TRACE(std::to_string(r) + " steps, M " + std::to_string(m));
            const C::Allowance a(D2{m, m}, scale, true);
            const Q M = Exact(m);
            const Q d1 = Exact(scale.sum) * M, d2 = Exact(scale.squares) * M * M;
            const Q cross = (2 + 2 * k1 + Q(1, 55)) * M * d1;
            const Q variance = d2 + cross + squaresEta * eta;
            EXPECT_GE(Exact(a.variance[0]), variance);
            EXPECT_LE(Exact(a.variance[0]), Q(11, 10) * variance);
            const Q average = Exact(scale.linearAverage) * M + Q(302, 100) * u * M +
                              (AverageEta() + 2 + Q(301, 100)) * eta;
            EXPECT_GE(Exact(a.average[0]), average);
        }
    }
}

}  // namespace
}  // namespace teskorin::test
