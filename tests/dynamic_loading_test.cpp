// The library as a host sees it: loaded at run time, exports bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

TEST(Loader, BindsBothExportsByNameAndMatchesTheReference) {
    void* handle = dlopen(TESKORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto code = reinterpret_cast<IndicatorFn>(dlsym(handle, "CandleCode"));
    const auto weight = reinterpret_cast<IndicatorFn>(dlsym(handle, "CandleWeight"));
    ASSERT_NE(code, nullptr);
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(dlsym(handle, "RunBars"), nullptr);

    const Series s = RandomWalk(1000, 17);
    std::vector<float> got(s.size()), wantCode(s.size()), wantWeight(s.size());
    SeriesReference({s.open.data(), s.high.data(), s.low.data(), s.close.data()}, 1000,
                    {wantCode.data(), wantWeight.data(), nullptr});
    for (const auto& [loaded, want] : {std::pair{code, &wantCode}, {weight, &wantWeight}}) {
        loaded(s.open.data(), s.high.data(), s.low.data(), s.close.data(), 1000, got.data());
        for (size_t bar = 0; bar < s.size(); ++bar)
            ASSERT_EQ(Bits(got[bar]), Bits((*want)[bar])) << bar;
    }
    EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace
}  // namespace teskorin::test
