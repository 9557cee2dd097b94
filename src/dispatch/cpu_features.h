// What this processor and operating system can run. Built for the oldest
// supported processor, like everything outside the kernels.
#pragma once

#include <cstdint>

namespace teskorin {

enum CpuFeature : uint32_t {
    FeatureSse2 = 1u << 0,
    FeatureAvx2 = 1u << 1,    // with FMA, and YMM state saved by the OS
    FeatureAvx512 = 1u << 2,  // F, DQ and VL, and ZMM state saved by the OS
    FeatureNeon = 1u << 3,    // Advanced SIMD with double precision lanes
    FeatureWasmSimd128 = 1u << 4,
};

// The features present, as a mask of CpuFeature. Asks the processor each
// time (CPUID can cost microseconds on a virtual machine): cache it.
uint32_t DetectCpuFeatures();

}  // namespace teskorin
