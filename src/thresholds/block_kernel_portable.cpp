// One lane, plain double: the block algorithm for any processor.
#include <cmath>

#include "thresholds/block_kernel.h"

namespace teskorin {
namespace {
struct PortableLanes {
    typedef double D __attribute__((vector_size(8)));
    typedef float F __attribute__((vector_size(4)));
    static constexpr int W = 1;
    static constexpr int G = 4;
    static constexpr KernelPath Path = KernelPath::Portable;
    static D Sqrt(D v) { return D{std::sqrt(v[0])}; }
    static D Widen(F v) { return __builtin_convertvector(v, D); }
    static F Narrow(D v) {
        return __builtin_convertvector(v, F);
    }
    static D MulAdd(D a, D b, D c) { return a * b + c; }
};
}  // namespace

KernelPath CandleBlockPortable(const PriceSeries& prices, int32_t first, int32_t n, BlockResult& out) {
    return BlockKernel<PortableLanes>::Run(prices, first, n, out);
}

}  // namespace teskorin
