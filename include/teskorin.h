/*
 * Teskorin: candlestick classification over a series of price bars.
 *
 * Plain C; usable from C and C++. Both exports share one contract:
 *   - open, high, low, close: parallel arrays of at least `count` prices,
 *     bar 0 the oldest; read only.
 *   - result: at least `count` floats, written only, exactly result[0] to
 *     result[count - 1].
 *   - result may overlap the price arrays (a buffer reused): when it starts
 *     at or after every price array it overlaps, or at or before every one
 *     (result == close, or shifted by any number of bars either way), the
 *     values are those of separate arrays. When it starts after one price
 *     array it overlaps and before another, every bar gets
 *     TESKORIN_NO_VALUE: no order of the bars reads each price before a
 *     result is stored over it.
 *   - count <= 0: nothing is read or written.
 *   - Bars 0 to 54 get TESKORIN_NO_VALUE: each value is judged against the
 *     55 bars ending at it, and the first full window that the indicator
 *     uses ends at bar 55.
 *   - A bar whose window (itself and the 54 bars before it) holds a NaN or
 *     infinite price also gets TESKORIN_NO_VALUE; other bars are unaffected.
 *   - With count > 0 and any pointer null, the call returns without writing.
 *   - No state, no allocation, no locks: any number of threads may call at
 *     once on distinct result arrays. The caller's floating-point control
 *     state is neither read nor changed.
 */
#ifndef TESKORIN_H
#define TESKORIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TESKORIN_API __declspec(dllexport)
#if defined(_M_IX86) || defined(__i386__)
/* 32-bit hosts bind these as cdecl: the caller pops the arguments. */
#define TESKORIN_CALL __cdecl
#else
#define TESKORIN_CALL
#endif
#else
#define TESKORIN_API __attribute__((visibility("default")))
#define TESKORIN_CALL
#endif

/* The no-value marker: 3.4e38 rounded to single precision (bits 7F7FC99E),
 * deliberately not FLT_MAX (7F7FFFFF). The cast drops excess precision where
 * float expressions are evaluated wider (x87, FLT_EVAL_METHOD 2), so that
 * comparing a stored result with it holds there too. */
#define TESKORIN_NO_VALUE ((float)3.4e38f)
#define TESKORIN_NO_VALUE_BITS 0x7F7FC99Eu

/* Number of leading bars that always get TESKORIN_NO_VALUE. */
#define TESKORIN_WARMUP_BARS 55

/* Shape code of each bar, a whole number 0..127: direction and body size in
 * bits 4-6, upper shadow size in bits 2-3, inverted lower shadow size in
 * bits 0-1. */
TESKORIN_API void TESKORIN_CALL CandleCode(const float* open, const float* high, const float* low,
                                           const float* close, int32_t count, float* result);

/* Signed weight of each bar, a multiple of 4 in -124..124 and never 0:
 * positive for white bars, negative for black, dojis by their longer
 * shadow. */
TESKORIN_API void TESKORIN_CALL CandleWeight(const float* open, const float* high, const float* low,
                                             const float* close, int32_t count, float* result);

#ifdef __cplusplus
}
#endif

#endif /* TESKORIN_H */
