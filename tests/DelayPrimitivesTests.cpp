// The delay line, the one-pole coefficient rule and the tempo divisions.
#include <gtest/gtest.h>

#include "DSP/DelayLine.h"

#include <cmath>
#include <vector>

// prepare adds twelve samples to the length it is given: 0 gives 12 and 100 gives 112. Reads are
// limited to between one and size - 2 samples back.
TEST (DelayLine, LengthAndClampedReads)
{
    nuvar::DelayLine line;
    line.prepare (0);
    EXPECT_EQ (line.size(), 12);
    for (int i = 1; i <= 12; ++i)
        line.write ((float) i); // the last write (one sample back) is 12, ten back is 3

    EXPECT_FLOAT_EQ (line.read (0.2f), 12.0f) << "delays below one sample read one sample back";
    EXPECT_FLOAT_EQ (line.read (1.0f), 12.0f);
    EXPECT_FLOAT_EQ (line.read (100.0f), 3.0f) << "delays beyond size - 2 read size - 2 (ten) back";
    // A read 2.5 back interpolates linearly between 11 (two back) and 10 (three back), which gives
    // 10.5.
    EXPECT_FLOAT_EQ (line.read (2.5f), 10.5f) << "average of the samples written 2 and 3 calls ago";

    nuvar::DelayLine big;
    big.prepare (100);
    EXPECT_EQ (big.size(), 112);
}

TEST (DelayLine, ProcessReturnsTheInputLate)
{
    nuvar::DelayLine line;
    line.prepare (64);
    // process reads before it writes, so a delay of 1 returns the previous input and the first
    // call returns the empty line's 0.
    EXPECT_EQ (line.process (1.0f, 1.0f), 0.0f);
    EXPECT_EQ (line.process (2.0f, 1.0f), 1.0f);
    EXPECT_EQ (line.process (3.0f, 1.0f), 2.0f);

    nuvar::DelayLine late;
    late.prepare (64);
    std::vector<float> out;
    for (int i = 0; i < 40; ++i)
        out.push_back (late.process (i == 0 ? 1.0f : 0.0f, 25.0f));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (out[(size_t) i], i == 25 ? 1.0f : 0.0f) << i;
}

TEST (DelayLine, WrapsAroundAndClearKeepsPosition)
{
    nuvar::DelayLine line;
    line.prepare (4); // 16 samples
    for (int i = 0; i < 100; ++i)
        line.write ((float) i);
    EXPECT_FLOAT_EQ (line.read (1.0f), 99.0f);
    // After 100 writes into 16 slots the buffer has wrapped several times; 99 is one back, so the
    // clamp limit of 14 back is 86.
    EXPECT_FLOAT_EQ (line.read (14.0f), 86.0f);
    // 13.25 back lies a quarter of the way from 87 (13 back) to 86 (14 back).
    EXPECT_FLOAT_EQ (line.read (13.25f), 86.75f);
    // clear zeroes the contents but keeps the write position, so the next write is found again one
    // back.
    line.clear();
    EXPECT_EQ (line.read (3.0f), 0.0f);
    line.write (7.0f);
    EXPECT_EQ (line.read (1.0f), 7.0f);
}

TEST (DelayLine, UnpreparedLineIsSilentAndAcceptsWrites)
{
    // Without prepare there is no buffer: writes are accepted and every read or process gives 0.
    nuvar::DelayLine line;
    line.write (1.0f);
    EXPECT_EQ (line.read (1.0f), 0.0f);
    EXPECT_EQ (line.process (1.0f, 1.0f), 0.0f);
}

// A block delayed in one call gives exactly the samples of a call a sample,
// for delays shorter and longer than its stretches, fractional ones, delays
// beyond the line, blocks that wrap the buffer, and an unprepared line.
TEST (DelayLine, DelayingARunGivesTheSamplesOfOneCallASample)
{
    // Preparing 300 gives a line of 312, so 1000 and 200.75 test the clamp, and 0.5 tests the
    // one-sample floor.
    const float delays[] = { 0.5f, 1.0f, 1.25f, 7.0f, 63.5f, 64.0f, 65.0f, 200.75f, 1000.0f };
    for (const bool prepared : { true, false })
        for (const float delay : delays)
        {
            nuvar::DelayLine one, run;
            if (prepared)
            {
                one.prepare (300);
                run.prepare (300);
            }
            std::vector<float> expected, block;
            float phase = 0.0f;
            // Lengths such as 512 and 600 exceed the 312-sample buffer, so runs wrap it, and the
            // delays fall both inside and beyond each stretch.
            for (const int length : { 1, 37, 512, 129, 600, 2 })
            {
                block.resize ((size_t) length);
                for (auto& x : block)
                {
                    phase += 0.37f;
                    // The integer step added to the sine keeps nearby samples distinct, so an
                    // off-by-one shows up.
                    x = std::sin (phase) + 0.1f * (float) (int) phase;
                }
                for (auto x : block)
                    expected.push_back (one.process (x, delay));
                run.delayRun (delay, block.data(), length);
                const auto firstOfBlock = expected.end() - length;
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (block[(size_t) i], firstOfBlock[i])
                        << "delay " << delay << ", block of " << length << ", sample " << i << (prepared ? "" : ", unprepared");
            }
        }
}

// A run of moving reads taken at once gives, for every read, what reading
// sample by sample would give; runs cross the buffer's end, and delays below
// one sample or beyond the line are limited alike.
TEST (DelayLine, ReadingARunOfMovingTapsGivesTheSamplesOfOneReadAtATime)
{
    nuvar::DelayLine one, run;
    one.prepare (300);
    run.prepare (300);
    float phase = 0.0f, wobble = 0.0f;
    for (const int length : { 1, 3, 4, 37, 128, 61, 128, 2, 128 })
    {
        std::vector<float> delays ((size_t) length), expected ((size_t) length), got ((size_t) length), input ((size_t) length);
        for (size_t i = 0; i < delays.size(); ++i)
        {
            wobble += 0.05f;
            // With a base of 150 and a swing of 160, the delays run from about -10 up to 310 plus
            // the ramp of 0.3 per read, which crosses both clamp limits.
            delays[i] = 150.0f + 160.0f * std::sin (wobble) + 0.3f * (float) i; // from below 1 to beyond the line
            phase += 0.37f;
            input[i] = std::sin (phase) + 0.1f * (float) (int) phase;
        }
        // Reads come first, then writes, as the hall's modulated diffusers use it.
        for (const int firstAhead : { 0, 1 })
        {
            run.readAheadRun (delays.data(), firstAhead, got.data(), length);
            for (size_t i = 0; i < delays.size(); ++i)
                expected[i] = one.readAhead (nuvar::DelayLine::Split (delays[i], one.size()), firstAhead + (int) i);
            for (size_t i = 0; i < delays.size(); ++i)
                ASSERT_EQ (got[i], expected[i]) << "run of " << length << ", read " << i << " at " << delays[i] << ", "
                                                << firstAhead << " ahead";
        }
        // Both lines get the same writes, so the next round starts from equal state.
        for (float x : input)
        {
            one.write (x);
            run.write (x);
        }
    }
}

TEST (OnePoleCoefficient, LimitsTheCorner)
{
    auto expected = [] (double f, double fs) { return (float) (1.0 - std::exp (-2.0 * M_PI * f / fs)); };
    // Corners below 1 Hz are raised to 1 Hz.
    EXPECT_FLOAT_EQ (nuvar::onePoleCoefficient (0.5, 48000.0), nuvar::onePoleCoefficient (1.0, 48000.0));
    EXPECT_FLOAT_EQ (nuvar::onePoleCoefficient (1.0, 48000.0), expected (1.0, 48000.0));
    // 21609 Hz is 0.49 of 44.1 kHz, the upper limit here.
    EXPECT_FLOAT_EQ (nuvar::onePoleCoefficient (30000.0, 44100.0), expected (21609.0, 44100.0));
    EXPECT_FLOAT_EQ (nuvar::onePoleCoefficient (1000.0, 48000.0), expected (1000.0, 48000.0));
    // A NaN corner falls back to 1 Hz.
    EXPECT_FLOAT_EQ (nuvar::onePoleCoefficient (std::nan (""), 48000.0), expected (1.0, 48000.0));
}

TEST (TempoDivisions, MillisecondsAtATempo)
{
    // Index 0 is four beats. At 5 or 0 bpm it gives 12000 ms, which is 20 bpm, so slower tempi are
    // held there. Index -3 acts as 0 and index 40 as 11.
    struct Case { int index; double bpm; float ms; };
    const Case cases[] = {
        { 2, 120.0, 500.0f }, { 7, 120.0, 375.0f }, { 9, 120.0, 333.3333f }, { 11, 120.0, 83.33333f },
        { 0, 5.0, 12000.0f }, { 0, 0.0, 12000.0f }, { 0, 60.0, 4000.0f }, { 5, 120.0, 62.5f },
        { -3, 120.0, 2000.0f }, { 40, 120.0, 83.33333f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (nuvar::syncedTimeMs (c.index, c.bpm), c.ms, 1.0e-3) << c.index << " at " << c.bpm;

    // Straight values from four beats down to an eighth, then dotted ones, then triplets.
    const float beats[] = { 4, 2, 1, 0.5f, 0.25f, 0.125f, 1.5f, 0.75f, 0.375f, 2.0f / 3, 1.0f / 3, 1.0f / 6 };
    for (size_t i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ (nuvar::pid::divisionInBeats[i], beats[i]);
}
