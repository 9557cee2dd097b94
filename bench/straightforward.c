/* Both indicators written the obvious way, for the benchmark to measure the
 * library against: every bar from the 55th on accumulates its three windows
 * from scratch, 55 steps each, in float, then classifies the bar. Nothing
 * from the library, no sliding sums, no vectors: what a careful reader of
 * src/definition/candles.h would write in C. Compiled with the project's
 * -ffp-contract=off, so that its bits are the library's. */
#include <math.h>
#include <stdint.h>

enum { kWindow = 55 };

/* The constants as the definition rounds them (bits 3D124925, 3F76DB6E),
 * and the marker of a bar without a value (bits 7F7FC99E). */
static const float kSmoothing = (float)(2.0 / (kWindow + 1));
static const float kBandWidth = 0.5f;
#define NO_VALUE 3.4e38f

enum { kNone = 0, kSmall = 1, kMedium = 2, kLarge = 3 };
enum { kBlack, kDoji, kWhite };

typedef struct {
    float lower, upper;
} Bands;

static double Body(float open, float close) { return fabs((double)open - (double)close); }

static double Upper(float open, float high, float close) {
    double top = close < open ? open : close;
    return (double)high - top;
}

static double Lower(float open, float low, float close) {
    double bottom = close < open ? close : open;
    return bottom - (double)low;
}

/* One measure's window ending at `bar`: an exponential average seeded with
 * 0, a sum and a sum of squares, each stored to float after every step. */
static Bands WindowBands(const float* open, const float* high, const float* low, const float* close,
                         int32_t bar, int which) {
    const float complement = (float)(1.0 - (double)kSmoothing);
    float average = 0.0f, sum = 0.0f, squares = 0.0f;
    for (int32_t j = bar - (kWindow - 1); j <= bar; ++j) {
        double x = which == 0   ? Body(open[j], close[j])
                   : which == 1 ? Upper(open[j], high[j], close[j])
                                : Lower(open[j], low[j], close[j]);
        average = (float)((double)complement * (double)average + (double)kSmoothing * x);
        sum = (float)(x + (double)sum);
        squares = (float)(x * x + (double)squares);
    }
    Bands bands = {average, average};
    double s = sum;
    double variance = (double)squares - s * s / kWindow;
    if (variance > 0.0) {
        double halfWidth = sqrt(variance / (kWindow - 1)) * (double)kBandWidth;
        bands.lower = (float)((double)average - halfWidth);
        bands.upper = (float)((double)average + halfWidth);
    }
    return bands;
}

static int Finite(const float* open, const float* high, const float* low, const float* close,
                  int32_t bar) {
    return isfinite(open[bar]) && isfinite(high[bar]) && isfinite(low[bar]) && isfinite(close[bar]);
}

/* `count` bars; a null output is not written. The outputs must not overlap
 * the prices. */
void StraightforwardSeries(const float* open, const float* high, const float* low,
                           const float* close, int32_t count, float* code, float* weight) {
    /* A value needs a full window of finite prices: bars with a bad price
     * among the last 55, counted as the loop slides; bar 0 lies in no window
     * that counts. */
    int32_t bad = 0;
    for (int32_t bar = 0; bar < count; ++bar) {
        bad += bar >= 1 && !Finite(open, high, low, close, bar);
        if (bar - kWindow >= 1) bad -= !Finite(open, high, low, close, bar - kWindow);
        if (bar < kWindow || bad > 0) {
            if (code) code[bar] = NO_VALUE;
            if (weight) weight[bar] = NO_VALUE;
            continue;
        }

        Bands bodyBands = WindowBands(open, high, low, close, bar, 0);
        Bands upperBands = WindowBands(open, high, low, close, bar, 1);
        Bands lowerBands = WindowBands(open, high, low, close, bar, 2);

        /* Body and lower shadow are compared in float, the upper shadow in
         * double. */
        float o = open[bar], c = close[bar];
        float body = (float)Body(o, c);
        double us = Upper(o, high[bar], c);
        float ls = (float)Lower(o, low[bar], c);

        int direction = c > o ? kWhite : c < o ? kBlack : kDoji;
        int bodyClass = body <= bodyBands.lower   ? kSmall
                        : body <= bodyBands.upper ? kMedium
                                                  : kLarge;
        int upperClass = us > (double)upperBands.upper               ? kLarge
                         : us > (double)upperBands.lower && us > 0.0 ? kMedium
                         : us > 0.0                                  ? kSmall
                                                                     : kNone;
        int lowerClass = ls == 0.0f                            ? kNone
                         : ls > 0.0f && ls <= lowerBands.lower ? kSmall
                         : ls > 0.0f && ls <= lowerBands.upper ? kMedium
                                                               : kLarge;
        int upperAtLeastLower = us >= (double)ls;

        if (code) {
            int scale = direction == kWhite   ? 4 + bodyClass
                        : direction == kBlack ? 3 - bodyClass
                        : upperAtLeastLower   ? 4
                                              : 3;
            code[bar] = (float)(scale * 16 + 4 * upperClass + (3 - lowerClass));
        }
        if (weight) {
            int sign = direction == kBlack ? -1 : 1;
            int bodyTerm =
                direction == kDoji ? (upperAtLeastLower ? 64 : -64) : sign * (64 + 16 * bodyClass);
            weight[bar] = (float)(bodyTerm + sign * 4 * upperClass - sign * 4 * (3 - lowerClass));
        }
    }
}
