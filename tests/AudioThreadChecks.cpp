// Global operator new and pthread_mutex_lock are replaced in this test program
// so that a test can count what a thread allocates and where it would block.
#include "AudioThreadChecks.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if ! defined (HALCYNE_INSTRUMENTED)
 #include <dlfcn.h>
 #include <pthread.h>
#endif

namespace
{
thread_local bool watched = false;
std::atomic<long> allocationCount { 0 }, lockCount { 0 };

[[maybe_unused]] void* countedAllocation (std::size_t size)
{
    if (watched)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace halcyne_test
{
#if defined (HALCYNE_INSTRUMENTED)
bool audioThreadWatchWorks() noexcept { return false; }
#else
bool audioThreadWatchWorks() noexcept { return true; }
#endif
void watchThisThread (bool shouldWatch) noexcept { watched = shouldWatch; }
void resetAudioThreadCounts() noexcept
{
    allocationCount = 0;
    lockCount = 0;
}
long allocationsSeen() noexcept { return allocationCount.load(); }
long locksSeen() noexcept { return lockCount.load(); }
} // namespace halcyne_test

#if ! defined (HALCYNE_INSTRUMENTED)
void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

// A blocking lock (std::mutex, juce::CriticalSection) ends here; try-locks do not.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    static const auto realLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (watched)
        lockCount.fetch_add (1, std::memory_order_relaxed);
    return realLock (mutex);
}
#endif
