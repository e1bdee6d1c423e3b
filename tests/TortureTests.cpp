// The processor under abuse, for every engine and routing: random automation
// of all parameters between blocks, every minimum and maximum, non-finite
// parameter writes, prepare/reset/release in odd orders, blocks longer than
// announced, and states, presets and impulse responses loaded mid-stream.
// Every output sample stays finite and bounded, and processBlock neither
// allocates nor blocks on a lock. HALCYNE_TORTURE_SEED and
// HALCYNE_TORTURE_BLOCKS run other or longer sequences by hand.
#include "AudioThreadChecks.h"
#include "FactoryPresets.h"
#include "TestHelpers.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

namespace
{
// Far above what the hottest legal settings make of full-scale input (every
// gain stage at its top), far below where a runaway loop ends up.
constexpr float saneBound = 1.0e5f;

// The fallback applies only when the variable is unset; any value that is set is parsed as a
// 64-bit integer.
juce::int64 environmentNumber (const char* name, juce::int64 fallback)
{
    if (const char* text = std::getenv (name))
        return juce::String (text).getLargeIntValue();
    return fallback;
}

// One processor pinned to one engine and routing, fed random input and random abuse block by
// block. The first bad block stores a description in failure, and every later processBlock then
// does nothing.
class Torture
{
public:
    Torture (int engine, int routing, juce::int64 seed)
        : engineIndex (engine), routingIndex (routing), random (seed)
    {
        // Only ranged parameters are collected, so every entry has a default value and a 0..1
        // mapping to drive.
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                parameters.push_back (ranged);
        engineParameter = processor.apvts.getParameter ("revEngine");
        routingParameter = processor.apvts.getParameter ("routing");

        auto layout = processor.getBusesLayout();
        // The second input bus becomes a stereo sidechain. That is why the scratch buffer has four
        // channels: two main, two sidechain.
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor.setBusesLayout (layout);
        // Pinned before the first prepare, so the engine under test is the one that gets prepared.
        pinEngineAndRouting();
        responses = halcyne_test::smallResponses();
        prepare (48000.0, 256);
    }

    // playHead is declared after processor and is destroyed first, so the processor must not keep
    // pointing at it while it is torn down.
    ~Torture() { processor.setPlayHead (nullptr); }

    // Each parameter at its minimum for a block, then its maximum, then back.
    void everyExtreme()
    {
        for (auto* parameter : parameters)
        {
            // Normalised 0 and 1 are the ends of each range, whatever its units or skew.
            for (const float value : { 0.0f, 1.0f })
            {
                note (parameter->getParameterID() + (value > 0.5f ? " at maximum" : " at minimum"));
                parameter->setValueNotifyingHost (value);
                processBlock (preparedBlock);
            }
            // Restored before the next parameter, so each extreme is met with the others at their
            // defaults.
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
        }
        note ("everything at minimum");
        setAll ([] (auto*) { return 0.0f; });
        processBlocks (4);
        note ("everything at maximum");
        setAll ([] (auto*) { return 1.0f; });
        processBlocks (4);
        setAll ([] (auto* p) { return p->getDefaultValue(); });
    }

    void chaos (int blocks)
    {
        // Stops at the first failure, so the failure message keeps the action that caused it.
        for (int block = 0; block < blocks && failure.empty(); ++block)
        {
            // Out of 100: 40 automate, 4 randomise all, 6 non-finite write, 6 lifecycle, 6 impulse
            // response, 4 state restore, 4 preset, 3 slot switch, 7 timer, and the remaining 20
            // only process audio.
            const int action = random.nextInt (100);
            if (action < 40)
                automate (1 + random.nextInt (12));
            else if (action < 44)
                automateEverything();
            else if (action < 50)
                writeNonFinite();
            else if (action < 56)
                lifecycle();
            else if (action < 62)
                loadResponse();
            else if (action < 66)
                restoreState();
            else if (action < 70)
                loadPreset();
            else if (action < 73)
                switchSlot();
            else if (action < 80)
                runTimer();
            // Every iteration ends with a block of random length, whatever action ran before it.
            processBlock (oddBlockLength());
        }
    }

    // Empty while every block has passed; otherwise it holds the first failure with its context.
    std::string failure;
    // Largest absolute output sample seen on the two main channels, printed as a rough loudness
    // figure.
    float loudest = 0.0f;
    // Running totals across all blocks. Any nonzero count per block already fails the run.
    long blocksProcessed = 0, allocations = 0, locks = 0;

private:
    HalcyneAudioProcessor processor;
    nuvar::render::FixedTempoPlayHead playHead { 128.0, 48000.0 };
    const int engineIndex, routingIndex;
    juce::Random random;
    std::vector<juce::RangedAudioParameter*> parameters;
    juce::AudioProcessorParameter* engineParameter = nullptr;
    juce::AudioProcessorParameter* routingParameter = nullptr;
    std::vector<halcyne_test::EncodedResponse> responses;
    std::vector<juce::MemoryBlock> savedStates;
    // Scratch input and output reused for every block; 8192 samples is the clamp on any block
    // length.
    juce::AudioBuffer<float> buffer { 4, 8192 };
    juce::MidiBuffer midi;
    // Tracks the size given to the last prepare, so normal and odd block lengths follow the
    // current setup.
    int preparedBlock = 256;
    // Only feeds the failure message; processing continues after release to check that case.
    bool released = false;
    // The last action taken, reported with any failure.
    std::string lastAction = "start";

    void note (const juce::String& action) { lastAction = action.toStdString(); }

    void pinEngineAndRouting()
    {
        halcyne_test::setParam (processor, "revEngine", (float) engineIndex);
        halcyne_test::setParam (processor, "routing", (float) routingIndex);
    }

    template <typename ValueFor>
    void setAll (ValueFor valueFor)
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (valueFor (parameter));
    }

    void prepare (double sampleRate, int block)
    {
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (sampleRate, block);
        processor.prepareToPlay (sampleRate, block);
        preparedBlock = block;
        released = false;
    }

    void automate (int count)
    {
        note ("automated " + juce::String (count) + " parameters");
        for (int i = 0; i < count; ++i)
        {
            auto* parameter = parameters[(size_t) random.nextInt ((int) parameters.size())];
            // Engine and routing picks are skipped, but still count toward count, so fewer than
            // count parameters may change.
            if (parameter == engineParameter || parameter == routingParameter)
                continue;
            parameter->setValueNotifyingHost (random.nextFloat());
        }
    }

    // All 72 at random, the engine and routing included, for a few blocks.
    void automateEverything()
    {
        note ("all parameters at random");
        setAll ([this] (auto*) { return random.nextFloat(); });
        processBlocks (3);
        // Random values may have moved engine or routing, so they are set back before the chaos
        // goes on.
        pinEngineAndRouting();
    }

    void writeNonFinite()
    {
        const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() };
        auto* parameter = parameters[(size_t) random.nextInt ((int) parameters.size())];
        const float value = values[random.nextInt (3)];
        note ("non-finite " + juce::String (value) + " written to " + parameter->getParameterID());
        // Half go through the host-notifying path and half through setValue directly, so both ways
        // in meet NaN and infinities.
        if (random.nextBool())
            parameter->setValueNotifyingHost (value);
        else
            parameter->setValue (value);
    }

    void lifecycle()
    {
        switch (random.nextInt (6))
        {
            // A second prepare with no release in between must not break or leak the first.
            case 0: note ("prepared twice"); prepare (48000.0, preparedBlock); prepare (48000.0, preparedBlock); break;
            case 1:
            {
                const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
                // Block size 1 and 192 kHz are included so per-sample and high-rate paths get
                // exercised.
                const int blocks[] = { 1, 32, 256, 512, 1024 };
                const double rate = rates[random.nextInt (5)];
                const int block = blocks[random.nextInt (5)];
                note ("prepared at " + juce::String (rate) + " Hz, " + juce::String (block) + " samples");
                prepare (rate, block);
                break;
            }
            case 2: note ("reset"); processor.reset(); break;
            // No prepare follows, so the next block runs on a released processor.
            case 3: note ("released, then processed"); processor.releaseResources(); released = true; break;
            case 4: note ("released and prepared again"); processor.releaseResources(); prepare (48000.0, 256); break;
            // Reset at 44.1 kHz keeps the current block size but changes the rate.
            default: note ("reset, then prepared"); processor.reset(); prepare (44100.0, preparedBlock); break;
        }
    }

    void loadResponse()
    {
        // One time in five the convolution is emptied instead of loaded.
        if (random.nextInt (5) == 0)
        {
            note ("impulse response cleared");
            processor.getConvolution().clear();
            return;
        }
        const auto& response = responses[(size_t) random.nextInt ((int) responses.size())];
        note ("impulse response " + response.name + " loaded");
        processor.loadImpulseResponseData (response.bytes.getData(), response.bytes.getSize(), response.name);
    }

    void restoreState()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        // The current state is saved before the pick, so the list is never empty and the pick can
        // be the state just saved.
        savedStates.push_back (block);
        const auto& chosen = savedStates[(size_t) random.nextInt ((int) savedStates.size())];
        // The index is recovered from the element's offset into the vector.
        note ("state " + juce::String (&chosen - savedStates.data()) + " restored");
        processor.setStateInformation (chosen.getData(), (int) chosen.getSize());
        // A restored state carries its own engine and routing, so they are pinned again.
        pinEngineAndRouting();
    }

    void loadPreset()
    {
        if (random.nextInt (4) == 0)
        {
            note ("user preset saved and loaded");
            // Saves under a fixed name and loads it straight back, one time in four; otherwise a
            // random factory preset is loaded.
            processor.savePreset ("Torture");
            processor.loadPreset ("Torture");
        }
        else
        {
            const auto& presets = nuvar::factoryPresets();
            const auto& preset = presets[(size_t) random.nextInt ((int) presets.size())];
            note (juce::String ("factory preset ") + preset.name + " loaded");
            processor.loadPreset (preset.name);
        }
        // Presets also set engine and routing, hence the re-pin.
        pinEngineAndRouting();
    }

    void switchSlot()
    {
        note ("A/B slot switched");
        processor.switchToSlot (random.nextInt (2));
        pinEngineAndRouting();
    }

    void runTimer()
    {
        note ("timer ran");
        // The timer is driven by hand on this thread, five ticks in a row, interleaved with audio
        // blocks.
        for (int tick = 0; tick < 5; ++tick)
            processor.timerCallback();
    }

    int oddBlockLength()
    {
        switch (random.nextInt (10))
        {
            // Zero-length blocks are legal input and must pass through.
            case 0: return 0;
            case 1: return 1;
            // With 256 prepared this is 785 samples; even at 1024 prepared, 3089 stays under the
            // 8192 clamp.
            case 2: return preparedBlock * 3 + 17; // longer than announced
            case 3: return std::min (buffer.getNumSamples(), 4096);
            // The default, six times in ten: 1 to preparedBlock samples, never more.
            default: return 1 + random.nextInt (preparedBlock);
        }
    }

    void fillInput (int numSamples)
    {
        // One block in four is full-scale noise; the others use a random level below 1.
        const float level = random.nextInt (4) == 0 ? 1.0f : random.nextFloat();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
        // One block in twenty gets a single NaN or infinity at a random channel and sample; the
        // size check keeps nextInt from being called with zero.
        if (random.nextInt (20) == 0 && numSamples > 0)
        {
            // A faulty plug-in upstream.
            buffer.setSample (random.nextInt (buffer.getNumChannels()), random.nextInt (numSamples),
                              random.nextBool() ? std::numeric_limits<float>::quiet_NaN()
                                                : std::numeric_limits<float>::infinity());
        }
    }

    void processBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            processBlock (preparedBlock);
    }

    void processBlock (int numSamples)
    {
        // After the first failure nothing more runs, so the recorded context and counts stay those
        // of that block.
        if (! failure.empty())
            return;
        numSamples = std::min (numSamples, buffer.getNumSamples());
        fillInput (numSamples);
        // A view onto the scratch channels cut to numSamples; the processor writes its output
        // straight into buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);

        // Counters are zeroed per block, so the counts read below belong to this processBlock
        // alone.
        halcyne_test::resetAudioThreadCounts();
        {
            const halcyne_test::ScopedAudioThreadWatch watch;
            processor.processBlock (block, midi);
        }
        ++blocksProcessed;
        allocations += halcyne_test::allocationsSeen();
        locks += halcyne_test::locksSeen();
        if (halcyne_test::allocationsSeen() > 0 || halcyne_test::locksSeen() > 0)
            fail (numSamples, "processBlock allocated " + std::to_string (halcyne_test::allocationsSeen())
                                  + " times and locked " + std::to_string (halcyne_test::locksSeen()) + " times");

        // Only the two main outputs are checked; channels 2 and 3 hold the sidechain input.
        for (int ch = 0; ch < 2 && failure.empty(); ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                const float x = block.getSample (ch, i);
                if (! std::isfinite (x) || std::abs (x) > saneBound)
                {
                    fail (numSamples, "sample " + std::to_string (i) + " of channel " + std::to_string (ch) + " is "
                                          + std::to_string (x));
                    // Only the first bad sample is reported. The outer loop also stops because
                    // failure is now set.
                    break;
                }
                loudest = std::max (loudest, std::abs (x));
            }
    }

    void fail (int numSamples, const std::string& what)
    {
        std::ostringstream text;
        // The context reads like: what, in block N (samples, prepared for M, released) after the
        // last action.
        text << what << " in block " << blocksProcessed << " (" << numSamples << " samples, prepared for "
             << preparedBlock << (released ? ", released" : "") << ") after: " << lastAction;
        failure = text.str();
    }
};
} // namespace

TEST (Torture, EveryEngineAndRoutingStaysFiniteBoundedAndRealTimeSafe)
{
    // Each case adds its own offset to the base seed. Rerunning with the printed base seed
    // reproduces all nine cases, and HALCYNE_TORTURE_BLOCKS lengthens the chaos.
    const auto baseSeed = environmentNumber ("HALCYNE_TORTURE_SEED", 20261216);
    const int chaosBlocks = (int) environmentNumber ("HALCYNE_TORTURE_BLOCKS", 400);
    const char* engines[] = { "Hall", "FDN", "Convolution" };
    const char* routings[] = { "Parallel", "Reverb > Delay", "Delay > Reverb" };

    for (int engine = 0; engine < 3; ++engine)
        for (int routing = 0; routing < 3; ++routing)
        {
            // Engine 2 with routing 1, for example, runs with baseSeed + 7.
            const auto seed = baseSeed + engine * 3 + routing;
            Torture torture (engine, routing, seed);
            torture.everyExtreme();
            torture.chaos (chaosBlocks);

            EXPECT_EQ (torture.failure, "") << engines[engine] << ", " << routings[routing]
                                            << ": rerun with HALCYNE_TORTURE_SEED=" << baseSeed
                                            << " (this case's seed is " << seed << ")";
            std::cout << "[ torture  ] " << engines[engine] << ", " << routings[routing] << ": "
                      << torture.blocksProcessed << " blocks, loudest sample " << torture.loudest << "\n";
        }
}

// A block longer than announced is processed in slices of the announced size:
// the same output as the host cutting it up itself.
TEST (Torture, BlockLongerThanAnnouncedEqualsTheSameAudioInAnnouncedBlocks)
{
    // 1636 samples: three full 512-sample blocks plus a 100-sample remainder.
    const auto input = halcyne_test::noise (2, 3 * 512 + 100, 0.5f, 31);
    auto renderIn = [&input] (bool hostCutsBlocks)
    {
        HalcyneAudioProcessor processor;
        for (const auto& [id, value] : { std::pair<const char*, float> { "shimOn", 1.0f }, { "shimmerAmount", 60.0f },
                                         { "trigLookahead", 5.0f }, { "revAir", 50.0f }, { "eqOn", 1.0f },
                                         { "dlyFeedback", 70.0f }, { "routing", 1.0f } })
            halcyne_test::setParam (processor, id, value);
        processor.prepareToPlay (48000.0, 512);
        juce::MidiBuffer midi;
        auto out = input;
        halcyne_test::resetAudioThreadCounts();
        // The output buffer is refilled with the same input every round, so only the reverb and
        // delay tails carry over.
        for (int round = 0; round < 3; ++round) // later rounds run with the tails of the earlier ones
        {
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());
            const halcyne_test::ScopedAudioThreadWatch watch;
            if (hostCutsBlocks)
            {
                for (int start = 0; start < out.getNumSamples(); start += 512)
                {
                    // A view at offset start, so each slice processes in place inside out; the
                    // last slice is 100 samples.
                    juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start,
                                                    std::min (512, out.getNumSamples() - start));
                    processor.processBlock (block, midi);
                }
            }
            else
            {
                processor.processBlock (out, midi);
            }
        }
        return out;
    };

    const auto cut = renderIn (true);
    const auto whole = renderIn (false);
    // renderIn zeroes the counters when it starts, so by here they hold only what the whole-block
    // render recorded.
    EXPECT_EQ (halcyne_test::allocationsSeen(), 0) << "the long block allocated";
    EXPECT_EQ (halcyne_test::locksSeen(), 0) << "the long block waited on a lock";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (whole.getSample (ch, i), cut.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}
