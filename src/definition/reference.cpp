#include "definition/candles.h"

namespace teskorin {

void SeriesReference(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs) {
    RunBars(prices, count, outputs);
}

}  // namespace teskorin
