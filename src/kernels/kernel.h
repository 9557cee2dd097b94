// What each path's kernel gives dispatch: a whole series with any of its
// outputs, and the window statistics of the stream's newest bar or its
// sliding sums. Dispatch holds one entry per path and reaches every kernel
// through it.
#pragma once

#include <cstdint>

#include "definition/candles.h"
#include "kernels/path_list.h"

namespace teskorin {

// Bars per block. The kernels keep the block's measures on the stack, about
// a hundred bytes per bar of the block and its 54-bar lead-in: under 20 KiB
// at 128, and with the block's results about 25 KiB measured, inside the
// 32 KiB a call may use.
constexpr int32_t BlockBars = 128;
// Room after the block for the widest vector's last, partial group.
constexpr int32_t MaxLanes = 8;

// Every way of computing the indicators: the one-bar-at-a-time definition
// and one kernel per instruction set. A kernel returns its own, so that a
// caller can tell which code really ran.
enum class Path : int32_t { Reference, Portable, Sse2, Avx2, Avx512, Neon, WasmSimd128 };

// Bars WindowLength .. count - 1 of every output asked for, count >
// WindowLength (the caller writes the warm-up), in `order`, the
// definition's OrderFor, never None. Codes and weights of a long series
// Apart from the prices are certified from sliding sums where they
// can be and computed exactly elsewhere (generic/filtered.h); everything
// else by blocks. Oldest block first, each carrying its lead-in over to the
// next, it reads every price once, before the outputs of its bar are
// stored: right for outputs that start at or before every price array they
// overlap. NewestFirst, block after block from the newest, each read whole:
// right for outputs that start at or after them.
using SeriesFn = Path (*)(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs,
                          BarOrder order);

// The last WindowLength bars of a stream, a ring: window bar j (0 the
// oldest) in slot (oldest + j) % WindowLength. Per bar the three measures
// and a zero (one vector of four holds a bar), SmoothingFactor times each
// and each squared, every value rounded as the definition rounds it.
struct MeasureRing {
    double measure[WindowLength][4];
    double weighted[WindowLength][4];
    double squared[WindowLength][4];
};

// The window statistics of the three measures over a full ring. `split`
// says every bar lies in InSplittingRange and the arithmetic rounds to
// nearest (kernels/splitting.h).
using WindowFn = void (*)(const MeasureRing& ring, int32_t oldest, bool split,
                          WindowStatistics (&out)[3]);

// A stream's sliding sums over its last WindowLength bars
// (kernels/generic/certify.h), the three measures side by side as in the
// ring (lane 3 stays 0).
struct SlidingSums {
    double sum[4], magnitudes[4], squares[4], linear[4];
    double largest[4];  // the largest |measure| taken since they were zero
};

// The most slides a stream's sums take between two recomputations from
// zero: every WindowLength-th push recomputes them, so damage to them lasts
// no longer than a window, and they never take more than WindowLength +
// StreamMaxSlides slides since zero, for which their drift is bounded.
constexpr int32_t StreamMaxSlides = WindowLength - 1;

// What a stream's kernel does with the sums once it has stored a bar.
enum class SumsUpdate : int32_t { Keep, Slide, Recompute };

// A bar for a stream's kernel: it measures the bar and stores the measures
// into ring slot `slot` (replacing the bar there; a bar with a NaN or
// infinite price as measures of 0, as the sums take it: its windows are
// blank), then Slides the sums by it or Recomputes them from zero over the
// ring, oldest first (from the slot after `slot`), and where the bar has a
// value and the sums make its classes certain, writes its code and weight.
struct StreamStep {
    MeasureRing* ring;
    SlidingSums* sums;
    float* code;  // either may be null; the weight is written last
    float* weight;
    int32_t slot;
    SumsUpdate update;
    bool noNegativeUpperElsewhere;  // no other bar of the window has an upper shadow below 0
    bool valueIfFinite;             // the bar has a value if its prices are finite
    // Written by the kernel: what the stream's masks keep of the bar, one
    // bit each (StreamMark), so that a bar without any costs one test.
    uint32_t marks;
};

// The bits of StreamStep::marks.
enum StreamMark : uint32_t {
    NonFiniteMark = 1,      // a price is NaN or infinite
    UnsplittableMark = 2,   // outside InSplittingRange (kernels/splitting.h)
    NegativeUpperMark = 4,  // the upper shadow is below 0
};

// Decided: the code and weight are written. NotCertified: the arithmetic is
// not the one the sums' bounds hold for (CertifiedArithmetic); the bar was
// stored, the sums left as they were.
enum class StreamOutcome : int32_t { Decided, Undecided, NotCertified };

// The prices come as arguments, in registers: a vector load of what the
// caller had just stored would wait for the stores to retire.
using StreamFn = StreamOutcome (*)(StreamStep& step, float open, float high, float low,
                                   float close);

// One thin unit per instruction set around the generic body
// (kernels/generic/); each defines its entry points with TESKORIN_DEFINE_PATH,
// and each is declared here from the list in kernels/path_list.h.
#define TESKORIN_DECLARE_PATH(Name)                                                 \
    Path Series##Name(const PriceSeries&, int32_t, const SeriesOutputs&, BarOrder); \
    void Window##Name(const MeasureRing&, int32_t, bool, WindowStatistics(&)[3]);   \
    StreamOutcome Stream##Name(StreamStep&, float, float, float, float)

#define TESKORIN_DECLARE_LISTED_PATH(Name, features) TESKORIN_DECLARE_PATH(Name);
TESKORIN_KERNEL_PATHS(TESKORIN_DECLARE_LISTED_PATH)
#undef TESKORIN_DECLARE_LISTED_PATH

}  // namespace teskorin
