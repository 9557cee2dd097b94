/* The R entry point: four price vectors in, CandleCode or CandleWeight out,
 * NA where a bar has no value. Working memory comes from R (R_alloc), freed
 * by R when the call returns. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "teskorin.h"

SEXP teskorin_indicator(SEXP open, SEXP high, SEXP low, SEXP close, SEXP weight) {
    const SEXP prices[4] = {open, high, low, close};
    const R_xlen_t n = XLENGTH(open);
    float* buffer;
    float* columns[4];
    float* out;
    SEXP result;
    R_xlen_t i;
    int k;

    for (k = 0; k < 4; ++k) {
        if (TYPEOF(prices[k]) != REALSXP) error("prices must be double vectors");
        if (XLENGTH(prices[k]) != n) error("prices must have equal lengths");
    }
    if (n > INT32_MAX) error("%.0f bars is more than a 32-bit count holds", (double)n);
    buffer = (float*)R_alloc((size_t)n * 5 + 1, sizeof(float));
    for (k = 0; k < 4; ++k) {
        const double* values = REAL(prices[k]);
        columns[k] = buffer + (size_t)k * (size_t)n;
        for (i = 0; i < n; ++i) columns[k][i] = (float)values[i]; /* NA becomes NaN */
    }
    out = buffer + (size_t)4 * (size_t)n;
    if (asLogical(weight))
        CandleWeight(columns[0], columns[1], columns[2], columns[3], (int32_t)n, out);
    else
        CandleCode(columns[0], columns[1], columns[2], columns[3], (int32_t)n, out);

    result = PROTECT(allocVector(REALSXP, n));
    for (i = 0; i < n; ++i) {
        uint32_t bits;
        memcpy(&bits, &out[i], sizeof bits);
        REAL(result)[i] = bits == TESKORIN_NO_VALUE_BITS ? NA_REAL : (double)out[i];
    }
    UNPROTECT(1);
    return result;
}

static const R_CallMethodDef kCallMethods[] = {
    {"teskorin_indicator", (DL_FUNC)&teskorin_indicator, 5}, {NULL, NULL, 0}};

void R_init_teskorin(DllInfo* dll) {
    R_registerRoutines(dll, NULL, kCallMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
