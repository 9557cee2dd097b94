// Many series at once, on threads started here and joined before return.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "extended/addressable.h"
#include "extended/threads.h"
#include "teskorin_extended.h"

namespace teskorin {
namespace {

struct Panel {
    const float *open, *high, *low, *close;
    const int64_t* offsets;
    int32_t series;
    int32_t block;  // series taken at a time
    float *code, *weight;
    std::atomic<int32_t> next{0};  // the first series no thread has taken
};

// Takes the next block of series, [*first, *end). The counter is compared
// before it moves and never passes `series`: a plain fetch_add by every
// thread once the work is done wraps past INT32_MAX to negative series.
bool Take(Panel& p, int32_t* first, int32_t* end) {
    int32_t s = p.next.load(std::memory_order_relaxed);
    do {
        if (s >= p.series) return false;
        *end = s + std::min(p.block, p.series - s);
    } while (!p.next.compare_exchange_weak(s, *end, std::memory_order_relaxed));
    *first = s;
    return true;
}

void Work(void* arg) {
    Panel& p = *static_cast<Panel*>(arg);
    for (int32_t s, end; Take(p, &s, &end);) {
        for (; s < end; ++s) {
            const int64_t first = p.offsets[s];
            const auto count = int32_t(p.offsets[s + 1] - first);
            if (count == 0) continue;
            RunOnBestPath({p.open + first, p.high + first, p.low + first, p.close + first}, count,
                          {p.code ? p.code + first : nullptr, p.weight ? p.weight + first : nullptr,
                           nullptr});
        }
    }
}

// Compared before they are subtracted: offsets that go down from near
// INT64_MAX to near INT64_MIN differ by a small positive number once the
// subtraction wraps, and the series then lay before the arrays.
bool ValidOffsets(const int64_t* offsets, int32_t series) {
    if (!offsets || series < 0 || offsets[0] < 0) return false;
    for (int32_t s = 0; s < series; ++s) {
        // Both are at least offsets[0] >= 0 here: the difference cannot wrap.
        if (offsets[s + 1] < offsets[s] || offsets[s + 1] - offsets[s] > INT32_MAX) return false;
    }
    return true;
}

// Whether the outputs share memory with the prices or with each other over
// the panel's bars. Series run at once on several threads: no order reads
// every price before a result lands on it.
bool OutputsOverlap(const float* const prices[4], const float* code, const float* weight,
                    int64_t first, int64_t bars) {
    const uint64_t bytes = uint64_t(bars) * sizeof(float);
    const auto overlap = [&](const float* a, const float* b) {
        const uintptr_t x = uintptr_t(a + first), y = uintptr_t(b + first);
        return x < y + bytes && y < x + bytes;
    };
    for (const float* out : {code, weight}) {
        if (!out) continue;
        for (int k = 0; k < 4; ++k)
            if (overlap(out, prices[k])) return true;
    }
    return code && weight && overlap(code, weight);
}

}  // namespace
}  // namespace teskorin

extern "C" TESKORIN_API int TESKORIN_CALL TeskorinPanel(const float* open, const float* high,
                                                        const float* low, const float* close,
                                                        const int64_t* offsets, int32_t series,
                                                        int32_t threads, float* code,
                                                        float* weight) {
    using namespace teskorin;
    if (!ValidOffsets(offsets, series)) return 0;
    if (offsets[series] == offsets[0]) return 1;  // no bar to read or write
    if (!open || !high || !low || !close) return 0;
    const float* const prices[4] = {open, high, low, close};
    for (const float* array : {open, high, low, close, static_cast<const float*>(code),
                               static_cast<const float*>(weight)})
        if (array && !Addressable(array, offsets[series])) return 0;
    if (OutputsOverlap(prices, code, weight, offsets[0], offsets[series] - offsets[0])) return 0;
    if (threads <= 0) threads = ProcessorCount();
    threads = std::min({threads, std::max(series, 1), kMaxThreads});
    // Some 64 blocks a thread keep the threads evenly loaded; taking many
    // short series at once keeps them off the shared counter.
    const int32_t block = std::max(1, series / (threads * 64));
    Panel panel{open, high, low, close, offsets, series, block, code, weight};
    RunOnThreads(threads, Work, &panel);
    return 1;
}
