/* The R entry point: four price vectors in, CandleCode and CandleWeight out
 * (either or both, from one pass over the bars), NA where a bar has no value.
 * Working memory comes from R (R_alloc), freed by R when the call returns. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <limits.h>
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

static const R_CallMethodDef kCallMethods[] = {
    {"teskorin_candles", (DL_FUNC)&teskorin_candles, 6}, {NULL, NULL, 0}};

void R_init_teskorin(DllInfo* dll) {
    R_registerRoutines(dll, NULL, kCallMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
