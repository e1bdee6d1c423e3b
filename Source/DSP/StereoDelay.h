#pragma once

#include "DelayLine.h"

namespace nuvar
{
// The delay section: two lines with band-passed feedback (up to 110 %), free or
// tempo-synced times that glide, and ping-pong. Its output is the echoes only.
class StereoDelay
{
public:
    static constexpr float maxTimeMs = 2000.0f;

    // The section's parameters as read once per block.
    struct Parameters
    {
        bool sync = true;
        int division = 3, divisionR = 4;
        float timeMs = 375.0f, timeRMs = 250.0f;
        float feedbackPercent = 35.0f;
        float lowCutHz = 150.0f, highCutHz = 8000.0f;
        bool pingPong = false;
    };

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples, const Parameters& parameters, double bpm) noexcept;

    float currentDelayLeft() const noexcept { return (float) currentL; }
    float currentDelayRight() const noexcept { return (float) currentR; }

private:
    // Longest stretch of samples worked at once while the delay times stay put.
    static constexpr int settledStretch = 64;
    void updateSettings (const Parameters& parameters, double bpm) noexcept;
    // The per-sample loop; `writeGuard` shapes what is written into the lines.
    template <float (*writeGuard) (float) noexcept>
    void runLoop (float* left, float* right, int numSamples, float g) noexcept;

    double sampleRate = 44100.0;
    float timeMs = 375.0f, feedback = 0.35f, lowCutHz = 150.0f, highCutHz = 8000.0f, timeRMs = 250.0f;
    bool pingPong = false;

    DelayLine lineL, lineR;
    float targetL = 2.0f, targetR = 2.0f;
    // The glide runs in double precision: in single precision it stalls a
    // couple of samples short of long targets (24000 played as 23998).
    double currentL = 2.0, currentR = 2.0;
    bool startAtTargets = true; // the first block after prepare starts at its own times
    float lpL = 0.0f, hpL = 0.0f, lpR = 0.0f, hpR = 0.0f;
    float lpCoef = 0.0f, hpCoef = 0.0f;
};
} // namespace nuvar
