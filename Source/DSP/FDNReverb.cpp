#include "FDNReverb.h"

#include <cmath>

namespace nuvar
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

constexpr std::array<double, FDNReverb::numLines> baseLengthMs { 23.31, 29.11, 34.51, 41.09, 47.53, 53.87, 61.03, 67.31 };
constexpr std::array<double, FDNReverb::numLines> lfoRateHz { 0.13, 0.19, 0.23, 0.29, 0.37, 0.43, 0.53, 0.61 };
constexpr std::array<double, FDNReverb::numDiffusers> diffuseMsL { 4.77, 3.6, 12.73, 9.31 };
constexpr std::array<double, FDNReverb::numDiffusers> diffuseMsR { 5.09, 3.31, 13.41, 8.77 };

constexpr float smallestDelay = 8.0f;
constexpr float largestGain = 0.9995f;
constexpr float largestModulation = 12.0f; // samples at 100 %

// The longest line (67.31 ms at the largest size) plus room for the modulation.
constexpr double tankSeconds = (67.31 * 1.4 + 20.0) * 0.001;

float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

float clampUnit (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }
} // namespace

void FDNReverb::prepare (double newSampleRate)
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    for (auto& line : lines)
        line.prepare ((int) (tankSeconds * sampleRate));

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        rate[k] = lfoRateHz[k];
        phase[k] = (double) k * 0.37;
    }

    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        diffuseDelayL[k] = (float) (diffuseMsL[k] * 0.001 * sampleRate);
        diffuseDelayR[k] = (float) (diffuseMsR[k] * 0.001 * sampleRate);
        diffuserL[k].prepare ((int) std::ceil (diffuseDelayL[k]));
        diffuserR[k].prepare ((int) std::ceil (diffuseDelayR[k]));
    }

    // A linear approximation of the one-pole corner: the 40 Hz cut sits far below
    // any sample rate, where it is close enough.
    lowCutCoef = (float) (twoPi * 40.0 / sampleRate);

    derivedValid = false;
    updateSettings (settings);
    reset();
}

void FDNReverb::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    for (auto& line : diffuserL)
        line.clear();
    for (auto& line : diffuserR)
        line.clear();
    dampState.fill (0.0f);
    lowCutState.fill (0.0f);
    lastMod.fill (0.0f);
}

void FDNReverb::updateSettings (const Settings& newSettings) noexcept
{
    Settings s;
    s.size = finiteOr (newSettings.size, 55.0f);
    s.decay = finiteOr (newSettings.decay, 2.5f);
    s.damping = finiteOr (newSettings.damping, 40.0f);
    s.modDepth = finiteOr (newSettings.modDepth, 25.0f);

    // The derived values are rebuilt only when a setting moves.
    if (derivedValid && s.size == settings.size && s.decay == settings.decay && s.damping == settings.damping
        && s.modDepth == settings.modDepth)
        return;

    settings = s;
    derivedValid = true;

    const double sizeFactor = (double) clampUnit (s.size / 100.0f) * 1.2 + 0.2;
    const double decaySeconds = std::max ((double) s.decay, 0.05);

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        const double lengthSeconds = baseLengthMs[k] * sizeFactor / 1000.0;
        lineDelay[k] = std::max (smallestDelay, (float) (lengthSeconds * sampleRate));
        // The loss per pass that makes the tank fall 60 dB in the decay time.
        gain[k] = std::min (largestGain, (float) std::pow (10.0, -3.0 * lengthSeconds / decaySeconds));
    }

    const double d = (double) clampUnit (s.damping / 100.0f);
    const double dampHz = 18000.0 * std::pow (700.0 / 18000.0, d);
    dampCoef = (float) std::clamp (1.0 - std::exp (-twoPi * dampHz / sampleRate), 0.0, 1.0);

    modAmplitude = clampUnit (s.modDepth / 100.0f) * largestModulation;
}

void FDNReverb::process (float* left, float* right, int numSamples, const Settings& newSettings) noexcept
{
    if (numSamples <= 0)
        return;

    updateSettings (newSettings);

    // The modulation moves in a straight line from last block's offset to this
    // block's, so each line needs one sine per block, not per sample.
    std::array<float, numLines> modFrom {}, modChange {};
    const float invN = 1.0f / (float) numSamples;
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        phase[k] += twoPi * rate[k] * (double) numSamples / sampleRate;
        while (phase[k] > twoPi)
            phase[k] -= twoPi;
        const float newMod = (float) std::sin (phase[k]) * modAmplitude;
        modFrom[k] = lastMod[k];
        modChange[k] = newMod - lastMod[k];
        lastMod[k] = newMod;
    }

    // The diffusers do not depend on the tank, so they run over the whole block
    // first, in place. Each section depends only on its own line and the section
    // before it: running the sections one after the other gives the same samples
    // as diffuse() sample by sample, and keeps each line's state in registers.
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        auto& lineL = diffuserL[k];
        auto& lineR = diffuserR[k];
        const float delayL = diffuseDelayL[k], delayR = diffuseDelayR[k];
        for (int i = 0; i < numSamples; ++i)
        {
            const float vL = lineL.read (delayL);
            const float wL = left[i] + allPassGain * vL;
            lineL.write (wL);
            left[i] = vL - allPassGain * wL;
            const float vR = lineR.read (delayR);
            const float wR = right[i] + allPassGain * vR;
            lineR.write (wR);
            right[i] = vR - allPassGain * wR;
        }
    }

    // Local copies: the compiler cannot keep members in registers across the
    // writes into the lines' float buffers, which might alias them.
    const auto delays = lineDelay;
    const auto gains = gain;
    auto lp = dampState;
    auto hp = lowCutState;
    const float damp = dampCoef, lowCut = lowCutCoef;
    const bool frozen = freeze;

    for (int i = 0; i < numSamples; ++i)
    {
        const float t = (float) i * invN;
        const float dL = left[i];
        const float dR = right[i];

        std::array<float, numLines> y;
        float sum = 0.0f;
        for (size_t k = 0; k < (size_t) numLines; ++k)
        {
            const float r = lines[k].read (delays[k] + (modFrom[k] + modChange[k] * t));
            lp[k] += (r - lp[k]) * damp;
            hp[k] += (lp[k] - hp[k]) * lowCut;
            y[k] = lp[k] - hp[k];
            sum += y[k];
        }

        // Householder reflection (I - 2/8 J): lossless, and every line feeds every other.
        const float m = 2.0f * sum / 8.0f;

        if (frozen)
        {
            for (size_t k = 0; k < (size_t) numLines; ++k)
                lines[k].write (y[k] - m);
        }
        else
        {
            for (size_t k = 0; k < (size_t) numLines; k += 2)
            {
                lines[k].write ((y[k] - m) * gains[k] + 0.5f * dL);
                lines[k + 1].write ((y[k + 1] - m) * gains[k + 1] + 0.5f * dR);
            }
        }

        left[i] = 0.35f * (y[0] + y[2] - y[4] - y[6]);
        right[i] = 0.35f * (y[1] - y[3] + y[5] - y[7]);
    }

    dampState = lp;
    lowCutState = hp;
}
} // namespace nuvar
