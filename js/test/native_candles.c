/* The native build's values for series the JavaScript tests make: reads
 * i32 count and open, high, low and close (count floats each) from standard
 * input, writes code and weight (count floats each) and the thresholds
 * (6 * count) to standard output, as the library gives them. */
#include <stdio.h>
#include <stdlib.h>

#include "teskorin_extended.h"

int main(void) {
    int32_t count;
    if (fread(&count, 4, 1, stdin) != 1 || count < 0) return 1;
    const size_t n = (size_t)count;
    float* prices = malloc(4 * n * sizeof(float) + 1);
    float* out = malloc(8 * n * sizeof(float) + 1);
    if (!prices || !out || fread(prices, sizeof(float), 4 * n, stdin) != 4 * n) return 1;
    TeskorinCandles(prices, prices + n, prices + 2 * n, prices + 3 * n, count, out, out + n);
    TeskorinThresholds(prices, prices + n, prices + 2 * n, prices + 3 * n, count, out + 2 * n);
    if (fwrite(out, sizeof(float), 8 * n, stdout) != 8 * n) return 1;
    free(prices);
    free(out);
    return 0;
}
