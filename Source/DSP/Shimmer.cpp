#include "Shimmer.h"

#include <algorithm>
#include <array>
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
    lineL.prepare ((int) std::ceil (0.047 * sampleRate));
    lineR.prepare ((int) std::ceil (0.047 * sampleRate));
    updateIncrement();
    reset();
}

void PitchShifter::reset() noexcept
{
    lineL.clear();
    lineR.clear();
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

PitchShifter::TapDelays PitchShifter::advanceDelays() noexcept
{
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

    // Tap b runs half a window out of step: it jumps back at phase 0.5,
    // where its weight 1 - w is zero, as tap a does at phase 0.
    const float phaseB = phase < 0.5f ? phase + 0.5f : phase - 0.5f;
    return { phase * window + minDelay, phaseB * window + minDelay, (1.0f - std::cos (twoPi * phase)) / 2.0f };
}

PitchShifter::Taps PitchShifter::advance() noexcept
{
    const auto delays = advanceDelays();
    const int length = std::max (4, lineL.size()); // an unprepared line reads silence anyway
    return { DelayLine::Split (delays.a, length), DelayLine::Split (delays.b, length), delays.weight };
}

float PitchShifter::processSample (float x) noexcept
{
    lineL.write (x);
    const auto taps = advance();
    const float a = lineL.readSplit (taps.a);
    const float b = lineL.readSplit (taps.b);
    return taps.weight * a + (1.0f - taps.weight) * b;
}

void PitchShifter::processStereo (float xL, float xR, float& yL, float& yR) noexcept
{
    lineL.write (xL);
    lineR.write (xR);
    const auto taps = advance();
    const float w = taps.weight;
    yL = w * lineL.readSplit (taps.a) + (1.0f - w) * lineL.readSplit (taps.b);
    yR = w * lineR.readSplit (taps.a) + (1.0f - w) * lineR.readSplit (taps.b);
}

void PitchShifter::processStereoRun (const float* xL, const float* xR, float* yL, float* yR, int n) noexcept
{
    // Every tap reaches at least the minimum delay back; when that is longer
    // than the run, no read of the run reaches a sample the run writes, so all
    // reads go first (each as it would be after its sample's write) and the
    // run's input is written afterwards in one go.
    if (lineL.size() < 4 || (int) minDelay <= n)
    {
        for (int i = 0; i < n; ++i)
            processStereo (xL[i], xR[i], yL[i], yR[i]);
        return;
    }
    // The phases first, then each tap's reads over the run at once.
    std::array<float, maxRun> delayA, delayB, weight, aL, bL, aR, bR;
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        const auto taps = advanceDelays();
        delayA[i] = taps.a;
        delayB[i] = taps.b;
        weight[i] = taps.weight;
    }
    lineL.readAheadRun (delayA.data(), 1, aL.data(), n);
    lineL.readAheadRun (delayB.data(), 1, bL.data(), n);
    lineR.readAheadRun (delayA.data(), 1, aR.data(), n);
    lineR.readAheadRun (delayB.data(), 1, bR.data(), n);
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        const float w = weight[i];
        yL[i] = w * aL[i] + (1.0f - w) * bL[i];
        yR[i] = w * aR[i] + (1.0f - w) * bR[i];
    }
    lineL.writeRun (xL, n);
    lineR.writeRun (xR, n);
}

//==============================================================================
void Shimmer::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    voiceA.prepare (sampleRate);
    voiceB.prepare (sampleRate);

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
    voiceA.reset();
    voiceB.reset();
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
    if (voiceA.getSemitones() != entry.voiceA)
        voiceA.setSemitones (entry.voiceA);
    if (voiceB.getSemitones() != entry.voiceB)
        voiceB.setSemitones (entry.voiceB);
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
    float* outL = shimmerOutL.data();
    float* outR = shimmerOutR.data();
    for (int start = 0; start < n; start += PitchShifter::maxRun)
    {
        const int count = std::min (PitchShifter::maxRun, n - start);
        voiceA.processStereoRun (left + start, right + start, outL + start, outR + start, count);
        if (dual)
        {
            float bL[PitchShifter::maxRun], bR[PitchShifter::maxRun];
            voiceB.processStereoRun (left + start, right + start, bL, bR, count);
            for (int i = 0; i < count; ++i)
            {
                outL[start + i] = 0.6f * outL[start + i] + 0.6f * bL[i];
                outR[start + i] = 0.6f * outR[start + i] + 0.6f * bR[i];
            }
        }
    }
    // The band-pass runs over the shifted block, one channel at a time.
    float hpL = hpStateL, lpL = lpStateL, hpR = hpStateR, lpR = lpStateR;
    for (int i = 0; i < n; ++i)
        outL[i] = f * bandPass (outL[i], hpL, lpL, hpCoef, lpCoef);
    for (int i = 0; i < n; ++i)
        outR[i] = f * bandPass (outR[i], hpR, lpR, hpCoef, lpCoef);
    hpStateL = hpL;
    lpStateL = lpL;
    hpStateR = hpR;
    lpStateR = lpR;
    storedSamples = n;
}
} // namespace nuvar
