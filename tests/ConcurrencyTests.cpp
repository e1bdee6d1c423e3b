// The audio thread and the message thread at work on one processor at the same
// time, as in a host: processBlock runs without pause while the message thread
// loads and clears impulse responses, loads presets, switches A/B slots,
// restores states, moves parameters and runs the timer. Built with
// ThreadSanitizer (scripts/sanitize.sh) this is the data-race check; in every
// build it checks that the output stays finite throughout.
// HALCYNE_CONCURRENCY_ROUNDS runs more rounds by hand.
#include "FactoryPresets.h"
#include "TestHelpers.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
class AudioThread
{
public:
    explicit AudioThread (HalcyneAudioProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~AudioThread()
    {
        keepRunning = false;
        thread.join();
    }

    std::atomic<long> blocks { 0 };
    std::atomic<bool> nonFiniteOutput { false };

private:
    HalcyneAudioProcessor& processor;
    std::atomic<bool> keepRunning { true };
    std::thread thread;

    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (keepRunning)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFiniteOutput = true;
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    }
};
} // namespace

TEST (Concurrency, AudioThreadRunsWhileTheMessageThreadChangesEverything)
{
    const char* roundsText = std::getenv ("HALCYNE_CONCURRENCY_ROUNDS");
    const int rounds = roundsText != nullptr ? juce::String (roundsText).getIntValue() : 60;
    const auto responses = halcyne_test::smallResponses();
    const auto& presets = nuvar::factoryPresets();

    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "revEngine", 2.0f);
    processor.prepareToPlay (48000.0, 256);

    // Saved states to restore: one with an embedded response, one without.
    std::vector<juce::MemoryBlock> states (2);
    processor.getStateInformation (states[0]);
    processor.loadImpulseResponseData (responses[0].bytes.getData(), responses[0].bytes.getSize(), responses[0].name);
    processor.getStateInformation (states[1]);

    juce::Random random (11);
    auto parameters = processor.getParameters();
    {
        AudioThread audio (processor);
        for (int round = 0; round < rounds; ++round)
        {
            const auto& response = responses[(size_t) (round % (int) responses.size())];
            processor.loadImpulseResponseData (response.bytes.getData(), response.bytes.getSize(), response.name);
            for (int i = 0; i < 8; ++i)
                parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
            halcyne_test::setParam (processor, "revEngine", (float) (round % 3));
            for (int tick = 0; tick < 5; ++tick)
                processor.timerCallback();
            processor.loadPreset (presets[(size_t) random.nextInt ((int) presets.size())].name);
            processor.switchToSlot (round % 2);
            if (round % 4 == 3)
                processor.getConvolution().clear();
            const auto& state = states[(size_t) (round % 2)];
            processor.setStateInformation (state.getData(), (int) state.getSize());
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            processor.timerCallback();
            // Let the audio thread run a few blocks between rounds.
            const auto target = audio.blocks.load() + 2;
            while (audio.blocks.load() < target)
                std::this_thread::yield();
        }
        EXPECT_FALSE (audio.nonFiniteOutput.load());
        EXPECT_GT (audio.blocks.load(), rounds);
    }
}

// A thread started with juce::Thread::launch deletes itself when its function
// returns (the update check runs on one). One that ends at once must not
// destroy its start lock while the launching thread still holds it: under
// ThreadSanitizer that was a race of the unlock with the lock's destruction,
// and outside it an unlock of freed memory.
TEST (Concurrency, LaunchedThreadsThatEndAtOnceOutliveTheirStart)
{
    std::atomic<int> finished { 0 };
    constexpr int launches = 200;
    for (int i = 0; i < launches; ++i)
        ASSERT_TRUE (juce::Thread::launch ([&finished] { finished.fetch_add (1); }));
    for (int wait = 0; wait < 10000 && finished.load() < launches; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (finished.load(), launches);
    // The last threads may still be deleting themselves.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
}
