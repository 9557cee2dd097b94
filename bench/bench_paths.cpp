// Bars per second of every path, both indicators, on four kinds of prices
// and at the lengths hosts pass: a long history, and a short window of a
// long series (as a host recomputes on every tick). Beside the library's
// paths, "Straightforward" (straightforward.c): the indicators as anyone
// would write them from the definition, one bar at a time in plain C.
// bench/ratios.py turns a run's JSON into ratios against the library's
// reference and against that.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dispatch/paths.h"
#include "filter_series.h"
#include "teskorin/csv.h"
#include "teskorin_extended.h"

extern "C" void StraightforwardSeries(const float* open, const float* high, const float* low,
                                      const float* close, int32_t count, float* code,
                                      float* weight);

namespace {

struct Prices {
    std::vector<float> open, high, low, close;
    size_t size() const { return open.size(); }
};

// A random walk on a 0.01 tick near 100 (every block on one 24-bit grid,
// the kernels' fast accumulation), or of a price difference that crosses
// zero in every block, which leaves that grid for the general path.
Prices RandomWalk(size_t n, bool crossingZero) {
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0.0, 0.8);
    Prices p{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n),
             std::vector<float>(n)};
    double price = crossingZero ? 0.0 : 100.0;
    for (size_t k = 0; k < n; ++k) {
        const double o = price, c = o + step(rng);
        p.open[k] = float(std::nearbyint(o * 100) / 100);
        p.close[k] = float(std::nearbyint(c * 100) / 100);
        p.high[k] = std::max(p.open[k], p.close[k]) + float(std::fabs(step(rng)) * 0.3);
        p.low[k] = std::min(p.open[k], p.close[k]) - float(std::fabs(step(rng)) * 0.3);
        price = crossingZero ? 0.5 * c : c > 1.0 ? c : 1.0;
    }
    return p;
}

// The bundled sample repeated to n bars: real prices.
Prices RealPrices(size_t n) {
    teskorin::tool::BarTable table;
    if (auto error = teskorin::tool::ReadBarsFromFile(TESKORIN_SAMPLE_CSV, table)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        std::exit(1);
    }
    Prices p;
    while (p.size() < n) {
        const size_t take = std::min(n - p.size(), table.open.size());
        p.open.insert(p.open.end(), table.open.begin(), table.open.begin() + long(take));
        p.high.insert(p.high.end(), table.high.begin(), table.high.begin() + long(take));
        p.low.insert(p.low.end(), table.low.begin(), table.low.begin() + long(take));
        p.close.insert(p.close.end(), table.close.begin(), table.close.begin() + long(take));
    }
    return p;
}

// The filter's worst case: nearly every measure of nearly every bar equals
// its own threshold, so nearly every bar is computed exactly.
Prices AllTied(size_t n) {
    teskorin::test::Series s = teskorin::test::AllTiedSeries(n);
    return {std::move(s.open), std::move(s.high), std::move(s.low), std::move(s.close)};
}

constexpr size_t kLong = 1000000;
const char* const kKinds[] = {"Real", "Walk", "CrossingZero", "AllTied"};

// A figure of the straightforward code means something only if it computes
// what the library does: its bits against every available path's on the
// first bars of each kind, once, before anything is timed.
void CheckStraightforward(const std::string& kind, const Prices& p) {
    constexpr int32_t kChecked = 20000;
    std::vector<float> code(kChecked), weight(kChecked), pathCode(kChecked), pathWeight(kChecked);
    StraightforwardSeries(p.open.data(), p.high.data(), p.low.data(), p.close.data(), kChecked,
                          code.data(), weight.data());
    for (const teskorin::PathEntry& entry : teskorin::Paths()) {
        if (!teskorin::PathAvailable(entry.path)) continue;
        teskorin::RunOnPath(entry.path,
                            {p.open.data(), p.high.data(), p.low.data(), p.close.data()}, kChecked,
                            {pathCode.data(), pathWeight.data(), nullptr});
        for (int32_t bar = 0; bar < kChecked; ++bar) {
            const size_t k = size_t(bar);
            if (std::memcmp(&code[k], &pathCode[k], sizeof(float)) != 0 ||
                std::memcmp(&weight[k], &pathWeight[k], sizeof(float)) != 0) {
                std::fprintf(stderr,
                             "%s, bar %d: Straightforward gives code %g weight %g, %s gives "
                             "code %g weight %g\n",
                             kind.c_str(), bar, double(code[k]), double(weight[k]), entry.name,
                             double(pathCode[k]), double(pathWeight[k]));
                std::abort();
            }
        }
    }
}

// Each kind built and checked on first use, outside any timed loop.
const Prices& Series(const std::string& kind) {
    static std::map<std::string, Prices> built;
    auto found = built.find(kind);
    if (found == built.end()) {
        Prices p = kind == "Real"           ? RealPrices(kLong)
                   : kind == "Walk"         ? RandomWalk(kLong, false)
                   : kind == "CrossingZero" ? RandomWalk(kLong, true)
                                            : AllTied(kLong);
        CheckStraightforward(kind, p);
        found = built.emplace(kind, std::move(p)).first;
    }
    return found->second;
}

// `count` bars per call; short calls move their window along the series, so
// that each call reads bars the previous one did not.
enum class Outputs { Code, Weight, Both };

// `compute(prices, count, outputs)` runs one call.
template <class Compute>
void Run(benchmark::State& state, const Compute& compute, Outputs outputs,
         const std::string& kind) {
    const auto count = int32_t(state.range(0));
    const Prices& p = Series(kind);
    std::vector<float> code(static_cast<size_t>(count)), weight(code.size());
    const teskorin::SeriesOutputs to{outputs != Outputs::Weight ? code.data() : nullptr,
                                     outputs != Outputs::Code ? weight.data() : nullptr, nullptr};
    size_t offset = 0;
    for (auto _ : state) {
        compute(teskorin::PriceSeries{p.open.data() + offset, p.high.data() + offset,
                                      p.low.data() + offset, p.close.data() + offset},
                count, to);
        benchmark::DoNotOptimize(code.data());
        benchmark::DoNotOptimize(weight.data());
        benchmark::ClobberMemory();
        offset = offset + 4099 + size_t(count) <= p.size() ? offset + 4099 : 0;
    }
    state.counters["bars/s"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}

void RunPath(benchmark::State& state, teskorin::Path path, Outputs outputs,
             const std::string& kind) {
    if (!teskorin::PathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    Run(
        state,
        [path](const teskorin::PriceSeries& p, int32_t count, const teskorin::SeriesOutputs& to) {
            teskorin::RunOnPath(path, p, count, to);
        },
        outputs, kind);
}

void RunStraightforward(benchmark::State& state, Outputs outputs, const std::string& kind) {
    Run(
        state,
        [](const teskorin::PriceSeries& p, int32_t count, const teskorin::SeriesOutputs& to) {
            StraightforwardSeries(p.open, p.high, p.low, p.close, count, to.code, to.weight);
        },
        outputs, kind);
}

using StreamCall = void(TESKORIN_CALL*)(TeskorinStream*, float, float, float, float, float*,
                                        float*);

// One stream call a bar on real prices, after a seed of 1,000 bars. Push:
// the cost of a new bar for a live host, most bars decided from the
// stream's sliding sums. Revise: a change of the newest bar, as a host makes
// on every tick of a forming bar; the window lost a bar it never slid out,
// so the sums are recomputed from the ring.
void StreamCalls(benchmark::State& state, StreamCall call) {
    const Prices& p = Series("Real");
    TeskorinStream stream;
    TeskorinStreamSeed(&stream, p.open.data(), p.high.data(), p.low.data(), p.close.data(), 1000);
    size_t bar = 1000;
    float code, weight;
    for (auto _ : state) {
        call(&stream, p.open[bar], p.high[bar], p.low[bar], p.close[bar], &code, &weight);
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(weight);
        bar = bar + 1 < p.size() ? bar + 1 : 1000;
    }
    state.counters["bars/s"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// TeskorinStreamRevise as a call that returns nothing, like a push.
void TESKORIN_CALL Revise(TeskorinStream* stream, float open, float high, float low, float close,
                          float* code, float* weight) {
    TeskorinStreamRevise(stream, open, high, low, close, code, weight);
}

// 1,000 series of 10,000 real bars, both indicators, on state.range(0)
// threads (0: every processor).
void Panel(benchmark::State& state) {
    constexpr int32_t kSeries = 1000, kBars = 10000;
    const Prices& p = Series("Real");
    std::vector<int64_t> offsets(kSeries + 1);
    for (int32_t s = 0; s <= kSeries; ++s) offsets[size_t(s)] = int64_t(s) * kBars;
    Prices all;
    for (auto [to, from] : {std::pair{&all.open, &p.open},
                            {&all.high, &p.high},
                            {&all.low, &p.low},
                            {&all.close, &p.close}})
        for (int32_t s = 0; s < kSeries; ++s)  // each series its own stretch of the history
            to->insert(to->end(), from->begin() + (s * 977) % 900000,
                       from->begin() + (s * 977) % 900000 + kBars);
    std::vector<float> code(all.size()), weight(all.size());
    for (auto _ : state) {
        TeskorinPanel(all.open.data(), all.high.data(), all.low.data(), all.close.data(),
                      offsets.data(), kSeries, int32_t(state.range(0)), code.data(), weight.data());
        benchmark::DoNotOptimize(code.data());
    }
    state.counters["bars/s"] =
        benchmark::Counter(double(all.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void Register() {
    benchmark::RegisterBenchmark("Stream/Push", StreamCalls, TeskorinStreamPush);
    benchmark::RegisterBenchmark("Stream/Revise", StreamCalls, Revise);
    benchmark::RegisterBenchmark("Panel/Threads", Panel)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::pair<const char*, Outputs> indicators[] = {
        {"CandleCode", Outputs::Code}, {"CandleWeight", Outputs::Weight}, {"Both", Outputs::Both}};
    // Every library path, then the straightforward code, on every kind.
    std::vector<
        std::pair<std::string, std::function<void(benchmark::State&, Outputs, const std::string&)>>>
        runners;
    for (const teskorin::PathEntry& entry : teskorin::Paths()) {
        const teskorin::Path path = entry.path;
        runners.emplace_back(entry.name,
                             [path](benchmark::State& s, Outputs outputs, const std::string& kind) {
                                 RunPath(s, path, outputs, kind);
                             });
    }
    runners.emplace_back("Straightforward", RunStraightforward);
    for (const auto& [name, runner] : runners) {
        for (const auto& [indicatorName, indicator] : indicators)
            for (const std::string kind : kKinds)
                benchmark::RegisterBenchmark(
                    (std::string(indicatorName) + "/" + kind + "/" + name).c_str(),
                    [runner = runner, indicator = indicator, kind](benchmark::State& s) {
                        runner(s, indicator, kind);
                    })
                    ->Arg(int64_t(kLong))
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        // Short calls: a window of real prices, as a host passes it per tick.
        for (const auto& [indicatorName, indicator] : indicators)
            benchmark::RegisterBenchmark((std::string(indicatorName) + "/Short/" + name).c_str(),
                                         [runner = runner, indicator = indicator](
                                             benchmark::State& s) { runner(s, indicator, "Real"); })
                ->Arg(56)
                ->Arg(60)
                ->Arg(120)
                ->Arg(1000)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
