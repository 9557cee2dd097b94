/* The R entry points: four price vectors in, CandleCode and CandleWeight out
 * (either or both, from one pass over the bars), NA where a bar has no value;
 * and the scans the R code makes before it: prices beyond single precision,
 * bars that contradict themselves, integer64 values read as integers.
 * Working memory comes from R (R_alloc), freed by R when the call returns. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "teskorin_extended.h"

static SEXP as_r_values(const float* out, R_xlen_t n) {
    SEXP result = PROTECT(allocVector(REALSXP, n));
    double* values = REAL(result);
    R_xlen_t i;
    for (i = 0; i < n; ++i) {
        uint32_t bits;
        memcpy(&bits, &out[i], sizeof bits);
        values[i] = bits == TESKORIN_NO_VALUE_BITS ? NA_REAL : (double)out[i];
    }
    UNPROTECT(1);
    return result;
}

/* A list of the code and the weight, each NULL unless asked for. */
SEXP teskorin_candles(SEXP open, SEXP high, SEXP low, SEXP close, SEXP want_code,
                      SEXP want_weight) {
    const SEXP prices[4] = {open, high, low, close};
    const R_xlen_t n = XLENGTH(open);
    const int code_wanted = asLogical(want_code) == TRUE;
    const int weight_wanted = asLogical(want_weight) == TRUE;
    float* buffer;
    float* columns[4];
    float* code;
    float* weight;
    SEXP result;
    R_xlen_t i;
    int k;

    for (k = 0; k < 4; ++k) {
        if (TYPEOF(prices[k]) != REALSXP) error("prices must be double vectors");
        if (XLENGTH(prices[k]) != n) error("prices must have equal lengths");
    }
    if (n > INT32_MAX) error("%.0f bars is more than a 32-bit count holds", (double)n);
    buffer = (float*)R_alloc((size_t)n * 6 + 1, sizeof(float));
    for (k = 0; k < 4; ++k) {
        const double* values = REAL(prices[k]);
        columns[k] = buffer + (size_t)k * (size_t)n;
        for (i = 0; i < n; ++i) columns[k][i] = (float)values[i]; /* NA becomes NaN */
    }
    code = buffer + (size_t)4 * (size_t)n;
    weight = buffer + (size_t)5 * (size_t)n;
    if (code_wanted || weight_wanted)
        TeskorinCandles(columns[0], columns[1], columns[2], columns[3], (int32_t)n,
                        code_wanted ? code : NULL, weight_wanted ? weight : NULL);

    result = PROTECT(allocVector(VECSXP, 2));
    if (code_wanted) SET_VECTOR_ELT(result, 0, as_r_values(code, n));
    if (weight_wanted) SET_VECTOR_ELT(result, 1, as_r_values(weight, n));
    UNPROTECT(1);
    return result;
}

/* bit64's integer64 keeps each value's 64 bits in a double's storage, with
 * INT64_MIN for NA. */
static int64_t int64_at(SEXP x, R_xlen_t i) {
    int64_t value;
    memcpy(&value, &REAL(x)[i], sizeof value);
    return value;
}

/* integer64 prices as the floats the library reads, held in doubles. Straight
 * from the integer, rounded once: through a double first, 2^60 + 2^36 + 1
 * would round twice, to 2^60 rather than 2^60 + 2^37. */
SEXP teskorin_int64_prices(SEXP x) {
    const R_xlen_t n = XLENGTH(x);
    SEXP result;
    double* values;
    R_xlen_t i;
    if (TYPEOF(x) != REALSXP) error("integer64 values must be stored as doubles");
    result = PROTECT(allocVector(REALSXP, n));
    values = REAL(result);
    for (i = 0; i < n; ++i) {
        const int64_t v = int64_at(x, i);
        values[i] = v == INT64_MIN ? NA_REAL : (double)(float)v;
    }
    UNPROTECT(1);
    return result;
}

/* integer64 time stamps as two doubles that order like them, exactly: the
 * high 32 bits (signed) and the low 32. A double alone loses the last digits
 * of epoch nanoseconds. */
SEXP teskorin_int64_parts(SEXP x) {
    const R_xlen_t n = XLENGTH(x);
    SEXP result, high, low;
    R_xlen_t i;
    if (TYPEOF(x) != REALSXP) error("integer64 values must be stored as doubles");
    result = PROTECT(allocVector(VECSXP, 2));
    high = allocVector(REALSXP, n);
    SET_VECTOR_ELT(result, 0, high);
    low = allocVector(REALSXP, n);
    SET_VECTOR_ELT(result, 1, low);
    for (i = 0; i < n; ++i) {
        const int64_t v = int64_at(x, i);
        if (v == INT64_MIN) {
            REAL(high)[i] = REAL(low)[i] = NA_REAL;
        } else {
            const uint64_t low_bits = (uint64_t)v & 0xffffffffu;
            /* v with its low bits cleared is a multiple of 2^32: divided exactly. */
            REAL(high)[i] = (double)((v - (int64_t)low_bits) / ((int64_t)1 << 32));
            REAL(low)[i] = (double)low_bits;
        }
    }
    UNPROTECT(1);
    return result;
}

/* One pass over the four price columns (doubles of equal length): the first
 * row (from 1) and column (1 to 4) of a finite price that rounds to infinity
 * in single precision, and the number of bars with a high below the body or
 * a low above it, compared as the library reads them, and the first such row.
 * Rows and counts fit a double exactly. */
SEXP teskorin_scan(SEXP open, SEXP high, SEXP low, SEXP close) {
    const SEXP prices[4] = {open, high, low, close};
    const R_xlen_t n = XLENGTH(open);
    const double* columns[4];
    double beyond_row = 0, beyond_column = 0, contradictions = 0, first_contradiction = 0;
    SEXP result;
    R_xlen_t i;
    int k;
    for (k = 0; k < 4; ++k) {
        if (TYPEOF(prices[k]) != REALSXP || XLENGTH(prices[k]) != n)
            error("prices must be double vectors of equal lengths");
        columns[k] = REAL(prices[k]);
    }
    for (i = 0; i < n; ++i) {
        const float o = (float)columns[0][i], h = (float)columns[1][i];
        const float l = (float)columns[2][i], c = (float)columns[3][i];
        const float top = o < c ? c : o, bottom = c < o ? c : o;
        if (h < top || l > bottom)
            if (contradictions++ == 0) first_contradiction = (double)i + 1;
        /* A finite double that rounds to infinity; NaN and infinities pass. */
        if (beyond_row == 0 && (isinf(o) || isinf(h) || isinf(l) || isinf(c))) {
            for (k = 0; k < 4; ++k) {
                if (isinf((float)columns[k][i]) && isfinite(columns[k][i])) {
                    beyond_row = (double)i + 1;
                    beyond_column = k + 1;
                    break;
                }
            }
        }
    }
    result = PROTECT(allocVector(REALSXP, 4));
    REAL(result)[0] = beyond_row;
    REAL(result)[1] = beyond_column;
    REAL(result)[2] = contradictions;
    REAL(result)[3] = first_contradiction;
    UNPROTECT(1);
    return result;
}

static const R_CallMethodDef kCallMethods[] = {
    {"teskorin_candles", (DL_FUNC)&teskorin_candles, 6},
    {"teskorin_int64_prices", (DL_FUNC)&teskorin_int64_prices, 1},
    {"teskorin_int64_parts", (DL_FUNC)&teskorin_int64_parts, 1},
    {"teskorin_scan", (DL_FUNC)&teskorin_scan, 4},
    {NULL, NULL, 0}};

void R_init_teskorin(DllInfo* dll) {
    R_registerRoutines(dll, NULL, kCallMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
