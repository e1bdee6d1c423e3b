#pragma once

#include "DelayLanes.h"
#include "DelayLine.h"
#include "Float4.h"
#include "ModulationDraws.h"

#include <array>
#include <cstdint>

namespace nuvar
{
// The "Hall" engine: eight all-pass diffusers per channel, twelve early
// reflections per channel and a sixteen-line feedback delay network with a
// Householder matrix, a two-band decay, per-line damping and slow random
// modulation of every line. Its output is 100 % wet.
class HallReverb
{
public:
    static constexpr int numTankLines = 16;
    static constexpr int numDiffusers = 8;
    static constexpr int numEarlyTaps = 12;

    // The engine's own defaults; the processor passes the parameter values
    // at the start of every block in which the hall plays.
    struct Settings
    {
        float size = 60.0f;        // % -> tank line lengths
        float decay = 2.5f;        // seconds to -60 dB above the crossover
        float damping = 30.0f;     // % -> damping low-pass frequency
        float modDepth = 35.0f;    // % -> modulation excursion
        float diffusion = 70.0f;   // % -> all-pass gain
        float bassMult = 1.5f;     // factor on the decay below the crossover
        float crossover = 400.0f;  // Hz, split between the two decay bands
        float early = 25.0f;       // % -> early-reflection level
    };

    using DiffuserLines = std::array<DelayLine, numDiffusers>;
    using DiffuserValues = std::array<float, numDiffusers>;

    // Allocates every line for the sample rate, applies the stored settings, then clears.
    void prepare (double newSampleRate);

    // Clears the sound; write positions, coefficients and the random sequence run on.
    void reset() noexcept;

    // Stores the settings (a non-finite field takes its default) and rebuilds
    // line lengths, gains and coefficients.
    void setSettings (const Settings& newSettings) noexcept;

    // Replaces the block with the engine's wet output.
    void process (float* left, float* right, int numSamples) noexcept;

    // Samples processed together by the stages that feed the tank.
    static constexpr int runLength = 128;
    // The modulation offsets of the fourth and the seventh diffuser, per sample of a run.
    using ModulatedOffsets = std::array<std::array<float, runLength>, 2>;

    // One channel's eight Schroeder all-passes in series over a run of at most
    // runLength samples, in place; only the fourth and the seventh are modulated.
    void diffuse (DiffuserLines& lines, const DiffuserValues& delays, const ModulatedOffsets& offsets,
                  float* x, int numSamples) noexcept;

    // Frozen, the tank takes no input and loses only what its damping takes;
    // the early reflections still follow the input.
    bool freeze = false;

    float tankDelaySamples (int k) const noexcept { return tankDelay[(size_t) k]; }
    float tankGainHigh (int k) const noexcept { return gainHigh[(size_t) k]; }
    float tankGainLow (int k) const noexcept { return gainLow[(size_t) k]; }

private:
    using LineValues = std::array<float, numTankLines>;

    double sampleRate = 44100.0;
    Settings settings;

    DelayLanes<numTankLines> tank;
    LineValues tankDelay {}, gainHigh {}, gainLow {};
    LineValues lowState {}, dampState {}, modTarget {}, modSmoothed {};

    DiffuserLines diffusersL, diffusersR;
    DiffuserValues diffuseDelayL {}, diffuseDelayR {};
    // The diffusers whose delay wanders: the fourth and the seventh of each side.
    static constexpr std::array<size_t, 2> modulatedDiffusers { 3, 6 };
    // The smoothed offsets of those two groups of four, in draw order; the
    // other diffusers' draws just move the generator on.
    std::array<float, 4 * modulatedDiffusers.size()> diffuseMod {};

    DelayLine earlyL, earlyR;
    std::array<float, numEarlyTaps> earlyDelay {};
    std::array<DelayLine::Split, numEarlyTaps> earlyTap {}; // earlyDelay, split once at prepare

    // 32 draws per sample in a fixed order: the diffusers alternating left
    // and right, then the tank lines. Seeded once: neither prepare nor reset
    // restarts the sequence.
    static constexpr size_t tankDrawGroup = 2 * numDiffusers / 4;
    // Diffuser k's draws are 2k (left) and 2k + 1 (right), in group 2k / 4.
    static constexpr std::uint32_t usedDrawGroups = (1u << (2 * modulatedDiffusers[0] / 4)) | (1u << (2 * modulatedDiffusers[1] / 4))
                                                    | (((1u << (numTankLines / 4)) - 1u) << tankDrawGroup);
    static_assert (ModulationDraws::drawsPerSample == 2 * numDiffusers + numTankLines, "one draw per diffuser and per tank line");
    ModulationDraws draws { 22222u, usedDrawGroups };

    // Steps the random modulation through a run, noting what each sample reads.
    void advanceModulation (int numSamples, float depth) noexcept;
    // The early reflections of a run of diffused samples.
    void reflect (int numSamples) noexcept;
    // The tank over a run: takes the diffused run and its reflections, writes the output.
    void runTank (float* outL, float* outR, int numSamples, float earlyLevel) noexcept;

    // Per-run scratch.
    ModulatedOffsets modulatedOffsetsL {}, modulatedOffsetsR {};
    std::array<LineValues, runLength> tankReadDelay {};
    std::array<float, runLength> diffusedL {}, diffusedR {}, reflectionsL {}, reflectionsR {};

    float crossoverCoef = 0.0f, dampCoef = 1.0f, diffusionGain = 0.63f;
};
} // namespace nuvar
