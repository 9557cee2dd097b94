// The host's environment: floating-point control state, unmasked traps,
// small stacks, arrays against inaccessible pages, many threads, bad input.
// Every test runs on every path this processor has.
#include <fenv.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#if TESKORIN_TARGET_X86
#include <xmmintrin.h>
#endif

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "extended/stream_thresholds.h"
#include "fixtures.h"
#include "float_environment.h"
#include "series_cases.h"
#include "teskorin_extended.h"
#include "tested_paths.h"

// Counts heap allocations while `countAllocations` is set: this program's
// malloc, calloc and realloc stand in for the C library's (which they call),
// so every allocation in the process passes through them, the library's
// included. Not under the sanitizers, which bring their own.
#ifndef TESKORIN_SANITIZED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
void Count() {
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace
extern "C" void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    Count();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}
#endif

namespace teskorin::test {
namespace {

class HostEnvironment : public OnEachPath {
protected:
    void Run(bool weight, const Series& s, int32_t count, float* out) const {
        GetParam().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(), count,
                       out);
    }
};

// The floating-point control state a call must leave alone.
#if TESKORIN_TARGET_X86
struct ControlState {
    unsigned mxcsr;  // control bits, not the sticky flags
    uint16_t x87;
    bool operator==(const ControlState& o) const { return mxcsr == o.mxcsr && x87 == o.x87; }
};
ControlState ReadControlState() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return {_mm_getcsr() & ~kMxcsrFlags, cw};
}
#elif TESKORIN_TARGET_AARCH64
struct ControlState {
    uint64_t fpcr;
    bool operator==(const ControlState& o) const { return fpcr == o.fpcr; }
};
ControlState ReadControlState() {
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return {fpcr};
}
#else
struct ControlState {
    bool operator==(const ControlState&) const { return true; }
};
ControlState ReadControlState() { return {}; }
#endif

// A call neither reads nor changes the control state: under every rounding
// mode and with flush-to-zero set, the modes come back as they were.
TEST_P(HostEnvironment, LeavesFloatingPointControlStateAlone) {
    const Series s = RandomWalk(700, 31);
    std::vector<float> out(s.size());
    const ControlState saved = ReadControlState();
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        for (bool flushToZero : {false, true}) {
            ASSERT_EQ(fesetround(mode), 0);
            SetFlush(flushToZero ? kFlushBoth : kFlushGradual);
            const ControlState before = ReadControlState();
            Run(false, s, int32_t(s.size()), out.data());
            Run(true, s, int32_t(s.size()), out.data());
            EXPECT_TRUE(ReadControlState() == before) << "mode " << mode;
            EXPECT_EQ(fegetround(), mode);
        }
    }
    fesetround(FE_TONEAREST);
    SetFlush(kFlushGradual);
    EXPECT_TRUE(ReadControlState() == saved);
}

// With invalid and divide-by-zero unmasked, a raised exception would kill
// the test with SIGFPE, and the flags would show it anyway; ordinary prices and windows whose
// variance is zero or rounds below zero must raise neither, on any path, at any count.
TEST_P(HostEnvironment, RaisesNoInvalidOrDivideByZeroOnOrdinaryPrices) {
    std::vector<Series> series = {RandomWalk(600, 32),
                                  RandomWalk(600, 33, 0.0f),
                                  SameShape(600, 0.1f, 0.1f, 0.1f),
                                  SameShape(600, 0.3f, 0.3f, 0.3f),
                                  SameShape(600, 0, 0, 0),
                                  ExampleSeries(200)};
    std::vector<float> out(601);
    feclearexcept(FE_ALL_EXCEPT);
    // Where traps cannot be unmasked (64-bit ARM often), the sticky flags
    // checked below still tell.
    feenableexcept(FE_INVALID | FE_DIVBYZERO);
    for (const Series& s : series)
        for (int32_t count :
             {WindowLength, WindowLength + 1, 63, 64, 65, WindowLength + BlockBars - 1,
              WindowLength + BlockBars, WindowLength + BlockBars + 1, int32_t(s.size())})
            for (bool weight : {false, true}) Run(weight, s, count, out.data());
    fedisableexcept(FE_INVALID | FE_DIVBYZERO);
    EXPECT_FALSE(fetestexcept(FE_INVALID | FE_DIVBYZERO));
}

TEST_P(HostEnvironment, AllocatesNothing) {
#ifdef TESKORIN_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator";
#else
    const Series s = RandomWalk(2000, 30);
    std::vector<float> out(s.size());
    Run(false, s, int32_t(s.size()), out.data());  // first use picks the path
    allocations = 0;
    countAllocations = true;
    for (bool weight : {false, true})
        for (int32_t count : {0, 10, 56, 200, int32_t(s.size())}) Run(weight, s, count, out.data());
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
    // The counter works: an allocation made on purpose is seen.
    countAllocations = true;
    void* probe = malloc(16);
    countAllocations = false;
    free(probe);
    EXPECT_EQ(allocations.load(), 1);
#endif
}

// The deepest stack a call reaches, measured on a thread whose stack is
// painted first. Hosts call from threads with small stacks: a call must
// stay within 32 KiB.
struct StackProbe {
    static constexpr size_t kSize = 256 * 1024;
    const TestedPath* path;
    const Series* series;
    std::vector<float>* out;
};

void* CallOnThread(void* arg) {
    auto* probe = static_cast<StackProbe*>(arg);
    const Series& s = *probe->series;
    for (bool weight : {false, true})
        probe->path->Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                         int32_t(s.size()), probe->out->data());
    return nullptr;
}

size_t DeepestStackUse(const TestedPath& path, const Series& s, size_t stackSize) {
    std::vector<float> out(s.size());
    StackProbe probe{&path, &s, &out};
    void* stack =
        mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return SIZE_MAX;
    std::memset(stack, 0xA5, stackSize);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, stackSize);
    pthread_t thread;
    if (pthread_create(&thread, &attr, CallOnThread, &probe) != 0) return SIZE_MAX;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const auto* bytes = static_cast<const unsigned char*>(stack);
    size_t untouched = 0;
    while (untouched < stackSize && bytes[untouched] == 0xA5) ++untouched;
    munmap(stack, stackSize);
    return stackSize - untouched;
}

TEST_P(HostEnvironment, StaysWithin32KiBOfStackAndRunsOnA64KiBThread) {
#ifdef TESKORIN_SANITIZED
    GTEST_SKIP() << "sanitizer instrumentation inflates the stack";
#endif
    const Series s = RandomWalk(5000, 34);
    // Measured from the top of the thread, so the thread's own start-up
    // counts against the call too.
    const size_t used = DeepestStackUse(GetParam(), s, 256 * 1024);
    RecordProperty("stack_bytes", std::to_string(used));
    EXPECT_LT(used, 32u * 1024u) << used << " bytes of stack";
    EXPECT_GT(used, 0u);
    EXPECT_NE(DeepestStackUse(GetParam(), s, 64 * 1024), SIZE_MAX);
}

// Arrays placed flush against inaccessible pages on both sides: a read or
// write outside [0, count) faults.
class GuardedArray {
public:
    explicit GuardedArray(size_t count) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(float);
        dataPages_ = (bytes + page - 1) / page * page;
        total_ = dataPages_ + 2 * page;
        base_ = static_cast<char*>(
            mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page, dataPages_, PROT_READ | PROT_WRITE);
        end_ = base_ + page + dataPages_;
        data_ = reinterpret_cast<float*>(end_ - bytes);  // ends at the guard page
        start_ = base_ + page;
    }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;
    ~GuardedArray() { munmap(base_, total_); }
    float* data() { return data_; }
    // The same array moved to start right after the front guard page.
    float* AtStart(size_t count) {
        std::memmove(start_, data_, count * sizeof(float));
        return reinterpret_cast<float*>(start_);
    }

private:
    char* base_;
    char* start_;
    char* end_;
    size_t total_, dataPages_;
    float* data_;
};

TEST_P(HostEnvironment, NeverTouchesMemoryOutsideTheArrays) {
    const Series s = RandomWalk(600, 35);
    std::vector<int32_t> counts;
    for (int32_t count = 1; count <= WindowLength + 2 * 64 + 2; ++count) counts.push_back(count);
    for (int32_t extra : {BlockBars - 1, BlockBars, BlockBars + 1, 2 * BlockBars - 1, 2 * BlockBars,
                          2 * BlockBars + 1})
        counts.push_back(WindowLength + extra);
    counts.push_back(600);
    for (int32_t count : counts) {
        for (bool atStart : {false, true}) {
            GuardedArray in[4] = {GuardedArray(size_t(count)), GuardedArray(size_t(count)),
                                  GuardedArray(size_t(count)), GuardedArray(size_t(count))};
            GuardedArray out{size_t(count)};
            const std::vector<float>* columns[4] = {&s.open, &s.high, &s.low, &s.close};
            float* p[4];
            for (int k = 0; k < 4; ++k) {
                std::memcpy(in[k].data(), columns[k]->data(), sizeof(float) * size_t(count));
                p[k] = atStart ? in[k].AtStart(size_t(count)) : in[k].data();
            }
            float* result = atStart ? out.AtStart(size_t(count)) : out.data();
            for (bool weight : {false, true})
                GetParam().Run(weight, p[0], p[1], p[2], p[3], count, result);
        }
    }
    SUCCEED();  // a stray access would have ended the process
}

// Many threads on shared inputs, each with its own output: every result
// equals the single-threaded one.
TEST_P(HostEnvironment, ManyThreadsShareInputs) {
    const Series s = RandomWalk(3000, 36);
    for (bool weight : {false, true}) {
        std::vector<float> single(s.size());
        Run(weight, s, int32_t(s.size()), single.data());
        std::vector<std::vector<float>> outs(8, std::vector<float>(s.size()));
        std::vector<std::thread> threads;
        for (auto& out : outs)
            threads.emplace_back([&, weight] {
                for (int repeat = 0; repeat < 5; ++repeat)
                    Run(weight, s, int32_t(s.size()), out.data());
            });
        for (auto& t : threads) t.join();
        for (const auto& out : outs)
            ASSERT_EQ(std::memcmp(out.data(), single.data(), sizeof(float) * s.size()), 0);
    }
}

// Bad input of every kind: every path agrees with the reference and every
// value is the marker or a whole number in range.
// Runs `call` with the invalid-operation trap unmasked; whether it trapped
// (SIGFPE, caught here so that the test reports it) or left the flag.
sigjmp_buf trapped;
void OnTrap(int) { siglongjmp(trapped, 1); }

template <class Call>
bool RaisesInvalid(const Call& call) {
    struct sigaction onTrap = {}, saved = {};
    onTrap.sa_handler = OnTrap;
    sigemptyset(&onTrap.sa_mask);
    sigaction(SIGFPE, &onTrap, &saved);
    feclearexcept(FE_ALL_EXCEPT);
    volatile bool raised = true;
    if (sigsetjmp(trapped, 1) == 0) {
        feenableexcept(FE_INVALID);
        call();
        raised = fetestexcept(FE_INVALID) != 0;
    }
    fedisableexcept(FE_INVALID);
    feclearexcept(FE_ALL_EXCEPT);
    sigaction(SIGFPE, &saved, nullptr);
    return raised;
}

// The definition reads a non-finite price only to blank the windows that
// hold it, and raises no exception for it: no path may raise one where it
// does not, nor a stream fed the same bars. Long series, so that the
// filtered path runs its passes: one special at either end, inside a pass
// and at a pass's edge; two in one bar, whose measure an unchecked sum
// would take as inf - inf; a run of them.
TEST_P(HostEnvironment, NonFinitePricesTrapNowhereTheDefinitionDoesNot) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr size_t kBars = 6000;
    struct Special {
        int column;  // open, high, low, close
        float value;
    };
    struct Case {
        std::string what;
        std::vector<Special> bar;  // prices of one bar
        std::vector<size_t> at;
    };
    std::vector<Case> cases;
    const uint32_t signalingBits = 0x7FA00000u;
    float signaling;
    std::memcpy(&signaling, &signalingBits, sizeof signaling);
    const std::pair<const char*, float> values[] = {
        {"NaN", kNaN}, {"signaling NaN", signaling}, {"+inf", kInf}, {"-inf", -kInf}};
    for (int column = 0; column < 4; ++column)
        for (const auto& [name, v] : values)
            cases.push_back({std::string(name) + " in column " + std::to_string(column),
                             {{column, v}},
                             {0, 1, 54, 55, 700, 2100, 4000, 5999}});
    const std::pair<const char*, std::vector<Special>> bars[] = {
        {"open and high +inf", {{0, kInf}, {1, kInf}}},
        {"close and high +inf", {{3, kInf}, {1, kInf}}},
        {"open and low -inf", {{0, -kInf}, {2, -kInf}}},
        {"open and close +inf", {{0, kInf}, {3, kInf}}},
        {"open +inf, close -inf", {{0, kInf}, {3, -kInf}}},
        {"high +inf, low -inf", {{1, kInf}, {2, -kInf}}},
        {"every price +inf", {{0, kInf}, {1, kInf}, {2, kInf}, {3, kInf}}},
        {"every price -inf", {{0, -kInf}, {1, -kInf}, {2, -kInf}, {3, -kInf}}},
        {"NaN and +inf", {{0, kNaN}, {1, kInf}}},
    };
    std::vector<size_t> run;
    for (size_t k = 3000; k < 3012; ++k) run.push_back(k);
    for (const auto& [name, bar] : bars) {
        cases.push_back({std::string(name) + ", single bars", bar, {0, 60, 2100, 4000, 5999}});
        cases.push_back({std::string(name) + ", a run of 12 bars", bar, run});
    }
    std::vector<float> out(kBars);
    const auto pushAll = [&](const Series& s) {
        TeskorinStream stream;
        TeskorinStreamInit(&stream);
        float code, weight;
        for (size_t bar = 0; bar < kBars; ++bar)
            StreamPushOn(GetParam().path, stream, s.open[bar], s.high[bar], s.low[bar],
                         s.close[bar], &code, &weight);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Series s = RandomWalk(kBars, 36);
        std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
        for (size_t at : c.at)
            for (const Special& price : c.bar) (*columns[price.column])[at] = price.value;
        bool definitionRaises = false;
        for (bool weight : {false, true}) {
            const bool definition = RaisesInvalid([&] {
                Reference().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                                int32_t(kBars), out.data());
            });
            definitionRaises |= definition;
            if (definition) continue;
            EXPECT_FALSE(RaisesInvalid([&] { Run(weight, s, int32_t(kBars), out.data()); }))
                << (weight ? "weight" : "code");
        }
        // And a stream fed the same bars, through the path's stream kernel.
        if (!definitionRaises) {
            EXPECT_FALSE(RaisesInvalid([&] { pushAll(s); })) << "stream";
        }
    }
}

TEST_P(HostEnvironment, SweepOfBadInput) {
    const TestedPath reference = Reference();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    std::vector<std::pair<std::string, Series>> cases;
    for (int column = 0; column < 4; ++column)
        for (size_t at : {size_t(0), size_t(1), size_t(150), size_t(299)})
            for (float v : specials) {
                Series s = RandomWalk(300, 37);
                std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
                (*columns[column])[at] = v;
                cases.emplace_back(
                    "special in column " + std::to_string(column) + " at " + std::to_string(at), s);
            }
    cases.emplace_back("near the float maximum", Scaled(RandomWalk(300, 38), 3.3e36f));
    cases.emplace_back("largest finite prices", Scaled(SameShape(300, 0, 0, 1), 3.4e37f));
    cases.emplace_back("subnormal", Scaled(RandomWalk(300, 39), 1e-43f));
    cases.emplace_back("zero", SameShape(300, 0, 0, 0));
    cases.emplace_back("negative", Scaled(RandomWalk(300, 40), -1.0f));
    Series inverted = RandomWalk(300, 41);
    std::swap(inverted.high, inverted.low);
    cases.emplace_back("high below low", inverted);
    cases.emplace_back("random bit patterns", RandomBits(300, 42));

    for (const auto& [what, s] : cases) {
        SCOPED_TRACE(what);
        for (bool weight : {false, true}) {
            std::vector<float> want(s.size()), got(s.size());
            reference.Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                          int32_t(s.size()), want.data());
            Run(weight, s, int32_t(s.size()), got.data());
            for (size_t bar = 0; bar < s.size(); ++bar) {
                ASSERT_EQ(Bits(got[bar]), Bits(want[bar])) << bar;
                const float v = got[bar];
                if (Bits(v) == TESKORIN_NO_VALUE_BITS) continue;
                ASSERT_EQ(v, std::floor(v));
                if (weight) {
                    ASSERT_TRUE(v >= -124 && v <= 124 && v != 0 && std::fmod(v, 4.0f) == 0) << v;
                } else {
                    ASSERT_TRUE(v >= 0 && v <= 127) << v;
                }
            }
        }
    }
}

// The extended API: no allocation in any call, and no access outside the
// arrays.
TEST(ExtendedEnvironment, AllocatesNothing) {
#ifdef TESKORIN_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator";
#else
    const Series s = RandomWalk(3000, 70);
    std::vector<float> out(6 * s.size()), code(s.size()), weight(s.size());
    const int64_t offsets[] = {0, 1000, 1055, 3000};
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(), 100, out.data());
    allocations = 0;
    countAllocations = true;
    TeskorinThresholds(s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                       int32_t(s.size()), out.data());
    TeskorinStream stream;
    TeskorinStreamSeed(&stream, s.open.data(), s.high.data(), s.low.data(), s.close.data(), 500);
    for (size_t bar = 500; bar < 700; ++bar) {
        TeskorinStreamPush(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar], &code[0],
                           &weight[0]);
        TeskorinStreamRevise(&stream, s.open[bar], s.high[bar], s.low[bar], s.close[bar], &code[0],
                             &weight[0]);
    }
    // On one thread the panel starts none. (Starting one, the C library
    // allocates its thread-local storage: the system's, not this library's.)
    TeskorinPanel(s.open.data(), s.high.data(), s.low.data(), s.close.data(), offsets, 3, 1,
                  code.data(), weight.data());
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
#endif
}

TEST(ExtendedEnvironment, NeverTouchesMemoryOutsideTheArrays) {
    const Series s = RandomWalk(400, 71);
    for (int32_t count : {1, WindowLength, WindowLength + 1, WindowLength + BlockBars + 1, 400}) {
        GuardedArray in[4] = {GuardedArray(size_t(count)), GuardedArray(size_t(count)),
                              GuardedArray(size_t(count)), GuardedArray(size_t(count))};
        const std::vector<float>* columns[4] = {&s.open, &s.high, &s.low, &s.close};
        for (int k = 0; k < 4; ++k)
            std::memcpy(in[k].data(), columns[k]->data(), sizeof(float) * size_t(count));
        GuardedArray thresholds{6 * size_t(count)}, code{size_t(count)}, weight{size_t(count)};
        TeskorinThresholds(in[0].data(), in[1].data(), in[2].data(), in[3].data(), count,
                           thresholds.data());
        const int64_t offsets[] = {0, count / 2, count};
        TeskorinPanel(in[0].data(), in[1].data(), in[2].data(), in[3].data(), offsets, 2, 2,
                      code.data(), weight.data());
        TeskorinStream stream;
        TeskorinStreamSeed(&stream, in[0].data(), in[1].data(), in[2].data(), in[3].data(), count);
    }
    SUCCEED();  // a stray access would have ended the process
}

// A stream's state flush against an inaccessible page on either side,
// holding bytes the library never wrote: random, or random behind a header
// sealed as the library seals it, its counters in range or not. A write
// outside the state faults.
TEST(ExtendedEnvironment, AStreamStateOfAnyBytesIsNeverLeft) {
    std::mt19937_64 rng(97);
    constexpr size_t kFloats = sizeof(TeskorinStream) / sizeof(float);
    GuardedArray memory{kFloats};
    for (int trial = 0; trial < 300; ++trial) {
        float* at = trial % 2 ? memory.data() : memory.AtStart(kFloats);
        auto* bytes = reinterpret_cast<unsigned char*>(at);
        for (size_t i = 0; i < sizeof(TeskorinStream); ++i) bytes[i] = uint8_t(rng());
        if (trial % 3 != 0) {
            StreamHeader header;
            std::memcpy(&header, bytes, sizeof header);
            if (trial % 3 == 1) {  // in range: a state the check takes for the library's
                header.bars = int64_t(rng() % uint64_t(StreamMaxBars));
                header.nonFinite &= (uint64_t(1) << WindowLength) - 1;
                header.unsplittable &= (uint64_t(1) << WindowLength) - 1;
            }
            header.check = StreamSeal(header);
            std::memcpy(bytes, &header, sizeof header);
        }
        auto* stream = reinterpret_cast<TeskorinStream*>(at);
        float code = 0, weight = 0;
        TeskorinStreamRevise(stream, 1, 2, 0.5f, 1.5f, &code, &weight);
        for (int bar = 0; bar < 60; ++bar)
            TeskorinStreamPush(stream, 1, 2 + float(bar % 3), 0.5f, 1.5f, &code, &weight);
    }
    SUCCEED();  // a stray access would have ended the process
}

INSTANTIATE_TEST_SUITE_P(All, HostEnvironment, ::testing::ValuesIn(TestedPaths()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace teskorin::test
