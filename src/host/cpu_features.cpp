// Which kernels this processor and operating system can run. Built for the
// oldest supported processor, like everything outside the kernels.
#include "host/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace teskorin {

#if defined(__x86_64__) || defined(__i386__)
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

CpuFeatures DetectCpuFeatures() {
    CpuFeatures f;
    const Registers leaf1 = Cpuid(1);
    f.sse2 = Bit(leaf1.edx, 26);
    const bool osxsave = Bit(leaf1.ecx, 27);
    if (!osxsave || !Bit(leaf1.ecx, 28)) return f;  // no AVX, or the OS does not manage it
    const unsigned long long xcr0 = EnabledRegisterState();
    const bool ymmSaved = (xcr0 & 0x6) == 0x6;              // XMM and upper YMM
    const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;            // plus opmask and ZMM
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    const Registers leaf7 = Cpuid(7, 0);
    const bool fma = Bit(leaf1.ecx, 12);
    f.avx2 = ymmSaved && fma && Bit(leaf7.ebx, 5);
    f.avx512 = zmmSaved && f.avx2 && Bit(leaf7.ebx, 16) /* F */ && Bit(leaf7.ebx, 17) /* DQ */ &&
               Bit(leaf7.ebx, 31) /* VL */;
    return f;
}

#else

CpuFeatures DetectCpuFeatures() { return {}; }

#endif

}  // namespace teskorin
