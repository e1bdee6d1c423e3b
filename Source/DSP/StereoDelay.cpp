#include "StereoDelay.h"

#include <cmath>
#include <type_traits>

namespace nuvar
{
namespace
{
float limitTime (float ms) noexcept
{
    if (ms < 1.0f)
        return 1.0f;
    return ms > StereoDelay::maxTimeMs ? StereoDelay::maxTimeMs : ms;
}

// A non-finite sample (only possible from a faulty input) becomes silence, so
// it never settles in the lines.
inline float finiteOrSilence (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// Keeps a runaway loop (feedback above 100 %) finite: levels up to full scale
// pass untouched; above it the level bends smoothly towards twice full scale.
// Only used while the repeats can grow: below unity feedback the loop stays
// linear at any level a host sends.
inline float boundRunaway (float x) noexcept
{
    const float magnitude = std::abs (x);
    if (magnitude <= 1.0f)
        return x;
    if (! std::isfinite (x))
        return 0.0f;
    return std::copysign (1.0f + std::tanh (magnitude - 1.0f), x);
}

// In double precision: 10 ms at 48 kHz is 480 samples, not 480.00003.
float delayInSamples (float ms, double sampleRate) noexcept
{
    return (float) std::max (2.0, (double) limitTime (ms) * 0.001 * sampleRate);
}

float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }
} // namespace

void StereoDelay::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const int largestDelay = (int) (2.0 * sampleRate);
    lineL.prepare (largestDelay);
    lineR.prepare (largestDelay);

    timeMs = finiteOr (timeMs, 375.0f);
    timeRMs = finiteOr (timeRMs, 250.0f);
    feedback = finiteOr (feedback, 0.35f);
    lowCutHz = finiteOr (lowCutHz, 150.0f);
    highCutHz = finiteOr (highCutHz, 8000.0f);

    targetL = delayInSamples (timeMs, sampleRate);
    targetR = pingPong ? delayInSamples (timeRMs, sampleRate) : targetL;
    lpCoef = onePoleCoefficient (highCutHz, sampleRate);
    hpCoef = onePoleCoefficient (lowCutHz, sampleRate);
    currentL = targetL;
    currentR = targetR;
    startAtTargets = true;
    reset();
}

void StereoDelay::reset() noexcept
{
    lineL.clear();
    lineR.clear();
    lpL = hpL = lpR = hpR = 0.0f;
}

void StereoDelay::updateSettings (const Parameters& p, double bpm) noexcept
{
    if (p.sync)
    {
        timeMs = syncedTimeMs (p.division, bpm);
        timeRMs = syncedTimeMs (p.divisionR, bpm);
    }
    else
    {
        timeMs = p.timeMs;
        timeRMs = p.timeRMs;
    }
    feedback = p.feedbackPercent / 100.0f;
    lowCutHz = p.lowCutHz;
    highCutHz = p.highCutHz;
    pingPong = p.pingPong;

    targetL = delayInSamples (timeMs, sampleRate);
    targetR = pingPong ? delayInSamples (timeRMs, sampleRate) : targetL;
    lpCoef = onePoleCoefficient (highCutHz, sampleRate);
    hpCoef = onePoleCoefficient (lowCutHz, sampleRate);
}

void StereoDelay::process (float* left, float* right, int numSamples, const Parameters& parameters, double bpm) noexcept
{
    updateSettings (parameters, bpm);
    if (startAtTargets)
    {
        // Lines are empty after prepare: begin at the block's own times rather
        // than gliding from the defaults.
        currentL = targetL;
        currentR = targetR;
        startAtTargets = false;
    }
    const float g = std::clamp (feedback, 0.0f, 1.1f);
    if (g > 1.0f)
        runLoop<boundRunaway> (left, right, numSamples, g);
    else
        runLoop<finiteOrSilence> (left, right, numSamples, g);
}

template <float (*writeGuard) (float) noexcept>
void StereoDelay::runLoop (float* left, float* right, int numSamples, float g) noexcept
{
    const double k = std::min (1.0, 1.0 / (0.05 * sampleRate));

    // Local copies, so the state stays in registers across the writes into
    // the lines' float buffers; ping-pong or not is fixed for the block.
    double glideL = currentL, glideR = currentR;
    const double toL = targetL, toR = targetR;
    float lowL = lpL, highL = hpL, lowR = lpR, highR = hpR;
    const float lp = lpCoef, hp = hpCoef;
    auto run = [&] (auto crossed)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            glideL += (toL - glideL) * k;
            glideR += (toR - glideR) * k;

            const float tapL = lineL.read ((float) glideL);
            const float tapR = lineR.read ((float) glideR);

            lowL += lp * (tapL - lowL);
            highL += hp * (lowL - highL);
            const float yL = lowL - highL;
            lowR += lp * (tapR - lowR);
            highR += hp * (lowR - highR);
            const float yR = lowR - highR;

            const float inL = left[i], inR = right[i];
            if constexpr (decltype (crossed)::value)
            {
                lineL.write (writeGuard (yR * g + 0.5f * (inL + inR)));
                lineR.write (writeGuard (yL * g));
            }
            else
            {
                lineL.write (writeGuard (inL + yL * g));
                lineR.write (writeGuard (inR + yR * g));
            }
            left[i] = yL;
            right[i] = yR;
        }
    };
    if (pingPong)
        run (std::true_type {});
    else
        run (std::false_type {});
    currentL = glideL;
    currentR = glideR;
    lpL = lowL;
    hpL = highL;
    lpR = lowR;
    hpR = highR;
}
} // namespace nuvar
