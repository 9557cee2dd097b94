// The generic body's vocabulary: loads and stores of GCC vectors, and a
// one-lane vector for the bars after the last whole one.
//
// The vector traits L a kernel unit defines and instantiates the body with:
//   D, F      vectors of W doubles and W floats (GCC vector extensions)
//   W         lanes
//   G         groups of W lanes computed together
//   Chains    running averages one accumulation loop may keep in flight
//             (each with its sums); when a multiple of three, the three
//             measures of Chains / 3 groups share each loop
//   ThisPath  the Path this unit implements
//   Sqrt(D)   lane-wise square root
//   Widen(F), Narrow(D)  exact widening and round-to-nearest narrowing, one
//             instruction each (GCC 12 splits __builtin_convertvector of
//             eight lanes into two halves); Narrow's result is kept behind
//             TESKORIN_OPAQUE, so that no Widen(Narrow(x)) folds to x
//   MulAdd(a, b, c)  a * b + c; may be fused, because every use has a
//             product of two floats, which is exact in double
//   FloatFma, MulAddF(F, F, F)  whether a single-rounding float fused
//             multiply-add exists, and that operation
//   PairedFloats, F2, MulAddF2  whether the float sums of two groups may
//             share one vector F2 of 2 * W floats, and its fused multiply-add
//   MulAdd4(Double4, Double4, Double4)  MulAdd on four doubles (the
//             stream's window), where FloatFma
//
// Everything in generic/ has internal linkage: each unit is built for its
// own instruction set, and a shared out-of-line copy could be picked by the
// linker for a processor that lacks it.
#pragma once

#include <cstdint>
#include <cstring>

#include "definition/round_to_single.h"

// The stream's window passes four doubles between inlined functions of
// one unit; GCC's note that this changes the ABI without AVX is moot for
// functions of internal linkage.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace teskorin {
namespace {

// Keeps a loaded vector in one register for all its uses. GCC 12 otherwise
// folds the load into one use and loads again for the other: with AVX-512
// that doubled the loads of the paired float sums, which mostly cross a
// cache line, and took away the gain of pairing them.
#if defined(__AVX512F__)
#define TESKORIN_IN_REGISTER(value) __asm__("" : "+v"(value))
#elif (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define TESKORIN_IN_REGISTER(value) __asm__("" : "+x"(value))
#elif defined(__aarch64__)
#define TESKORIN_IN_REGISTER(value) __asm__("" : "+w"(value))
#else
#define TESKORIN_IN_REGISTER(value) (void)(value)
#endif

// Four doubles: the stream's three measures and a zero.
typedef double Double4 __attribute__((vector_size(32)));

template <class V, class T>
V LoadAs(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
void StoreAs(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// RoundToSingle, this unit's own copy: the definition's has external
// linkage, and a Debug build emitted it, AVX-encoded, from the AVX units,
// where the linker could pick it for every caller.
inline float NarrowToSingle(double x) {
    float rounded = float(x);
    TESKORIN_OPAQUE(rounded);
    return rounded;
}

template <class V>
V Splat(double x) {
    return V{} + x;
}
// One lane, also when the library is compiled (ClassTables). Only this
// one: declared constexpr, and so inline, the vectors' changed GCC's
// inlining across the kernels.
template <>
constexpr double Splat<double>(double x) {
    return double{} + x;
}

// Unbiased exponent of a finite, nonzero double.
inline int32_t ExponentOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return int32_t((bits >> 52) & 0x7FF) - 1023;
}

// One lane, for the bars after the last whole vector.
struct OneLane {
    typedef double D __attribute__((vector_size(8)));
    typedef float F __attribute__((vector_size(4)));
    static constexpr int W = 1;
    static D Widen(F v) { return __builtin_convertvector(v, D); }
    static F Narrow(D v) {
        float rounded = float(v[0]);
        TESKORIN_OPAQUE(rounded);
        return F{rounded};
    }
};

}  // namespace
}  // namespace teskorin
