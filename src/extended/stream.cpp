// A stream: the newest bar's code and weight from the last 55 bars, kept
// with each bar's measures, so that a push measures one bar, not 55.
#include <cmath>
#include <cstring>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "extended/stream_thresholds.h"
#include "kernels/splitting.h"
#include "teskorin_extended.h"

namespace teskorin {
namespace {

// What TeskorinStream holds. Ring slot (bars - 1) % WindowLength is the
// newest bar. Which slots hold a non-finite or unsplittable bar are bit
// masks, not counts: storing a bar sets or clears its own bit whatever the
// bit was, so a mask that went wrong (two threads pushing at once) is right
// again once every slot has been stored anew, where a count stayed wrong
// for good.
struct StreamState : StreamHeader {
    float price[4][WindowLength];  // open, high, low, close
    MeasureRing ring;              // the same bars' measures
};
static_assert(sizeof(StreamState) <= sizeof(TeskorinStream), "the stream's state fits");
static_assert(alignof(StreamState) <= alignof(TeskorinStream), "and is aligned as it");
static_assert(WindowLength < 64, "a mask has a bit per slot");

// A count kept below StreamMaxBars with its slot.
int64_t Reduced(int64_t bars) {
    return bars <= StreamMaxBars ? bars : 2 * WindowLength + bars % WindowLength;
}

// A check word over the header, which only the library writes: 64 bits of
// a mix of the fields, so that uninitialised or damaged bytes pass with a
// chance of 2^-64. It depends on nothing but the fields, so a copy of a
// state made with memcpy is as valid as the original.
uint64_t Mix(uint64_t x) {  // the splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
uint64_t Seal(const StreamHeader& h) {
    return Mix(Mix(Mix(0x54534B5253544D31ull ^ uint64_t(h.bars)) ^ h.nonFinite) ^ h.unsplittable);
}

// Whether the library made this state: sealed, and every field in its range.
bool Valid(const StreamState& s) {
    constexpr uint64_t slots = (uint64_t(1) << WindowLength) - 1;
    return s.check == Seal(s) && s.bars >= 0 && s.bars <= StreamMaxBars &&
           ((s.nonFinite | s.unsplittable) & ~slots) == 0;
}

StreamState& State(TeskorinStream* stream) { return *reinterpret_cast<StreamState*>(stream); }

// All 8 KiB, so that two empty streams are equal byte for byte.
void Empty(TeskorinStream* stream) {
    std::memset(stream, 0, sizeof *stream);
    State(stream).check = Seal(State(stream));
}

// Unsigned, so that no count gives a slot outside the ring.
int32_t Slot(int64_t bar) { return int32_t(uint64_t(bar) % uint64_t(WindowLength)); }

bool Finite(const StreamState& s, int32_t slot) {
    return std::isfinite(s.price[0][slot]) && std::isfinite(s.price[1][slot]) &&
           std::isfinite(s.price[2][slot]) && std::isfinite(s.price[3][slot]);
}

// Whether a bar keeps a window in InSplittingRange: that is a bound on each
// bar, so a window is in range when every one of its bars is.
bool Splittable(const StreamState& s, int32_t slot) {
    bool inRange = true;
    for (int k = 0; k < 3; ++k)
        inRange &= InSplittingRange(std::fabs(s.ring.measure[slot][k]), 1.0f);
    for (int k = 0; k < 4; ++k) {
        const float price = std::fabs(s.price[k][slot]);
        inRange &= price == 0.0f || InSplittingRange(0.0, price);
    }
    return inRange;
}

// Puts a bar into `slot`, replacing what was there; the caller seals.
void Store(StreamState& s, int32_t slot, float open, float high, float low, float close) {
    const float prices[4] = {open, high, low, close};
    for (int k = 0; k < 4; ++k) s.price[k][slot] = prices[k];
    const float* p[4] = {s.price[0], s.price[1], s.price[2], s.price[3]};
    const double x[3] = {BodySize(p[0], p[3], slot), UpperShadow(p[0], p[1], p[3], slot),
                         LowerShadow(p[0], p[2], p[3], slot)};
    MeasureRing& r = s.ring;
    for (int k = 0; k < 3; ++k) {
        r.measure[slot][k] = x[k];
        r.weighted[slot][k] = double(SmoothingFactor) * x[k];
        r.squared[slot][k] = x[k] * x[k];
    }
    r.measure[slot][3] = r.weighted[slot][3] = r.squared[slot][3] = 0.0;
    const uint64_t bit = uint64_t(1) << slot;
    s.nonFinite = (s.nonFinite & ~bit) | (Finite(s, slot) ? 0 : bit);
    s.unsplittable = (s.unsplittable & ~bit) | (Splittable(s, slot) ? 0 : bit);
}

// The newest bar's thresholds, through the fastest kernel. Rounding by
// splitting is exact only inside InSplittingRange and when the arithmetic
// rounds to nearest; otherwise the kernel rounds by conversions.
CandleBands NewestBands(const StreamState& s) {
    const bool split = s.unsplittable == 0 && RoundsToNearest();
    WindowStatistics stats[3];
    BestPath().window(s.ring, Slot(s.bars), split, stats);
    return {BandsFromStatistics(stats[0]), BandsFromStatistics(stats[1]),
            BandsFromStatistics(stats[2])};
}

// The newest bar's values, as the batch call gives them for it: a value
// from its index WindowLength on, unless its window holds a bad price.
void Evaluate(const StreamState& s, float* code, float* weight) {
    float value[2] = {NoValue, NoValue};
    if (HasValue(s.bars - 1, __builtin_popcountll(s.nonFinite))) {
        const int32_t newest = Slot(s.bars - 1);
        const double* x = s.ring.measure[newest];
        const CandleLengths lengths{RoundToSingle(x[0]), x[1], RoundToSingle(x[2])};
        const CandleClasses c = ClassifyLengths(DirectionOf(s.price[0][newest], s.price[3][newest]),
                                                lengths, NewestBands(s));
        value[0] = float(CandleCodeOf(c));
        value[1] = float(CandleWeightOf(c));
    }
    if (code) *code = value[0];
    if (weight) *weight = value[1];
}

}  // namespace

CandleBands StreamThresholds(const TeskorinStream& stream) {
    return NewestBands(*reinterpret_cast<const StreamState*>(&stream));
}

uint64_t StreamSeal(const StreamHeader& header) { return Seal(header); }

}  // namespace teskorin

using teskorin::Slot;
using teskorin::State;
using teskorin::StreamState;
using teskorin::WindowLength;

extern "C" {

TESKORIN_API void TESKORIN_CALL TeskorinStreamInit(TeskorinStream* stream) {
    if (stream) teskorin::Empty(stream);
}

TESKORIN_API void TESKORIN_CALL TeskorinStreamSeed(TeskorinStream* stream, const float* open,
                                                   const float* high, const float* low,
                                                   const float* close, int64_t count) {
    if (!stream) return;
    teskorin::Empty(stream);
    StreamState& s = State(stream);
    if (count <= 0 || !open || !high || !low || !close) return;
    for (int64_t bar = count > WindowLength ? count - WindowLength : 0; bar < count; ++bar)
        teskorin::Store(s, Slot(bar), open[bar], high[bar], low[bar], close[bar]);
    s.bars = teskorin::Reduced(count);
    s.check = teskorin::Seal(s);
}

TESKORIN_API void TESKORIN_CALL TeskorinStreamPush(TeskorinStream* stream, float open, float high,
                                                   float low, float close, float* code,
                                                   float* weight) {
    if (!stream) return;
    StreamState& s = State(stream);
    if (!teskorin::Valid(s)) teskorin::Empty(stream);
    teskorin::Store(s, Slot(s.bars), open, high, low, close);
    s.bars = teskorin::Reduced(s.bars + 1);
    s.check = teskorin::Seal(s);
    teskorin::Evaluate(s, code, weight);
}

TESKORIN_API int TESKORIN_CALL TeskorinStreamRevise(TeskorinStream* stream, float open, float high,
                                                    float low, float close, float* code,
                                                    float* weight) {
    if (!stream) return 0;
    StreamState& s = State(stream);
    if (!teskorin::Valid(s)) teskorin::Empty(stream);
    if (s.bars == 0) return 0;
    teskorin::Store(s, Slot(s.bars - 1), open, high, low, close);
    s.check = teskorin::Seal(s);
    teskorin::Evaluate(s, code, weight);
    return 1;
}
}
