// The explorer's way into the tool's input side: the page writes the
// dropped file into the module's memory file system, and this reads it as
// the tool reads a named file (the same CSV reader, order checks and
// messages, on standard error as "teskorin: ..."), then computes the bars.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "teskorin/input_file.h"
#include "teskorin/messages.h"
#include "teskorin/options.h"
#include "teskorin/read_input.h"
#include "teskorin_extended.h"

#define TESKORIN_JS_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

struct Loaded {
    teskorin::tool::InputBars bars;
    std::vector<float> code, weight;
    std::string labels;  // one a bar, each ended by a newline
};
std::unique_ptr<Loaded> loaded;

}  // namespace

// Reads the file at `path`: its number of bars, or -1 after the tool's
// message. Any previous file is dropped.
TESKORIN_JS_EXPORT int32_t teskorin_explorer_read(const char* path) {
    using namespace teskorin::tool;
    loaded.reset();
    auto next = std::make_unique<Loaded>();
    Options options;
    options.input = path;
    options.chart = "explorer";  // the labels of every bar, as the chart takes them
    options.last = INT_MAX;
    InputFile input(options.input);
    if (auto error = input.Open()) return Fail({*error}), -1;
    if (auto failure = ReadInput(input, options, next->bars)) return Fail(*failure), -1;
    const BarTable& t = next->bars.table;
    if (t.open.size() > size_t(INT32_MAX)) return Fail({input.name() + ": too many bars"}), -1;
    const auto n = int32_t(t.open.size());
    next->code.resize(t.open.size());
    next->weight.resize(t.open.size());
    TeskorinCandles(t.open.data(), t.high.data(), t.low.data(), t.close.data(), n,
                    next->code.data(), next->weight.data());
    // One label a bar, or none (the page numbers the bars) should the reader
    // keep fewer than it was asked for.
    if (next->bars.labels.size() == t.open.size())
        for (const std::string& label : next->bars.labels)
            next->labels.append(label).push_back('\n');
    next->bars.labels.clear();
    loaded = std::move(next);
    return n;
}

// The loaded file's columns: 0 open, 1 high, 2 low, 3 close, 4 code,
// 5 weight (TESKORIN_NO_VALUE where a bar has none).
TESKORIN_JS_EXPORT const float* teskorin_explorer_column(int32_t which) {
    if (!loaded) return nullptr;
    const teskorin::tool::BarTable& t = loaded->bars.table;
    const std::vector<float>* columns[] = {&t.open,  &t.high,       &t.low,
                                           &t.close, &loaded->code, &loaded->weight};
    return which >= 0 && which < 6 ? columns[which]->data() : nullptr;
}

TESKORIN_JS_EXPORT const char* teskorin_explorer_labels() {
    return loaded ? loaded->labels.data() : nullptr;
}
TESKORIN_JS_EXPORT int32_t teskorin_explorer_labels_size() {
    return loaded ? int32_t(loaded->labels.size()) : 0;
}

// The six thresholds of one bar into `six`, from a slice that starts a
// window before it: the batch's values (any such slice gives them).
TESKORIN_JS_EXPORT void teskorin_explorer_thresholds(int32_t bar, float* six) {
    constexpr int32_t kLeadIn = 64;
    float slice[(kLeadIn + 1) * 6];
    for (int k = 0; k < 6; ++k) six[k] = TESKORIN_NO_VALUE;
    if (!loaded || bar < 0 || size_t(bar) >= loaded->code.size()) return;
    const teskorin::tool::BarTable& t = loaded->bars.table;
    const int32_t first = bar > kLeadIn ? bar - kLeadIn : 0, n = bar - first + 1;
    TeskorinThresholds(t.open.data() + first, t.high.data() + first, t.low.data() + first,
                       t.close.data() + first, n, slice);
    for (int k = 0; k < 6; ++k) six[k] = slice[(n - 1) * 6 + k];
}
