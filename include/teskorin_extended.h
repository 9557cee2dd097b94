/*
 * Teskorin extended: the thresholds behind each bar's classes, a stream fed
 * bar by bar, and many series at once. A library of its own beside the one
 * hosts load, which keeps exactly its two exports; every value here equals
 * what CandleCode and CandleWeight give for the same bar, bit for bit.
 *
 * Plain C. Series are parallel arrays of single-precision prices, bar 0 the
 * oldest; TESKORIN_NO_VALUE marks a bar without a value (the first 55, and
 * every bar whose 55-bar window holds a NaN or infinite price). No call
 * allocates; only TeskorinPanel starts threads, and joins them before it
 * returns.
 */
#ifndef TESKORIN_EXTENDED_H
#define TESKORIN_EXTENDED_H

#include <stdint.h>

#include "teskorin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both indicators in one pass: code[bar] and weight[bar] equal what
 * CandleCode and CandleWeight write for the same arrays, bit for bit, at
 * the cost of one of them. Either output may be null (it is skipped); both
 * null, a null price array or count <= 0 writes nothing. Each output may
 * overlap the price arrays as CandleCode's result may, on the same side of
 * all of them: starting at or before every price array it overlaps, or at
 * or after every one. Outputs that cannot be served in one order (one
 * starting before a price array, the other after one, or code and weight
 * partly overlapping each other) get TESKORIN_NO_VALUE in every bar. code ==
 * weight receives the weight. */
TESKORIN_API void TESKORIN_CALL TeskorinCandles(const float* open, const float* high,
                                                const float* low, const float* close, int32_t count,
                                                float* code, float* weight);

/* The library's numbers, for bindings that cannot read this header:
 * TESKORIN_CONSTANT_WINDOW_BARS the bars of a window (55, also the bars
 * without a value at the start of a series), TESKORIN_CONSTANT_STREAM_BYTES
 * sizeof(TeskorinStream), TESKORIN_CONSTANT_THRESHOLDS_PER_BAR 6,
 * TESKORIN_CONSTANT_NO_VALUE TESKORIN_NO_VALUE widened exactly. NaN for any
 * other `which`. */
enum {
    TESKORIN_CONSTANT_WINDOW_BARS = 1,
    TESKORIN_CONSTANT_STREAM_BYTES = 2,
    TESKORIN_CONSTANT_THRESHOLDS_PER_BAR = 3,
    TESKORIN_CONSTANT_NO_VALUE = 4
};
TESKORIN_API double TESKORIN_CALL TeskorinConstant(int32_t which);

/* The six thresholds of every bar, bar-major: out[6 * bar + i] for i = 0
 * body lower, 1 body upper, 2 upper shadow lower, 3 upper shadow upper,
 * 4 lower shadow lower, 5 lower shadow upper. `out` holds 6 * count floats.
 * count <= 0 or a null pointer: nothing is written. `out` may overlap the
 * price arrays when it starts at or after every one it overlaps (out ==
 * close included): the values are those of separate arrays. Starting
 * before one it overlaps, it gets TESKORIN_NO_VALUE in all 6 * count
 * floats: its rows run six times as fast as the bars, and would overwrite
 * prices still to be read. */
TESKORIN_API void TESKORIN_CALL TeskorinThresholds(const float* open, const float* high,
                                                   const float* low, const float* close,
                                                   int32_t count, float* out);

/* A stream: caller-owned state of a fixed size (the last 55 bars and what
 * the library derived from them), opaque to the caller. Values equal the
 * batch call's for the same bar at every bar.
 *
 * State checks: Push and Revise first check that the state is one the
 * library made: a check word over its counters, and every counter in its
 * range. One that is not (never initialised, zeroed, overwritten, damaged)
 * is reset to an empty stream: Push then gives the bar the first place of a
 * new stream (TESKORIN_NO_VALUE, like any stream's first 55 bars) and
 * Revise returns 0, writing nothing. Damage the check cannot see, inside
 * the kept bars, gives wrong values only until those bars have left the
 * window: from the 56th push after it on, values are right again. Whatever
 * the state's bytes hold, a call writes nothing but the state and its
 * outputs. A copy made with memcpy is a valid stream, independent of the
 * original.
 *
 * Threads: a stream serves one thread at a time; distinct streams are
 * independent. Calls on one stream that overlap in time may lose bars and
 * give wrong values, or reset the stream, but do no lasting damage: from
 * the 56th push after the last overlapping call on, values are right again.
 *
 * Floating-point environment: each push gives the value the batch call
 * gives for its bar under the environment of that push (rounding mode,
 * flush-to-zero, denormals-are-zero), whatever the environments of the
 * pushes before it; the first push under another environment than the one
 * before measures the kept bars again.
 *
 * code and weight may be the same float (it receives the weight); neither
 * may point into the state. */
typedef struct TeskorinStream {
    double opaque[1024];
} TeskorinStream;

/* An empty stream. */
TESKORIN_API void TESKORIN_CALL TeskorinStreamInit(TeskorinStream* stream);

/* A stream that has seen `count` bars of history (only the last 55 are
 * kept); count <= 0, a null array, or more bars than an array can hold
 * (past PTRDIFF_MAX bytes or the end of the address space) gives an empty
 * stream. */
TESKORIN_API void TESKORIN_CALL TeskorinStreamSeed(TeskorinStream* stream, const float* open,
                                                   const float* high, const float* low,
                                                   const float* close, int64_t count);

/* Appends a finished bar; writes its code and weight (either pointer may be
 * null). */
TESKORIN_API void TESKORIN_CALL TeskorinStreamPush(TeskorinStream* stream, float open, float high,
                                                   float low, float close, float* code,
                                                   float* weight);

/* Replaces the newest bar (the forming bar's latest tick) and writes its
 * code and weight again. Returns 0, writing nothing, when the stream holds
 * no bar; 1 otherwise. */
TESKORIN_API int TESKORIN_CALL TeskorinStreamRevise(TeskorinStream* stream, float open, float high,
                                                    float low, float close, float* code,
                                                    float* weight);

/* Many series laid end to end: series s is bars offsets[s] to
 * offsets[s + 1] - 1 of the four arrays (offsets holds `series` + 1
 * non-decreasing entries, each series at most INT32_MAX bars). Writes code
 * and weight (either may be null) for every bar, as one call per series
 * would, on up to `threads` threads (0: one per processor). Returns 0,
 * writing nothing, when the offsets are not as described (however their
 * differences would wrap), a price array is null while there are bars, an
 * array of offsets[series] floats could not exist at one of the six
 * pointers (past PTRDIFF_MAX bytes or the end of the address space), or
 * code or weight shares memory with a price array or with each other (the
 * series run at once); 1 otherwise. */
TESKORIN_API int TESKORIN_CALL TeskorinPanel(const float* open, const float* high, const float* low,
                                             const float* close, const int64_t* offsets,
                                             int32_t series, int32_t threads, float* code,
                                             float* weight);

#ifdef __cplusplus
}
#endif

#endif /* TESKORIN_EXTENDED_H */
