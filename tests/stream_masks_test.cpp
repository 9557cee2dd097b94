// A stream state damaged in one field of its header alone, the others and
// the check word left as they were: every field is sealed, so each such
// state is taken for one the library did not make and reset to an empty
// stream. A mask of slots changed inside the ring (where the range check
// cannot see it) tests the seal alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "extended/stream_thresholds.h"
#include "fixtures.h"
#include "teskorin.h"
#include "teskorin_extended.h"

namespace teskorin::test {
namespace {

StreamHeader HeaderOf(const TeskorinStream& stream) {
    StreamHeader header;
    std::memcpy(&header, &stream, sizeof header);
    return header;
}

std::vector<float> Codes(const Series& s) {
    std::vector<float> code(s.size());
    CandleCode(s.open.data(), s.high.data(), s.low.data(), s.close.data(), int32_t(s.size()),
               code.data());
    return code;
}

TEST(StreamSeal, EachFieldOfTheHeaderChangedAloneResetsTheStream) {
    // A history with a non-finite bar in the window, so that its mask is
    // not empty; bars after it that a fresh stream has no value for at first.
    Series history = RandomWalk(230, 92);
    history.close[200] = std::numeric_limits<float>::quiet_NaN();
    const Series next = RandomWalk(120, 93);
    const std::vector<float> fresh = Codes(next);
    using Change = std::function<void(StreamHeader&)>;
    const std::vector<std::pair<std::string, Change>> fields = {
        {"non-finite mask: a slot set", [](StreamHeader& h) { h.nonFinite ^= uint64_t(1) << 3; }},
        {"non-finite mask: its slot cleared",
         [](StreamHeader& h) { h.nonFinite &= h.nonFinite - 1; }},
        {"unsplittable mask: a slot set",
         [](StreamHeader& h) { h.unsplittable ^= uint64_t(1) << 3; }},
        {"unsplittable mask: the last slot set",
         [](StreamHeader& h) { h.unsplittable ^= uint64_t(1) << (WindowLength - 1); }},
        {"count of bars one more", [](StreamHeader& h) { h.bars += 1; }},
        {"count of slides one more", [](StreamHeader& h) { h.slides += 1; }},
    };
    for (const auto& [what, change] : fields) {
        SCOPED_TRACE(what);
        auto stream = std::make_unique<TeskorinStream>();
        TeskorinStreamSeed(stream.get(), history.open.data(), history.high.data(),
                           history.low.data(), history.close.data(), int64_t(history.size()));
        StreamHeader header = HeaderOf(*stream);
        ASSERT_NE(header.nonFinite, 0u) << "the history's NaN left its window";
        const StreamHeader before = header;
        change(header);
        ASSERT_NE(std::memcmp(&header, &before, sizeof header), 0);
        ASSERT_EQ(header.check, before.check);
        std::memcpy(stream.get(), &header, sizeof header);
        std::vector<float> got(next.size());
        for (size_t bar = 0; bar < next.size(); ++bar)
            TeskorinStreamPush(stream.get(), next.open[bar], next.high[bar], next.low[bar],
                               next.close[bar], &got[bar], nullptr);
        size_t same = 0;
        while (same < next.size() && Bits(got[same]) == Bits(fresh[same])) ++same;
        EXPECT_EQ(same, next.size()) << "the damaged state was kept: bar " << same << " is "
                                     << got[same] << ", a fresh stream's " << fresh[same];
    }
}

}  // namespace
}  // namespace teskorin::test
