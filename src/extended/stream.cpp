// A stream: the newest bar's code and weight from the last 55 bars, kept
// with each bar's measures, so that a push measures one bar, not 55.
#include <cmath>
#include <cstring>

#if TESKORIN_TARGET_X86
#include <immintrin.h>
#endif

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
    // Per bar, the three measures (body, upper shadow, lower shadow, and a
    // fourth lane of 0 so that one vector holds a bar), SmoothingFactor
    // times each and each squared, rounded as the definition rounds them.
    double measure[WindowLength][4];
    double weighted[WindowLength][4];
    double squared[WindowLength][4];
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
    for (int k = 0; k < 3; ++k) inRange &= InSplittingRange(std::fabs(s.measure[slot][k]), 1.0f);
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
    for (int k = 0; k < 3; ++k) {
        s.measure[slot][k] = x[k];
        s.weighted[slot][k] = double(SmoothingFactor) * x[k];
        s.squared[slot][k] = x[k] * x[k];
    }
    s.measure[slot][3] = s.weighted[slot][3] = s.squared[slot][3] = 0.0;
    const uint64_t bit = uint64_t(1) << slot;
    s.nonFinite = (s.nonFinite & ~bit) | (Finite(s, slot) ? 0 : bit);
    s.unsplittable = (s.unsplittable & ~bit) | (Splittable(s, slot) ? 0 : bit);
}

// The window statistics of all three measures in one pass, each running
// value a double that holds a float: the operations of AccumulateWindow,
// three measures at a time, so that their dependency chains overlap.
// Splitting rounds without the conversion unit, the bottleneck of a single
// bar; it is used only where it is exact (see kernels/splitting.h).
template <bool Split>
CandleBands InterleavedBands(const StreamState& s) {
    const auto round = [](double v) {
        if constexpr (Split)
            return RoundBySplitting(v);
        else
            return double(RoundToSingle(v));
    };
    double average[3] = {}, sum[3] = {}, sumOfSquares[3] = {};
    const int32_t oldest = Slot(s.bars);
    for (int32_t j = 0; j < WindowLength; ++j) {
        const int32_t slot = oldest + j < WindowLength ? oldest + j : oldest + j - WindowLength;
        for (int k = 0; k < 3; ++k) {
            average[k] = round(double(SmoothingComplement) * average[k] + s.weighted[slot][k]);
            sum[k] = round(s.measure[slot][k] + sum[k]);
            sumOfSquares[k] = round(s.squared[slot][k] + sumOfSquares[k]);
        }
    }
    Bands bands[3];
    for (int k = 0; k < 3; ++k)  // every value is a float already: exact
        bands[k] = BandsFromStatistics({float(average[k]), float(sum[k]), float(sumOfSquares[k])});
    return {bands[0], bands[1], bands[2]};
}

#if TESKORIN_TARGET_X86
// The three measures in one vector of four doubles, and c * average + f * x
// as one fused multiply-add: exact, since c and the average are floats and
// their product fits a double, so one rounding remains, as defined. The
// chain of a step is what a single bar waits for; this is its shortest.
__attribute__((target("avx2,fma"))) CandleBands VectorBands(const StreamState& s) {
    const __m256d complement = _mm256_set1_pd(double(SmoothingComplement));
    const __m256d splitter = _mm256_set1_pd(536870913.0);  // RoundBySplitting's 2^29 + 1
    const auto split = [&](__m256d v) __attribute__((target("avx2,fma"))) {
        const __m256d t = _mm256_mul_pd(v, splitter);
        return _mm256_sub_pd(t, _mm256_sub_pd(t, v));
    };
    __m256d average = _mm256_setzero_pd(), sum = average, sumOfSquares = average;
    const auto step = [&](int32_t slot) __attribute__((target("avx2,fma"))) {
        average = split(_mm256_fmadd_pd(complement, average, _mm256_loadu_pd(s.weighted[slot])));
        sum = split(_mm256_add_pd(_mm256_loadu_pd(s.measure[slot]), sum));
        sumOfSquares = split(_mm256_add_pd(_mm256_loadu_pd(s.squared[slot]), sumOfSquares));
    };
    const int32_t oldest = Slot(s.bars);  // the ring, oldest first
    for (int32_t slot = oldest; slot < WindowLength; ++slot) step(slot);
    for (int32_t slot = 0; slot < oldest; ++slot) step(slot);
    double lanes[3][4];
    _mm256_storeu_pd(lanes[0], average);
    _mm256_storeu_pd(lanes[1], sum);
    _mm256_storeu_pd(lanes[2], sumOfSquares);
    Bands bands[3];
    for (int k = 0; k < 3; ++k)
        bands[k] =
            BandsFromStatistics({float(lanes[0][k]), float(lanes[1][k]), float(lanes[2][k])});
    return {bands[0], bands[1], bands[2]};
}

bool UseVectorBands() { return PathAvailable(Path::Avx2); }  // AVX2 with FMA, cached
#else
CandleBands VectorBands(const StreamState& s) { return InterleavedBands<true>(s); }
bool UseVectorBands() { return false; }
#endif

// The newest bar's thresholds, by whichever way Evaluate would take.
CandleBands NewestBands(const StreamState& s) {
    const bool split = s.unsplittable == 0 && RoundsToNearest();
    return !split             ? InterleavedBands<false>(s)
           : UseVectorBands() ? VectorBands(s)
                              : InterleavedBands<true>(s);
}

// The newest bar's values, as the batch call gives them for it: a value
// from its index WindowLength on, unless its window holds a bad price.
void Evaluate(const StreamState& s, float* code, float* weight) {
    float value[2] = {NoValue, NoValue};
    if (s.bars > WindowLength && s.nonFinite == 0) {
        const int32_t newest = Slot(s.bars - 1);
        const CandleLengths lengths{RoundToSingle(s.measure[newest][0]), s.measure[newest][1],
                                    RoundToSingle(s.measure[newest][2])};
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
