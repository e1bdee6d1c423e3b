#pragma once

#include "DelayLine.h"
#include "Float4.h"

#include <algorithm>
#include <array>
#include <vector>

namespace nuvar
{
// numLanes delay lines that are always written together, one sample each per
// step, as in a feedback delay network. Every lane reads exactly as a
// DelayLine of the same stated length would (the same clamping, split and
// interpolation), but the work runs in stages over all lanes at once: the
// delays are split together, then the samples are fetched, then interpolated,
// so the arithmetic runs four lanes at a time (Float4). Allocates only in prepare().
template <int numLanes>
class DelayLanes
{
    static_assert (numLanes % 4 == 0, "lanes go four at a time");

public:
    using Values = std::array<float, (size_t) numLanes>;

    // Each lane holds max(4, largestDelay + 12) samples, like DelayLine.
    void prepare (int largestDelay)
    {
        length = std::max (4, largestDelay + 12);
        capacity = 1;
        while (capacity < length)
            capacity *= 2;
        mask = capacity - 1;
        buffer.assign ((size_t) (capacity * numLanes), 0.0f);
        writeIndex = 0;
    }

    void clear() noexcept { std::fill (buffer.begin(), buffer.end(), 0.0f); }

    int size() const noexcept { return length; }

    // Lane k's sample written delays[k] samples ago, as DelayLine::read().
    void read (const Values& delays, Values& out) const noexcept
    {
        if (length < 4)
        {
            out.fill (0.0f);
            return;
        }
        const Float4 shortest = Float4::fill (1.0f), longest = Float4::fill ((float) (length - 2));
        const float* samples = buffer.data();
        for (size_t q = 0; q < (size_t) numLanes; q += 4)
        {
            int whole[4];
            const Float4 frac = Float4::split (Float4::clamp (Float4::load (&delays[q]), shortest, longest), whole);
            float newer[4], older[4];
            for (int j = 0; j < 4; ++j)
            {
                const float* lane = samples + (q + (size_t) j) * (size_t) capacity;
                const int index = (writeIndex - whole[j]) & mask; // written whole[j] samples ago
                newer[j] = lane[index];
                older[j] = lane[(index - 1) & mask];
            }
            const Float4 a = Float4::load (newer), b = Float4::load (older);
            (a + (b - a) * frac).store (&out[q]);
        }
    }

    void write (const Values& values) noexcept
    {
        float* samples = buffer.data();
        for (size_t k = 0; k < (size_t) numLanes; ++k)
            samples[k * (size_t) capacity + (size_t) writeIndex] = values[k];
        writeIndex = (writeIndex + 1) & mask;
    }

private:
    std::vector<float> buffer = std::vector<float> ((size_t) numLanes, 0.0f);
    int length = 0, capacity = 1, mask = 0, writeIndex = 0;
};
} // namespace nuvar
