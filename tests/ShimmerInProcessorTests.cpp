// The shimmer heard through the reverb: a steady tone gains energy at the
// shifted pitches.
#include "TestHelpers.h"

namespace
{
constexpr double fs = 48000.0;

// Level of one frequency over a stretch of the left channel (Goertzel).
double levelAt (const juce::AudioBuffer<float>& b, double frequency, int start, int length)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / fs, coefficient = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double s = b.getSample (0, i) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / length;
}

juce::AudioBuffer<float> renderTone (int interval, float amount, int engine = 0)
{
    HalcyneAudioProcessor processor;
    for (auto [id, value] : { std::pair { "trigOn", 0.0f }, { "dlyOn", 0.0f }, { "wetSolo", 1.0f }, { "revLowCut", 20.0f },
                              { "shimmerInterval", (float) interval }, { "shimmerAmount", amount }, { "revEngine", (float) engine } })
        halcyne_test::setParam (processor, id, value);
    return halcyne_test::render (processor, halcyne_test::sine (2, (int) (4 * fs), 440.0, fs, 0.3f), fs);
}
} // namespace

TEST (ShimmerInProcessor, ShiftedPitchesAppearInTheReverb)
{
    const int start = (int) (2.5 * fs), length = (int) fs;
    const auto dry = renderTone (0, 0.0f);
    struct Case { int interval; std::vector<double> frequencies; };
    for (const auto& c : { Case { 0, { 880.0 } }, Case { 3, { 220.0 } }, Case { 4, { 880.0, 1318.5 } } })
    {
        const auto shimmered = renderTone (c.interval, 100.0f);
        for (double f : c.frequencies)
        {
            // The shifter's 45 ms window spreads the shifted tone over lines
            // about 22 Hz apart: take the strongest nearby.
            double with = 0.0, without = 0.0;
            for (double offset = -30.0; offset <= 30.0; offset += 2.0)
            {
                with = std::max (with, levelAt (shimmered, f + offset, start, length));
                without = std::max (without, levelAt (dry, f + offset, start, length));
            }
            EXPECT_GT (with, 10.0 * without) << "interval " << c.interval << " at " << f << " Hz";
        }
    }
    // Amount 0.01 counts as off: the render is the plain reverb.
    const auto barely = renderTone (0, 0.01f);
    for (int i = 0; i < dry.getNumSamples(); i += 97)
        ASSERT_EQ (barely.getSample (0, i), dry.getSample (0, i));
}
