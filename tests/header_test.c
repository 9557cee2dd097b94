/* The public header compiles as plain C, and a C program can call both
 * exports. */
#include <stdio.h>
#include <string.h>

#include "teskorin.h"

int main(void) {
    float open[60], high[60], low[60], close[60], code[60], weight[60];
    const float expectedCode[5] = {8, 31, 49, 104, 124};
    const float expectedWeight[5] = {-120, -96, -68, 104, 124};
    float marker = TESKORIN_NO_VALUE;
    unsigned int bits;
    int k, failures = 0;

    for (k = 0; k < 60; ++k) {
        open[k] = 100.0f + 0.5f * (float)(k % 7);
        close[k] = open[k] + 0.25f * (float)((k % 5) - 2);
        high[k] = (open[k] > close[k] ? open[k] : close[k]) + 0.25f * (float)(k % 3);
        low[k] = (open[k] < close[k] ? open[k] : close[k]) - 0.25f * (float)(k % 4);
    }
    CandleCode(open, high, low, close, 60, code);
    CandleWeight(open, high, low, close, 60, weight);

    memcpy(&bits, &marker, sizeof bits);
    if (bits != TESKORIN_NO_VALUE_BITS) ++failures;
    for (k = 0; k < TESKORIN_WARMUP_BARS; ++k)
        if (code[k] != TESKORIN_NO_VALUE || weight[k] != TESKORIN_NO_VALUE) ++failures;
    for (k = 0; k < 5; ++k)
        if (code[55 + k] != expectedCode[k] || weight[55 + k] != expectedWeight[k]) ++failures;
    printf("%s\n", failures ? "C header test failed" : "C header test passed");
    return failures != 0;
}
