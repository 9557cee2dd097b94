// Series shared by the tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace teskorin::test {

struct Series {
    std::vector<float> open, high, low, close;

    explicit Series(size_t n = 0) : open(n), high(n), low(n), close(n) {}
    size_t size() const { return open.size(); }
    void Set(size_t k, float o, float h, float l, float c) {
        open[k] = o;
        high[k] = h;
        low[k] = l;
        close[k] = c;
    }
};

inline uint32_t Bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float FromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

#ifdef TESKORIN_TEST_DATA_DIR  // programs that read no test data leave it out
// The first n bars of the example series, tests/data/example-series.csv,
// which every language's tests read. Every price is a multiple of 0.25 near
// 100, so exact in single precision.
inline Series ExampleSeries(size_t n = 60) {
    static const Series all = [] {
        Series bars;
        std::ifstream in(TESKORIN_TEST_DATA_DIR "/example-series.csv");
        std::string line;
        std::getline(in, line);  // open,high,low,close
        while (std::getline(in, line)) {
            float p[4];
            if (std::sscanf(line.c_str(), "%f,%f,%f,%f", &p[0], &p[1], &p[2], &p[3]) != 4) break;
            bars.open.push_back(p[0]);
            bars.high.push_back(p[1]);
            bars.low.push_back(p[2]);
            bars.close.push_back(p[3]);
        }
        return bars;
    }();
    if (n > all.size()) {
        std::fprintf(stderr, "%s/example-series.csv holds %zu bars, not %zu\n",
                     TESKORIN_TEST_DATA_DIR, all.size(), n);
        std::abort();
    }
    Series s(n);
    for (size_t k = 0; k < n; ++k) s.Set(k, all.open[k], all.high[k], all.low[k], all.close[k]);
    return s;
}
#endif

// A random walk with dojis, bars without shadows and the odd inconsistent
// bar; prices rounded to a tick of `tick` (0 keeps them unrounded).
inline Series RandomWalk(size_t n, uint32_t seed, float tick = 0.01f) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0.0, 0.8);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto round = [&](double x) {
        return tick > 0 ? float(std::nearbyint(x / tick) * tick) : float(x);
    };
    Series s(n);
    double price = 100.0;
    for (size_t k = 0; k < n; ++k) {
        const double open = price;
        const double u = unit(rng);
        const double close = u < 0.1 ? open : open + step(rng);
        const double top = open > close ? open : close, bottom = open < close ? open : close;
        double high = unit(rng) < 0.15 ? top : top + std::fabs(step(rng)) * 0.5;
        double low = unit(rng) < 0.15 ? bottom : bottom - std::fabs(step(rng)) * 0.5;
        if (unit(rng) < 0.02) high = top - 0.1;    // high below the body
        if (unit(rng) < 0.02) low = bottom + 0.1;  // low above the body
        const float o = round(open);
        const float c = u < 0.1 ? o : round(close);
        s.Set(k, o, round(high), round(low), c);
        price = close > 1.0 ? close : 1.0;
    }
    return s;
}

#ifdef TESKORIN_TEST_DATA_DIR
// A file of bars under tests/data: a header line, then Open, High, Low,
// Close per line in any form strtof reads (hexadecimal floats are exact).
inline Series ReadDataFile(const std::string& name) {
    std::ifstream in(std::string(TESKORIN_TEST_DATA_DIR) + "/" + name);
    Series s;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
        for (std::vector<float>* column : columns) {
            std::getline(fields, field, ',');
            column->push_back(std::strtof(field.c_str(), nullptr));
        }
    }
    return s;
}
#endif

}  // namespace teskorin::test
