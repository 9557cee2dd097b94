// The floating-point environments the tests run the library under: the four
// rounding modes, and flush-to-zero and denormals-are-zero where the
// processor has them. One table, and one way of setting an entry of it.
#pragma once

#include <fenv.h>
#if TESKORIN_TARGET_X86
#include <xmmintrin.h>
#endif

#include <cstdint>

namespace teskorin::test {

#if TESKORIN_TARGET_X86
// MXCSR control bits.
constexpr uint32_t kMxcsrDenormalsAreZero = 1u << 6;  // DAZ: subnormal inputs read as 0
constexpr uint32_t kMxcsrFlushToZero = 1u << 15;      // FTZ: subnormal results become 0
constexpr uint32_t kMxcsrFlags = 0x3Fu;               // the sticky exception flags, IE to PE
#elif TESKORIN_TARGET_AARCH64
// FPCR.FZ: flushes subnormal results and inputs alike, both bits at once.
constexpr uint64_t kFpcrFlushToZero = uint64_t(1) << 24;
#endif

// Which flushing an environment asks for.
enum Flush : unsigned {
    kFlushGradual = 0,
    kFlushResults = 1u << 0,  // flush-to-zero: subnormal results become 0
    kFlushInputs = 1u << 1,   // denormals-are-zero: subnormal inputs read as 0
    kFlushBoth = kFlushResults | kFlushInputs,
};

// Sets the flushing asked for and clears the rest; on 64-bit ARM either
// kind sets FZ, elsewhere without them nothing changes.
inline void SetFlush(unsigned flush) {
#if TESKORIN_TARGET_X86
    const uint32_t bits = ((flush & kFlushResults) ? kMxcsrFlushToZero : 0u) |
                          ((flush & kFlushInputs) ? kMxcsrDenormalsAreZero : 0u);
    _mm_setcsr((_mm_getcsr() & ~(kMxcsrFlushToZero | kMxcsrDenormalsAreZero)) | bits);
#elif TESKORIN_TARGET_AARCH64
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr = flush ? fpcr | kFpcrFlushToZero : fpcr & ~kFpcrFlushToZero;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#else
    (void)flush;
#endif
}

struct FloatEnvironment {
    const char* name;
    int rounding;
    unsigned flush;  // Flush bits
};

// Every environment a test picks from.
enum class Env : int {
    ToNearest,
    Downward,
    Upward,
    TowardZero,
    FlushToZero,
    DenormalsAreZero,
    FlushBoth,  // both bits, as a host sets them
    FlushBothDownward,
    FlushBothUpward,
};
inline constexpr FloatEnvironment kFloatEnvironments[] = {
    {"to nearest", FE_TONEAREST, kFlushGradual},
    {"downward", FE_DOWNWARD, kFlushGradual},
    {"upward", FE_UPWARD, kFlushGradual},
    {"toward zero", FE_TOWARDZERO, kFlushGradual},
    {"flush-to-zero", FE_TONEAREST, kFlushResults},
    {"denormals-are-zero", FE_TONEAREST, kFlushInputs},
    {"flush to zero", FE_TONEAREST, kFlushBoth},
    {"both, downward", FE_DOWNWARD, kFlushBoth},
    {"both, upward", FE_UPWARD, kFlushBoth},
};
constexpr const FloatEnvironment& EnvironmentAt(Env e) { return kFloatEnvironments[int(e)]; }

// To nearest with gradual underflow: the environment a program starts in.
constexpr bool IsDefault(const FloatEnvironment& e) {
    return e.rounding == FE_TONEAREST && e.flush == kFlushGradual;
}

// Sets an environment; false where the rounding mode is refused.
inline bool EnterEnvironment(const FloatEnvironment& e) {
    const bool ok = fesetround(e.rounding) == 0;
    SetFlush(e.flush);
    return ok;
}
inline void LeaveEnvironment() {
    fesetround(FE_TONEAREST);
    SetFlush(kFlushGradual);
}

}  // namespace teskorin::test
