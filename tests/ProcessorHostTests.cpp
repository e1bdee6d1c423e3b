// What the processor tells its host: buses and layouts, name, MIDI, programs,
// tail, and the housekeeping timer (latency report, shimmer follows reverb).
#include "TestHelpers.h"

namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout makeLayout (const Set& in, const Set& out, std::optional<Set> sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    if (sidechain)
        layout.inputBuses.add (*sidechain);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (ProcessorHost, BusesAtConstruction)
{
    HalcyneAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabledByDefault());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorHost, AcceptedBusLayouts)
{
    HalcyneAudioProcessor processor;
    struct Case { const char* what; Set in, out; std::optional<Set> sidechain; bool accepted; };
    const Case cases[] = {
        { "mono in, mono out", Set::mono(), Set::mono(), {}, true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), {}, true },
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), {}, true },
        { "stereo in, mono out", Set::stereo(), Set::mono(), {}, false },
        { "three-channel input", Set::createLCR(), Set::stereo(), {}, false },
        { "three-channel output", Set::stereo(), Set::createLCR(), {}, false },
        { "disabled main input", Set::disabled(), Set::stereo(), {}, false },
        { "disabled main output", Set::stereo(), Set::disabled(), {}, false },
        { "stereo sidechain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        { "mono sidechain", Set::stereo(), Set::stereo(), Set::mono(), true },
        { "disabled sidechain", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "three-channel sidechain", Set::stereo(), Set::stereo(), Set::createLCR(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (makeLayout (c.in, c.out, c.sidechain)), c.accepted) << c.what;
}

TEST (ProcessorHost, FixedAnswers)
{
    HalcyneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "HALCYNE");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    // The tail is fixed, whatever the decay.
    halcyne_test::setParam (processor, "revDecay", 20.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 10.0);

    // One program with an empty name; selecting or renaming it changes nothing.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // The one program is named (validators reject a nameless one): "Default"
    // until a preset is chosen; renaming it changes nothing.
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (5), "Default");
}

TEST (ProcessorHost, LatencyFollowsLookaheadAtTheNextTick)
{
    struct Case { double sampleRate; float lookaheadMs; int latency; };
    const Case cases[] = { { 48000.0, 20.0f, 960 }, { 44100.0, 20.0f, 882 }, { 44100.0, 5.0f, 220 }, { 44100.0, 0.0f, 0 } };

    HalcyneAudioProcessor processor;
    EXPECT_EQ (processor.getLatencySamples(), 0);
    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.sampleRate, 512);
        halcyne_test::setParam (processor, "trigLookahead", c.lookaheadMs);
        processor.timerCallback();
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.lookaheadMs << " ms at " << c.sampleRate;
    }
}

// The host aligns the audio by the reported latency, so it must be exactly the
// delay the lookahead puts on the audio, at awkward settings too.
TEST (ProcessorHost, ReportedLatencyIsTheDelayOfTheAudio)
{
    struct Case { double sampleRate; float lookaheadMs; };
    const Case cases[] = { { 48000.0, 8.25f }, { 44100.0, 5.0f }, { 44100.0, 13.37f }, { 96000.0, 0.1f },
                           { 88200.0, 7.77f }, { 48000.0, 20.0f }, { 192000.0, 3.3f } };
    for (const auto& c : cases)
    {
        HalcyneAudioProcessor processor;
        halcyne_test::setParam (processor, "trigLookahead", c.lookaheadMs);
        halcyne_test::setParam (processor, "mix", 0.0f);
        processor.prepareToPlay (c.sampleRate, 512);
        processor.timerCallback();
        const auto out = halcyne_test::render (processor, halcyne_test::impulse (2, 8192, 0), c.sampleRate);
        int firstSound = -1;
        for (int i = 0; i < out.getNumSamples() && firstSound < 0; ++i)
            if (std::abs (out.getSample (0, i)) > 0.5f)
                firstSound = i;
        EXPECT_EQ (firstSound, processor.getLatencySamples()) << c.lookaheadMs << " ms at " << c.sampleRate;
    }
}

TEST (ProcessorHost, LatencyChangeReachesTheHost)
{
    struct Listener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
        int latencyChanges = 0;
    } listener;

    HalcyneAudioProcessor processor;
    processor.addListener (&listener);
    processor.prepareToPlay (48000.0, 512);
    halcyne_test::setParam (processor, "trigLookahead", 10.0f);
    processor.timerCallback();
    processor.timerCallback(); // unchanged: no second report
    EXPECT_EQ (processor.getLatencySamples(), 480);
    EXPECT_EQ (listener.latencyChanges, 1);
    processor.removeListener (&listener);
}

TEST (ProcessorHost, ShimmerSwitchesOffWithTheReverbAndStaysOff)
{
    HalcyneAudioProcessor processor;
    auto shimOn = [&] { return processor.apvts.getRawParameterValue ("shimOn")->load(); };
    ASSERT_EQ (shimOn(), 1.0f);

    processor.timerCallback();
    EXPECT_EQ (shimOn(), 1.0f) << "reverb on: shimmer untouched";

    halcyne_test::setParam (processor, "revOn", 0.0f);
    processor.timerCallback();
    EXPECT_EQ (shimOn(), 0.0f);

    halcyne_test::setParam (processor, "revOn", 1.0f);
    processor.timerCallback();
    EXPECT_EQ (shimOn(), 0.0f) << "switching the reverb back on does not bring the shimmer back";
}
