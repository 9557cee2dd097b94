// The thresholds a stream measured its newest bar against, for the tests.
#pragma once

#include "definition/candles.h"
#include "teskorin_extended.h"

namespace teskorin {

// Of a stream whose newest bar has a full window of finite prices.
CandleBands StreamThresholds(const TeskorinStream& stream);

}  // namespace teskorin
