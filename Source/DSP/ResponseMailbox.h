#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <thread>

namespace nuvar
{
// A single-slot hand-over of a shaped impulse response from the thread that
// shapes it to the audio thread. The sender replaces what the audio thread has
// not taken yet (only the newest response matters) and frees the replaced one
// itself; the audio thread never waits, allocates or frees.
class ResponseMailbox
{
public:
    // Whatever the sender built from a response for the audio thread to use.
    struct Prepared
    {
        virtual ~Prepared() = default;
    };

    struct Response
    {
        Response() = default;
        Response (juce::AudioBuffer<float> bufferToUse, double rate, bool shouldNormalise, std::unique_ptr<Prepared> preparedPart = {})
            : buffer (std::move (bufferToUse)), sampleRate (rate), normalise (shouldNormalise), prepared (std::move (preparedPart))
        {
        }

        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
        bool normalise = true;
        std::unique_ptr<Prepared> prepared;
    };

    // Sender's side (one sender at a time).
    void post (Response&& response)
    {
        claimForWriting();
        auto replaced = std::move (slot);
        slot = std::move (response);
        state.store (full, std::memory_order_release);
        // `replaced` is freed here, on the sender's thread.
    }

    // Sender's side: drops a response the audio thread has not taken.
    void discard()
    {
        claimForWriting();
        auto dropped = std::move (slot);
        state.store (empty, std::memory_order_release);
    }

    // Audio thread: hands the newest response to `consume`, which must move its
    // buffer and its prepared part out (moving neither allocates nor frees). Returns
    // false at once when nothing is waiting.
    template <typename Consumer>
    bool take (Consumer&& consume) noexcept
    {
        int expected = full;
        if (! state.compare_exchange_strong (expected, reading, std::memory_order_acquire))
            return false;
        consume (slot);
        state.store (empty, std::memory_order_release);
        return true;
    }

    bool hasWaiting() const noexcept { return state.load (std::memory_order_acquire) == full; }

private:
    enum : int { empty, writing, full, reading };

    void claimForWriting()
    {
        for (;;)
        {
            int expected = empty;
            if (state.compare_exchange_weak (expected, writing, std::memory_order_acquire))
                return;
            expected = full;
            if (state.compare_exchange_weak (expected, writing, std::memory_order_acquire))
                return;
            // The audio thread is moving the slot out: a handful of instructions.
            std::this_thread::yield();
        }
    }

    std::atomic<int> state { empty };
    Response slot;
};
} // namespace nuvar
