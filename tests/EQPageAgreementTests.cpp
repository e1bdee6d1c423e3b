// The page draws the wet equaliser's curve from its own copy of the filter
// formulas. tests/page/eq-response-table.json holds that curve at a table of
// settings (written by tools/eq-response-table.mjs; the page suite checks the
// page against it); here the processor's equaliser is measured at the same
// points, so what the page draws is what the processor plays.
#include "DSP/WetEQ.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <complex>

#ifndef HALCYNE_EQ_RESPONSE_TABLE
#error "HALCYNE_EQ_RESPONSE_TABLE names the table of expected responses"
#endif

namespace
{
// Long enough for the most resonant corner in the table to ring out.
constexpr int impulseLength = 1 << 18;

nuvar::WetEQ::Settings settingsFrom (const juce::var& v)
{
    auto f = [&] (const char* id) { return (float) (double) v.getProperty (id, 0.0); };
    auto i = [&] (const char* id) { return (int) v.getProperty (id, 0); };
    nuvar::WetEQ::Settings s;
    s.lowType = i ("eqLowType");
    s.lowFreq = f ("eqLowFreq"); s.lowGain = f ("eqLowGain"); s.lowQ = f ("eqLowQ");
    s.lowSlope = i ("eqLowSlope") + 1;
    s.lowMidFreq = f ("eqLowMidFreq"); s.lowMidGain = f ("eqLowMidGain"); s.lowMidQ = f ("eqLowMidQ");
    s.hiMidFreq = f ("eqHiMidFreq"); s.hiMidGain = f ("eqHiMidGain"); s.hiMidQ = f ("eqHiMidQ");
    s.highType = i ("eqHighType");
    s.highFreq = f ("eqHighFreq"); s.highGain = f ("eqHighGain"); s.highQ = f ("eqHighQ");
    s.highSlope = i ("eqHighSlope") + 1;
    return s;
}

std::vector<float> impulseResponse (const nuvar::WetEQ::Settings& settings, double sampleRate)
{
    nuvar::WetEQ eq;
    eq.prepare (sampleRate);
    std::vector<float> left ((size_t) impulseLength, 0.0f), right ((size_t) impulseLength, 0.0f);
    left[0] = right[0] = 1.0f;
    for (int start = 0; start < impulseLength; start += 512)
        eq.process (left.data() + start, right.data() + start, 512, settings);
    return left;
}

// The response at one exact frequency: the impulse response's transform there.
double responseDb (const std::vector<float>& h, double frequency, double sampleRate)
{
    const std::complex<double> step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / sampleRate);
    std::complex<double> phase = 1.0, sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        sum += (double) h[n] * phase;
        phase *= step;
        if ((n & 4095) == 4095)
            phase /= std::abs (phase); // keep the rotation on the unit circle
    }
    return 20.0 * std::log10 (std::max (std::abs (sum), 1.0e-12));
}
} // namespace

TEST (EQPageAgreement, ProcessorPlaysTheCurveThePageDraws)
{
    const juce::File tableFile (HALCYNE_EQ_RESPONSE_TABLE);
    ASSERT_TRUE (tableFile.existsAsFile()) << tableFile.getFullPathName();
    const auto table = juce::JSON::parse (tableFile);
    const auto* cases = table.getProperty ("cases", {}).getArray();
    ASSERT_NE (cases, nullptr);
    ASSERT_GE (cases->size(), 15);

    for (const auto& c : *cases)
    {
        const auto name = c.getProperty ("name", "").toString();
        const double sampleRate = c.getProperty ("sampleRate", 48000.0);
        const auto h = impulseResponse (settingsFrom (c.getProperty ("values", {})), sampleRate);
        int compared = 0;
        for (const auto& point : *c.getProperty ("points", {}).getArray())
        {
            const double frequency = point[0], expected = point[1];
            // Deep in a stop band the float output's rounding dominates.
            if (expected < -60.0)
                continue;
            ++compared;
            EXPECT_NEAR (responseDb (h, frequency, sampleRate), expected, 0.05)
                << name << " at " << frequency << " Hz";
        }
        EXPECT_GE (compared, 15) << name;
    }
}
