// The constants of both indicators.
#pragma once

#include <cstdint>

#include "teskorin.h"

namespace teskorin {

// Bars per window; also the number of leading bars without a value.
constexpr int32_t WindowLength = 55;
// Half-width of the bands in sample standard deviations.
constexpr float BandWidth = 0.5f;
// Both are held in single precision on purpose: the results are defined with
// the rounded values (bits 3D124925 and 3F76DB6E), not with 2/56 exactly.
constexpr float SmoothingFactor = float(2.0 / (WindowLength + 1));
constexpr float SmoothingComplement = float(1.0 - double(SmoothingFactor));

// Written for bars without a value: 3.4e38 rounded to single precision
// (bits 7F7FC99E), not the largest float.
constexpr float NoValue = 3.4e38f;
static_assert(NoValue == TESKORIN_NO_VALUE, "the C header and the library agree on the marker");
static_assert(WindowLength == TESKORIN_WARMUP_BARS,
              "every bar before the first full window is blank");

}  // namespace teskorin
