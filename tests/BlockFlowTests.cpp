// The processor's block flow: mix and solo levels, detector listen, the
// plug-in switch, lookahead, channel layouts, odd block sizes, routing.
#include "TestHelpers.h"

#include "Render/DemoSong.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr double fs = 48000.0;

// Renders the input through a fresh processor with the given parameters set first, so every other
// parameter keeps its default.
juce::AudioBuffer<float> renderWith (std::initializer_list<std::pair<const char*, float>> settings,
                                     const juce::AudioBuffer<float>& input, double sampleRate = fs, int blockSize = 512)
{
    HalcyneAudioProcessor processor;
    for (const auto& [id, value] : settings)
        halcyne_test::setParam (processor, id, value);
    return halcyne_test::render (processor, input, sampleRate, blockSize);
}

// Gives the largest absolute sample difference over the channels and samples both buffers share; a
// mismatch in shape fails the test, but the overlap is still compared.
double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    EXPECT_EQ (a.getNumChannels(), b.getNumChannels());
    EXPECT_EQ (a.getNumSamples(), b.getNumSamples());
    double result = 0.0;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            result = std::max (result, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return result;
}

// Stereo noise with the detector off, so the wet path is the same in every render.
const juce::AudioBuffer<float>& testNoise()
{
    // The buffer is built once on first use and shared, so every render in a test gets the very
    // same samples.
    static const auto buffer = halcyne_test::noise (2, 24000, 0.3f, 3);
    return buffer;
}
} // namespace

TEST (BlockFlow, MixAndWetSoloLevels)
{
    const auto& in = testNoise();
    // Each render uses its own processor; wetOnly is the reference wet signal that the mixes below
    // are checked against.
    const auto wetOnly = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 } }, in);
    const auto dryOnly = renderWith ({ { "trigOn", 0 }, { "mix", 0 } }, in);
    const auto half = renderWith ({ { "trigOn", 0 }, { "mix", 50 } }, in);
    const auto full = renderWith ({ { "trigOn", 0 }, { "mix", 100 } }, in);
    const auto soloAtMixZero = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 }, { "mix", 0 } }, in);
    ASSERT_GT (halcyne_test::rms (wetOnly, 0), 0.01) << "the wet path carries signal";

    // Mix 0: the dry signal at unity.
    for (int i = 0; i < in.getNumSamples(); ++i)
        ASSERT_EQ (dryOnly.getSample (1, i), in.getSample (1, i));

    // Mix 50 %: dry at unity plus half the wet; 100 %: the wet alone.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            // Worked: an input sample of 0.2 with a wet sample of 0.1 must come out near 0.25 at
            // mix 50, and at 0.1 at mix 100.
            ASSERT_NEAR (half.getSample (ch, i), in.getSample (ch, i) + 0.5f * wetOnly.getSample (ch, i), 1.0e-5);
            ASSERT_NEAR (full.getSample (ch, i), wetOnly.getSample (ch, i), 1.0e-6);
        }
    EXPECT_EQ (maxDifference (soloAtMixZero, wetOnly), 0.0) << "wet solo ignores the mix";
}

TEST (BlockFlow, DetectorListenPlaysTheBandLimitedDetectorSignalUnscaled)
{
    const auto& in = testNoise();
    // The output gain is set to -24 dB, so any scaling by the output gain would show up in the
    // comparison.
    const auto out = renderWith ({ { "detSolo", 1 }, { "outGain", -24 }, { "detectHP", 200 }, { "detectLP", 5000 } }, in);

    // Worked out: low-pass at 5 kHz then high-pass at 200 Hz on the mono sum.
    const float lpCoef = nuvar::onePoleCoefficient (5000.0, fs), hpCoef = nuvar::onePoleCoefficient (200.0, fs);
    // The filters are run here sample by sample: hp follows lp with a one-pole low-pass, so lp -
    // hp is the low-passed signal with its lows removed.
    float lp = 0.0f, hp = 0.0f;
    for (int i = 0; i < in.getNumSamples(); ++i)
    {
        // The mono sum is taken at half level, so two identical channels pass at their own level.
        const float x0 = 0.5f * (in.getSample (0, i) + in.getSample (1, i));
        lp += lpCoef * (x0 - lp);
        hp += hpCoef * (lp - hp);
        ASSERT_NEAR (out.getSample (0, i), lp - hp, 1.0e-6) << i;
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i));
    }
}

TEST (BlockFlow, SwitchedOffPassesTheLookaheadDelayedInputAndMeters)
{
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "outOn", 0);
    halcyne_test::setParam (processor, "trigLookahead", 20);
    const auto in = halcyne_test::noise (2, 44100, 0.5f, 11);
    halcyne_test::MeterTrace trace;
    // A rate of 44100 Hz makes the 20 ms lookahead a whole number of samples.
    const auto out = halcyne_test::renderWithMeters (processor, in, trace, 44100.0, 512);

    const int d = 882; // (int) (0.02 * 44100)
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), i < d ? 0.0f : in.getSample (ch, i - d)) << ch << ":" << i;

    for (size_t b = 0; b < trace.gain.size(); ++b)
    {
        // While switched off, each block's gain meter stays at 1 and the wet meter sits at -100.
        EXPECT_EQ (trace.gain[b], 1.0f);
        EXPECT_EQ (trace.wet[b], -100.0f);
    }
    // Block 10 starts about 116 ms in (10 × 512 / 44100 s), well after the detector has had
    // signal.
    EXPECT_GT (trace.trigger[10], -20.0f) << "the trigger meter still moves";
}

TEST (BlockFlow, LookaheadDelaysTheDryPathOnly)
{
    auto click = halcyne_test::impulse (2, 4096, 10);
    // Each expected delay is milliseconds times rate: 0.02 × 44100 = 882, 0.02 × 48000 = 960, and
    // 0.005 × 44100 = 220.5, expected as 220.
    for (const auto& [ms, rate, samples] : { std::tuple { 20.0f, 44100.0, 882 }, std::tuple { 20.0f, 48000.0, 960 },
                                             std::tuple { 0.0f, 48000.0, 0 }, std::tuple { 5.0f, 44100.0, 220 } })
    {
        // Mix 0 leaves only the dry path, so the first non-zero sample is the delayed click.
        const auto out = renderWith ({ { "mix", 0 }, { "trigLookahead", ms } }, click, rate);
        int position = -1;
        for (int i = 0; i < out.getNumSamples() && position < 0; ++i)
            if (out.getSample (0, i) != 0.0f)
                position = i;
        EXPECT_EQ (position, 10 + samples) << ms << " ms at " << rate;
        // The click arrives whole at 1.0, so the delay is a pure shift of the signal.
        EXPECT_EQ (out.getSample (0, 10 + samples), 1.0f);
    }
}

TEST (BlockFlow, MonoInputFeedsBothChannelsAndMonoOutputAverages)
{
    // Mono in, mono out: the dry path at mix 0 is the input itself, and the
    // wet path is the average of what the two channels would carry.
    const auto monoIn = halcyne_test::noise (1, 12000, 0.3f, 5);
    const auto dryMono = renderWith ({ { "trigOn", 0 }, { "mix", 0 } }, monoIn);
    ASSERT_EQ (dryMono.getNumChannels(), 1);
    for (int i = 0; i < monoIn.getNumSamples(); ++i)
        ASSERT_EQ (dryMono.getSample (0, i), monoIn.getSample (0, i));

    // The mono input is copied to both channels, to render what a stereo instance makes of it.
    juce::AudioBuffer<float> dualMono (2, monoIn.getNumSamples());
    dualMono.copyFrom (0, 0, monoIn, 0, 0, monoIn.getNumSamples());
    dualMono.copyFrom (1, 0, monoIn, 0, 0, monoIn.getNumSamples());
    // With ping-pong the two wet channels differ, so the mono output must be their average rather
    // than either one.
    const auto wetMono = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 }, { "dlyPingPong", 1 } }, monoIn);
    const auto wetStereo = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 }, { "dlyPingPong", 1 } }, dualMono);
    for (int i = 0; i < monoIn.getNumSamples(); ++i)
        ASSERT_NEAR (wetMono.getSample (0, i), 0.5f * (wetStereo.getSample (0, i) + wetStereo.getSample (1, i)), 1.0e-6);
}

TEST (BlockFlow, ZeroSampleBlocksAndBlocksLongerThanAnnounced)
{
    const auto& in = testNoise();
    // The reference is prepared and fed in 512-sample blocks; the processor under test must match
    // it exactly.
    HalcyneAudioProcessor reference;
    const auto expected = halcyne_test::render (reference, in, fs, 512);

    HalcyneAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (fs, 64);
    processor.prepareToPlay (fs, 64); // announces 64, then sends 512
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    // A zero-length block comes before any audio has been processed.
    processor.processBlock (empty, midi);

    juce::AudioBuffer<float> out (2, in.getNumSamples());
    for (int start = 0; start < in.getNumSamples(); start += 512)
    {
        const int count = std::min (512, in.getNumSamples() - start);
        juce::AudioBuffer<float> block (2, count);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, in, ch, start, count);
        processor.processBlock (block, midi);
        // An empty block follows each real one; any effect it had would show as a difference from
        // the reference.
        processor.processBlock (empty, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, count);
    }
    // The reference is copied into a buffer of the input's length, so both compared buffers have
    // the same shape.
    juce::AudioBuffer<float> expectedBody (2, in.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        expectedBody.copyFrom (ch, 0, expected, ch, 0, in.getNumSamples());
    // Exact equality: zero-sample blocks and a block size smaller than the one sent change no
    // sample.
    EXPECT_EQ (maxDifference (out, expectedBody), 0.0);
}

TEST (BlockFlow, ConvolutionTakesBlocksLongerThanAnnounced)
{
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), fs, 2, 24, {}, 0));
        auto response = halcyne_test::noise (2, 4800, 0.3f, 6);
        writer->writeFromAudioSampleBuffer (response, 0, response.getNumSamples());
    }
    // The same response and input are prepared for one block size and fed blocks of another; the
    // two results may differ by at most 1e-4.
    auto renderIn = [&] (int announced, int sent)
    {
        HalcyneAudioProcessor processor;
        halcyne_test::setParam (processor, "revEngine", 2.0f);
        halcyne_test::setParam (processor, "trigOn", 0.0f);
        EXPECT_TRUE (processor.loadImpulseResponseData (bytes.getData(), bytes.getSize(), "noise"));
        processor.prepareToPlay (fs, announced);
        const auto& in = testNoise();
        juce::AudioBuffer<float> out (2, in.getNumSamples());
        juce::MidiBuffer midi;
        for (int start = 0; start < in.getNumSamples(); start += sent)
        {
            const int count = std::min (sent, in.getNumSamples() - start);
            juce::AudioBuffer<float> block (2, count);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, in, ch, start, count);
            processor.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, count);
        }
        return out;
    };
    // The reference announces and sends 1024-sample blocks; the second run announces 128 but sends
    // 1024.
    const auto expected = renderIn (1024, 1024);
    const auto oversized = renderIn (128, 1024);
    EXPECT_LT (maxDifference (expected, oversized), 1.0e-4);
}

TEST (BlockFlow, NonFiniteInputIsTakenAsSilence)
{
    auto in = halcyne_test::noise (2, 24000, 0.3f, 9);
    auto poisoned = in;
    // The ten samples from 1000 to 1009 alternate channels by parity; indices 1002, 1005 and 1008
    // get NaN and the rest get infinity.
    for (int i = 1000; i < 1010; ++i)
        poisoned.setSample (i % 2, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                  : std::numeric_limits<float>::infinity());
    // A feedback of 100 keeps echoes circulating, so a bad value that reached the delay line would
    // keep coming back.
    const auto out = renderWith ({ { "dlyFeedback", 100 } }, poisoned);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << ch << ":" << i;
    // From sample 20000 on, long after the bad samples, channel 0 must still carry signal.
    EXPECT_GT (halcyne_test::rms (out, 0, 20000), 0.05) << "and the effect recovers at once";
}

TEST (BlockFlow, PreDelayIsLimitedToAQuarterSecond)
{
    // Synced 1/1 at 120 BPM asks for 2000 ms; the pre-delay plays 250 ms,
    // 11999 samples later than the shortest pre-delay of one sample.
    const auto click = halcyne_test::impulse (2, 36000, 0);
    // Returns the first sample above 1e-6 on channel 0; the trigger, the delay and the reverb
    // modulation are off, so the reverb's pre-delayed onset is what is found.
    auto firstAudible = [&] (std::initializer_list<std::pair<const char*, float>> extra)
    {
        HalcyneAudioProcessor processor;
        for (auto [id, value] : { std::pair { "trigOn", 0.0f }, { "wetSolo", 1.0f }, { "dlyOn", 0.0f }, { "revModDepth", 0.0f } })
            halcyne_test::setParam (processor, id, value);
        for (const auto& [id, value] : extra)
            halcyne_test::setParam (processor, id, value);
        const auto out = halcyne_test::render (processor, click, fs);
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i)) > 1.0e-6f)
                return i;
        return -1;
    };
    // A pre-delay of 0 still gives the shortest onset, and the other two cases are measured from
    // it.
    const int shortest = firstAudible ({ { "revPredelay", 0.0f } });
    ASSERT_GT (shortest, 0);
    // 0.25 s × 48000 = 12000 samples, less the one sample already in the shortest onset: 11999.
    EXPECT_EQ (firstAudible ({ { "revPreSync", 1.0f }, { "revPreDiv", 0.0f } }) - shortest, 11999);
    // 100 ms at 48 kHz is 4800 samples, less one: 4799, under the limit and so not clamped.
    EXPECT_EQ (firstAudible ({ { "revPredelay", 100.0f } }) - shortest, 4799);
}

TEST (BlockFlow, SerialRoutingFeedsTheDelayFromTheReverbStageEvenWithTheReverbOff)
{
    // Reverb > Delay: the delay repeats what comes out of the reverb stage
    // (after the 20 ms pre-delay), even though the reverb's own level is off.
    // The click comes after the first 20 ms, in which the reverb level ramps
    // from its setting down to the switched-off target.
    const int at = 2400;
    // 2400 samples is 0.02 × 48000, the 20 ms the reverb level takes to ramp down.
    const auto click = halcyne_test::impulse (2, 72000, at);
    const auto serial = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 }, { "revOn", 0 }, { "routing", 1 },
                                      { "dlyFeedback", 0 }, { "dlyLevel", 100 } }, click);
    const auto parallel = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 }, { "revOn", 0 }, { "routing", 0 },
                                        { "dlyFeedback", 0 }, { "dlyLevel", 100 } }, click);
    auto firstAudible = [] (const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > 1.0e-4f)
                return i;
        return -1;
    };
    // A 1/8 note at 120 BPM is 0.25 s, which is 12000 samples at 48 kHz.
    EXPECT_EQ (firstAudible (parallel), at + 12000) << "1/8 at 120 BPM";
    // The serial echo must come at least 960 samples, the 20 ms pre-delay, after the parallel one.
    EXPECT_GE (firstAudible (serial), at + 12000 + 960) << "the echo of the reverb stage's output";
    EXPECT_GT (halcyne_test::peak (serial, 0), 1.0e-3);
    const auto silent = renderWith ({ { "trigOn", 0 }, { "wetSolo", 1 }, { "revOn", 0 }, { "dlyOn", 0 }, { "routing", 1 } }, click);
    // The check runs from the click to the end, so anything before the click is not included.
    EXPECT_EQ (halcyne_test::peak (silent, 0, at, 72000 - at), 0.0) << "with both levels off nothing is heard";
}

TEST (BlockFlow, DemoDucksTheWetSignalOnKicks)
{
    // The demo through the renderer with the default detector at full depth,
    // against the same render with the detector off: the wet energy is cut
    // far more during the kicks (their first 100 ms) than just before the
    // next hit (350 to 490 ms after each kick).
    auto renderWet = [] (const char* depth)
    {
        HalcyneAudioProcessor processor;
        EXPECT_EQ (nuvar::render::setParameterFromText (processor, "trigDepth", depth), "");
        EXPECT_EQ (nuvar::render::setParameterFromText (processor, "wetSolo", "on"), "");
        return halcyne_test::render (processor, nuvar::demo::synthesise (fs), fs);
    };
    // The depth is set as text through the renderer's parser; an empty answer means it was
    // accepted.
    const auto ducked = renderWet ("100"), open = renderWet ("0");
    auto energy = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        double sum = 0.0;
        for (int onset : nuvar::demo::kickOnsets (fs))
            if (onset >= 48000) // once the tails have built up
                sum += std::pow (halcyne_test::rms (b, 0, onset + from, to - from), 2.0);
        return sum;
    };
    // The energy ratio is square-rooted to an amplitude ratio, so 0.1 is -20 dB. The window from
    // 480 to 4800 samples is 10 to 100 ms after each onset, and 16800 to 23500 is 350 to about 490
    // ms.
    const double duringGain = std::sqrt (energy (ducked, 480, 4800) / energy (open, 480, 4800));
    const double betweenGain = std::sqrt (energy (ducked, 16800, 23500) / energy (open, 16800, 23500));
    EXPECT_LT (duringGain, 0.1) << "ducked by more than 20 dB on the kicks";
    // Before the next hit, the ducked level must come back to at least three times its level
    // during the kick.
    EXPECT_GT (betweenGain, 3.0 * duringGain) << "between " << betweenGain << ", during " << duringGain;
}
