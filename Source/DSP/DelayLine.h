#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nuvar
{
// A circular delay line with linear interpolation. Allocates only in prepare().
class DelayLine
{
public:
    // Holds max(4, largestDelay + 12) samples; the spare samples keep the
    // interpolating read inside the buffer.
    void prepare (int largestDelay)
    {
        buffer.assign ((size_t) std::max (4, largestDelay + 12), 0.0f);
        length = (int) buffer.size();
        writeIndex = 0;
    }

    void clear() noexcept { std::fill (buffer.begin(), buffer.end(), 0.0f); }

    int size() const noexcept { return length; }

    // The sample written `delay` samples ago, linearly interpolated; the delay
    // is limited to [1, size - 2]. The whole and fractional parts of the delay
    // are kept apart, so long lines interpolate as finely as short ones (a
    // read position formed in single precision would quantise the fraction).
    float read (float delay) const noexcept
    {
        if (length < 4)
            return 0.0f;
        return readSplit (Split (delay, length));
    }

    // A delay already limited and split into whole samples and a fraction, for
    // taps whose delay stays put (the split is then made once, not per sample).
    struct Split
    {
        Split() = default;
        Split (float delay, int lineLength) noexcept
        {
            delay = std::clamp (delay, 1.0f, (float) (lineLength - 2));
            whole = (int) delay;
            frac = delay - (float) whole;
        }
        int whole = 1;
        float frac = 0.0f;
    };

    float readSplit (Split split) const noexcept
    {
        if (length < 4)
            return 0.0f;
        int newer = writeIndex - split.whole; // written `whole` samples ago
        if (newer < 0)
            newer += length;
        const int older = (newer == 0 ? length : newer) - 1;
        return buffer[(size_t) newer] + (buffer[(size_t) older] - buffer[(size_t) newer]) * split.frac;
    }

    void write (float x) noexcept
    {
        if (length == 0)
            return;
        buffer[(size_t) writeIndex] = x;
        if (++writeIndex == length)
            writeIndex = 0;
    }

    // Read, then write: the input comes back `delay` samples later.
    float process (float x, float delay) noexcept
    {
        const float y = read (delay);
        write (x);
        return y;
    }

private:
    std::vector<float> buffer;
    int length = 0; // the buffer's size, kept at hand for the per-sample code
    int writeIndex = 0;
};

// Coefficient of a one-pole low-pass s += c * (x - s) with its corner at
// `frequency`; the corner is kept between 1 Hz and 0.49 of the sample rate.
inline float onePoleCoefficient (double frequency, double sampleRate) noexcept
{
    if (! (frequency >= 1.0))
        frequency = 1.0;
    else
        frequency = std::min (frequency, std::max (2.0, 0.49 * sampleRate));
    const double c = 1.0 - std::exp (-2.0 * 3.14159265358979323846 * frequency / sampleRate);
    return (float) std::clamp (c, 0.0, 1.0);
}

namespace pid
{
// Length in quarter-note beats of each tempo division, in the order of the
// division choice lists: 1/1 1/2 1/4 1/8 1/16 1/32, dotted 1/4 1/8 1/16, triplet 1/4 1/8 1/16.
inline constexpr std::array<float, 12> divisionInBeats { 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f,
                                                         1.5f, 0.75f, 0.375f,
                                                         2.0f / 3.0f, 1.0f / 3.0f, 1.0f / 6.0f };
} // namespace pid

// Milliseconds of a tempo division at a tempo (floored at 20 BPM).
inline float syncedTimeMs (int divisionIndex, double bpm) noexcept
{
    divisionIndex = std::clamp (divisionIndex, 0, 11);
    if (! (bpm >= 20.0))
        bpm = 20.0;
    return (float) (pid::divisionInBeats[(size_t) divisionIndex] * 60000.0 / bpm);
}
} // namespace nuvar
