#include "FDNReverb.h"

#include <cmath>
#include <type_traits>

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

    lines.prepare ((int) (tankSeconds * sampleRate));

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
    lines.clear();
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
    // as diffuse() sample by sample.
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        diffuserL[k].allPass (DelayLine::Split (diffuseDelayL[k], diffuserL[k].size()), allPassGain, left, numSamples);
        diffuserR[k].allPass (DelayLine::Split (diffuseDelayR[k], diffuserR[k].size()), allPassGain, right, numSamples);
    }

    // The eight lines' arithmetic runs four lines at a time, with the state in
    // registers for the block (the compiler cannot keep members there across
    // the writes into the lines' float buffer, which might alias them).
    constexpr size_t quads = numLines / 4;
    std::array<Float4, quads> lp, hp, delays, gains, from, change;
    for (size_t q = 0; q < quads; ++q)
    {
        lp[q] = Float4::load (&dampState[4 * q]);
        hp[q] = Float4::load (&lowCutState[4 * q]);
        delays[q] = Float4::load (&lineDelay[4 * q]);
        gains[q] = Float4::load (&gain[4 * q]);
        from[q] = Float4::load (&modFrom[4 * q]);
        change[q] = Float4::load (&modChange[4 * q]);
    }
    const Float4 damp = Float4::fill (dampCoef), lowCut = Float4::fill (lowCutCoef), half = Float4::fill (0.5f);

    // Frozen or not is fixed for the block: one loop for each, no test per sample.
    auto runTank = [&] (auto frozen)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const Float4 t = Float4::fill ((float) i * invN);
            std::array<float, numLines> readDelay, y;
            for (size_t q = 0; q < quads; ++q)
                (delays[q] + (from[q] + change[q] * t)).store (&readDelay[4 * q]);
            lines.read (readDelay, y);
            for (size_t q = 0; q < quads; ++q)
            {
                lp[q] = lp[q] + (Float4::load (&y[4 * q]) - lp[q]) * damp;
                hp[q] = hp[q] + (lp[q] - hp[q]) * lowCut;
                (lp[q] - hp[q]).store (&y[4 * q]);
            }
            float sum = 0.0f; // summed in line order, one at a time
            for (size_t k = 0; k < (size_t) numLines; ++k)
                sum += y[k];

            // Householder reflection (I - 2/8 J): lossless, and every line feeds every other.
            const Float4 m = Float4::fill (2.0f * sum / 8.0f);

            std::array<float, numLines> feedback;
            if constexpr (decltype (frozen)::value)
            {
                for (size_t q = 0; q < quads; ++q)
                    (Float4::load (&y[4 * q]) - m).store (&feedback[4 * q]);
            }
            else
            {
                // Even lines take the left input, odd lines the right.
                const Float4 input = half * Float4::make (left[i], right[i], left[i], right[i]);
                for (size_t q = 0; q < quads; ++q)
                    ((Float4::load (&y[4 * q]) - m) * gains[q] + input).store (&feedback[4 * q]);
            }
            lines.write (feedback);

            left[i] = 0.35f * (y[0] + y[2] - y[4] - y[6]);
            right[i] = 0.35f * (y[1] - y[3] + y[5] - y[7]);
        }
    };
    if (freeze)
        runTank (std::true_type {});
    else
        runTank (std::false_type {});

    for (size_t q = 0; q < quads; ++q)
    {
        lp[q].store (&dampState[4 * q]);
        hp[q].store (&lowCutState[4 * q]);
    }
}
} // namespace nuvar
