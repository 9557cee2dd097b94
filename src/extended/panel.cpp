// Many series at once, on threads started here and joined before return.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "teskorin_extended.h"

namespace teskorin {
namespace {

// More would only contend for the series counter; the stack holds this many
// thread handles.
constexpr int32_t kMaxThreads = 256;

struct Panel {
    const float *open, *high, *low, *close;
    const int64_t* offsets;
    int32_t series;
    float *code, *weight;
    std::atomic<int32_t> next{0};  // the next series no thread has taken
};

void* Work(void* arg) {
    Panel& p = *static_cast<Panel*>(arg);
    for (int32_t s; (s = p.next.fetch_add(1, std::memory_order_relaxed)) < p.series;) {
        const int64_t first = p.offsets[s];
        const auto count = int32_t(p.offsets[s + 1] - first);
        if (p.code)
            RunIndicatorOnBestPath(Indicator::Code, p.open + first, p.high + first, p.low + first,
                                   p.close + first, count, p.code + first);
        if (p.weight)
            RunIndicatorOnBestPath(Indicator::Weight, p.open + first, p.high + first, p.low + first,
                                   p.close + first, count, p.weight + first);
    }
    return nullptr;
}

bool ValidOffsets(const int64_t* offsets, int32_t series) {
    if (!offsets || series < 0 || offsets[0] < 0) return false;
    for (int32_t s = 0; s < series; ++s) {
        const int64_t length = offsets[s + 1] - offsets[s];
        if (length < 0 || length > INT32_MAX) return false;
    }
    return true;
}

}  // namespace
}  // namespace teskorin

extern "C" TESKORIN_API int TESKORIN_CALL TeskorinPanel(const float* open, const float* high, const float* low,
                                          const float* close, const int64_t* offsets,
                                          int32_t series, int32_t threads, float* code,
                                          float* weight) {
    using namespace teskorin;
    if (!ValidOffsets(offsets, series)) return 0;
    if (offsets[series] == offsets[0]) return 1;  // no bar to read or write
    if (!open || !high || !low || !close) return 0;
    if (threads <= 0) threads = int32_t(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    threads = std::min({threads, std::max(series, 1), kMaxThreads});
    Panel panel{open, high, low, close, offsets, series, code, weight};
    // The calling thread works too; the others start here and are joined
    // before the call returns. A thread that cannot start leaves its share
    // to the rest.
    pthread_t started[kMaxThreads];
    int32_t running = 0;
    for (int32_t t = 1; t < threads; ++t)
        if (pthread_create(&started[running], nullptr, Work, &panel) == 0) ++running;
    Work(&panel);
    for (int32_t t = 0; t < running; ++t) pthread_join(started[t], nullptr);
    return 1;
}
