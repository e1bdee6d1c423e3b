#include "HallReverb.h"

#include <cmath>
#include <type_traits>

namespace nuvar
{
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

// Left and right diffusers in processing order (ms).
constexpr std::array<double, HallReverb::numDiffusers> diffuseMsL { 0.79, 2.03, 4.77, 3.6, 8.13, 12.73, 17.31, 22.79 };
constexpr std::array<double, HallReverb::numDiffusers> diffuseMsR { 0.91, 2.27, 5.09, 3.31, 8.71, 13.41, 16.87, 23.53 };

// Early-reflection taps (ms); both sides share the times, the right side
// plays the gains in reverse order.
constexpr std::array<double, HallReverb::numEarlyTaps> earlyMs { 8.3, 13.7, 19.1, 24.3, 29.9, 35.1,
                                                                 41.7, 47.3, 53.9, 59.1, 66.3, 72.7 };
constexpr std::array<float, HallReverb::numEarlyTaps> earlyGain { 0.84f, -0.71f, 0.63f, -0.55f, 0.48f, -0.42f,
                                                                  0.37f, -0.32f, 0.28f, -0.24f, 0.21f, -0.18f };

// Tank line lengths (ms) at a size factor of 1.
constexpr std::array<double, HallReverb::numTankLines> tankBaseMs { 19.31, 23.71, 28.13, 31.79, 36.71, 41.53, 45.97, 50.33,
                                                                    55.11, 59.83, 64.27, 68.91, 73.39, 78.17, 82.61, 87.29 };

// The longest line at the largest size, plus room for the modulation.
constexpr double tankCapacitySeconds = (87.29 * 1.6 + 30.0) * 0.001;

// Headroom of the modulated diffusers and of the early lines beyond their longest read.
constexpr int modulationHeadroom = 56;

constexpr float maxLineGain = 0.9995f;
constexpr float maxModulationSamples = 26.0f;
constexpr float diffuserModulationScale = 0.4f;
constexpr float diffuserModulationRate = 0.0007f;

// Per-line smoothing rate of the random modulation: slower lines for the
// shorter delays, so no two lines wander alike.
constexpr std::array<float, HallReverb::numTankLines> makeModulationRates()
{
    std::array<float, HallReverb::numTankLines> rates {};
    for (int k = 0; k < HallReverb::numTankLines; ++k)
        rates[(size_t) k] = (float) (0.0006 + k * 0.00005625);
    return rates;
}
constexpr auto modulationRates = makeModulationRates();

const HallReverb::Settings defaults;

// Diffuser k's draws are 2k (left) and 2k + 1 (right): the group of four
// draws that holds them, and where in it the left one lies.
constexpr size_t drawGroupOf (size_t diffuser) noexcept { return 2 * diffuser / 4; }
constexpr size_t laneInDrawGroup (size_t diffuser) noexcept { return 2 * diffuser % 4; }

float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

float coefficientFor (double frequency, double sampleRate) noexcept
{
    return (float) std::clamp (1.0 - std::exp (-twoPi * frequency / sampleRate), 0.0, 1.0);
}

} // namespace

void HallReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0; // the line sizes below need a real rate

    tank.prepare ((int) std::ceil (tankCapacitySeconds * sampleRate));

    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        diffuseDelayL[k] = (float) (diffuseMsL[k] * 0.001 * sampleRate);
        diffuseDelayR[k] = (float) (diffuseMsR[k] * 0.001 * sampleRate);
        diffusersL[k].prepare ((int) std::ceil (diffuseDelayL[k]) + modulationHeadroom);
        diffusersR[k].prepare ((int) std::ceil (diffuseDelayR[k]) + modulationHeadroom);
    }

    const int earlyCapacity = (int) std::ceil (earlyMs.back() * 0.001 * sampleRate) + modulationHeadroom;
    earlyL.prepare (earlyCapacity);
    earlyR.prepare (earlyCapacity);
    for (size_t k = 0; k < (size_t) numEarlyTaps; ++k)
    {
        earlyDelay[k] = (float) (earlyMs[k] * 0.001 * sampleRate);
        earlyTap[k] = DelayLine::Split (earlyDelay[k], earlyL.size());
    }

    setSettings (settings);
    reset();
}

void HallReverb::reset() noexcept
{
    tank.clear();
    for (auto& line : diffusersL)
        line.clear();
    for (auto& line : diffusersR)
        line.clear();
    earlyL.clear();
    earlyR.clear();

    lowState.fill (0.0f);
    dampState.fill (0.0f);
    modTarget.fill (0.0f);
    modSmoothed.fill (0.0f);
    diffuseMod.fill (0.0f);
}

void HallReverb::setSettings (const Settings& s) noexcept
{
    settings.size = finiteOr (s.size, defaults.size);
    settings.decay = finiteOr (s.decay, defaults.decay);
    settings.damping = finiteOr (s.damping, defaults.damping);
    settings.modDepth = finiteOr (s.modDepth, defaults.modDepth);
    settings.diffusion = finiteOr (s.diffusion, defaults.diffusion);
    settings.bassMult = finiteOr (s.bassMult, defaults.bassMult);
    settings.crossover = finiteOr (s.crossover, defaults.crossover);
    settings.early = finiteOr (s.early, defaults.early);

    const double bass = std::clamp ((double) settings.bassMult, 0.2, 4.0);
    const double decayHigh = std::max ((double) settings.decay, 0.05);
    const double decayLow = std::max (decayHigh * bass, 0.05);
    const double sizeFactor = std::clamp ((double) settings.size / 100.0, 0.0, 1.0) * 1.35 + 0.25;

    for (size_t k = 0; k < (size_t) numTankLines; ++k)
    {
        // Each pass through a line loses what gives 60 dB in the decay time.
        const double seconds = tankBaseMs[k] * sizeFactor / 1000.0;
        tankDelay[k] = (float) std::max (16.0, seconds * sampleRate);
        gainHigh[k] = std::min (maxLineGain, (float) std::pow (10.0, -3.0 * seconds / decayHigh));
        gainLow[k] = std::min (maxLineGain, (float) std::pow (10.0, -3.0 * seconds / decayLow));
    }

    const double crossover = settings.crossover < 40.0f ? 40.0 : std::min ((double) settings.crossover, 2000.0);
    crossoverCoef = coefficientFor (crossover, sampleRate);

    const double damping = std::clamp ((double) settings.damping / 100.0, 0.0, 1.0);
    dampCoef = coefficientFor (19000.0 * std::pow (2200.0 / 19000.0, damping), sampleRate);

    diffusionGain = (float) (std::clamp ((double) settings.diffusion / 100.0, 0.0, 1.0) * 0.4 + 0.35);
}

void HallReverb::diffuse (DiffuserLines& lines, const DiffuserValues& delays, const ModulatedOffsets& offsets,
                          float* x, int numSamples) noexcept
{
    // Stage by stage over the run: each line still sees its reads and writes
    // in sample order, and the stages no longer wait on each other per sample.
    const float g = diffusionGain;
    const int n = std::min (numSamples, runLength);
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        auto& line = lines[k];
        const float* offset = k == modulatedDiffusers[0] ? offsets[0].data() : (k == modulatedDiffusers[1] ? offsets[1].data() : nullptr);
        if (offset == nullptr)
        {
            // A fixed delay: split into whole samples and fraction once per run.
            line.allPass (DelayLine::Split (delays[k], line.size()), g, x, n);
            continue;
        }

        std::array<float, runLength> delay;
        float nearest = delays[k] + offset[0];
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            delay[i] = delays[k] + offset[i];
            nearest = std::min (nearest, delay[i]);
        }
        if (DelayLine::Split (nearest, line.size()).whole >= n && line.size() >= 4)
        {
            // Every read of the run lies before the run's first write: read
            // them all, do the arithmetic, then write them all.
            std::array<float, runLength> v, w;
            line.readAheadRun (delay.data(), 0, v.data(), n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                w[i] = x[i] + g * v[i];
                x[i] = v[i] - g * w[i];
            }
            line.writeRun (w.data(), n);
        }
        else
        {
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                const float v = line.readSplit (DelayLine::Split (delay[i], line.size()));
                const float w = x[i] + g * v;
                line.write (w);
                x[i] = v - g * w;
            }
        }
    }
}

void HallReverb::reflect (int numSamples) noexcept
{
    const int n = numSamples;
    bool staged = earlyL.size() >= 4;
    for (const auto& tap : earlyTap)
        staged = staged && tap.whole > n;
    if (! staged)
    {
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            earlyL.write (diffusedL[i]);
            earlyR.write (diffusedR[i]);
            float eL = 0.0f, eR = 0.0f;
            for (size_t k = 0; k < (size_t) numEarlyTaps; ++k)
            {
                eL += earlyL.readSplit (earlyTap[k]) * earlyGain[k];
                eR += earlyR.readSplit (earlyTap[k]) * earlyGain[(size_t) numEarlyTaps - 1 - k];
            }
            reflectionsL[i] = eL;
            reflectionsR[i] = eR;
        }
        return;
    }

    // Every tap reaches back further than the run is long, so each tap reads
    // the whole run at once, from before the run's writes. Each sample still
    // sums its taps in the same order.
    std::fill (reflectionsL.begin(), reflectionsL.begin() + n, 0.0f);
    std::fill (reflectionsR.begin(), reflectionsR.begin() + n, 0.0f);
    std::array<float, runLength> tapL, tapR;
    for (size_t k = 0; k < (size_t) numEarlyTaps; ++k)
    {
        // A sample's taps are read just after the sample is written: one write ahead.
        earlyL.readRun (earlyTap[k], 1, tapL.data(), n);
        earlyR.readRun (earlyTap[k], 1, tapR.data(), n);
        const float gainL = earlyGain[k], gainR = earlyGain[(size_t) numEarlyTaps - 1 - k];
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            reflectionsL[i] += tapL[i] * gainL;
            reflectionsR[i] += tapR[i] * gainR;
        }
    }
    earlyL.writeRun (diffusedL.data(), n);
    earlyR.writeRun (diffusedR.data(), n);
}

void HallReverb::advanceModulation (int numSamples, float depth) noexcept
{
    // The smoothed values advance four at a time, in registers for the run.
    constexpr size_t tankQuads = numTankLines / 4, diffuserQuads = modulatedDiffusers.size();
    std::array<Float4, diffuserQuads> mod;
    std::array<Float4, tankQuads> smoothed, target, rates, base;
    for (size_t q = 0; q < diffuserQuads; ++q)
        mod[q] = Float4::load (&diffuseMod[4 * q]);
    for (size_t q = 0; q < tankQuads; ++q)
    {
        target[q] = Float4::load (&modTarget[4 * q]);
        smoothed[q] = Float4::load (&modSmoothed[4 * q]);
        rates[q] = Float4::load (&modulationRates[4 * q]);
        base[q] = Float4::load (&tankDelay[4 * q]);
    }
    const Float4 depthV = Float4::fill (depth), scale = Float4::fill (diffuserModulationScale),
                 rate = Float4::fill (diffuserModulationRate);

    for (size_t i = 0; i < (size_t) numSamples; ++i)
    {
        // The diffusers of a sample run on the offsets of the sample before.
        std::array<float, 4 * diffuserQuads> before;
        for (size_t q = 0; q < diffuserQuads; ++q)
        {
            mod[q].store (&before[4 * q]);
            const size_t lane = 4 * q + laneInDrawGroup (modulatedDiffusers[q]);
            modulatedOffsetsL[q][i] = before[lane];
            modulatedOffsetsR[q][i] = before[lane + 1];
        }

        const float* u = draws.next();
        for (size_t q = 0; q < diffuserQuads; ++q)
            mod[q] = mod[q] + (Float4::load (u + 4 * drawGroupOf (modulatedDiffusers[q])) * depthV * scale - mod[q]) * rate;
        for (size_t q = 0; q < tankQuads; ++q)
        {
            target[q] = Float4::load (u + 4 * (tankDrawGroup + q)) * depthV;
            smoothed[q] = smoothed[q] + (target[q] - smoothed[q]) * rates[q];
            (base[q] + smoothed[q]).store (&tankReadDelay[i][4 * q]);
        }
    }

    for (size_t q = 0; q < diffuserQuads; ++q)
        mod[q].store (&diffuseMod[4 * q]);
    for (size_t q = 0; q < tankQuads; ++q)
    {
        smoothed[q].store (&modSmoothed[4 * q]);
        target[q].store (&modTarget[4 * q]);
    }
}

void HallReverb::process (float* left, float* right, int numSamples) noexcept
{
    const float depth = std::clamp (settings.modDepth / 100.0f, 0.0f, 1.0f) * maxModulationSamples;
    const float earlyLevel = std::clamp (settings.early / 100.0f, 0.0f, 1.0f);

    // The diffusers, early reflections and modulation feed the tank but take
    // nothing back from it, so they run ahead over a short run of samples.
    for (int start = 0; start < numSamples; start += runLength)
    {
        const int n = std::min (runLength, numSamples - start);
        float* outL = left + start;
        float* outR = right + start;

        advanceModulation (n, depth);

        std::copy (outL, outL + n, diffusedL.begin());
        std::copy (outR, outR + n, diffusedR.begin());
        diffuse (diffusersL, diffuseDelayL, modulatedOffsetsL, diffusedL.data(), n);
        diffuse (diffusersR, diffuseDelayR, modulatedOffsetsR, diffusedR.data(), n);

        reflect (n);
        runTank (outL, outR, n, earlyLevel);
    }
}

void HallReverb::runTank (float* outL, float* outR, int n, float earlyLevel) noexcept
{
    // The sixteen lines' arithmetic runs four lines at a time; the state lives
    // in registers for the run (the compiler cannot keep members there across
    // the writes into the tank's float buffer, which might alias them).
    constexpr size_t quads = numTankLines / 4;
    std::array<Float4, quads> damp, low, gLow, gHigh;
    for (size_t q = 0; q < quads; ++q)
    {
        damp[q] = Float4::load (&dampState[4 * q]);
        low[q] = Float4::load (&lowState[4 * q]);
        gLow[q] = Float4::load (&gainLow[4 * q]);
        gHigh[q] = Float4::load (&gainHigh[4 * q]);
    }
    const Float4 dampC = Float4::fill (dampCoef), crossC = Float4::fill (crossoverCoef);
    // Left: + lines 0 2 8 12, - lines 4 6 10 14. Right: + lines 1 5 11 15, - lines 3 7 9 13.
    const std::array<Float4, quads> outputSigns { Float4::make (1.0f, 1.0f, 1.0f, -1.0f), Float4::make (-1.0f, 1.0f, -1.0f, -1.0f),
                                                  Float4::make (1.0f, -1.0f, -1.0f, 1.0f), Float4::make (1.0f, -1.0f, -1.0f, 1.0f) };

    // Frozen or not is fixed for the block: one loop for each, no test per sample.
    auto run = [&] (auto frozen)
    {
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            LineValues y;
            tank.read (tankReadDelay[i], y);
            for (size_t q = 0; q < quads; ++q)
            {
                damp[q] = damp[q] + (Float4::load (&y[4 * q]) - damp[q]) * dampC;
                damp[q].store (&y[4 * q]);
            }
            float sum = 0.0f; // summed in line order, one at a time
            for (size_t k = 0; k < (size_t) numTankLines; ++k)
                sum += y[k];

            // Householder reflection of the sixteen outputs: I - (2/16) J.
            const Float4 reflection = Float4::fill (sum / 8.0f);
            const float eL = reflectionsL[i], eR = reflectionsR[i];
            const float inputL = 0.35f * (0.125f * eL + diffusedL[i]);
            const float inputR = 0.35f * (0.125f * eR + diffusedR[i]);
            const Float4 input = Float4::make (inputL, inputR, inputL, inputR); // even lines left, odd right
            LineValues feedback;
            for (size_t q = 0; q < quads; ++q)
            {
                const Float4 f = damp[q] - reflection;
                low[q] = low[q] + (f - low[q]) * crossC;
                if constexpr (decltype (frozen)::value) // both gains 1, no input
                    (low[q] + (f - low[q])).store (&feedback[4 * q]);
                else
                    (gLow[q] * low[q] + (f - low[q]) * gHigh[q] + input).store (&feedback[4 * q]);
            }
            tank.write (feedback);

            // The outputs take the even lines (left) and the odd lines (right)
            // with fixed signs: four lines at a time, then the two halves.
            Float4 signed4 = damp[0] * outputSigns[0];
            for (size_t q = 1; q < quads; ++q)
                signed4 = signed4 + damp[q] * outputSigns[q];
            float lanes[4];
            signed4.store (lanes);
            outL[i] = 0.25f * earlyLevel * eL + 0.25f * (lanes[0] + lanes[2]);
            outR[i] = 0.25f * earlyLevel * eR + 0.25f * (lanes[1] + lanes[3]);
        }
    };
    if (freeze)
        run (std::true_type {});
    else
        run (std::false_type {});

    for (size_t q = 0; q < quads; ++q)
    {
        damp[q].store (&dampState[4 * q]);
        low[q].store (&lowState[4 * q]);
    }
}
} // namespace nuvar
