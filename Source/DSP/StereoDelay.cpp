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
    // One sample from its two taps: filters the taps, works out what goes
    // into the lines and leaves the output in place of the input.
    auto step = [&] (auto crossed, float tapL, float tapR, float& inOutL, float& inOutR, float& intoL, float& intoR)
    {
        lowL += lp * (tapL - lowL);
        highL += hp * (lowL - highL);
        const float yL = lowL - highL;
        lowR += lp * (tapR - lowR);
        highR += hp * (lowR - highR);
        const float yR = lowR - highR;

        const float inL = inOutL, inR = inOutR;
        if constexpr (decltype (crossed)::value)
        {
            intoL = writeGuard (yR * g + 0.5f * (inL + inR));
            intoR = writeGuard (yL * g);
        }
        else
        {
            intoL = writeGuard (inL + yL * g);
            intoR = writeGuard (inR + yR * g);
        }
        inOutL = yL;
        inOutR = yR;
    };

    auto run = [&] (auto crossed)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            glideL += (toL - glideL) * k;
            glideR += (toR - glideR) * k;
            float intoL, intoR;
            step (crossed, lineL.read ((float) glideL), lineR.read ((float) glideR), left[i], right[i], intoL, intoR);
            lineL.write (intoL);
            lineR.write (intoR);
        }
    };

    // Once both glides have arrived (a step no longer moves them) the taps
    // stay put for the block: in stretches no longer than the shorter delay,
    // all reads come first and all writes last, with the same samples.
    auto runSettled = [&] (auto crossed, int longest)
    {
        const DelayLine::Split splitL ((float) glideL, lineL.size()), splitR ((float) glideR, lineR.size());
        std::array<float, settledStretch> tapsL, tapsR, intoL, intoR;
        for (int start = 0; start < numSamples; start += longest)
        {
            const int count = std::min (longest, numSamples - start);
            lineL.readRun (splitL, 0, tapsL.data(), count);
            lineR.readRun (splitR, 0, tapsR.data(), count);
            for (size_t i = 0; i < (size_t) count; ++i)
                step (crossed, tapsL[i], tapsR[i], left[(size_t) start + i], right[(size_t) start + i], intoL[i], intoR[i]);
            lineL.writeRun (intoL.data(), count);
            lineR.writeRun (intoR.data(), count);
        }
    };
    const bool settled = glideL + (toL - glideL) * k == glideL && glideR + (toR - glideR) * k == glideR;
    const int settledLongest = std::min ({ settledStretch, DelayLine::Split ((float) glideL, lineL.size()).whole,
                                           DelayLine::Split ((float) glideR, lineR.size()).whole });
    if (settled && lineL.size() >= 4 && lineR.size() >= 4 && settledLongest >= 1)
    {
        if (pingPong)
            runSettled (std::true_type {}, settledLongest);
        else
            runSettled (std::false_type {}, settledLongest);
    }
    else if (pingPong)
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
