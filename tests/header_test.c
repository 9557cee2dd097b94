/* The public header compiles as plain C, and a C program can call both
 * exports: the example series against its expected outputs. */
#include <stdio.h>
#include <string.h>

#include "teskorin.h"

/* Reads "bar,CandleCode,CandleWeight" lines; an empty field is no value. */
static int ReadGolden(float* code, float* weight, int count) {
    FILE* f = fopen(TESKORIN_GOLDEN_EXAMPLE, "r");
    char line[128];
    int bar = 0;
    if (!f || !fgets(line, sizeof line, f)) return 0;
    while (bar < count && fgets(line, sizeof line, f)) {
        int index;
        float c, w;
        if (sscanf(line, "%d,%f,%f", &index, &c, &w) == 3) {
            code[bar] = c;
            weight[bar] = w;
        } else {
            code[bar] = weight[bar] = TESKORIN_NO_VALUE;
        }
        ++bar;
    }
    fclose(f);
    return bar;
}

/* The first `count` bars of the example series. */
static int ReadExample(float* open, float* high, float* low, float* close, int count) {
    FILE* f = fopen(TESKORIN_EXAMPLE_SERIES, "r");
    char line[128];
    int bar = 0;
    if (!f || !fgets(line, sizeof line, f)) return 0;
    while (bar < count && fgets(line, sizeof line, f) &&
           sscanf(line, "%f,%f,%f,%f", &open[bar], &high[bar], &low[bar], &close[bar]) == 4)
        ++bar;
    fclose(f);
    return bar;
}

int main(void) {
    float open[60], high[60], low[60], close[60], code[60], weight[60];
    float wantCode[60], wantWeight[60];
    float marker = TESKORIN_NO_VALUE;
    unsigned int bits;
    int k, failures = 0;

    if (ReadGolden(wantCode, wantWeight, 60) != 60) {
        printf("cannot read %s\n", TESKORIN_GOLDEN_EXAMPLE);
        return 1;
    }
    if (ReadExample(open, high, low, close, 60) != 60) {
        printf("cannot read %s\n", TESKORIN_EXAMPLE_SERIES);
        return 1;
    }
    CandleCode(open, high, low, close, 60, code);
    CandleWeight(open, high, low, close, 60, weight);

    memcpy(&bits, &marker, sizeof bits);
    if (bits != TESKORIN_NO_VALUE_BITS) ++failures;
    for (k = 0; k < TESKORIN_WARMUP_BARS; ++k)
        if (code[k] != TESKORIN_NO_VALUE || weight[k] != TESKORIN_NO_VALUE) ++failures;
    for (k = 0; k < 60; ++k)
        if (code[k] != wantCode[k] || weight[k] != wantWeight[k]) ++failures;
    printf("%s\n", failures ? "C header test failed" : "C header test passed");
    return failures != 0;
}
