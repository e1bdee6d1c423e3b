// The delay section on its own and through the processor.
#include "TestHelpers.h"

#include "DSP/StereoDelay.h"

namespace
{
constexpr double fs = 48000.0;

struct DelayRun
{
    std::vector<float> left, right;
};

// Copies input(i) into both buffers, then runs the delay in place over them in 512-sample blocks.
// The last block is shorter, so 20000 samples are 39 full blocks plus 32. The delay keeps its
// state between calls, so a second call continues where the first one stopped.
DelayRun runDelay (nuvar::StereoDelay& delay, const nuvar::StereoDelay::Parameters& parameters, double bpm,
                   int numSamples, std::function<std::pair<float, float> (int)> input)
{
    DelayRun run;
    run.left.resize ((size_t) numSamples);
    run.right.resize ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        std::tie (run.left[(size_t) i], run.right[(size_t) i]) = input (i);
    for (int start = 0; start < numSamples; start += 512)
        delay.process (run.left.data() + start, run.right.data() + start, std::min (512, numSamples - start), parameters, bpm);
    return run;
}

// Returns the first index in [from, to) with the largest magnitude, because a later equal value
// does not replace it. If from equals to, it returns from without reading the vector.
int argmaxAbs (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}

// The band-pass's response to an impulse at its first sample: low-pass at
// 20 kHz, minus a low-pass of that at 20 Hz.
float firstEchoGain()
{
    return nuvar::onePoleCoefficient (20000.0, fs) * (1.0f - nuvar::onePoleCoefficient (20.0, fs));
}

// The band-pass spans 20 Hz to 20 kHz, so firstEchoGain() predicts the first echo's level. Zero
// feedback gives one echo, and every other field keeps its default.
nuvar::StereoDelay::Parameters wideOpen()
{
    nuvar::StereoDelay::Parameters p;
    p.lowCutHz = 20.0f;
    p.highCutHz = 20000.0f;
    p.feedbackPercent = 0.0f;
    return p;
}
} // namespace

TEST (StereoDelay, SyncedTimesAtTheTempo)
{
    struct Case { int division, divisionR; bool pingPong; double bpm; float left, right; };
    // At 48 kHz a 1/4 at 120 bpm is 500 ms, or 24000 samples. A 1/8 is 12000 samples, and the
    // triplet 1/4T is two thirds of 24000, or 16000.
    const Case cases[] = {
        { 2, 4, false, 120.0, 24000.0f, 24000.0f }, // 1/4 at 120: 500 ms both sides
        { 2, 3, true, 120.0, 24000.0f, 12000.0f },  // ping-pong, right 1/8: 250 ms
        { 0, 0, false, 60.0, 96000.0f, 96000.0f },  // 1/1 at 60 asks 4000 ms, plays 2000 ms
        { 9, 9, false, 120.0, 16000.0f, 16000.0f }, // 1/4T
    };
    for (const auto& c : cases)
    {
        nuvar::StereoDelay delay;
        delay.prepare (fs);
        auto p = wideOpen();
        p.division = c.division;
        p.divisionR = c.divisionR;
        p.pingPong = c.pingPong;
        runDelay (delay, p, c.bpm, 512, [] (int) { return std::pair { 0.0f, 0.0f }; });
        // After preparation the times glide from their start; after 2 s they have arrived.
        runDelay (delay, p, c.bpm, 96000, [] (int) { return std::pair { 0.0f, 0.0f }; });
        // The tolerance is a hundredth of a sample, so the glide must have fully settled on the
        // synced length.
        EXPECT_NEAR (delay.currentDelayLeft(), c.left, 0.01f) << c.division;
        EXPECT_NEAR (delay.currentDelayRight(), c.right, 0.01f) << c.divisionR;
    }
}

TEST (StereoDelay, QuarterAt120RepeatsEveryHalfSecondInTheRenderedOutput)
{
    HalcyneAudioProcessor processor;
    // Turns trigOn and revOn off and solos the wet signal, with the delay at full level and its
    // band-pass wide open. Feedback is 50 %.
    for (auto [id, value] : { std::pair { "trigOn", 0.0f }, { "revOn", 0.0f }, { "wetSolo", 1.0f }, { "dlyDivision", 2.0f },
                              { "dlyFeedback", 50.0f }, { "dlyLevel", 100.0f }, { "dlyLowCut", 20.0f }, { "dlyHighCut", 20000.0f } })
        halcyne_test::setParam (processor, id, value);
    const auto out = halcyne_test::render (processor, halcyne_test::impulse (2, 100000, 0), fs, 512, 120.0);
    std::vector<float> left (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
    // Each window is centred on one expected echo, 24000 samples (500 ms) apart. Starting at index
    // 1 leaves sample 0 out.
    EXPECT_EQ (argmaxAbs (left, 1, 36000), 24000);
    EXPECT_EQ (argmaxAbs (left, 36000, 60000), 48000);
    EXPECT_EQ (argmaxAbs (left, 60000, 84000), 72000);
    EXPECT_NEAR (left[24000], firstEchoGain(), 1.0e-5);
    // Each repeat passes the band-pass again, so the second echo comes back at a little under half
    // the first. The bounds allow at most 15 % loss.
    const double ratio = std::abs (left[48000]) / std::abs (left[24000]);
    EXPECT_GT (ratio, 0.5 * 0.85) << "feedback 50 %, less what the band-pass takes";
    EXPECT_LT (ratio, 0.5);
}

TEST (StereoDelay, PingPongAlternatesSidesWithTheLeftAndRightTimes)
{
    nuvar::StereoDelay delay;
    auto p = wideOpen();
    // With sync off, timeMs and timeRMs set the left and right times directly.
    p.sync = false;
    p.pingPong = true;
    p.timeMs = 100.0f;  // 4800 samples
    p.timeRMs = 50.0f;  // 2400 samples
    p.feedbackPercent = 100.0f;
    delay.prepare (fs);
    // One sample is processed with these parameters and the lines are then cleared with reset. The
    // 96000 silent samples that follow let the times settle before the impulse.
    runDelay (delay, p, 120.0, 1, [] (int) { return std::pair { 0.0f, 0.0f }; });
    delay.reset();
    // Let the glide from the prepared default times settle on silence first.
    runDelay (delay, p, 120.0, 96000, [] (int) { return std::pair { 0.0f, 0.0f }; });
    // A unit impulse at sample 0, on the left only.
    const auto run = runDelay (delay, p, 120.0, 20000, [] (int i) { return std::pair { i == 0 ? 1.0f : 0.0f, 0.0f }; });

    // Left only: it enters the left line at half level.
    EXPECT_EQ (argmaxAbs (run.left, 0, 20000), 4800);
    EXPECT_NEAR (run.left[4800], 0.5f * firstEchoGain(), 1.0e-5);
    // The right peak comes one left time plus one right time after the impulse: 4800 + 2400 =
    // 7200, so the echo crossed sides.
    EXPECT_EQ (argmaxAbs (run.right, 0, 20000), 4800 + 2400);
    // The search starts at 5000 to skip the first left echo. The next left peak needs one more
    // left time: 7200 + 4800 = 12000.
    EXPECT_EQ (argmaxAbs (run.left, 5000, 20000), 4800 + 2400 + 4800);
    EXPECT_LT (std::abs (run.right[4800]), 1.0e-3f);
}

TEST (StereoDelay, TimeChangesGlideWithAFiftyMillisecondTimeConstant)
{
    nuvar::StereoDelay delay;
    auto p = wideOpen();
    p.sync = false;
    p.timeMs = 375.0f;
    delay.prepare (fs);
    // 375 ms is 18000 samples. The assert needs the left time to be there already after this first
    // block, so the glide is measured only from the change below.
    runDelay (delay, p, 120.0, 512, [] (int) { return std::pair { 0.0f, 0.0f }; });
    ASSERT_NEAR (delay.currentDelayLeft(), 18000.0f, 0.01f);

    p.timeMs = 10.0f; // 480 samples
    runDelay (delay, p, 120.0, 2400, [] (int) { return std::pair { 0.0f, 0.0f }; });
    // The glide is a one-pole with coefficient 1/2400 per sample, and 2400 samples is 50 ms. After
    // them the remaining fraction is about e^-1 ≈ 0.368, so the target is about 480 + 17520 ×
    // 0.368 ≈ 6924 samples.
    const double expected = 480.0 + (18000.0 - 480.0) * std::pow (1.0 - 1.0 / 2400.0, 2400.0);
    EXPECT_NEAR (delay.currentDelayLeft(), expected, 1.0) << "one time constant: about 37 % of the way left";
}

TEST (StereoDelay, FeedbackAboveUnityStaysFiniteAndBoundedForAMinuteOfNoise)
{
    nuvar::StereoDelay delay;
    nuvar::StereoDelay::Parameters p;
    p.sync = false;
    p.timeMs = 30.0f;
    p.timeRMs = 47.0f;
    p.feedbackPercent = 110.0f;
    p.lowCutHz = 20.0f;
    p.highCutHz = 20000.0f;
    delay.prepare (fs);
    // A fixed seed makes the noise the same on every run. Each channel is uniform in [-0.5, 0.5).
    juce::Random random (4);
    float largest = 0.0f;
    bool allFinite = true;
    // Both passes use the same delay object. The ping-pong pass therefore starts from whatever the
    // plain pass built up, with 60 × 48000 = 2880000 samples per pass.
    for (int pingPong = 0; pingPong < 2; ++pingPong)
    {
        p.pingPong = pingPong == 1;
        const auto run = runDelay (delay, p, 120.0, (int) (60 * fs), [&] (int)
                                   { return std::pair { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f }; });
        for (size_t i = 0; i < run.left.size(); ++i)
        {
            allFinite = allFinite && std::isfinite (run.left[i]) && std::isfinite (run.right[i]);
            largest = std::max ({ largest, std::abs (run.left[i]), std::abs (run.right[i]) });
        }
    }
    EXPECT_TRUE (allFinite);
    EXPECT_GT (largest, 1.0f) << "110 % does build up";
    // The 4.0 ceiling is the test's bound on how far 110 % feedback may grow.
    EXPECT_LT (largest, 4.0f) << "but stays bounded";
}

// Below unity feedback the loop is linear at any level a float host sends:
// four times the input gives exactly four times the echoes, also when the
// repeats build up well above full scale.
TEST (StereoDelay, StableFeedbackStaysLinearWithHotInput)
{
    struct Case { float feedback; bool pingPong; float amplitude; };
    // The 100 % case is included because it is the edge of the stable range. The last case has no
    // feedback, so its hot input of 2.0 gives a single echo of 2.0.
    const Case cases[] = {
        { 95.0f, false, 0.251f }, // -12 dBFS tone builds up to about 3.7
        { 95.0f, true, 0.251f },
        { 100.0f, false, 0.251f },
        { 0.0f, false, 0.5f },    // a single echo of a 2.0 input
    };
    for (const auto& c : cases)
    {
        // A fresh delay for each render means the quiet and hot runs start from the same state.
        // Parameters not set here, including the band-pass, keep their defaults. The tone is a 1
        // kHz sine, fed identically to both channels for 3 s.
        auto renderTone = [&] (float amplitude)
        {
            nuvar::StereoDelay delay;
            nuvar::StereoDelay::Parameters p;
            p.sync = false;
            p.timeMs = 100.0f;
            p.timeRMs = 100.0f;
            p.feedbackPercent = c.feedback;
            p.pingPong = c.pingPong;
            delay.prepare (fs);
            return runDelay (delay, p, 120.0, (int) (3 * fs), [amplitude] (int i)
                             {
                                 const auto x = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs);
                                 return std::pair { x, x };
                             });
        };
        const auto quiet = renderTone (c.amplitude);
        const auto hot = renderTone (4.0f * c.amplitude);
        float largest = 0.0f, worstError = 0.0f;
        for (size_t i = 0; i < hot.left.size(); ++i)
        {
            largest = std::max (largest, std::abs (hot.left[i]));
            worstError = std::max ({ worstError, std::abs (hot.left[i] - 4.0f * quiet.left[i]),
                                     std::abs (hot.right[i] - 4.0f * quiet.right[i]) });
        }
        EXPECT_GT (largest, 1.0f) << "the echoes go above full scale (feedback " << c.feedback << ")";
        // The error is relative to the peak, so any clipping or saturation in the loop breaks the
        // exact factor of four and fails here.
        EXPECT_LT (worstError, 1.0e-5f * largest) << "feedback " << c.feedback << " ping-pong " << c.pingPong;
    }
}

TEST (StereoDelay, FeedbackZeroGivesOneEchoAndFullFeedbackFadesOnlyByTheBandPass)
{
    for (float feedback : { 0.0f, 100.0f })
    {
        nuvar::StereoDelay delay;
        auto p = wideOpen();
        p.sync = false;
        // 10 ms is 480 samples. The first echo lands at 480 and the second near 960, inside the
        // 700 to 1200 window.
        p.timeMs = 10.0f;
        p.feedbackPercent = feedback;
        delay.prepare (fs);
        const auto run = runDelay (delay, p, 120.0, 4800, [] (int i) { return std::pair { i == 0 ? 1.0f : 0.0f, 0.0f }; });
        const float first = std::abs (run.left[480]);
        const float second = std::abs (run.left[(size_t) argmaxAbs (run.left, 700, 1200)]);
        EXPECT_NEAR (first, firstEchoGain(), 1.0e-5);
        if (feedback == 0.0f)
            EXPECT_LT (second, 5.0e-3f) << "only the band-pass's own decay";
        else
            EXPECT_GT (second, 0.8f * first);
    }
}
