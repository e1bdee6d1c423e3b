#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nuvar
{
// The random modulation's draws: one xorshift32 sequence, a fixed number of
// draws per sample, each draw's low sixteen bits as a value in [-1, 1).
// Draws are made for eight samples at a time, as eight interleaved runs of
// the one sequence so they can go in parallel: eight lanes at once where the
// processor has AVX2, four at a time (SSE2) or one at a time elsewhere. Every
// width gives the same values. Only the groups of four draws that the caller
// reads are turned into values; the others still move the sequence on.
class ModulationDraws
{
public:
    static constexpr int drawsPerSample = 32;
    static constexpr int batch = 8;

    enum class Width
    {
        widest,   // AVX2 when the processor has it
        fourLanes // SSE2, or one at a time without it
    };

    // usedGroups: bit g set when draws 4g to 4g + 3 of a sample are read.
    ModulationDraws (std::uint32_t seed, std::uint32_t usedGroups, Width width = Width::widest) noexcept;

    // The next sample's draws; the groups not used read 0.
    const float* next() noexcept
    {
        if (nextSample == batch)
            refill();
        return values[(std::size_t) nextSample++].data();
    }

    // Whether Width::widest runs eight lanes at once on this processor.
    static bool eightLanesAvailable() noexcept;

private:
    void refill() noexcept;

    std::uint32_t state; // after the last draw made
    std::uint32_t used;
    bool eightLanes;
    std::array<std::array<float, drawsPerSample>, batch> values {}; // [sample in batch][draw]
    int nextSample = batch;                                        // all read: make new ones first
};
} // namespace nuvar
