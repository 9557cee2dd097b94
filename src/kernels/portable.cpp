// One lane, plain double: the block algorithm for any processor.
#include <cmath>

#include "kernels/generic/define.h"

namespace teskorin {
namespace {
struct PortableVectors {
    // Plain scalars: GCC 12 keeps one-element vectors in memory.
    typedef double D;
    typedef float F;
    typedef F F2;
    static constexpr int W = 1;
    static constexpr int G = 4;
    static constexpr int Chains = 4;
    static constexpr Path ThisPath = Path::Portable;
    static D Sqrt(D v) { return std::sqrt(v); }
    static D Widen(F v) { return D(v); }
    static F Narrow(D v) { return NarrowToSingle(v); }
    static constexpr bool PairedFloats = false;
    static constexpr bool FloatFma = false;
    static D MulAdd(D a, D b, D c) { return a * b + c; }
};
}  // namespace

TESKORIN_DEFINE_PATH(Portable, PortableVectors)

}  // namespace teskorin
