// The audio thread never allocates once prepared: global operator new is
// replaced in this test program and counts while a test asks it to.
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Only the thread under test counts; JUCE's own threads may allocate meanwhile.
thread_local bool countingAllocations = false;
std::atomic<long> allocationCount { 0 };

void* countedAllocation (std::size_t size)
{
    if (countingAllocations)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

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
        processor.processBlock (buffer, midi);

        allocationCount = 0;
        countingAllocations = true;
        for (int block = 0; block < 400; ++block)
        {
            // Moving settings rebuild coefficients in place; that must not allocate either.
            if (block % 50 == 25)
            {
                countingAllocations = false; // the parameter change itself is the host's business
                halcyne_test::setParam (processor, "revAir", (float) (block % 100));
                halcyne_test::setParam (processor, "eqLowType", (float) ((block / 50) % 2));
                halcyne_test::setParam (processor, "eqLowMidFreq", 300.0f + (float) block);
                countingAllocations = true;
            }
            fill();
            processor.processBlock (buffer, midi);
            juce::AudioBuffer<float> shorter (buffer.getArrayOfWritePointers(), 2, 100);
            processor.processBlock (shorter, midi);
        }
        countingAllocations = false;
        EXPECT_EQ (allocationCount.load(), 0) << "settings group " << (&group - settings.data());
        processor.setPlayHead (nullptr);
    }
}

TEST (AudioThread, AllocationCounterSeesAllocations)
{
    allocationCount = 0;
    countingAllocations = true;
    auto* leak = new std::vector<float> (100);
    countingAllocations = false;
    delete leak;
    EXPECT_GE (allocationCount.load(), 2);
}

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

    // The audio thread takes the response from its mailbox, hands it to the
    // framework, and swaps in the engine the framework's thread built for it.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    allocationCount = 0;
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        countingAllocations = true;
        processor.processBlock (buffer, midi);
        countingAllocations = false;
        juce::Thread::sleep (2); // time for the framework's thread to build the engine
    }
    EXPECT_EQ (allocationCount.load(), 0);
    EXPECT_EQ (processor.getConvolution().getHandOverCount(), 2) << "silence at prepare, then the response";
    EXPECT_EQ (processor.getConvolution().engine().getCurrentIRSize(), 24000) << "the new response was swapped in";
}
