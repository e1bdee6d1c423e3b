// The modulation's draws: whatever the width, each sample's values are the
// next draws of one plain xorshift32 sequence, and the unread groups read 0.
#include "DSP/ModulationDraws.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using nuvar::ModulationDraws;

// One xorshift32 step with the shift triple 13, 17, 5. A zero state would stay zero, so the seeds
// tested here are all nonzero.
std::uint32_t xorshift (std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The values the sequence gives, one sample's draws after another.
std::vector<float> plainSequence (std::uint32_t seed, int samples)
{
    // Builds the reference draws for all samples as one flat run, drawsPerSample values per
    // sample, so a sample's draws are simply the next entries in the sequence.
    std::vector<float> values;
    for (int i = 0; i < samples * ModulationDraws::drawsPerSample; ++i)
    {
        seed = xorshift (seed);
        // Maps the low 16 bits to [-1, 1). For example 0 gives -1.0, 0x8000 gives 0.0 and 0xFFFF
        // gives 32767/32768 - 1, just under 1. Dividing by a power of two is exact in float, so
        // the test can compare with ==.
        values.push_back ((float) (seed & 0xFFFFu) / 32768.0f - 1.0f);
    }
    return values;
}

// usedGroups is a bit mask over groups of four draws: bit g covers draws 4g to 4g+3. So 0xFA
// leaves groups 0 and 2 unread, and 0x04 reads only draws 8 to 11.
struct Case
{
    const char* name;
    std::uint32_t usedGroups;
    ModulationDraws::Width width;
};

TEST (ModulationDraws, EveryWidthGivesThePlainSequenceInTheUsedGroups)
{
    const std::vector<Case> cases {
        { "every group, widest", 0xFFu, ModulationDraws::Width::widest },
        { "every group, four lanes", 0xFFu, ModulationDraws::Width::fourLanes },
        { "the hall's groups, widest", 0xFAu, ModulationDraws::Width::widest },
        { "the hall's groups, four lanes", 0xFAu, ModulationDraws::Width::fourLanes },
        { "one group, widest", 0x04u, ModulationDraws::Width::widest },
    };
    std::printf ("[ draws    ] eight lanes on this processor: %s\n", ModulationDraws::eightLanesAvailable() ? "yes" : "no");

    // Three whole batches plus five samples, so the batch refill and a partial final batch are
    // both exercised.
    constexpr int samples = 3 * ModulationDraws::batch + 5; // across batches, ending inside one
    for (std::uint32_t seed : { 22222u, 1u, 0xDEADBEEFu })
    {
        const auto expected = plainSequence (seed, samples);
        for (const auto& c : cases)
        {
            // A new object for each case, so every case starts from the seed and no case inherits
            // another's position in the sequence.
            ModulationDraws draws (seed, c.usedGroups, c.width);
            int wrong = 0;
            for (int i = 0; i < samples; ++i)
            {
                const float* got = draws.next();
                for (int d = 0; d < ModulationDraws::drawsPerSample; ++d)
                {
                    const bool used = ((c.usedGroups >> (d / 4)) & 1u) != 0;
                    // The expected index does not depend on which groups are used. Unread groups
                    // still take their place in the sequence, so a used group sees the same value
                    // it would see with every group on.
                    const float want = used ? expected[(size_t) (i * ModulationDraws::drawsPerSample + d)] : 0.0f;
                    // Mismatches are counted rather than asserted one by one, so a broken width
                    // fails with one message per case and seed instead of thousands.
                    wrong += got[d] == want ? 0 : 1;
                }
            }
            EXPECT_EQ (wrong, 0) << c.name << ", seed " << seed;
        }
    }
}
} // namespace
