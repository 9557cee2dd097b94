// libFuzzer target: the filtered path of every kernel against the
// definition, bit for bit. Input bytes become one long series, 400 to 2440
// bars (whole passes of the narrow kernels, a short pass and an exact tail
// of the wide ones), bar by bar from constructs the bytes pick. When the
// bytes run out, a generator seeded from all of them goes on: a short input
// still makes a long series.
//
// Input: byte 0 sets the length; then per bar a byte picks the construct
// and the bytes after it its values:
//   0-7    a step of a walk on a 0.01 tick: ordinary bars, dojis, bare shadows
//   8      raw floats for one price or all four (NaN, infinities, subnormals)
//   9      a bar up to a window back, again: equal measures
//   10     a walk bar scaled by a power of two: measures at any magnitude
//   11-15  a bar whose body, upper or lower shadow equals its window's lower
//          or upper threshold (the top of the body at 0), where one is found
// Checks: for codes, weights and both, every available kernel's filtered
// probe gives the definition's values from the first bar with a value on,
// writes nothing else, and counts every bar once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "filter_series.h"
#include "kernel_probes.h"

namespace {

using teskorin::test::Series;
namespace fs = teskorin::test::filter_series;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The input's bytes, then a splitmix64 stream seeded by their FNV-1a hash.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {
        for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
    }
    uint8_t Next() {
        if (at_ < size_) return data_[at_++];
        uint64_t z = state_ += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint8_t((z ^ (z >> 31)) >> 56);
    }
    float Raw() {
        uint32_t b = 0;
        for (int i = 0; i < 4; ++i) b = b << 8 | Next();
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    }
    double Unit() { return (Next() + 0.5) / 256; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
    uint64_t state_ = 0xCBF29CE484222325ull;
};

struct Bar {
    float open, high, low, close;
};

// The next bar of a walk on a 0.01 tick from `level`.
Bar WalkBar(Bytes& bytes, double& level) {
    const auto step = [&] { return double(int8_t(bytes.Next())) * 0.01; };
    const double o = level, c = bytes.Next() < 32 ? o : o + step();
    const double high = std::max(o, c) + (bytes.Next() < 64 ? 0.0 : std::fabs(step()));
    const double low = std::min(o, c) - (bytes.Next() < 64 ? 0.0 : std::fabs(step()));
    level = c;
    return {float(o), float(high), float(low), float(c)};
}

// Bar k with one measure on a threshold of its window (bars k - 54 .. k),
// the others near their windows' averages. False where the window's
// statistics are not finite.
bool TiedBar(Bytes& bytes, Series& s, size_t k, Bar& out) {
    const int32_t at = int32_t(k);
    const float *o = s.open.data(), *h = s.high.data(), *l = s.low.data(), *c = s.close.data();
    const uint8_t pick = bytes.Next();
    const int measure = pick % 3;
    const bool upperBand = (pick / 3) & 1, white = (pick / 6) & 1;
    teskorin::WindowStatistics older[3] = {
        fs::OlderBars([&](int32_t j) { return teskorin::BodySize(o, c, j); }, at),
        fs::OlderBars([&](int32_t j) { return teskorin::UpperShadow(o, h, c, j); }, at),
        fs::OlderBars([&](int32_t j) { return teskorin::LowerShadow(o, l, c, j); }, at)};
    for (const auto& w : older)
        if (!std::isfinite(w.average) || !std::isfinite(w.sumOfSquares)) return false;
    const auto near = [&](float average) {
        return fs::Price(std::fabs(double(average)) * 2 * bytes.Unit());
    };
    fs::TopAtZero bar{near(older[0].average), near(older[1].average), 0.0f, white};
    const auto low = [&](float shadow) { return fs::Price(double(bar.Bottom()) - shadow); };
    bar.low = low(near(older[2].average));
    switch (measure) {
        case 0:
            fs::TieEitherBand(bar, &bar.body, older[0], upperBand, fs::BodyTrial,
                              [](float t) { return std::max(t, 0.0f); });
            bar.low = low(near(older[2].average));
            break;
        case 1:
            fs::TieEitherBand(bar, &bar.high, older[1], upperBand, fs::UpperTrial,
                              [](float t) { return t; });
            break;
        default: fs::TieEitherBand(bar, &bar.low, older[2], upperBand, fs::LowerTrial, low); break;
    }
    out = {bar.Open(), bar.high, bar.low, bar.Close()};
    return true;
}

Series Build(Bytes& bytes, size_t n) {
    Series s(n);
    double level = 100;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t construct = bytes.Next() % 16;
        Bar bar;
        if (construct < 8) {
            bar = WalkBar(bytes, level);
        } else if (construct == 8) {
            bar = WalkBar(bytes, level);
            const uint8_t which = bytes.Next();
            float* prices[4] = {&bar.open, &bar.high, &bar.low, &bar.close};
            for (int i = 0; i < 4; ++i)
                if (which & 4 || (which & 3) == i) *prices[i] = bytes.Raw();
        } else if (construct == 9) {
            const size_t back = 1 + bytes.Next() % teskorin::WindowLength;
            if (k >= back) {
                const size_t j = k - back;
                bar = {s.open[j], s.high[j], s.low[j], s.close[j]};
            } else {
                bar = WalkBar(bytes, level);
            }
        } else if (construct == 10) {
            double scaledLevel = level;
            const Bar walk = WalkBar(bytes, scaledLevel);
            const double scale = std::ldexp(1.0, int8_t(bytes.Next()));
            bar = {fs::Price(walk.open * scale), fs::Price(walk.high * scale),
                   fs::Price(walk.low * scale), fs::Price(walk.close * scale)};
        } else if (k < size_t(teskorin::WindowLength - 1) || !TiedBar(bytes, s, k, bar)) {
            bar = WalkBar(bytes, level);
        }
        s.Set(k, bar.open, bar.high, bar.low, bar.close);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace teskorin;
    Bytes bytes(data, size);
    const size_t n = 400 + 8 * size_t(bytes.Next());
    const Series s = Build(bytes, n);
    const PriceSeries prices{s.open.data(), s.high.data(), s.low.data(), s.close.data()};
    std::vector<float> code(n), weight(n);
    SeriesReference(prices, int32_t(n), {code.data(), weight.data(), nullptr});

    constexpr float kSentinel = -9999.0f;
    constexpr size_t kGuard = 16;
    for (const PathEntry& entry : Paths()) {
        if (!entry.series || !PathAvailable(entry.path)) continue;
        const test::KernelProbes* probes = test::ProbesOf(entry.path);
        Require(probes != nullptr);
        for (int asked = 0; asked < 3; ++asked) {  // both, codes, weights
            const bool codes = asked != 2, weights = asked != 1;
            std::vector<float> gotCode(n + kGuard, kSentinel), gotWeight(n + kGuard, kSentinel);
            FilterCounts counts;
            probes->filtered(
                prices, int32_t(n),
                {codes ? gotCode.data() : nullptr, weights ? gotWeight.data() : nullptr, nullptr},
                counts);
            Require(counts.certified + counts.exact == int64_t(n) - WindowLength);
            for (size_t bar = 0; bar < n + kGuard; ++bar) {
                const bool valued = bar >= size_t(WindowLength) && bar < n;
                if (valued && codes) Require(Bits(gotCode[bar]) == Bits(code[bar]));
                if (valued && weights) Require(Bits(gotWeight[bar]) == Bits(weight[bar]));
                if (bar >= n || !codes) Require(Bits(gotCode[bar]) == Bits(kSentinel));
                if (bar >= n || !weights) Require(Bits(gotWeight[bar]) == Bits(kSentinel));
            }
        }
    }
    return 0;
}
