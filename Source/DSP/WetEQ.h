#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace nuvar
{
// The wet path's four-band equaliser: a low shelf or Butterworth high-pass
// (12 to 48 dB/oct), two peaks, and a high shelf or Butterworth low-pass.
// Coefficients are rebuilt only when a setting changes, in place, so the audio
// thread never allocates for them. Sections run in double precision: in single
// precision the rounding noise of low corners (poles close to z = 1) rises to
// about -70 dB and bends the response by tenths of a dB at -40 dB.
class WetEQ
{
public:
    static constexpr int maxSections = 10;

    struct Settings
    {
        int lowType = 0;
        float lowFreq = 120.0f, lowGain = 0.0f, lowQ = 0.707f;
        int lowSlope = 2;
        float lowMidFreq = 400.0f, lowMidGain = 0.0f, lowMidQ = 0.9f;
        float hiMidFreq = 2500.0f, hiMidGain = 0.0f, hiMidQ = 0.9f;
        int highType = 0;
        float highFreq = 8000.0f, highGain = 0.0f, highQ = 0.707f;
        int highSlope = 2;
        bool enabled = true;

        // Compares the fields that shape the response (not `enabled`).
        bool sameResponseAs (const Settings& other) const noexcept;
    };

    // Q of each second-order section of a Butterworth filter of 1 to 4 sections.
    static constexpr std::array<std::array<float, 4>, 5> butterworthQ { {
        { 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.70711f, 0.0f, 0.0f, 0.0f },
        { 0.5412f, 1.30656f, 0.0f, 0.0f },
        { 0.51764f, 0.70711f, 1.93185f, 0.0f },
        { 0.5098f, 0.60134f, 0.89998f, 2.56292f },
    } };

    void prepare (double newSampleRate);
    void reset() noexcept;

    // Takes the block's settings (rebuilding on change) and filters the two
    // channels in place when enabled.
    void process (float* left, float* right, int numSamples, const Settings& candidate) noexcept;

    void rebuildCoefficients() noexcept;

    int getActiveCount() const noexcept { return activeCount; }
    const juce::dsp::IIR::Coefficients<double>& sectionCoefficients (int k) const noexcept { return *sections[(size_t) k]; }
    const Settings& getAppliedSettings() const noexcept { return appliedSettings; }

private:
    using SectionCoefficients = std::array<double, 6>; // b0 b1 b2 a0 a1 a2

    int appendButterworth (int first, bool highPass, float frequency, float q, int numSections) noexcept;

    // Sections run over the block in double precision, a slice at a time;
    // the state is flushed of tiny values after every slice.
    static constexpr int sliceLength = 256;
    void processSlice (float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    Settings settings, appliedSettings;
    bool built = false;
    int activeCount = 0;
    std::array<juce::dsp::IIR::Coefficients<double>::Ptr, maxSections> sections;
    // Each section's two state values (transposed direct form II), per channel.
    struct SectionState
    {
        double left1 = 0.0, left2 = 0.0, right1 = 0.0, right2 = 0.0;
        bool isZero() const noexcept { return left1 == 0.0 && left2 == 0.0 && right1 == 0.0 && right2 == 0.0; }
    };
    std::array<SectionState, maxSections> states {};
    // Sections whose coefficients leave the signal exactly as it is (0 dB).
    std::array<bool, maxSections> passesUnchanged {};
};
} // namespace nuvar
