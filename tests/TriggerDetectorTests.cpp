// The trigger detector, observed through the processor's meters: rendered with
// one-sample blocks, the gain meter is the detector's per-sample wet gain.
#include "TestHelpers.h"

#include "DSP/TriggerDetector.h"

namespace
{
constexpr double fs = 48000.0;

// The one-pole coefficient for a time constant in ms, at least one sample long. 5 ms is 240
// samples, 1 - exp(-1/240), about 0.00415; 300 ms is 14400 samples, about 6.94e-5.
double coefficientForMs (double ms) { return 1.0 - std::exp (-1.0 / std::max (1.0, ms * 0.001 * fs)); }

// Returns the first index at or after from where predicate holds, or -1 if none does.
int firstIndex (const std::vector<float>& values, int from, std::function<bool (float)> predicate)
{
    for (int i = from; i < (int) values.size(); ++i)
        if (predicate (values[(size_t) i]))
            return i;
    return -1;
}

juce::AudioBuffer<float> toneThenSilence (double frequency, float amplitude, int toneSamples, int totalSamples)
{
    auto buffer = halcyne_test::sine (2, totalSamples, frequency, fs, amplitude);
    for (int ch = 0; ch < 2; ++ch)
        buffer.clear (ch, toneSamples, totalSamples - toneSamples);
    return buffer;
}

struct Detector : ::testing::Test
{
    HalcyneAudioProcessor processor;
    halcyne_test::MeterTrace trace;
    void set (const char* id, float value) { halcyne_test::setParam (processor, id, value); }
};
} // namespace

TEST_F (Detector, DuckFallsWithTheAttackAndRecoversWithTheReleaseAfterTheHold)
{
    // Defaults: Duck, depth 100 %, threshold -30 dB, attack 5 ms, hold 80 ms, release 300 ms.
    const int toneEnd = 24000;
    // The default block size of 1 makes trace.gain one entry per sample.
    halcyne_test::renderWithMeters (processor, toneThenSilence (1000.0, 0.5f, toneEnd, 72000), trace);
    const auto& gain = trace.gain;

    const double attack = coefficientForMs (5.0), release = coefficientForMs (300.0);
    // 80 ms at 48 kHz is 3840 samples.
    const int holdSamples = (int) (80.0 * 0.001 * fs);

    // The trigger fires on the first sample whose level is above the threshold.
    const int onset = firstIndex (trace.trigger, 0, [] (float db) { return db > -30.0f; });
    ASSERT_GE (onset, 0);
    EXPECT_LT (onset, 48) << "a -6 dB tone crosses -30 dB within a millisecond";
    // The sample before the onset is still fully open: no early ducking.
    EXPECT_EQ (gain[(size_t) onset - 1], 1.0f);
    for (int k : { 0, 100, 240, 1000, 4000 })
        EXPECT_NEAR (gain[(size_t) (onset + k)], std::pow (1.0 - attack, k + 1), 1.0e-4) << "attack step " << k;

    // After the tone the level falls below the threshold; the gain holds, then releases.
    const int below = firstIndex (trace.trigger, toneEnd, [] (float db) { return db <= -30.0f; });
    ASSERT_GT (below, toneEnd);
    const double heldGain = gain[(size_t) below - 1];
    // A 500 ms tone against a 5 ms attack has driven the gain to about zero.
    EXPECT_NEAR (heldGain, 0.0, 1.0e-4);
    EXPECT_EQ (gain[(size_t) (below + holdSamples - 1)], gain[(size_t) below - 1]) << "held for the hold time";
    for (int k : { 0, 100, 14400, 30000 })
    {
        // The release closes the distance to 1 by the same factor each sample; at k = 14400, one
        // time constant, the remaining distance is about 0.37 of the held one.
        const double g = (1.0 - heldGain) * std::pow (1.0 - release, k + 1);
        EXPECT_NEAR (gain[(size_t) (below + holdSamples + k)], 1.0 - g, 1.0e-4) << "release step " << k;
    }
}

TEST_F (Detector, GateWithDepthSixtySitsAtPointFourInSilence)
{
    // Mode 1 is Gate: with depth 60 % the closed gate passes 1 - 0.6 = 0.4.
    set ("trigMode", 1.0f);
    set ("trigDepth", 60.0f);
    halcyne_test::renderWithMeters (processor, halcyne_test::silence (2, 4800), trace, fs, 64);
    for (float g : trace.gain)
        EXPECT_NEAR (g, 0.4f, 1.0e-6);
    // -100 is the meter's floor for pure silence.
    EXPECT_EQ (trace.trigger.back(), -100.0f);
}

TEST_F (Detector, TriggerShapePlaysAttackHoldReleaseOnOneClick)
{
    set ("trigMode", 1.0f);
    set ("gateShape", 1.0f);
    set ("trigAttack", 1.0f);
    set ("trigHold", 50.0f);
    set ("trigRelease", 20.0f);

    // A 1 ms burst at -1 dB: its level stays above -30 dB for far longer than
    // the hold, which must not extend the hold.
    auto click = halcyne_test::silence (2, 48000);
    for (int i = 100; i < 148; ++i)
        for (int ch = 0; ch < 2; ++ch)
            click.setSample (ch, i, i % 2 == 0 ? 0.9f : -0.9f);
    halcyne_test::renderWithMeters (processor, click, trace);
    const auto& g = trace.gain; // depth 100 %: the wet gain is the envelope itself

    const int onset = firstIndex (trace.trigger, 0, [] (float db) { return db > -30.0f; });
    ASSERT_GT (onset, 99);
    // A closed gate at depth 100 % gives exactly zero before the trigger.
    for (int i = 0; i < onset; ++i)
        ASSERT_EQ (g[(size_t) i], 0.0f);

    const int snap = firstIndex (g, onset, [] (float v) { return v == 1.0f; });
    ASSERT_GT (snap, onset);
    EXPECT_LE (g[(size_t) snap - 1], 0.99f);
    // The attack climbs like 1 - (1 - a)^n and then snaps to exactly 1; the sample before the snap
    // must still match that curve.
    EXPECT_NEAR (g[(size_t) snap - 1], 1.0 - std::pow (1.0 - coefficientForMs (1.0), snap - onset), 1.0e-4);

    // The hold as the detector sees it: the skewed parameter stores 50 ms as 49.99... ms.
    const int holdSamples = (int) (processor.apvts.getRawParameterValue ("trigHold")->load() * 0.001 * fs);
    EXPECT_NEAR (holdSamples, 2400, 1);
    int ones = 0;
    while (g[(size_t) (snap + ones)] == 1.0f)
        ++ones;
    EXPECT_EQ (ones, holdSamples + 1) << "the snap sample plus the hold time";
    const int stillAbove = firstIndex (trace.trigger, onset, [] (float db) { return db <= -30.0f; });
    // The release starts while the detector still sees signal, so the hold is a fixed time and the
    // level does not extend it.
    EXPECT_GT (stillAbove, snap + ones) << "the level was still above the threshold when the release began";

    const double release = coefficientForMs (20.0);
    const int releaseStart = snap + ones;
    // 20 ms is 960 samples, so after 480 steps the gain is about exp(-0.5), roughly 0.607.
    EXPECT_NEAR (g[(size_t) releaseStart + 479], std::pow (1.0 - release, 480), 1.0e-5);
    const int idle = firstIndex (g, releaseStart, [] (float v) { return v == 0.0f; });
    ASSERT_GT (idle, releaseStart);
    // The last nonzero value is at least one release step below 0.0001, so zero comes from a snap,
    // not from a slow underflow.
    EXPECT_GE (g[(size_t) idle - 1], 0.0001f * (1.0 - release) - 1.0e-9) << "snaps to 0 once below 0.0001";
    for (size_t i = (size_t) idle; i < g.size(); ++i)
        ASSERT_EQ (g[i], 0.0f);
}

TEST_F (Detector, InverseLowersTheSendNotTheWetGain)
{
    auto tone = halcyne_test::sine (2, 24000, 500.0, fs, 0.5f);
    // Mode 2 is inverse: it must leave the wet gain meter at 1 and act on the send instead.
    set ("trigMode", 2.0f);
    set ("mix", 100.0f);
    const auto ducked = halcyne_test::renderWithMeters (processor, tone, trace, fs, 256);
    for (float g : trace.gain)
        EXPECT_EQ (g, 1.0f);

    HalcyneAudioProcessor reference;
    halcyne_test::setParam (reference, "trigMode", 2.0f);
    halcyne_test::setParam (reference, "mix", 100.0f);
    halcyne_test::setParam (reference, "trigOn", 0.0f);
    const auto open = halcyne_test::render (reference, tone, fs, 256);
    // The loud tone is kept out of the effects: far less wet signal comes out.
    EXPECT_LT (halcyne_test::rms (ducked, 0, 12000), 0.1 * halcyne_test::rms (open, 0, 12000));
}

TEST_F (Detector, SwitchedOffOrZeroDepthLeavesGainsAtOneWhileTheMeterFollows)
{
    for (const char* id : { "trigOn", "trigDepth" })
    {
        HalcyneAudioProcessor p;
        halcyne_test::setParam (p, id, 0.0f);
        halcyne_test::MeterTrace t;
        halcyne_test::renderWithMeters (p, halcyne_test::sine (2, 9600, 1000.0, fs, 0.5f), t, fs, 64);
        for (float g : t.gain)
            EXPECT_EQ (g, 1.0f) << id;
        // A 0.5-amplitude sine peaks at about -6.02 dB; the meter reads it even though no gain is
        // applied.
        EXPECT_NEAR (t.trigger.back(), -6.0f, 1.5f) << id << ": the meter still follows the detector";
    }
}

TEST_F (Detector, LowThresholdFiresOnQuietSignals)
{
    set ("trigThreshold", -60.0f);
    halcyne_test::renderWithMeters (processor, halcyne_test::sine (2, 9600, 1000.0, fs, 0.004f), trace, fs, 64);
    // 0.004 amplitude is about -48 dB, well above the -60 dB threshold.
    EXPECT_LT (trace.gain.back(), 0.01f) << "a -48 dB tone ducks fully at -60 dB threshold";
}

TEST_F (Detector, SidechainDrivesTheDetectorAndFallsBackToTheInput)
{
    // About -60 dB, too quiet to cross the default -30 dB threshold on its own.
    const auto quietInput = halcyne_test::sine (2, 24000, 300.0, fs, 0.001f);
    const auto loudSidechain = halcyne_test::sine (2, 24000, 300.0, fs, 0.5f);
    // Source 1 selects the sidechain; the default is "Internal".
    set ("trigSource", 1.0f);
    halcyne_test::renderWithMeters (processor, quietInput, trace, fs, 256, &loudSidechain);
    EXPECT_LT (trace.gain.back(), 0.01f) << "the sidechain ducks the wet signal";

    HalcyneAudioProcessor internal;
    halcyne_test::MeterTrace internalTrace;
    halcyne_test::renderWithMeters (internal, quietInput, internalTrace, fs, 256, &loudSidechain);
    EXPECT_EQ (internalTrace.gain.back(), 1.0f) << "\"Internal\" ignores the sidechain";

    HalcyneAudioProcessor fallback;
    halcyne_test::setParam (fallback, "trigSource", 1.0f);
    halcyne_test::MeterTrace fallbackTrace;
    // No sidechain buffer is passed here, so the loud signal on the main input has to drive the
    // detector.
    halcyne_test::renderWithMeters (fallback, loudSidechain, fallbackTrace, fs, 256);
    EXPECT_LT (fallbackTrace.gain.back(), 0.01f) << "no sidechain bus: the input drives the detector";
}

TEST_F (Detector, HighDetectHighPassIgnoresBass)
{
    const auto bass = halcyne_test::sine (2, 24000, 60.0, fs, 0.3f);
    halcyne_test::renderWithMeters (processor, bass, trace, fs, 256);
    // A 60 Hz tone at 0.3 is about -10.5 dB, far above the threshold.
    EXPECT_LT (trace.gain.back(), 0.01f) << "with the full band the bass fires the trigger";

    HalcyneAudioProcessor filtered;
    halcyne_test::setParam (filtered, "detectHP", 2000.0f);
    halcyne_test::MeterTrace filteredTrace;
    halcyne_test::renderWithMeters (filtered, bass, filteredTrace, fs, 256);
    for (float g : filteredTrace.gain)
        EXPECT_EQ (g, 1.0f);
    // The 2 kHz high-pass takes the 60 Hz tone below -35 dB at the detector, so it never crosses
    // the -30 dB threshold.
    EXPECT_LT (filteredTrace.trigger.back(), -35.0f);
}

// The detector on its own: the "Trigger" gate shape plays one fixed
// attack-hold-release cycle per rising edge, however long the signal stays.
TEST (TriggerDetectorUnit, TriggerShapeHoldsForTheHoldTimeFromTheEndOfTheAttack)
{
    nuvar::TriggerDetector detector;
    detector.prepare (fs);
    nuvar::TriggerDetector::Settings settings;
    settings.mode = 1;      // Gate
    settings.gateShape = 1; // Trigger
    settings.attackMs = 0.1f;
    settings.holdMs = 10.0f; // 480 samples
    settings.releaseMs = 1.0f;

    const int n = 4800;
    std::vector<float> input ((size_t) n, 0.0f), wet ((size_t) n), send ((size_t) n), listen ((size_t) n);
    for (int i = 0; i < 2400; ++i) // a loud 1 kHz tone for 50 ms
        input[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs);
    // A single process call over the whole buffer, writing the wet, send and listen gains sample
    // by sample.
    detector.process (input.data(), n, settings, wet.data(), send.data(), listen.data());

    const int open = firstIndex (wet, 0, [] (float g) { return g == 1.0f; });
    ASSERT_GT (open, 0);
    EXPECT_LT (open, 100) << "a 0.1 ms attack";
    EXPECT_EQ (wet[(size_t) (open + 479)], 1.0f) << "held for 480 samples";
    // 300 samples after the hold is over six 1 ms (48-sample) time constants, while the tone lasts
    // until sample 2400.
    EXPECT_LT (wet[(size_t) (open + 480 + 300)], 0.01f) << "released although the signal is still loud";
    EXPECT_EQ (send[100], 1.0f) << "the gate leaves the send alone";
}

TEST (TriggerDetectorUnit, ModesShapeTheWetOrTheSendAndUnknownModesDuck)
{
    struct Case { int mode; bool wetFalls, sendFalls; };
    // Mode 0 ducks the wet, mode 2 lowers the send, and an out-of-range mode 7 must behave like
    // mode 0.
    const Case cases[] = { { 0, true, false }, { 2, false, true }, { 7, true, false } };
    for (const auto& c : cases)
    {
        nuvar::TriggerDetector detector;
        detector.prepare (fs);
        nuvar::TriggerDetector::Settings settings;
        settings.mode = c.mode;
        const int n = 4800;
        std::vector<float> input ((size_t) n), wet ((size_t) n), send ((size_t) n), listen ((size_t) n);
        for (int i = 0; i < n; ++i)
            input[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs);
        detector.process (input.data(), n, settings, wet.data(), send.data(), listen.data());
        EXPECT_EQ (wet.back() < 0.1f, c.wetFalls) << c.mode;
        EXPECT_EQ (send.back() < 0.1f, c.sendFalls) << c.mode;
    }
}
