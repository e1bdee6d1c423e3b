// The audio thread never allocates once prepared: global operator new is
// replaced in this test program and counts while a test asks it to.
#include "AudioThreadChecks.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>

namespace
{
using halcyne_test::allocationsSeen;

// Both counters are cleared before watching starts, so a test sees only what the calling thread
// does from here on.
void startCounting()
{
    halcyne_test::resetAudioThreadCounts();
    halcyne_test::watchThisThread (true);
}
void stopCounting() { halcyne_test::watchThisThread (false); }
} // namespace

// Each settings group gets a fresh processor, so the code paths it switches on are prepared and
// then watched over 400 blocks of 512 samples and 400 of 100 samples.
TEST (AudioThread, ProcessBlockDoesNotAllocateAfterPrepare)
{
    struct Setting { const char* id; float value; };
    const std::vector<std::vector<Setting>> settings = {
        {},
        { { "routing", 1 }, { "revPreSync", 1 }, { "dlyPingPong", 1 }, { "trigMode", 1 }, { "gateShape", 1 } },
        { { "routing", 2 }, { "trigMode", 2 }, { "trigLookahead", 12 }, { "revAir", 40 }, { "dlyFeedback", 110 } },
        { { "detSolo", 1 }, { "outOn", 0 }, { "wetSolo", 1 }, { "trigSource", 1 } },
        { { "eqLowType", 1 }, { "eqLowSlope", 3 }, { "eqHighType", 1 }, { "eqHighSlope", 3 }, { "eqHiMidGain", 6 } },
        { { "revEngine", 1 }, { "shimmerAmount", 60 }, { "shimmerInterval", 4 }, { "revFreeze", 1 } },
        { { "revEngine", 2 }, { "shimmerAmount", 30 } },
    };
    for (const auto& group : settings)
    {
        HalcyneAudioProcessor processor;
        for (const auto& s : group)
            halcyne_test::setParam (processor, s.id, s.value);
        // The processor is given a play head, since some groups switch on synced settings.
        nuvar::render::FixedTempoPlayHead playHead (128.0, 48000.0);
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (1);
        auto fill = [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
        };
        fill();
        // One block is processed before counting starts, so whatever the first block sets up stays
        // outside the count.
        processor.processBlock (buffer, midi);

        startCounting();
        for (int block = 0; block < 400; ++block)
        {
            // Moving settings rebuild coefficients in place; that must not allocate either.
            if (block % 50 == 25)
            {
                stopCounting(); // the parameter change itself is the host's business
                // Changes come at blocks 25, 75, 125 and so on: revAir alternates 25 and 75,
                // eqLowType flips 0, 1, 0, and eqLowMidFreq rises in 50 Hz steps from 325.
                halcyne_test::setParam (processor, "revAir", (float) (block % 100));
                halcyne_test::setParam (processor, "eqLowType", (float) ((block / 50) % 2));
                halcyne_test::setParam (processor, "eqLowMidFreq", 300.0f + (float) block);
                // Watching resumes without a reset, so allocations seen before the change still
                // count.
                halcyne_test::watchThisThread (true);
            }
            fill();
            processor.processBlock (buffer, midi);
            // A 100-sample view over the same channels, made without a copy: blocks shorter than
            // announced must not allocate either.
            juce::AudioBuffer<float> shorter (buffer.getArrayOfWritePointers(), 2, 100);
            processor.processBlock (shorter, midi);
        }
        stopCounting();
        // The group's index, taken from its address in the vector, names the settings that failed.
        EXPECT_EQ (allocationsSeen(), 0) << "settings group " << (&group - settings.data());
        // The play head is local to this pass of the loop, so the processor lets go of it before
        // both are destroyed.
        processor.setPlayHead (nullptr);
    }
}

TEST (AudioThread, AllocationCounterSeesAllocations)
{
    if (! halcyne_test::audioThreadWatchWorks())
        GTEST_SKIP() << "the sanitizer runtime owns operator new here";
    startCounting();
    auto* leak = new std::vector<float> (100);
    asm volatile ("" : : "g"(leak) : "memory"); // the pointer escapes, so neither allocation can be left out
    stopCounting();
    delete leak;
    // At least two allocations: the vector object and its 100 floats.
    EXPECT_GE (allocationsSeen(), 2);
}

// A 24000-sample stereo noise response is written as a 24-bit WAV in memory and loaded after
// prepare, so the swap happens while blocks are being processed.
TEST (AudioThread, ConvolutionSwapsInANewResponseWithoutAllocating)
{
    juce::MemoryBlock wavBytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (wavBytes, false), 48000.0, 2, 24, {}, 0));
        auto noise = halcyne_test::noise (2, 24000, 0.3f, 2);
        writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
    }
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "revEngine", 2.0f);
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor.loadImpulseResponseData (wavBytes.getData(), wavBytes.getSize(), "noise"));

    // The audio thread takes the engine built for the response from its
    // mailbox and swaps it in, crossfading; the old one is freed elsewhere.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The counts are reset once and the thread is watched only around processBlock, so the sleeps
    // and the test's own work are left out.
    halcyne_test::resetAudioThreadCounts();
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        halcyne_test::watchThisThread (true);
        processor.processBlock (buffer, midi);
        halcyne_test::watchThisThread (false);
        juce::Thread::sleep (2); // time for the framework's thread to build the engine
    }
    EXPECT_EQ (allocationsSeen(), 0);
    EXPECT_EQ (halcyne_test::locksSeen(), 0);
    EXPECT_EQ (processor.getConvolution().getHandOverCount(), 2) << "silence at prepare, then the response";
    EXPECT_EQ (processor.getConvolution().getCurrentResponseSize(), 24000) << "the new response was swapped in";
}

TEST (AudioThread, LockCounterSeesBlockingLocksOnly)
{
    if (! halcyne_test::audioThreadWatchWorks())
        GTEST_SKIP() << "the sanitizer runtime owns the lock functions here";
    std::mutex mutex;
    juce::CriticalSection section;
    startCounting();
    {
        const std::lock_guard<std::mutex> guard (mutex);
    }
    {
        const juce::ScopedLock guard (section);
    }
    // A try-lock does not reach pthread_mutex_lock, so only the lock_guard and the ScopedLock are
    // counted, which gives two.
    const bool tried = mutex.try_lock();
    stopCounting();
    if (tried)
        mutex.unlock();
    EXPECT_EQ (halcyne_test::locksSeen(), 2);
}
