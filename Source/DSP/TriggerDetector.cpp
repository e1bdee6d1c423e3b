/*
 * Turns a mono detector signal into three per-sample curves: a band-limited copy, a wet gain and a
 * send gain. Each block, process derives coefficients from the settings, then per sample filters
 * the input, follows its level, compares that with the threshold and moves the gate gain by either
 * the trigger cycle or the follow path. The filters, envelope, gain and hold count live in one
 * state, carried across blocks; prepare sets the rate and clears it.
 */
#include "TriggerDetector.h"

#include "DelayLine.h"

#include <algorithm>
#include <cmath>

namespace nuvar
{
namespace
{
// One-pole smoothing over a time in milliseconds, computed in double precision.
float coefficientForMs (float ms, double fs) noexcept
{
    // The max keeps the time constant at least one sample: 5 ms at 48 kHz is 240 samples, giving
    // about 0.00416, while 0 ms gives about 0.632.
    return (float) (1.0 - std::exp (-1.0 / std::max (1.0, (double) ms * 0.001 * fs)));
}
} // namespace

void TriggerDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void TriggerDetector::reset() noexcept { state = {}; }

TriggerDetector::Coefficients TriggerDetector::coefficientsFor (const Settings& s) const noexcept
{
    const double fs = sampleRate;
    Coefficients c {};
    // Depth 0 leaves every mode's gains at exactly 1.
    c.depth = s.enabled ? std::clamp (s.depthPercent / 100.0f, 0.0f, 1.0f) : 0.0f;
    // -30 dB gives about 0.0316.
    c.thresholdLin = std::pow (10.0f, s.thresholdDb / 20.0f);
    c.attack = coefficientForMs (s.attackMs, fs);
    c.release = coefficientForMs (s.releaseMs, fs);
    // Truncated: 80 ms at 48 kHz holds for 3840 samples.
    c.holdSamples = (int) (s.holdMs * 0.001 * fs);
    c.envAttack = coefficientForMs (1.0f, fs);
    c.envRelease = coefficientForMs (30.0f, fs);
    c.highPass = onePoleCoefficient (s.highPassHz, fs);
    c.lowPass = onePoleCoefficient (s.lowPassHz, fs);
    return c;
}

// "Trigger" gate shape: a rising edge starts attack, hold, then release.
void TriggerDetector::advanceTriggerCycle (State& s, bool above, const Coefficients& c) noexcept
{
    float& g = s.gateGain;
    // Only a rising edge starts a cycle; one arriving during release restarts the attack from the
    // current gain.
    if (above && ! s.wasAbove)
    {
        s.triggerState = 1;
        s.holdCounter = c.holdSamples;
    }
    switch (s.triggerState)
    {
        case 1:
            g += (1.0f - g) * c.attack;
            // The one-pole approach never reaches 1, so it snaps at 0.99.
            if (g > 0.99f)
            {
                g = 1.0f;
                s.triggerState = 2;
            }
            break;
        case 2:
            g = 1.0f;
            // The post-decrement keeps hold for holdSamples samples, or one sample when it is 0.
            if (s.holdCounter-- <= 1)
                s.triggerState = 3;
            break;
        case 3:
            g += (0.0f - g) * c.release;
            if (g < 0.0001f)
            {
                g = 0.0f;
                s.triggerState = 0;
            }
            break;
        default:
            g = 0.0f;
            break;
    }
}

// Follows the signal: attack while above, hold after it falls below, then release.
void TriggerDetector::advanceFollow (State& s, bool above, const Coefficients& c) noexcept
{
    float& g = s.gateGain;
    // The counter reloads every sample above threshold, so release begins holdSamples after the
    // level drops.
    if (above)
    {
        g += (1.0f - g) * c.attack;
        s.holdCounter = c.holdSamples;
    }
    else if (s.holdCounter >= 1)
    {
        --s.holdCounter;
    }
    else
    {
        g += (0.0f - g) * c.release;
    }
}

void TriggerDetector::process (const float* detectorIn, int numSamples, const Settings& settings,
                               float* wetGain, float* sendGain, float* listen) noexcept
{
    const auto c = coefficientsFor (settings);
    // Any index outside the list ducks.
    const auto mode = settings.mode == 1 ? Mode::gate : settings.mode == 2 ? Mode::inverse : Mode::duck;
    const bool triggerShape = mode == Mode::gate && settings.gateShape == 1;

    auto s = state; // work on a local copy; stored back at the end
    for (int i = 0; i < numSamples; ++i)
    {
        // Low-pass, then subtracting a high-pass state that tracks the low-passed signal's slow
        // part, leaves a band.
        s.lpState += c.lowPass * (detectorIn[i] - s.lpState);
        s.hpState += c.highPass * (s.lpState - s.hpState);
        const float x = s.lpState - s.hpState;

        const float level = std::abs (x);
        // Fast 1 ms rise, 30 ms fall.
        s.envelope += (level - s.envelope) * (level > s.envelope ? c.envAttack : c.envRelease);
        const bool above = s.envelope > c.thresholdLin;

        if (triggerShape)
            advanceTriggerCycle (s, above, c);
        else
            advanceFollow (s, above, c);

        listen[i] = x;
        const float g = s.gateGain;
        switch (mode)
        {
            case Mode::gate:
                // With depth 0.5, a closed gate still passes half the wet signal.
                wetGain[i] = g * c.depth + (1.0f - c.depth);
                sendGain[i] = 1.0f;
                break;
            case Mode::inverse:
                wetGain[i] = 1.0f;
                sendGain[i] = 1.0f - g * c.depth;
                break;
            case Mode::duck:
                wetGain[i] = 1.0f - g * c.depth;
                sendGain[i] = 1.0f;
                break;
        }
        // Stored after advancing so the next sample can spot a rising edge.
        s.wasAbove = above;
    }
    state = s;
}
} // namespace nuvar
