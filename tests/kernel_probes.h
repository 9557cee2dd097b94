// Each kernel's probes (kernels/probes.h) by path: the tests reach a
// kernel's parts here, past dispatch, which production code never does.
#pragma once

#include "kernels/probes.h"

namespace teskorin::test {

struct KernelProbes {
    Path path;
    ProbeBlockFn block;
    ProbeComposeFn compose;
    ProbeFilteredFn filtered;
};

#define TESKORIN_PROBES(Name) \
    { Path::Name, ProbeBlock##Name, ProbeCompose##Name, ProbeFiltered##Name }

inline const KernelProbes* ProbesOf(Path path) {
    static const KernelProbes kAll[] = {
        TESKORIN_PROBES(Portable),
#if TESKORIN_TARGET_X86
        TESKORIN_PROBES(Sse2),
        TESKORIN_PROBES(Avx2),
        TESKORIN_PROBES(Avx512),
#endif
#if TESKORIN_TARGET_AARCH64
        TESKORIN_PROBES(Neon),
#endif
#if TESKORIN_TARGET_WASM_SIMD128
        TESKORIN_PROBES(WasmSimd128),
#endif
    };
    for (const KernelProbes& probes : kAll)
        if (probes.path == path) return &probes;
    return nullptr;
}

#undef TESKORIN_PROBES

}  // namespace teskorin::test
