// Bars per second of every path, both indicators, at three series lengths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/paths.h"

namespace {

struct Prices {
    std::vector<float> open, high, low, close;
};

// Prices on a 0.01 tick around 100: every block sits on one 24-bit grid,
// the kernels' fast accumulation. Near zero (nearZero), prices cross zero in
// every block, the measures leave that grid and the kernels take the
// general path.
const Prices& RandomWalk(size_t n, bool nearZero = false) {
    static Prices cached[2];
    Prices& p = cached[nearZero];
    if (p.open.size() >= n) return p;
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0.0, 0.8);
    p = Prices{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n),
               std::vector<float>(n)};
    double price = nearZero ? 0.0 : 100.0;
    for (size_t k = 0; k < n; ++k) {
        const double o = price, c = o + step(rng);
        p.open[k] = float(std::nearbyint(o * 100) / 100);
        p.close[k] = float(std::nearbyint(c * 100) / 100);
        p.high[k] = std::max(p.open[k], p.close[k]) + float(std::fabs(step(rng)) * 0.3);
        p.low[k] = std::min(p.open[k], p.close[k]) - float(std::fabs(step(rng)) * 0.3);
        price = nearZero ? 0.5 * c : c > 1.0 ? c : 1.0;
    }
    return p;
}

void Run(benchmark::State& state, teskorin::KernelPath path, teskorin::Indicator indicator,
         bool nearZero) {
    if (path != teskorin::KernelPath::None && !teskorin::PathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const auto count = int32_t(state.range(0));
    const Prices& p = RandomWalk(size_t(count), nearZero);
    std::vector<float> out(static_cast<size_t>(count));
    for (auto _ : state) {
        teskorin::RunIndicator(path, indicator, p.open.data(), p.high.data(), p.low.data(),
                               p.close.data(), count, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(count));
    state.counters["bars/s"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}

void Register() {
    using teskorin::Indicator;
    using teskorin::KernelPath;
    const std::pair<const char*, KernelPath> paths[] = {
        {"OneBarAtATime", KernelPath::None}, {"Portable", KernelPath::Portable},
        {"Sse2", KernelPath::Sse2},          {"Avx2", KernelPath::Avx2},
        {"Avx512", KernelPath::Avx512}};
    const std::pair<const char*, Indicator> indicators[] = {{"CandleCode", Indicator::Code},
                                                            {"CandleWeight", Indicator::Weight}};
    for (const auto& [indicatorName, indicator] : indicators)
        for (const auto& [pathName, path] : paths)
            benchmark::RegisterBenchmark((std::string(indicatorName) + "/" + pathName).c_str(),
                                         [path = path, indicator = indicator](benchmark::State& s) {
                                             Run(s, path, indicator, false);
                                         })
                ->Arg(1000)
                ->Arg(100000)
                ->Arg(10000000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    for (const auto& [pathName, path] : paths)
        benchmark::RegisterBenchmark((std::string("CandleCode/OffGrid/") + pathName).c_str(),
                                     [path = path](benchmark::State& s) {
                                         Run(s, path, Indicator::Code, true);
                                     })
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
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
