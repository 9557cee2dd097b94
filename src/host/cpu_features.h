#pragma once

namespace teskorin {

struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;    // with FMA, and YMM state saved by the OS
    bool avx512 = false;  // F, DQ and VL, and ZMM state saved by the OS
};

CpuFeatures DetectCpuFeatures();

}  // namespace teskorin
