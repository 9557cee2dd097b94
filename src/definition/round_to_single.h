// Rounding a double to single precision so that no optimisation can undo it.
//
// GCC 12's SLP vectoriser has been seen to drop the rounding in
// double(float(a - h)) when it packs two such expressions into one vector:
// the threshold reached the comparison unrounded, and a shadow equal to the
// rounded threshold got the next class. TESKORIN_OPAQUE, an empty asm that
// claims to modify a value in its register, makes the rounded value opaque,
// so the widening that follows must start from it. It emits no instruction.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
// Any SSE register: floats, and vectors of 16 or 32 bytes.
#define TESKORIN_OPAQUE(value) __asm__("" : "+x"(value))
#elif defined(__aarch64__)
// Any SIMD and floating-point register.
#define TESKORIN_OPAQUE(value) __asm__("" : "+w"(value))
#else
// Elsewhere (x87 builds among them) a round trip through memory, which also
// drops any excess precision.
#define TESKORIN_OPAQUE(value) __asm__("" : "+m"(value))
#endif

namespace teskorin {

inline float RoundToSingle(double x) {
    float rounded = float(x);
    TESKORIN_OPAQUE(rounded);
    return rounded;
}

}  // namespace teskorin
