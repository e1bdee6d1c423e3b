#include "Shimmer.h"

#include <algorithm>
#include <cmath>

namespace nuvar
{
namespace
{
constexpr float twoPi = 6.283185307179586f;

struct IntervalEntry
{
    float voiceA, voiceB;
    bool dual;
};

// "+12", "+7", "+24", "-12", "+12/+19". A single interval parks voice B on +12.
constexpr IntervalEntry intervalTable[] = {
    { 12.0f, 12.0f, false },
    { 7.0f, 12.0f, false },
    { 24.0f, 12.0f, false },
    { -12.0f, 12.0f, false },
    { 12.0f, 19.0f, true },
};

float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

// One band-pass per channel: the input minus its 250 Hz low-pass, then a
// 7 kHz low-pass, so the shifted signal does not pile up rumble or fizz.
inline float bandPass (float y, float& hpState, float& lpState, float hpCoef, float lpCoef) noexcept
{
    hpState += hpCoef * (y - hpState);
    const float h = y - hpState;
    lpState += lpCoef * (h - lpState);
    return lpState;
}
} // namespace

//==============================================================================
void PitchShifter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    window = (float) (0.045 * sampleRate);
    minDelay = (float) (0.002 * sampleRate);
    // The longest read is a full window past the minimum delay: 47 ms.
    line.prepare ((int) std::ceil (0.047 * sampleRate));
    updateIncrement();
    reset();
}

void PitchShifter::reset() noexcept
{
    line.clear();
    phase = 0.0f;
}

void PitchShifter::setSemitones (float newSemitones) noexcept
{
    semitones = finiteOr (newSemitones, 0.0f);
    updateIncrement();
}

void PitchShifter::updateIncrement() noexcept
{
    // A ratio above 1 makes the increment negative: the delay shrinks and the
    // pitch rises.
    const float ratio = std::pow (2.0f, semitones / 12.0f);
    phaseInc = window > 0.0f ? (1.0f - ratio) / window : 0.0f;
}

float PitchShifter::processSample (float x) noexcept
{
    line.write (x);

    phase += phaseInc;
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
    }
    else if (phase < 0.0f)
    {
        phase += 1.0f;
        // A tiny negative phase rounds up to exactly 1; the largest float
        // below 1 is the nearest value inside the cycle.
        if (phase >= 1.0f)
            phase = 0.99999994f;
    }

    float a = 0.0f, b = 0.0f;
    if (line.size() >= 4)
    {
        // Tap b runs half a window out of step: it jumps back at phase 0.5,
        // where its weight 1 - w is zero, as tap a does at phase 0.
        const float phaseB = phase < 0.5f ? phase + 0.5f : phase - 0.5f;
        a = line.read (phase * window + minDelay);
        b = line.read (phaseB * window + minDelay);
    }
    const float w = (1.0f - std::cos (twoPi * phase)) / 2.0f;
    return w * a + (1.0f - w) * b;
}

//==============================================================================
void Shimmer::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    for (auto* voice : { &voiceAL, &voiceAR, &voiceBL, &voiceBR })
        voice->prepare (sampleRate);

    shimmerOutL.assign ((size_t) std::max (1, blockSize), 0.0f);
    shimmerOutR.assign ((size_t) std::max (1, blockSize), 0.0f);

    hpCoef = onePoleCoefficient (250.0, sampleRate);
    lpCoef = onePoleCoefficient (7000.0, sampleRate);

    amount = finiteOr (amount, 0.0f);
    feedback = finiteOr (feedback, 50.0f);
    applyInterval();
    reset();
}

void Shimmer::reset() noexcept
{
    for (auto* voice : { &voiceAL, &voiceAR, &voiceBL, &voiceBR })
        voice->reset();
    std::fill (shimmerOutL.begin(), shimmerOutL.end(), 0.0f);
    std::fill (shimmerOutR.begin(), shimmerOutR.end(), 0.0f);
    storedSamples = 0;
    hpStateL = lpStateL = hpStateR = lpStateR = 0.0f;
}

void Shimmer::updateSettings (const Settings& settings) noexcept
{
    amount = settings.on && std::isfinite (settings.amount) ? settings.amount : 0.0f;
    feedback = finiteOr (settings.feedback, 50.0f);
    interval = settings.interval;
    engineGain = settings.engineIndex == 2 ? 6.0f : 1.0f;
    applyInterval();
}

void Shimmer::applyInterval() noexcept
{
    const auto& entry = intervalTable[interval >= 0 && interval < 5 ? interval : 0];
    dual = entry.dual;
    // Only a changed interval costs a pow(); the phases carry on either way.
    if (voiceAL.getSemitones() != entry.voiceA)
    {
        voiceAL.setSemitones (entry.voiceA);
        voiceAR.setSemitones (entry.voiceA);
    }
    if (voiceBL.getSemitones() != entry.voiceB)
    {
        voiceBL.setSemitones (entry.voiceB);
        voiceBR.setSemitones (entry.voiceB);
    }
}

void Shimmer::inject (float* left, float* right, int numSamples) const noexcept
{
    if (! isActive())
        return;
    const float scale = std::min (1.0f, amount / 100.0f);
    const int n = std::min (numSamples, storedSamples);
    for (int i = 0; i < n; ++i)
    {
        left[i] += shimmerOutL[(size_t) i] * scale * engineGain;
        right[i] += shimmerOutR[(size_t) i] * scale * engineGain;
    }
}

void Shimmer::generate (const float* left, const float* right, int numSamples) noexcept
{
    if (! isActive())
    {
        // The voices stand still and keep their content for when the shimmer returns.
        std::fill (shimmerOutL.begin(), shimmerOutL.end(), 0.0f);
        std::fill (shimmerOutR.begin(), shimmerOutR.end(), 0.0f);
        storedSamples = 0;
        return;
    }

    // At most 0.95 x 0.85 = 0.8075 per pass, so a tail cannot run away.
    const float f = std::clamp (feedback / 100.0f, 0.0f, 0.95f) * 0.85f;
    const int n = std::clamp (numSamples, 0, (int) shimmerOutL.size());
    for (int i = 0; i < n; ++i)
    {
        float yL = voiceAL.processSample (left[i]);
        float yR = voiceAR.processSample (right[i]);
        if (dual)
        {
            yL = 0.6f * yL + 0.6f * voiceBL.processSample (left[i]);
            yR = 0.6f * yR + 0.6f * voiceBR.processSample (right[i]);
        }
        shimmerOutL[(size_t) i] = f * bandPass (yL, hpStateL, lpStateL, hpCoef, lpCoef);
        shimmerOutR[(size_t) i] = f * bandPass (yR, hpStateR, lpStateR, hpCoef, lpCoef);
    }
    storedSamples = n;
}
} // namespace nuvar
