#include "extended/threads.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace teskorin {
namespace {

struct Job {
    void (*work)(void*);
    void* arg;
};

#ifdef _WIN32
DWORD WINAPI Start(void* job) {
    static_cast<Job*>(job)->work(static_cast<Job*>(job)->arg);
    return 0;
}
#else
void* Start(void* job) {
    static_cast<Job*>(job)->work(static_cast<Job*>(job)->arg);
    return nullptr;
}
#endif

}  // namespace

int32_t ProcessorCount() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return int32_t(std::max<DWORD>(1, info.dwNumberOfProcessors));
#else
    return int32_t(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
#endif
}

void RunOnThreads(int32_t threads, void (*work)(void*), void* arg) {
    Job job{work, arg};
    threads = std::min(threads, kMaxThreads);
#ifdef _WIN32
    HANDLE started[kMaxThreads];
    int32_t running = 0;
    for (int32_t t = 1; t < threads; ++t)
        if ((started[running] = CreateThread(nullptr, 0, Start, &job, 0, nullptr))) ++running;
    work(arg);
    for (int32_t t = 0; t < running; ++t) {
        WaitForSingleObject(started[t], INFINITE);
        CloseHandle(started[t]);
    }
#else
    pthread_t started[kMaxThreads];
    int32_t running = 0;
    for (int32_t t = 1; t < threads; ++t)
        if (pthread_create(&started[running], nullptr, Start, &job) == 0) ++running;
    work(arg);
    for (int32_t t = 0; t < running; ++t) pthread_join(started[t], nullptr);
#endif
}

}  // namespace teskorin
