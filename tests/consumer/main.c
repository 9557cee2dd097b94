/* Calls both exports through the installed header and library. */
#include <stdio.h>

#include <teskorin.h>

int main(void) {
    enum { N = TESKORIN_WARMUP_BARS + 10 };
    float open[N], high[N], low[N], close[N], code[N], weight[N];
    int k;
    for (k = 0; k < N; ++k) { /* alternating white and black bars */
        open[k] = 10.0f;
        close[k] = k % 2 ? 11.0f : 9.0f;
        high[k] = 12.0f;
        low[k] = 8.0f;
    }
    CandleCode(open, high, low, close, N, code);
    CandleWeight(open, high, low, close, N, weight);
    printf("last bar: code %g, weight %g\n", code[N - 1], weight[N - 1]);
    return code[TESKORIN_WARMUP_BARS - 1] == TESKORIN_NO_VALUE &&
                   code[N - 1] != TESKORIN_NO_VALUE && weight[N - 1] != 0
               ? 0
               : 1;
}
