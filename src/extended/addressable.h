// Whether the arrays a count or an offset describes can exist.
#pragma once

#include <cstddef>
#include <cstdint>

namespace teskorin {

// An array of `floats` floats from `array`: no larger than an object may
// be, and not past the end of the address space. A count beyond that would
// have `array + count` wrap, to memory below the array.
inline bool Addressable(const float* array, int64_t floats) {
    if (floats < 0 || uint64_t(floats) > uint64_t(PTRDIFF_MAX) / sizeof(float)) return false;
    return reinterpret_cast<uintptr_t>(array) <= UINTPTR_MAX - uintptr_t(floats) * sizeof(float);
}

}  // namespace teskorin
