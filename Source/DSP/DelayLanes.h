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
// interpolation), but the work runs over all lanes at once: the lanes'
// samples of one step lie side by side, so a step is written in one stretch,
// and the delays are split and turned into buffer positions four lanes at a
// time (Float4 and, with SSE2, integer registers). Allocates only in prepare().
template <int numLanes>
class DelayLanes
{
    static_assert (numLanes % 4 == 0, "lanes go four at a time");
    static_assert ((numLanes & (numLanes - 1)) == 0, "a step's position is a shift of its index");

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
            int newer[4], older[4];
            const Float4 frac = positions (Float4::clamp (Float4::load (&delays[q]), shortest, longest), (int) q, newer, older);
            const Float4 a = Float4::make (samples[newer[0]], samples[newer[1]], samples[newer[2]], samples[newer[3]]);
            const Float4 b = Float4::make (samples[older[0]], samples[older[1]], samples[older[2]], samples[older[3]]);
            (a + (b - a) * frac).store (&out[q]);
        }
    }

    void write (const Values& values) noexcept
    {
        std::copy (values.begin(), values.end(), buffer.begin() + (std::ptrdiff_t) writeIndex * numLanes);
        writeIndex = (writeIndex + 1) & mask;
    }

private:
    static constexpr int laneShift = numLanes == 4 ? 2 : (numLanes == 8 ? 3 : (numLanes == 16 ? 4 : 5));
    static_assert ((1 << laneShift) == numLanes, "up to 32 lanes");

    // For lanes first..first+3 at the given (clamped) delays: the buffer
    // positions of the newer and the older sample of each read, and the
    // fraction between them.
    Float4 positions (Float4 delay, int first, int* newer, int* older) const noexcept
    {
#if NUVAR_FLOAT4_SSE2
        const __m128i whole = _mm_cvttps_epi32 (delay.v);
        const __m128i maskV = _mm_set1_epi32 (mask);
        const __m128i lane = _mm_setr_epi32 (first, first + 1, first + 2, first + 3);
        const __m128i newerStep = _mm_and_si128 (_mm_sub_epi32 (_mm_set1_epi32 (writeIndex), whole), maskV); // written whole samples ago
        const __m128i olderStep = _mm_and_si128 (_mm_sub_epi32 (newerStep, _mm_set1_epi32 (1)), maskV);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (newer), _mm_add_epi32 (_mm_slli_epi32 (newerStep, laneShift), lane));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (older), _mm_add_epi32 (_mm_slli_epi32 (olderStep, laneShift), lane));
        return { _mm_sub_ps (delay.v, _mm_cvtepi32_ps (whole)) };
#else
        int whole[4];
        const Float4 frac = Float4::split (delay, whole);
        for (int j = 0; j < 4; ++j)
        {
            const int newerStep = (writeIndex - whole[j]) & mask; // written whole[j] samples ago
            newer[j] = (newerStep << laneShift) + first + j;
            older[j] = (((newerStep - 1) & mask) << laneShift) + first + j;
        }
        return frac;
#endif
    }

    std::vector<float> buffer = std::vector<float> ((size_t) numLanes, 0.0f);
    int length = 0, capacity = 1, mask = 0, writeIndex = 0;
};
} // namespace nuvar
