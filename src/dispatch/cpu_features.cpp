#include "dispatch/cpu_features.h"

#if TESKORIN_TARGET_X86
#include <cpuid.h>
#endif

namespace teskorin {

#if TESKORIN_TARGET_X86
namespace {

struct Registers {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Registers Cpuid(unsigned leaf, unsigned subleaf = 0) {
    Registers r;
    if (!__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) return {};
    return r;
}

// Which register states the operating system saves on a context switch;
// a processor's AVX is no use unless the wider registers are among them.
unsigned long long EnabledRegisterState() {
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

bool Bit(unsigned reg, int bit) { return (reg >> bit) & 1u; }

}  // namespace

uint32_t DetectCpuFeatures() {
    uint32_t features = 0;
    const Registers leaf1 = Cpuid(1);
    if (Bit(leaf1.edx, 26)) features |= FeatureSse2;
    const bool osxsave = Bit(leaf1.ecx, 27);
    if (!osxsave || !Bit(leaf1.ecx, 28)) return features;  // no AVX, or the OS does not manage it
    const unsigned long long xcr0 = EnabledRegisterState();
    const bool ymmSaved = (xcr0 & 0x6) == 0x6;    // XMM and upper YMM
    const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;  // plus opmask and ZMM
    if (__get_cpuid_max(0, nullptr) < 7) return features;
    const Registers leaf7 = Cpuid(7, 0);
    const bool fma = Bit(leaf1.ecx, 12);
    const bool avx2 = ymmSaved && fma && Bit(leaf7.ebx, 5);
    if (avx2) features |= FeatureAvx2;
    if (avx2 && zmmSaved && Bit(leaf7.ebx, 16) /* F */ && Bit(leaf7.ebx, 17) /* DQ */ &&
        Bit(leaf7.ebx, 31) /* VL */)
        features |= FeatureAvx512;
    return features;
}

#elif TESKORIN_TARGET_AARCH64

// Advanced SIMD, double-precision lanes included, is part of every 64-bit
// ARM processor that runs Linux.
uint32_t DetectCpuFeatures() { return FeatureNeon; }

#elif TESKORIN_TARGET_WASM_SIMD128

// The engine validated this module, whose kernel holds SIMD128 code: it
// has SIMD128. Engines without it load the module built without.
uint32_t DetectCpuFeatures() { return FeatureWasmSimd128; }

#else

uint32_t DetectCpuFeatures() { return 0; }

#endif

}  // namespace teskorin
