#pragma once

namespace halcyne_test
{
// Counts the heap allocations and blocking mutex locks that the calling thread
// makes while watched. Other threads (the framework's loaders, for example)
// are never counted. Sanitizer builds own malloc and the lock functions, so
// there the counts stay at zero and `audioThreadWatchWorks` says so.
bool audioThreadWatchWorks() noexcept;
void watchThisThread (bool shouldWatch) noexcept;
void resetAudioThreadCounts() noexcept;
long allocationsSeen() noexcept;
long locksSeen() noexcept;

// Watches the calling thread for as long as it lives.
struct ScopedAudioThreadWatch
{
    ScopedAudioThreadWatch() noexcept { watchThisThread (true); }
    ~ScopedAudioThreadWatch() { watchThisThread (false); }
    ScopedAudioThreadWatch (const ScopedAudioThreadWatch&) = delete;
    ScopedAudioThreadWatch& operator= (const ScopedAudioThreadWatch&) = delete;
};
} // namespace halcyne_test
