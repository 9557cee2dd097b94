// The definition's classification of a bar and its composition into code
// and weight.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "definition/candles.h"
#include "fixtures.h"
#include "golden.h"

namespace teskorin::test {
namespace {

// Forwards the series' four price arrays, with the bar index, to the definition's classifier, so
// each test reads the classes of one bar exactly as the reference computes them from the raw
// arrays.
CandleClasses ClassesAt(const Series& s, int32_t bar) {
    return ClassifyCandle(s.open.data(), s.high.data(), s.low.data(), s.close.data(), bar);
}

// Returns the thresholds that ClassesAt compares against for the same bar, so a test can place a
// length on, above or below a threshold and then check the class it yields.
CandleBands BandsAt(const Series& s, int32_t bar) {
    return ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(), s.close.data(), bar);
}

// The first bar with a value, in the series of WindowLength + 1 bars these
// tests build.
constexpr int32_t kBar = WindowLength;

// Runs the whole series through SeriesReference into one code and one weight per bar and holds
// both against the stored golden file, then spot-checks the classes behind the first bar that has
// a value.
TEST(ExampleSeries, ExpectedOutputsAndTheClassesOfItsFirstBar) {
    const Series s = ExampleSeries();
    std::vector<float> codes(s.size()), weights(s.size());
    // The third output is passed as null, so only the codes and the weights are gathered here.
    SeriesReference({s.open.data(), s.high.data(), s.low.data(), s.close.data()}, int32_t(s.size()),
                    {codes.data(), weights.data(), nullptr});
    ExpectGolden("example-series.csv", codes, weights);
    const CandleClasses first = ClassesAt(s, kBar);  // code 0 + 8 + 0
    EXPECT_EQ(first.direction, Direction::Black);
    EXPECT_EQ(first.body, SizeClass::Large);
    EXPECT_EQ(first.upperShadow, SizeClass::Medium);
    EXPECT_EQ(first.lowerShadow, SizeClass::Large);
}

// Classes to numbers, each row one shape worth naming.
TEST(Composition, TableOfShapes) {
    using S = SizeClass;
    // One named shape: the classes given directly, with the code and signed weight CandleCodeOf
    // and CandleWeightOf must produce for it.
    struct Row {
        const char* what;
        CandleClasses classes;
        int code, weight;
    };
    const Row rows[] = {
        {"flat bar: doji, no shadows", {Direction::Doji, S::Small, S::None, S::None, true}, 67, 52},
        {"long white body, no shadows",
         {Direction::White, S::Large, S::None, S::None, true},
         115,
         100},
        {"everything large, white",
         {Direction::White, S::Large, S::Large, S::Large, true},
         124,
         124},
        {"everything large, black",
         {Direction::Black, S::Large, S::Large, S::Large, false},
         12,
         -124},
        {"small black body, no shadows",
         {Direction::Black, S::Small, S::None, S::None, true},
         35,
         -68},
        {"black, medium upper, large lower",
         {Direction::Black, S::Large, S::Medium, S::Large, false},
         8,
         -120},
        {"doji, small shadows, lower longer",
         {Direction::Doji, S::Small, S::Small, S::Small, false},
         54,
         -68},
        {"doji, large shadows, lower longer: white shadow signs",
         {Direction::Doji, S::Medium, S::Large, S::Large, false},
         60,
         -52},
        {"doji, medium lower only",
         {Direction::Doji, S::Small, S::None, S::Medium, false},
         49,
         -68},
        {"code 0: long black, no upper, long lower",
         {Direction::Black, S::Large, S::None, S::Large, false},
         0,
         -112},
        {"code 127: long white, long upper, no lower",
         {Direction::White, S::Large, S::Large, S::None, true},
         127,
         112},
        {"medium white body, small shadows",
         {Direction::White, S::Medium, S::Small, S::Small, true},
         102,
         92},
        {"medium black body, small shadows",
         {Direction::Black, S::Medium, S::Small, S::Small, true},
         22,
         -92},
    };
    // Each row checks the code and the weight separately, so a fault in one composition cannot be
    // hidden by the other.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(CandleCodeOf(r.classes), r.code);
        EXPECT_EQ(CandleWeightOf(r.classes), r.weight);
    }
}

// Every combination of classes: the codes cover 0..127 once each, and the
// weights keep their documented ranges.
TEST(Composition, AllCombinations) {
    // Walks 3 directions, 3 body classes, 4 classes for each shadow and both shadow orders, 288
    // combinations in all, and gathers their codes; the body starts at 1, so no body class of 0 is
    // tried.
    std::set<int> codes;
    for (Direction d : {Direction::Black, Direction::Doji, Direction::White})
        for (int body = 1; body <= 3; ++body)
            for (int u = 0; u <= 3; ++u)
                for (int l = 0; l <= 3; ++l)
                    for (bool upperLonger : {false, true}) {
                        const CandleClasses c{d, SizeClass(body), SizeClass(u), SizeClass(l),
                                              upperLonger};
                        const int code = CandleCodeOf(c), weight = CandleWeightOf(c);
                        codes.insert(code);
                        ASSERT_GE(code, 0);
                        ASSERT_LE(code, 127);
                        // Every weight is a nonzero multiple of 4, so its sign always carries a
                        // direction.
                        ASSERT_EQ(weight % 4, 0);
                        ASSERT_NE(weight, 0);
                        // White weights are positive and black ones negative; a doji takes its
                        // sign from upperLonger, at a smaller magnitude (52..76) than either body
                        // direction (68..124).
                        if (d == Direction::White) {
                            ASSERT_TRUE(weight >= 68 && weight <= 124) << weight;
                        }
                        if (d == Direction::Black) {
                            ASSERT_TRUE(weight >= -124 && weight <= -68) << weight;
                        }
                        if (d == Direction::Doji && upperLonger) {
                            ASSERT_TRUE(weight >= 52 && weight <= 76) << weight;
                        }
                        if (d == Direction::Doji && !upperLonger) {
                            ASSERT_TRUE(weight >= -76 && weight <= -52) << weight;
                        }
                        // The doji's body class plays no part.
                        if (d == Direction::Doji) {
                            // Swaps the doji's body class for a different one, cycling 1→2→3→1
                            // (for example, 3 becomes 1), and requires the same code and weight.
                            const CandleClasses other{d, SizeClass(body == 3 ? 1 : body + 1),
                                                      SizeClass(u), SizeClass(l), upperLonger};
                            ASSERT_EQ(CandleCodeOf(other), code);
                            ASSERT_EQ(CandleWeightOf(other), weight);
                        }
                    }
    // With every code already asserted to lie in 0..127, 128 distinct values with minimum 0 and
    // maximum 127 means each code is reached at least once.
    EXPECT_EQ(codes.size(), 128u);
    EXPECT_EQ(*codes.begin(), 0);
    EXPECT_EQ(*codes.rbegin(), 127);
}

// Bar kBar of a series of kBar + 1 bars gets length t in one measure, with exact
// arithmetic: the measure is exactly t. Since the bar's own length is part of
// its window, t equal to a threshold is found by iterating t to a fixed
// point, and the cases just above and below are checked against their own
// (slightly moved) thresholds.
struct BoundaryCase {
    // Labels the case in the failure trace.
    const char* what;
    // Writes bar kBar so that the measured length is exactly the given t.
    std::function<void(Series&, float)> place;
    // Picks the threshold under test out of the bar's bands.
    std::function<float(const CandleBands&)> threshold;
    // Picks the class the threshold decides.
    std::function<SizeClass(const CandleClasses&)> classOf;
    // The class expected at or below the threshold, and the class expected one ulp above it.
    SizeClass atOrBelow, above;
};

TEST(Classification, ExactlyOnEachThreshold) {
    using S = SizeClass;
    // body: open 0, close t and high t, so the body is t. upper: close 0 and high t, so the upper
    // shadow is t. lower: open 0 and low -t, so the lower shadow is t. The other prices keep each
    // measure away from the one under test.
    const auto body = [](Series& s, float t) { s.Set(kBar, 0, t, 0, t); };
    const auto upper = [](Series& s, float t) { s.Set(kBar, -1, t, -1.5f, 0); };
    const auto lower = [](Series& s, float t) { s.Set(kBar, 0, 1.5f, -t, 1); };
    const BoundaryCase cases[] = {
        {"body at its lower threshold", body, [](const CandleBands& b) { return b.body.lower; },
         [](const CandleClasses& c) { return c.body; }, S::Small, S::Medium},
        {"body at its upper threshold", body, [](const CandleBands& b) { return b.body.upper; },
         [](const CandleClasses& c) { return c.body; }, S::Medium, S::Large},
        {"upper shadow at its lower threshold", upper,
         [](const CandleBands& b) { return b.upperShadow.lower; },
         [](const CandleClasses& c) { return c.upperShadow; }, S::Small, S::Medium},
        {"upper shadow at its upper threshold", upper,
         [](const CandleBands& b) { return b.upperShadow.upper; },
         [](const CandleClasses& c) { return c.upperShadow; }, S::Medium, S::Large},
        {"lower shadow at its lower threshold", lower,
         [](const CandleBands& b) { return b.lowerShadow.lower; },
         [](const CandleClasses& c) { return c.lowerShadow; }, S::Small, S::Medium},
        {"lower shadow at its upper threshold", lower,
         [](const CandleBands& b) { return b.lowerShadow.upper; },
         [](const CandleClasses& c) { return c.lowerShadow; }, S::Medium, S::Large},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh series for every case, so no placement from an earlier case leaks into this one;
        // bar kBar is its last bar.
        Series s = ExampleSeries(kBar + 1);
        float t = 0.3f;
        bool fixed = false;
        // The bar's own length moves its thresholds, so t is fed back as its own threshold until
        // placing it reproduces the same float. The loop is capped at 200 rounds, and the
        // assertion below fails if no fixed point was reached.
        for (int i = 0; i < 200 && !fixed; ++i) {
            c.place(s, t);
            const float next = c.threshold(BandsAt(s, kBar));
            fixed = next == t;
            t = next;
        }
        ASSERT_TRUE(fixed);
        // A positive t keeps the ulp below it positive as well, so the length placed below is
        // still a real length.
        ASSERT_GT(t, 0.0f);
        c.place(s, t);
        EXPECT_EQ(c.classOf(ClassesAt(s, kBar)), c.atOrBelow);

        // Moving t one ulp also moves the threshold, so the test recomputes it and asserts the new
        // length is still strictly above the threshold before checking the class.
        const float above = std::nextafter(t, 1.0f);
        c.place(s, above);
        ASSERT_GT(above, c.threshold(BandsAt(s, kBar)));
        EXPECT_EQ(c.classOf(ClassesAt(s, kBar)), c.above);

        const float below = std::nextafter(t, 0.0f);
        // Likewise, one ulp down must stay strictly below its recomputed threshold and keep the
        // at-or-below class.
        c.place(s, below);
        ASSERT_LT(below, c.threshold(BandsAt(s, kBar)));
        EXPECT_EQ(c.classOf(ClassesAt(s, kBar)), c.atOrBelow);
    }
}

// Each row builds a series and first asserts the band condition it names. This keeps a row from
// passing through a different branch than the one it describes.
TEST(Classification, ZeroAndNegativeShadows) {
    using S = SizeClass;
    struct Row {
        const char* what;
        std::function<void(Series&)> build;
        std::function<bool(const CandleBands&)> precondition;
        S upper, lower;
        int code;
    };
    const Row rows[] = {
        {"no upper shadow while the upper lower threshold is negative",
         [](Series& s) {
             // Bars 1..kBar are white with the high at the close, so they have no upper shadow.
             for (int k = 1; k <= kBar; ++k)
                 s.Set(size_t(k), 10, 11, 9, 11);  // white, no upper shadow
             // A single upper shadow of 1 at bar 1. Expected code 112 is 124 - 12.
             s.Set(1, 10, 12, 9, 11);              // one upper shadow of 1
         },
         [](const CandleBands& b) { return b.upperShadow.lower < 0; }, S::None, S::Large, 124 - 12},
        {"negative upper shadow with positive thresholds",
         [](Series& s) { s.Set(kBar, 100, 100.5f, 99, 101); },
         [](const CandleBands& b) { return b.upperShadow.upper > 0; }, S::None, S::Large, 112},
        {"negative upper shadow above an even lower upper threshold",
         [](Series& s) {
             // The high of 10 sits below the close of 11, giving every bar an upper shadow of -1,
             // and bar kBar then gets -0.5.
             for (int k = 1; k <= kBar; ++k) s.Set(size_t(k), 10, 10, 9, 11);  // upper shadow -1
             s.Set(kBar, 10, 10.5f, 9, 11);                                    // upper shadow -0.5
         },
         [](const CandleBands& b) { return b.upperShadow.upper < -0.5f; }, S::Large, S::Large, 124},
        {"low above the body: negative lower shadow is large",
         [](Series& s) { s.Set(kBar, 100, 102, 100.25f, 101); },
         [](const CandleBands& b) { return b.lowerShadow.lower > 0; }, S::Large, S::Large, 124},
        {"zero lower shadow while the lower thresholds are zero",
         [](Series& s) {
             for (int k = 1; k <= kBar; ++k) s.Set(size_t(k), 10, 11, 10, 11);
         },
         [](const CandleBands& b) { return b.lowerShadow.lower == 0 && b.lowerShadow.upper == 0; },
         S::None, S::None, 115},
    };
    // Every row starts from its own copy of the example series.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Series s = ExampleSeries(kBar + 1);
        r.build(s);
        ASSERT_TRUE(r.precondition(BandsAt(s, kBar)));
        const CandleClasses c = ClassesAt(s, kBar);
        EXPECT_EQ(c.upperShadow, r.upper);
        EXPECT_EQ(c.lowerShadow, r.lower);
        EXPECT_EQ(CandleCodeOf(c), r.code);
    }
}

TEST(Classification, DojiDirectionAndShadowComparison) {
    Series s = ExampleSeries(kBar + 1);
    // All four prices equal make a doji with no shadows, which gives code 67 and weight 52,
    // matching the flat-bar row of the table.
    s.Set(kBar, 100, 100, 100, 100);  // flat bar
    CandleClasses c = ClassesAt(s, kBar);
    EXPECT_EQ(c.direction, Direction::Doji);
    EXPECT_EQ(CandleCodeOf(c), 67);
    EXPECT_EQ(CandleWeightOf(c), 52);

    s.Set(kBar, 100, 100.25f, 99.75f, 100);  // equal shadows
    c = ClassesAt(s, kBar);
    EXPECT_TRUE(c.upperAtLeastLower);
    // Mask 0x70 keeps bits 4 to 6 of the code. Equal shadows count as upper at least lower and
    // give 64, while a longer lower shadow gives 48.
    EXPECT_EQ(CandleCodeOf(c) & 0x70, 64);

    s.Set(kBar, 100, 100.25f, 99.5f, 100);  // lower shadow longer
    c = ClassesAt(s, kBar);
    EXPECT_FALSE(c.upperAtLeastLower);
    EXPECT_EQ(CandleCodeOf(c) & 0x70, 48);
}

}  // namespace
}  // namespace teskorin::test
