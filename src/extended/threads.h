// Threads for the panel: POSIX threads, or Windows' own threads, so that
// TeskorinExtended.dll needs no MinGW thread runtime beside it.
#pragma once

#include <cstdint>

namespace teskorin {

// Most threads RunOnThreads starts; their handles live on its stack.
constexpr int32_t kMaxThreads = 256;

// The processors this process may run on, at least 1.
int32_t ProcessorCount();

// Runs work(arg) on `threads` threads at once, the calling thread one of
// them, and returns when every one has finished. A thread that cannot start
// is left out: work must share its job out dynamically, never by thread.
void RunOnThreads(int32_t threads, void (*work)(void*), void* arg);

}  // namespace teskorin
