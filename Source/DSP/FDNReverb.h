#pragma once

#include "DelayLanes.h"
#include "DelayLine.h"

#include <array>

namespace nuvar
{
// The compact reverb: four fixed all-pass diffusers per channel feed eight
// sine-modulated lines mixed by an 8 x 8 Householder matrix, each line with its
// own decay gain, a damping low-pass and a 40 Hz high-pass. The output is
// 100 % wet and replaces the block.
class FDNReverb
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

    struct Settings
    {
        float size = 60.0f;     // % -> line lengths
        float decay = 2.5f;     // seconds to -60 dB
        float damping = 40.0f;  // % -> damping low-pass corner
        float modDepth = 25.0f; // % -> modulation excursion
    };

    // Set before each block: the tank keeps what it holds and takes no input.
    bool freeze = false;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples, const Settings& newSettings) noexcept;

    // One channel's diffusion, one sample: four Schroeder all-pass sections in series.
    static float diffuse (std::array<DelayLine, numDiffusers>& diffusers, const std::array<float, numDiffusers>& delays,
                          float x) noexcept
    {
        for (size_t k = 0; k < (size_t) numDiffusers; ++k)
        {
            const float v = diffusers[k].read (delays[k]);
            const float w = x + allPassGain * v;
            diffusers[k].write (w);
            x = v - allPassGain * w;
        }
        return x;
    }

    // Line k's delay in samples (without modulation) and its gain per pass.
    float lineDelaySamples (int k) const noexcept { return lineDelay[(size_t) k]; }
    float lineGain (int k) const noexcept { return gain[(size_t) k]; }

private:
    static constexpr float allPassGain = 0.625f;

    void updateSettings (const Settings& newSettings) noexcept;

    double sampleRate = 44100.0;
    Settings settings;
    bool derivedValid = false; // delays, gains and coefficients match `settings`

    DelayLanes<numLines> lines;
    std::array<float, numLines> lineDelay {}, gain {}, dampState {}, lowCutState {}, lastMod {};
    // The phases run in double so the slow LFOs keep their rate over hours.
    std::array<double, numLines> phase {}, rate {};

    std::array<DelayLine, numDiffusers> diffuserL, diffuserR;
    std::array<float, numDiffusers> diffuseDelayL {}, diffuseDelayR {};

    float dampCoef = 1.0f, lowCutCoef = 0.0f, modAmplitude = 0.0f;
};
} // namespace nuvar
