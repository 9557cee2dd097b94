// A stream: the newest bar's code and weight from the last 55 bars, kept
// with each bar's measures and their sliding sums, so that a push measures
// one bar and slides the sums by it, and recomputes the window only for the
// bars the sums leave undecided.
#include <cmath>
#include <cstring>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "extended/addressable.h"
#include "extended/stream_thresholds.h"
#include "kernels/splitting.h"
#include "teskorin_extended.h"

namespace teskorin {
namespace {

// What TeskorinStream holds. Ring slot (bars - 1) % WindowLength is the
// newest bar. Which slots hold a non-finite, unsplittable or negative
// upper-shadow bar are bit masks, not counts: storing a bar sets or clears
// its own bit whatever the bit was, so a mask that went wrong (two threads
// pushing at once) is right again once every slot has been stored anew,
// where a count stayed wrong for good. The sums heal the same way: they are
// recomputed from the ring every StreamMaxSlides + 1 pushes.
struct StreamState : StreamHeader {
    float price[4][WindowLength];  // open, high, low, close
    // The same bars' measures; a bar with a NaN or infinite price has
    // measures 0 here, as the sliding sums take it (its windows are blank).
    MeasureRing ring;
    SlidingSums sums;        // of ring.measure
    uint64_t negativeUpper;  // bit s: slot s has an upper shadow below 0
    // The floating-point environment the ring's measures were taken in
    // (Environment()), 0 where not known: a state Init left, or one an
    // earlier build kept, which wrote nothing here. Under any other, a
    // subnormal price (denormals-are-zero) or an inexact difference (the
    // rounding direction) measures otherwise, and the window is measured
    // again from the prices before it is read.
    uint64_t measuredIn;
};
static_assert(sizeof(StreamState) <= sizeof(TeskorinStream), "the stream's state fits");
static_assert(alignof(StreamState) <= alignof(TeskorinStream), "and is aligned as it");
static_assert(WindowLength < 64, "a mask has a bit per slot");

constexpr uint64_t kSlots = (uint64_t(1) << WindowLength) - 1;

// A count kept below StreamMaxBars with its slot.
int64_t Reduced(int64_t bars) {
    return bars <= StreamMaxBars ? bars : 2 * WindowLength + bars % WindowLength;
}

// A check word over the header, which only the library writes, so that
// uninitialised or damaged bytes pass with a chance of 2^-64. Each field is
// multiplied by its own odd constant, a bijection, so a change to one field
// always changes the sum; a finaliser after it would not catch a single
// state more (it is a bijection too). It depends on nothing but the fields,
// so a copy of a state made with memcpy is as valid as the original. The
// constants fit an instruction's 32 bits, and the word is a sum, so that a
// push that sets or clears no mark moves it by its counts' constants alone.
// "TSKRSTM2": the seal's second form, so that an empty state's bytes differ
// from those of builds sealed with the first, and bindings that tell builds
// apart by them (the Python Stream's pickles) refuse their states.
constexpr uint64_t kSealBase = 0x54534B5253544D32ull;
constexpr uint64_t kSealBars = 0x2545F491, kSealNonFinite = 0x4CF5AD43;
constexpr uint64_t kSealUnsplittable = 0x3C6EF35F, kSealSlides = 0x1B873593;

inline uint64_t Seal(const StreamHeader& h) {
    return kSealBase + uint64_t(h.bars) * kSealBars + h.nonFinite * kSealNonFinite +
           h.unsplittable * kSealUnsplittable + h.slides * kSealSlides;
}

// Whether the library made this state: sealed, and every field in its range.
// Any count of slides is: from StreamMaxSlides on, the next push recomputes
// the sums.
bool Valid(const StreamState& s) {
    return s.check == Seal(s) && s.bars >= 0 && s.bars <= StreamMaxBars &&
           ((s.nonFinite | s.unsplittable) & ~kSlots) == 0;
}

StreamState& State(TeskorinStream* stream) { return *reinterpret_cast<StreamState*>(stream); }

// All 8 KiB, so that two empty streams are equal byte for byte. Sums of 0
// are those of the empty ring, recomputed.
void Empty(TeskorinStream* stream) {
    std::memset(stream, 0, sizeof *stream);
    State(stream).check = Seal(State(stream));
}

// Unsigned, so that no count gives a slot outside the ring; a count below
// 2^32 (all but a contrived one) in 32 bits, a shorter multiply.
int32_t Slot(int64_t bar) {
    const uint64_t count = uint64_t(bar);
    return int32_t(count >> 32 == 0 ? uint32_t(count) % uint32_t(WindowLength)
                                    : count % uint64_t(WindowLength));
}

// The environment the arithmetic runs in, found by arithmetic as the host
// left it: the rounding direction (three sums that tell the four apart),
// whether a subnormal float reads as 0 (denormals-are-zero), and whether a
// subnormal float or double result becomes 0 (flush-to-zero). Bit 0 is
// always set, so that 0 stays "not known". The default environment is
// kDefaultEnvironment, where CertifiedArithmetic() holds.
constexpr uint64_t kDefaultEnvironment = 1;

uint64_t Environment() {
    double one = 1.0, wide = 0x1p-130, tiny = 0x1p-1070;
    float subnormal = 0x1p-140f;
    TESKORIN_OPAQUE(one);
    TESKORIN_OPAQUE(wide);
    TESKORIN_OPAQUE(tiny);
    TESKORIN_OPAQUE(subnormal);
    double up = one + 0x1p-54, down = -one - 0x1p-54, halfway = one + 0x1.8p-53;
    double input = double(subnormal) * 2.0, sum = tiny + tiny;
    float narrowed = float(wide);
    TESKORIN_OPAQUE(up);
    TESKORIN_OPAQUE(down);
    TESKORIN_OPAQUE(halfway);
    TESKORIN_OPAQUE(input);
    TESKORIN_OPAQUE(sum);
    TESKORIN_OPAQUE(narrowed);
    return kDefaultEnvironment | uint64_t(up != 1.0) << 1 | uint64_t(down != -1.0) << 2 |
           uint64_t(halfway != 1.0 + 0x1p-52) << 3 | uint64_t(input != 0x1p-139) << 4 |
           uint64_t(narrowed != 0x1p-130f) << 5 | uint64_t(sum != 0x1p-1069) << 6;
}

// The mask with `bit` set as `set` says, whatever it was.
uint64_t WithBit(uint64_t mask, uint64_t bit, bool set) {
    return (mask & ~bit) | (bit & (0 - uint64_t(set)));
}

// Puts a bar into `step.slot`, replacing what was there: its prices here,
// its measures into the ring and the sums through `path`'s kernel (as
// step.update says), which writes its code and weight where it has a value
// and the sums make its classes certain. `bar` is the bar's number. The
// masks, counts and check word are the caller's (Mark, Seal).
inline __attribute__((always_inline)) StreamOutcome Put(StreamState& s, const PathEntry& path,
                                                        StreamStep& step, int64_t bar, float open,
                                                        float high, float low, float close) {
    const int32_t slot = step.slot;
    const uint64_t others = ~(uint64_t(1) << slot);
    s.price[0][slot] = open;
    s.price[1][slot] = high;
    s.price[2][slot] = low;
    s.price[3][slot] = close;
    step.noNegativeUpperElsewhere = (s.negativeUpper & kSlots & others) == 0;
    step.valueIfFinite = HasValue(bar, __builtin_popcountll(s.nonFinite & others));
    return path.stream(step, open, high, low, close);
}

// The masks after `step` stored its bar. Where the arithmetic was not the
// one the sums' bounds hold for, they are left for the next push to
// recompute.
void Mark(StreamState& s, const StreamStep& step, StreamOutcome outcome) {
    const uint64_t bit = uint64_t(1) << step.slot;
    s.nonFinite = WithBit(s.nonFinite, bit, (step.marks & NonFiniteMark) != 0);
    s.unsplittable = WithBit(s.unsplittable, bit, (step.marks & UnsplittableMark) != 0);
    s.negativeUpper = WithBit(s.negativeUpper, bit, (step.marks & NegativeUpperMark) != 0);
    if (outcome == StreamOutcome::NotCertified) s.slides = StreamMaxSlides;
}

StreamStep StepFor(StreamState& s, int32_t slot, SumsUpdate update, float* code = nullptr,
                   float* weight = nullptr) {
    StreamStep step;
    step.ring = &s.ring;
    step.sums = &s.sums;
    step.code = code;
    step.weight = weight;
    step.slot = slot;
    step.update = update;
    return step;
}

// The newest bar's thresholds, through `path`'s window kernel. Rounding by
// splitting is exact only inside InSplittingRange and when the arithmetic
// rounds to nearest; otherwise the kernel rounds by conversions.
CandleBands NewestBands(const StreamState& s, const PathEntry& path) {
    const bool split = s.unsplittable == 0 && RoundsToNearest();
    WindowStatistics stats[3];
    path.window(s.ring, Slot(s.bars), split, stats);
    return {BandsFromStatistics(stats[0]), BandsFromStatistics(stats[1]),
            BandsFromStatistics(stats[2])};
}

// The newest bar's classes from its window, for the bars the sums leave
// undecided; out of line, so that a push that needs none carries none of it.
__attribute__((noinline)) CandleClasses ExactClasses(const StreamState& s, const PathEntry& path) {
    const int32_t newest = Slot(s.bars - 1);
    const double* x = s.ring.measure[newest];
    const CandleLengths lengths{RoundToSingle(x[0]), x[1], RoundToSingle(x[2])};
    return ClassifyLengths(DirectionOf(s.price[0][newest], s.price[3][newest]), lengths,
                           NewestBands(s, path));
}

// The newest bar's values, as the batch call gives them for it, where the
// kernel did not write them: none before a full window of finite prices,
// else from the window. Out of line, so that a push the sums decide
// carries none of it.
__attribute__((noinline)) StreamValue WriteUndecided(const StreamState& s, const PathEntry& path,
                                                     const StreamStep& step) {
    const bool value = step.valueIfFinite && (step.marks & NonFiniteMark) == 0;
    float code = NoValue, weight = NoValue;
    if (value) {
        const CandleClasses c = ExactClasses(s, path);
        code = float(CandleCodeOf(c));
        weight = float(CandleWeightOf(c));
    }
    if (step.code) *step.code = code;
    if (step.weight) *step.weight = weight;
    return value ? StreamValue::Exact : StreamValue::None;
}

inline __attribute__((always_inline)) StreamValue Write(const StreamState& s, const PathEntry& path,
                                                        const StreamStep& step,
                                                        StreamOutcome outcome) {
    return outcome == StreamOutcome::Decided ? StreamValue::FromSums
                                             : WriteUndecided(s, path, step);
}

// A path with every stream kernel, and available here.
const PathEntry& StreamPath(Path path) {
    const PathEntry* entry = FindPath(path);
    return entry && entry->stream && entry->window && PathAvailable(path) ? *entry : BestPath();
}

void Seed(TeskorinStream* stream, const float* open, const float* high, const float* low,
          const float* close, int64_t count) {
    Empty(stream);
    StreamState& s = State(stream);
    if (count <= 0) return;
    for (const float* array : {open, high, low, close})
        if (!array || !Addressable(array, count)) return;
    const PathEntry& path = BestPath();
    s.bars = Reduced(count);
    for (int64_t bar = count > WindowLength ? count - WindowLength : 0; bar < count; ++bar) {
        StreamStep step =
            StepFor(s, Slot(bar), bar + 1 == count ? SumsUpdate::Recompute : SumsUpdate::Keep);
        Mark(s, step, Put(s, path, step, s.bars - 1, open[bar], high[bar], low[bar], close[bar]));
    }
    s.check = Seal(s);
    s.measuredIn = Environment();
}

// The ring's measures as the environment of this call gives them: where
// they were taken in another, every kept bar is measured again from its
// prices, masks included, and the sums are recomputed at the next push.
// Slots no bar has reached yet hold prices of 0, whose measures are 0 in
// any environment.
__attribute__((noinline)) void MeasureHere(StreamState& s, const PathEntry& path) {
    const uint64_t here = Environment();
    if (s.measuredIn == here) return;
    for (int32_t slot = 0; slot < WindowLength; ++slot) {
        StreamStep step = StepFor(s, slot, SumsUpdate::Keep);
        Mark(s, step,
             Put(s, path, step, s.bars, s.price[0][slot], s.price[1][slot], s.price[2][slot],
                 s.price[3][slot]));
    }
    s.slides = StreamMaxSlides;
    s.check = Seal(s);
    s.measuredIn = here;
}

// Marks and seals what a push's shortcut did not (see Push). A push whose
// arithmetic was not the default one, on a ring measured in the default
// one, measures the ring again before the window is read.
__attribute__((noinline)) void Restamp(StreamState& s, const PathEntry& path,
                                       const StreamStep& step, StreamOutcome outcome) {
    Mark(s, step, outcome);
    s.check = Seal(s);
    if (outcome == StreamOutcome::NotCertified && s.measuredIn == kDefaultEnvironment)
        MeasureHere(s, path);
}

inline __attribute__((always_inline)) StreamValue Push(const PathEntry& path,
                                                       TeskorinStream* stream, float open,
                                                       float high, float low, float close,
                                                       float* code, float* weight) {
    StreamState& s = State(stream);
    if (!Valid(s)) Empty(stream);
    // The common push finds the ring measured in the default environment,
    // and its kernel then finds the arithmetic certified; any other
    // environment, before or now, goes out of line (MeasureHere, Restamp).
    if (s.measuredIn != kDefaultEnvironment) MeasureHere(s, path);
    const int64_t bar = s.bars;
    const uint64_t slides = s.slides,
                   nextSlides = slides >= uint64_t(StreamMaxSlides) ? 0 : slides + 1;
    const int32_t slot = Slot(bar);
    const bool marked = ((s.nonFinite | s.unsplittable | s.negativeUpper) >> slot & 1) != 0;
    // The header as a push leaves it unless it sets or clears a mark or the
    // arithmetic is not the certified one: a bar more, a slide more or none
    // since the sums' recomputation, and the check word, a sum, moved by as
    // much. Written before the kernel runs, which then keeps no more than
    // it must across its call.
    s.bars = Reduced(bar + 1);
    s.slides = nextSlides;
    s.check =
        bar < StreamMaxBars ? s.check + kSealBars + (nextSlides - slides) * kSealSlides : Seal(s);
    StreamStep step =
        StepFor(s, slot, nextSlides == 0 ? SumsUpdate::Recompute : SumsUpdate::Slide, code, weight);
    const StreamOutcome outcome = Put(s, path, step, bar, open, high, low, close);
    if (marked || step.marks != 0 || outcome == StreamOutcome::NotCertified)
        Restamp(s, path, step, outcome);
    return Write(s, path, step, outcome);
}

int Revise(TeskorinStream* stream, float open, float high, float low, float close, float* code,
           float* weight) {
    StreamState& s = State(stream);
    if (!Valid(s)) Empty(stream);
    if (s.bars == 0) return 0;
    const PathEntry& path = BestPath();
    MeasureHere(s, path);
    // A bar changed in place, which no slide expresses: recompute.
    s.slides = 0;
    StreamStep step = StepFor(s, Slot(s.bars - 1), SumsUpdate::Recompute, code, weight);
    const StreamOutcome outcome = Put(s, path, step, s.bars - 1, open, high, low, close);
    Mark(s, step, outcome);
    s.check = Seal(s);
    Write(s, path, step, outcome);
    return 1;
}

}  // namespace

CandleBands StreamThresholds(const TeskorinStream& stream) {
    return NewestBands(*reinterpret_cast<const StreamState*>(&stream), BestPath());
}

uint64_t StreamSeal(const StreamHeader& header) { return Seal(header); }

StreamDerived DerivedState(TeskorinStream& stream) {
    StreamState& s = State(&stream);
    return {&s.sums, &s.negativeUpper};
}

StreamValue StreamPushOn(Path path, TeskorinStream& stream, float open, float high, float low,
                         float close, float* code, float* weight) {
    return Push(StreamPath(path), &stream, open, high, low, close, code, weight);
}

}  // namespace teskorin

extern "C" {

TESKORIN_API void TESKORIN_CALL TeskorinStreamInit(TeskorinStream* stream) {
    if (stream) teskorin::Empty(stream);
}

TESKORIN_API void TESKORIN_CALL TeskorinStreamSeed(TeskorinStream* stream, const float* open,
                                                   const float* high, const float* low,
                                                   const float* close, int64_t count) {
    if (stream) teskorin::Seed(stream, open, high, low, close, count);
}

TESKORIN_API void TESKORIN_CALL TeskorinStreamPush(TeskorinStream* stream, float open, float high,
                                                   float low, float close, float* code,
                                                   float* weight) {
    if (stream) teskorin::Push(teskorin::BestPath(), stream, open, high, low, close, code, weight);
}

TESKORIN_API int TESKORIN_CALL TeskorinStreamRevise(TeskorinStream* stream, float open, float high,
                                                    float low, float close, float* code,
                                                    float* weight) {
    return stream ? teskorin::Revise(stream, open, high, low, close, code, weight) : 0;
}
}
