// The filtered path's certificates, checked. Built against
// teskorin_core_checked, the kernels hand this program every interval and
// every certain comparison they derive for a bar and a measure; each one is
// held here against the window statistics and thresholds the definition
// computes for that bar. Then the floating-point environments the intervals
// were not derived for (directed rounding, flush-to-zero, denormals-are-zero):
// there the path must issue no certificate at all and still give the
// definition's results under the same environment.
#include <fenv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "certificate_checker.h"
#include "filter_geometry.h"
#include "filter_series.h"
#include "fixtures.h"
#include "float_environment.h"
#include "kernel_probes.h"
#include "kernels/generic/certify.h"
#include "sample_series.h"
#include "series_cases.h"
#include "tested_paths.h"

namespace teskorin::test {

// ---- The checker -----------------------------------------------------------

const char* const kStatisticNames[StatisticCount] = {"|sum|",    "squares", "average",
                                                     "variance", "d^2/H",   "margin"};
Tally tally;

namespace {

constexpr size_t kViolationsShown = 4;

// The average's radius of every lane of the bands of the decision being
// checked, whole and eA alone (Certify::BandsOf notes them): a decision
// builds the bands of its three measures, then hands over their
// certificates, so the first note after a certificate starts a new set.
struct RadiusNote {
    double centre, radius, own;
    int32_t steps;  // the slides the drift terms hold for
};
constexpr size_t kNotesKept = 3 * 16;
RadiusNote notes[kNotesKept];
size_t notesTaken = 0;
bool checkedSinceNote = false;
// The previous certificate of the same decision: the lanes of one pass run
// along stretches of `steps` bars, so consecutive lanes' bars of one
// measure lie that far apart.
int32_t previousBar = -1, previousMeasure = -1;

// The passes the certificates came from: the lanes of each set of bands,
// and for each drift (the steps of a pass and its lead-in) the last bar it
// certified. A full pass's drift at a bar of the last lane of the second
// full pass says two whole passes ran.
struct PassCoverage {
    int32_t fewestLanes = 1 << 30, mostLanes = 0;
    std::map<int32_t, int32_t> lastBarOfDrift;
};
PassCoverage coverage;

// Whether a note is of the lane whose centre and radius gave the
// certificate's interval (lanes and measures alike in both give several).
bool IsNoteOf(const RadiusNote& n, const Certificate& c) {
    return n.centre - n.radius == c.averageLow && n.centre + n.radius == c.averageHigh;
}

std::string Describe(const Certificate& c) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "bar %d measure %d length %a; |sum| [%a, %a] squares [%a, %a] average [%a, %a] "
                  "variance [%a, %a] d^2 [%a, %a]; usable %d atMostLower %d atMostUpper %d "
                  "decidedLower %d decidedUpper %d",
                  c.bar, c.measure, c.length, c.magnitudeLow, c.magnitudeHigh, c.squaresLow,
                  c.squaresHigh, c.averageLow, c.averageHigh, c.varianceLow, c.varianceHigh,
                  c.halfWidthSquaredLow, c.halfWidthSquaredHigh, int(c.usable), int(c.atMostLower),
                  int(c.atMostUpper), int(c.decidedLower), int(c.decidedUpper));
    return text;
}

void Violation(const Certificate& c, const std::string& what) {
    ++tally.violations;
    if (tally.firstViolations.size() < kViolationsShown)
        tally.firstViolations.push_back(tally.context + ": " + what + "\n    " + Describe(c));
}

std::string Hex(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

// `exact` must lie in [low, high].
void Hold(const Certificate& c, Statistic s, double exact, double low, double high) {
    if (!(exact >= low && exact <= high)) {
        Violation(c, std::string(kStatisticNames[s]) + " " + Hex(exact) + " outside [" + Hex(low) +
                         ", " + Hex(high) + "]");
        return;
    }
    // A zero held by an end clamped at zero says nothing of the margin.
    if (exact == 0 && low == 0 && (s == SumMagnitude || s == SumOfSquares)) return;
    const double half = (high - low) / 2;
    const double ratio = half > 0 ? std::fabs(exact - (low + half)) / half : 0.0;
    tally.largest[s] = std::max(tally.largest[s], ratio);
}

double MeasureOf(const PriceSeries& p, int32_t measure, int32_t bar) {
    switch (measure) {
        case 0: return BodySize(p.open, p.close, bar);
        case 1: return UpperShadow(p.open, p.high, p.close, bar);
        default: return LowerShadow(p.open, p.low, p.close, bar);
    }
}

uint64_t Bits64(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

constexpr double kU = 0x1p-24, kEta = 0x1p-150;

void Check(const PriceSeries& p, const Certificate& c) {
    ++tally.certificates;
    checkedSinceNote = true;
    struct Previous {  // this certificate, for the next
        const Certificate& c;
        ~Previous() { previousBar = c.bar, previousMeasure = c.measure; }
    } previous{c};
    if (c.bar < WindowLength || c.measure < 0 || c.measure > 2) {
        Violation(c, "no such bar or measure");
        return;
    }
    for (int32_t j = c.bar - (WindowLength - 1); j <= c.bar; ++j) {
        if (!BarIsFinite(p, j)) {
            ++tally.blank;
            return;
        }
    }
    const WindowStatistics stats =
        AccumulateWindow([&](int32_t j) { return MeasureOf(p, c.measure, j); }, c.bar);
    const Bands bands = BandsFromStatistics(stats);
    const CandleLengths lengths = MeasureCandle(p.open, p.high, p.low, p.close, c.bar);
    const double length = c.measure == 0   ? double(lengths.body)
                          : c.measure == 1 ? lengths.upperShadow
                                           : double(lengths.lowerShadow);
    // The bar and measure the kernel meant: its length is the definition's.
    if (Bits64(length) != Bits64(c.length))
        Violation(c, "the definition's length is " + Hex(length));
    if (!c.usable) {
        ++tally.unusable;
        if (c.decidedLower || c.decidedUpper) Violation(c, "decided from unusable intervals");
        return;
    }
    Hold(c, SumMagnitude, std::fabs(double(stats.sum)), c.magnitudeLow, c.magnitudeHigh);
    Hold(c, SumOfSquares, stats.sumOfSquares, c.squaresLow, c.squaresHigh);
    // The average within eA; the rest of the radius is the comparison's
    // margin, which must cover the threshold's rounding (2.01 u |m| + 2 eta)
    // and, for a length rounded to single, that rounding (u |x| + eta).
    // Of the lanes that gave this interval, the one whose split holds.
    const double x = MeasureOf(p, c.measure, c.bar);
    const double needed = 2.01 * kU * std::fabs(length) + 2 * kEta +
                          (c.measure == 1 ? 0.0 : kU * std::fabs(x) + kEta);
    const RadiusNote* note = nullptr;
    for (size_t i = 0; i < std::min(notesTaken, kNotesKept); ++i) {
        const RadiusNote* n = &notes[i];
        if (!IsNoteOf(*n, c)) continue;
        const bool holds = std::fabs(double(stats.average) - n->centre) <= n->own &&
                           needed <= n->radius - n->own + 0x1p-51 * n->radius;
        if (!note || holds) note = n;
        if (holds) break;
    }
    if (!note) {
        Violation(c, "no bands noted for this average interval");
    } else {
        // The sums slid along the warm-up (at least a window and a bar)
        // and the lane's stretch since they were 0: the drift terms must
        // hold for that many slides.
        if (c.measure == previousMeasure && c.bar > previousBar &&
            !(note->steps >= c.bar - previousBar + WindowLength + 1))
            Violation(c, "drift derived for " + std::to_string(note->steps) +
                             " slides, in a pass of lanes " + std::to_string(c.bar - previousBar) +
                             " bars long");
        int32_t& last = coverage.lastBarOfDrift[note->steps];
        last = std::max(last, c.bar);
        Hold(c, Average, stats.average, note->centre - note->own, note->centre + note->own);
        // The margin is a difference of two radii: off by an ulp of the larger.
        const double margin = note->radius - note->own;
        if (!(needed <= margin + 0x1p-51 * note->radius))
            Violation(c, "margin " + Hex(margin) + " below the roundings' " + Hex(needed));
        else if (margin > 0)
            tally.largest[Margin] = std::max(tally.largest[Margin], needed / margin);
    }
    // The variance and half-width as BandsFromStatistics computes them.
    const double sum = stats.sum;
    const double variance = double(stats.sumOfSquares) - sum * sum / WindowLength;
    Hold(c, Variance, variance, c.varianceLow, c.varianceHigh);
    const double halfWidth =
        variance > 0.0 ? std::sqrt(variance / (WindowLength - 1)) * double(BandWidth) : 0.0;
    const double squared = halfWidth * halfWidth;
    // H is a relative bound only above the double subnormals; the radius's
    // own 57 eta keeps it far above them, or it is the floor where every
    // square rounds to 0.
    if (!(c.halfWidthSquaredHigh > kHalfWidthSquaredLeast ||
          c.halfWidthSquaredHigh == kSquareFloor))
        Violation(c, "H " + Hex(c.halfWidthSquaredHigh) + " at most 2^-153");
    if (!(squared <= c.halfWidthSquaredHigh))
        Violation(c, "d^2 " + Hex(squared) + " above H");
    else if (c.halfWidthSquaredLow > 0 && !(squared >= c.halfWidthSquaredLow))
        Violation(c, "d^2 " + Hex(squared) + " below Hlo");
    else
        tally.largest[HalfWidthSquared] =
            std::max(tally.largest[HalfWidthSquared], squared / c.halfWidthSquaredHigh);
    if (c.decidedLower) {
        ++tally.decided;
        if ((length <= double(bands.lower)) != c.atMostLower)
            Violation(
                c, "length against the lower threshold " + Hex(bands.lower) + " decided wrongly");
    }
    if (c.decidedUpper) {
        ++tally.decided;
        if ((length <= double(bands.upper)) != c.atMostUpper)
            Violation(
                c, "length against the upper threshold " + Hex(bands.upper) + " decided wrongly");
    }
}

}  // namespace

void ResetTally(std::string context) {
    tally = Tally();
    tally.context = std::move(context);
}

std::string ViolationReport() {
    std::string report = std::to_string(tally.violations) + " certificates wrong";
    for (const std::string& v : tally.firstViolations) report += "\n  " + v;
    return report;
}

// ---- Running the filtered probe --------------------------------------------

void PrintHeader() {
    std::printf("  %-8s %6s %8s %8s %8s", "path", "bars", "exact %", "usable %", "decided");
    for (const char* name : kStatisticNames) std::printf(" %11s", name);
    std::printf("  series\n");
}

void PrintRow(const std::string& path, size_t bars, const FilterCounts& counts,
              const std::string& series) {
    const auto share = [](int64_t part, int64_t whole) {
        return 100.0 * double(part) / double(std::max<int64_t>(1, whole));
    };
    std::printf("  %-8s %6zu %8.3f %8.3f %8lld", path.c_str(), bars,
                share(counts.exact, int64_t(bars) - WindowLength),
                share(tally.certificates - tally.blank - tally.unusable, tally.certificates),
                static_cast<long long>(tally.decided));
    for (double ratio : tally.largest) std::printf(" %11.9g", ratio);
    std::printf("  %s\n", series.c_str());
}

namespace {

// ---- Every data set of the filter's tests ----------------------------------

// Two full passes of the widest vector and a remainder that takes a shorter
// pass and an exact tail (narrower vectors take more full passes). The
// checker runs the definition's window for every certificate, three a bar.
// Under qemu, where one full pass of 1024 steps took 7 minutes (i686) and
// 81 s (aarch64) for the three sets of outputs, one full pass and both
// outputs at once only.
#if defined(TESKORIN_TESTS_EMULATED)
constexpr int32_t kFullPasses = 1;
constexpr int kOutputSets = 1;
#else
constexpr int32_t kFullPasses = 2;
constexpr int kOutputSets = 3;
#endif
const size_t kBars = WidestGeometry().Bars(kFullPasses, 5);

struct DataSet {
    std::string name;
    Series bars;
    Outputs want;
};

const std::vector<DataSet>& DataSets() {
    static const std::vector<DataSet> all = [] {
        std::vector<DataSet> sets;
        for (NamedSeries& s : FilterDataSets(kBars))
            sets.push_back({s.name, std::move(s.bars), {}});
        sets.push_back({"all-tied", AllTiedSeries(kBars), {}});
        for (const SeriesCase& c : SeriesCases()) sets.push_back({c.what, c.make(kBars), {}});
        std::string error;
        sets.push_back(
            {"examples/daily-bars.csv", ReadSampleSeries(TESKORIN_SAMPLE_CSV, &error), {}});
        for (DataSet& d : sets) d.want = Definition(d.bars);
        return sets;
    }();
    return all;
}

using CertificateCheck = OnEachPath;
INSTANTIATE_TEST_SUITE_P(All, CertificateCheck, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return info.param.name; });

TEST_P(CertificateCheck, EveryCertificateHoldsAndEveryOutputIsTheDefinitions) {
    ASSERT_NE(ProbesOf(GetParam().path), nullptr);
    const ProbeFilteredFn filtered = ProbesOf(GetParam().path)->filtered;
    PrintHeader();
    coverage = PassCoverage{};
    for (const DataSet& d : DataSets()) {
        ASSERT_GT(d.bars.size(), size_t(1000)) << d.name << ": no bars read";
        for (int set = 0; set < kOutputSets; ++set) {
            const Asked asked = Asked(set);
            static const char* const kAsked[] = {"both outputs", "codes", "weights"};
            SCOPED_TRACE(d.name + ", " + kAsked[int(asked)]);
            ResetTally(GetParam().name + ", " + d.name + ", " + kAsked[int(asked)]);
            FilterCounts counts;
            const Outputs got = ThroughFilter(filtered, d.bars, counts, asked);
            EXPECT_TRUE(SameBits(got, d.want, asked));
            EXPECT_EQ(counts.certified + counts.exact, int64_t(d.bars.size()) - WindowLength);
            EXPECT_GT(tally.certificates, 0) << "the filter issued no certificate";
            EXPECT_EQ(tally.violations, 0) << ViolationReport();
            if (asked == Asked::Both) PrintRow(GetParam().name, d.bars.size(), counts, d.name);
        }
    }
    // The passes the data sets are sized for ran, on this kernel's lanes.
    const FilterGeometry g = GeometryOf(GetParam().path);
    EXPECT_EQ(coverage.fewestLanes, g.width);
    EXPECT_EQ(coverage.mostLanes, g.width);
    const int32_t fullPasses = kFullPasses * (WidestGeometry().PassBars() / g.PassBars());
    const auto full = coverage.lastBarOfDrift.find(g.FullPassDrift());
    ASSERT_TRUE(full != coverage.lastBarOfDrift.end())
        << "no full pass of " << g.passSteps << " steps";
    EXPECT_GE(full->second, g.warmUp + fullPasses * g.PassBars() - g.passSteps)
        << "the last lane of full pass " << fullPasses << " certified nothing";
    EXPECT_LT(full->second, g.warmUp + fullPasses * g.PassBars());
    EXPECT_LT(coverage.lastBarOfDrift.begin()->first, g.FullPassDrift()) << "no shorter pass";
}

// ---- Floating-point environments -------------------------------------------

// The first is the arithmetic the intervals were derived for.
std::vector<FloatEnvironment> Environments() {
    std::vector<FloatEnvironment> all;
    for (Env e : {Env::ToNearest, Env::Upward, Env::Downward, Env::TowardZero})
        all.push_back(EnvironmentAt(e));
#if TESKORIN_TARGET_X86
    for (Env e : {Env::FlushToZero, Env::DenormalsAreZero, Env::FlushBothUpward})
        all.push_back(EnvironmentAt(e));
#elif TESKORIN_TARGET_AARCH64
    all.push_back(EnvironmentAt(Env::FlushToZero));  // FZ: both at once
#endif
    return all;
}

// Sets an environment for a scope. The compiler assumes the default one and
// may move arithmetic across these calls: the work done within goes through
// calls it cannot see into or move (the library's, and NOINLINE helpers
// whose results land in memory before the barrier).
class Within {
public:
    explicit Within(const FloatEnvironment& e) {
        ok_ = EnterEnvironment(e);
        __asm__ volatile("" ::: "memory");
    }
    ~Within() {
        __asm__ volatile("" ::: "memory");
        LeaveEnvironment();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};
#define NOINLINE __attribute__((noinline))

// ---- Windows a filter gets wrong outside its arithmetic ---------------------

// A bar whose three measures all equal x (x >= 0): white body from 0,
// shadows of x above and below.
void SetEqualMeasures(Series& s, size_t k, float x) { s.Set(k, 0.0f, 2 * x, -x, x); }

// Every measure 1 at every 55th bar and 2^-40 between: to nearest each
// 2^-40 is lost from a float sum of 1, upward each one raises it by an ulp.
Series OneThenTiny(size_t n) {
    Series s(n);
    for (size_t k = 0; k < n; ++k) SetEqualMeasures(s, k, k % WindowLength == 0 ? 1.0f : 0x1p-40f);
    return s;
}

// Bodies of 27 * 2^-126, every 55th of 2^-126, no shadows: the average's
// first steps are subnormal, which flush-to-zero drops.
Series AverageUnderflows(size_t n) {
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float body = k % WindowLength == WindowLength - 1 ? 0x1p-126f : 27 * 0x1p-126f;
        s.Set(k, 0.0f, body, 0.0f, body);
    }
    return s;
}

// Blocks of 55 bars without shadows, the top of each body at 0: 54 random
// bodies, then a white one equal to its own upper threshold, found under
// the rounding in force. The definition makes it Medium, code 99; the
// threshold one ulp lower would make it Large, 115.
Series BodiesOnTheirUpperThreshold(size_t n) {
    using filter_series::TopAtZero;
    filter_series::Draws d(41);
    Series s(n);
    const auto set = [&](size_t k, const TopAtZero& bar) {
        s.Set(k, bar.Open(), 0.0f, bar.Bottom(), bar.Close());
    };
    for (size_t start = 0; start < n; start += WindowLength) {
        const size_t older = std::min(n - start, size_t(WindowLength - 1));
        for (int attempt = 0;; ++attempt) {
            WindowStatistics stats{0.0f, 0.0f, 0.0f};
            for (size_t k = start; k < start + older; ++k) {
                const TopAtZero bar{filter_series::Price(0.5 + d.Unit()), 0.0f, 0.0f,
                                    d.Chance(0.5)};
                set(k, bar);
                AccumulateStep(stats, bar.body);
            }
            if (start + older == n) break;
            TopAtZero tied{filter_series::Price(0.5 + d.Unit()), 0.0f, 0.0f, true};
            const bool exact =
                filter_series::Tie(tied, &tied.body, stats, true, filter_series::BodyTrial,
                                   [](float t) { return std::max(t, 0.0f); });
            if (exact || attempt == 20) {
                set(start + older, tied);
                break;
            }
        }
    }
    return s;
}

// Three measures of 2^e times 0.5 to 1.5 (a tenth of them 0), the whole
// exponent e sweeping from `lowest` to `highest` and back every 440 bars:
// windows cross the range edge between them slowly, from both sides.
Series MeasuresSweeping(size_t n, uint64_t seed, int lowest, int highest) {
    filter_series::Draws d(seed);
    Series s(n);
    constexpr size_t kPeriod = 440;
    for (size_t k = 0; k < n; ++k) {
        const size_t phase = k % kPeriod;
        const size_t rise = phase < kPeriod / 2 ? phase : kPeriod - phase;
        const int e = lowest + int(size_t(highest - lowest) * rise / (kPeriod / 2));
        const auto measure = [&] { return d.Chance(0.1) ? 0.0 : std::ldexp(0.5 + d.Unit(), e); };
        const double body = measure(), upper = measure(), lower = measure();
        const float close = filter_series::Price(d.Chance(0.5) ? body : -body);
        const double top = std::max(0.0, double(close)), bottom = std::min(0.0, double(close));
        filter_series::SetBar(s, k, 0.0, top + upper, bottom - lower, close);
    }
    return s;
}

struct Construct {
    const char* what;
    Series (*make)(size_t n);
};

const Construct kConstructs[] = {
    {"1 then 54 times 2^-40 in every measure: the sum rounds otherwise upward", OneThenTiny},
    {"bodies on their own upper threshold: code 99, 115 an ulp off", BodiesOnTheirUpperThreshold},
    {"54 bodies of 27*2^-126 then one of 2^-126: flush-to-zero drops the average",
     AverageUnderflows},
    {"sums of squares across 2^126", [](size_t n) { return MeasuresSweeping(n, 42, 58, 62); }},
    {"squares near 2^-151: every one rounds to 0, or not",
     [](size_t n) { return MeasuresSweeping(n, 43, -81, -73); }},
    {"subnormal sums of squares", [](size_t n) { return MeasuresSweeping(n, 44, -76, -62); }},
    {"outliers of 1e6 and 1e12 in a walk", [](size_t n) { return filter_series::Outliers(n, 45); }},
    {"NaN and infinity gaps", [](size_t n) { return filter_series::NonFinite(n, 46); }},
};

// Each construct 42 times over, past the filter's least (its lead-in and
// the shortest pass of the widest vector; held below).
constexpr size_t kConstructBars = 42 * WindowLength;

NOINLINE Series Build(const Construct& c, size_t n) { return c.make(n); }

NOINLINE void WindowOf(const Series& s, int32_t measure, int32_t bar, WindowStatistics& out) {
    const PriceSeries p = PricesOf(s);
    out = AccumulateWindow([&](int32_t j) { return MeasureOf(p, measure, j); }, bar);
}

// Codes and thresholds of the definition, from SeriesReference.
struct DefinedValues {
    std::vector<float> code, thresholds;
};
DefinedValues DefinedValuesOf(const Series& s) {
    DefinedValues r{std::vector<float>(s.size()), std::vector<float>(ThresholdsPerBar * s.size())};
    SeriesReference(PricesOf(s), int32_t(s.size()), {r.code.data(), nullptr, r.thresholds.data()});
    return r;
}

using FilteredEnvironment = OnEachPath;
INSTANTIATE_TEST_SUITE_P(All, FilteredEnvironment, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return info.param.name; });

// To nearest with gradual underflow, every certificate is checked; in every
// other environment the path must certify nothing and compute exactly. Each
// series is built in the environment it runs in (the ties are ties there).
TEST_P(FilteredEnvironment, CertifiesOnlyToNearestWithGradualUnderflow) {
    ASSERT_NE(ProbesOf(GetParam().path), nullptr);
    ASSERT_GE(kConstructBars, WidestGeometry().Least());
    const ProbeFilteredFn filtered = ProbesOf(GetParam().path)->filtered;
    PrintHeader();
    for (const FloatEnvironment& e : Environments()) {
        for (const Construct& c : kConstructs) {
            SCOPED_TRACE(std::string(e.name) + ", " + c.what);
            ResetTally(GetParam().name + ", " + e.name + ", " + c.what);
            Series bars;
            Outputs want, got;
            FilterCounts counts;
            {
                Within within(e);
                ASSERT_TRUE(within.ok());
                bars = Build(c, kConstructBars);
                want = Definition(bars);
                got = ThroughFilter(filtered, bars, counts);
            }
            EXPECT_TRUE(SameBits(got, want));
            EXPECT_EQ(counts.certified + counts.exact, int64_t(bars.size()) - WindowLength);
            if (IsDefault(e)) {
                EXPECT_GT(tally.certificates, 0);
                EXPECT_EQ(tally.violations, 0) << ViolationReport();
                PrintRow(GetParam().name, bars.size(), counts, c.what);
            } else {
                EXPECT_EQ(tally.certificates, 0);
                EXPECT_EQ(counts.certified, 0);
            }
        }
    }
}

// The windows are what they are named for, so that the test above cannot
// pass on data that never reach the edge it names.
TEST(FilteredEnvironmentWindows, ReachTheirEdges) {
    const std::vector<FloatEnvironment> environments = Environments();
    const FloatEnvironment& nearest = environments[0];
    const FloatEnvironment& upward = environments[1];

    // The sum of 1 then 54 times 2^-40: 1 to nearest, more upward.
    const Series tiny = OneThenTiny(2 * WindowLength);
    WindowStatistics toNearest, up;
    WindowOf(tiny, 0, 2 * WindowLength - 1, toNearest);
    {
        Within within(upward);
        WindowOf(tiny, 0, 2 * WindowLength - 1, up);
    }
    EXPECT_EQ(Bits(toNearest.sum), Bits(1.0f));
    EXPECT_GT(up.sum, 1.0f);

    // Each tied body equals its upper threshold in the rounding it was
    // built in, and is Medium there.
    for (const FloatEnvironment* e : {&nearest, &upward, &environments[2], &environments[3]}) {
        SCOPED_TRACE(e->name);
        Series s;
        DefinedValues r;
        {
            Within within(*e);
            s = Build(kConstructs[1], kConstructBars);
            r = DefinedValuesOf(s);
        }
        int ties = 0;
        for (size_t k = WindowLength - 1; k < s.size(); k += WindowLength) {
            const float body = s.close[k] - s.open[k];
            ties += Bits(r.thresholds[ThresholdsPerBar * k + BodyUpper]) == Bits(body) &&
                    r.code[k] == 99.0f;
        }
        EXPECT_EQ(ties, int(kConstructBars / WindowLength) - 1);  // the first has no full window
    }

#if TESKORIN_TARGET_X86 || TESKORIN_TARGET_AARCH64
    // Flush-to-zero changes the average of 54 bodies of 27 * 2^-126.
    const Series small = AverageUnderflows(2 * WindowLength);
    WindowStatistics gradual, flushed;
    WindowOf(small, 0, 2 * WindowLength - 1, gradual);
    {
        Within within(EnvironmentAt(Env::FlushToZero));
        WindowOf(small, 0, 2 * WindowLength - 1, flushed);
    }
    EXPECT_NE(Bits(gradual.average), Bits(flushed.average));
#endif

    // The sweeps reach both sides of their edges, in the definition's sums
    // of squares (of the body; the shadows' are alike).
    struct Edge {
        const Construct& construct;
        bool (*below)(float);
        bool (*above)(float);
    };
    const Edge edges[] = {
        {kConstructs[3], [](float q) { return q < 0x1p126f; },
         [](float q) { return q > 0x1p126f; }},
        {kConstructs[4], [](float q) { return q == 0.0f; }, [](float q) { return q > 0.0f; }},
        {kConstructs[5], [](float q) { return q > 0.0f && q < 0x1p-126f; },
         [](float q) { return q > 0x1p-126f; }},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.construct.what);
        const Series s = edge.construct.make(kConstructBars);
        int below = 0, above = 0;
        for (int32_t bar = WindowLength; bar < int32_t(s.size()); bar += 7) {
            WindowStatistics w;
            WindowOf(s, 0, bar, w);
            below += edge.below(w.sumOfSquares);
            above += edge.above(w.sumOfSquares);
        }
        EXPECT_GT(below, 10);
        EXPECT_GT(above, 10);
    }
}

// ---- The rules read off the sums alone -------------------------------------

// A sliding sum of squares may lie anywhere within its drift: after a huge
// measure has left the window it is the rounding of that measure's square,
// of either sign, and can lie far below 0. The rules for squares that all
// round to 0 and for sums within the float range hold only where the drift
// is small; elsewhere no sum, however far below 0, may pass for one they
// apply to. (A fuzzed series of prices near 100 and near 2^-135 with a
// lower shadow of -2.2e12 had both rules read there and decided two bars
// wrongly.)
TEST(CertifyRules, ASumOfSquaresBelowZeroPassesForNoEdgeItsDriftRulesOut) {
    typedef double D2 __attribute__((vector_size(16)));
    using C = Certify<D2>;
    const DriftScale scale = DriftFor(1080);
    C::Window w{};
    w.sum = D2{1.0, 1.0};
    w.sumOfMagnitudes = D2{1.0, 1.0};
    w.linearAverage = D2{0.5, 0.5};
    // Lane 0: M = 1e10, the sum of squares 2^14 below 0; lane 1: M = 1e70
    // (a drift past the float range), the sum of squares -1e200.
    w.sumOfSquares = D2{-0x1p14, -1e200};
    w.largest = D2{1e10, 1e70};
    const C::Allowance a(w.largest, scale, false);
    const C::Bands b = C::BandsOf<false, true>(w, a);
    EXPECT_GT(b.halfWidthSquaredHigh[0], 1.0) << "the squares taken to round to 0";
    EXPECT_EQ(b.usable[1], 0) << "a sum of squares that may exceed 2^126 taken as usable";

    // Where the rule applies it still does: M = 2^-140, every square
    // below 2^-150.
    w.sumOfSquares = D2{0x1p-200, 0x1p-200};
    w.largest = D2{0x1p-140, 0x1p-140};
    const C::Bands tiny = C::BandsOf<false, true>(w, C::Allowance(w.largest, scale, false));
    EXPECT_EQ(tiny.halfWidthSquaredHigh[0], 0x1p-960);
    EXPECT_NE(tiny.usable[0], 0);
}

}  // namespace
}  // namespace teskorin::test

void teskorin::CheckCertificate(const PriceSeries& prices, const Certificate& certificate) {
    test::Check(prices, certificate);
}

void teskorin::NoteAverageRadius(const double* centre, const double* radius, const double* own,
                                 int32_t lanes, int32_t steps) {
    using test::notes;
    if (test::checkedSinceNote) {
        test::notesTaken = 0, test::checkedSinceNote = false;
        test::previousBar = test::previousMeasure = -1;
    }
    test::coverage.fewestLanes = std::min(test::coverage.fewestLanes, lanes);
    test::coverage.mostLanes = std::max(test::coverage.mostLanes, lanes);
    for (int32_t lane = 0; lane < lanes; ++lane)
        notes[test::notesTaken++ % test::kNotesKept] = {centre[lane], radius[lane], own[lane],
                                                        steps};
}
