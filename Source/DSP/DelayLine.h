#pragma once

#include "Float4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nuvar
{
// A circular delay line with linear interpolation. Allocates only in prepare().
// The buffer is a power of two long, so positions wrap with a mask; reads are
// still limited by the line's stated length.
class DelayLine
{
public:
    // Holds max(4, largestDelay + 12) samples; the spare samples keep the
    // interpolating read inside the buffer.
    void prepare (int largestDelay)
    {
        length = std::max (4, largestDelay + 12);
        int capacity = 1;
        while (capacity < length)
            capacity *= 2;
        buffer.assign ((size_t) capacity, 0.0f);
        mask = capacity - 1;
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
        return readPrepared (split);
    }

    // readSplit() for a line known to be prepared: no check, for the engines'
    // inner loops.
    float readPrepared (Split split) const noexcept
    {
        const float* samples = buffer.data();
        const int newer = (writeIndex - split.whole) & mask; // written `whole` samples ago
        const int older = (newer - 1) & mask;
        return samples[newer] + (samples[older] - samples[newer]) * split.frac;
    }

    // Reads for a run of n samples as readSplit() would give them `ahead`,
    // `ahead` + 1, ... writes from now, in one pass. The caller makes sure
    // none of these reads reaches a sample the run itself will write.
    void readRun (Split split, int ahead, float* out, int n) const noexcept
    {
        if (length < 4)
        {
            std::fill (out, out + n, 0.0f);
            return;
        }
        const float* samples = buffer.data();
        const float frac = split.frac;
        const int start = (writeIndex + ahead - split.whole) & mask; // the newer sample of the first read
        if (start >= 1 && start + n - 1 <= mask)
        {
            // No wrap: both samples of every read lie in one stretch of the buffer.
            const float* newer = samples + start;
            const float* older = newer - 1;
            for (int i = 0; i < n; ++i)
                out[i] = newer[i] + (older[i] - newer[i]) * frac;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const int newer = (start + i) & mask;
            const int older = (newer - 1) & mask;
            out[i] = samples[newer] + (samples[older] - samples[newer]) * frac;
        }
    }

    // For a prepared line, n reads as readAhead() gives them: the i-th at
    // delays[i] (limited and split as Split does) and firstAhead + i writes
    // from now, four at a time. The caller makes sure no read reaches a
    // sample the run itself will write.
    void readAheadRun (const float* delays, int firstAhead, float* out, int n) const noexcept
    {
        const float* samples = buffer.data();
        const Float4 shortest = Float4::fill (1.0f), longest = Float4::fill ((float) (length - 2));
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            int whole[4], newer[4], older[4];
            const Float4 frac = Float4::split (Float4::clamp (Float4::load (delays + i), shortest, longest), whole);
            for (int j = 0; j < 4; ++j)
            {
                newer[j] = (writeIndex + firstAhead + i + j - whole[j]) & mask;
                older[j] = (newer[j] - 1) & mask;
            }
            const Float4 a = Float4::make (samples[newer[0]], samples[newer[1]], samples[newer[2]], samples[newer[3]]);
            const Float4 b = Float4::make (samples[older[0]], samples[older[1]], samples[older[2]], samples[older[3]]);
            (a + (b - a) * frac).store (out + i);
        }
        for (; i < n; ++i)
            out[i] = readAhead (Split (delays[i], length), firstAhead + i);
    }

    // readSplit() as it would read `ahead` writes from now, for a prepared
    // line; the caller makes sure the sample it reaches is written already.
    float readAhead (Split split, int ahead) const noexcept
    {
        const float* samples = buffer.data();
        const int newer = (writeIndex + ahead - split.whole) & mask;
        const int older = (newer - 1) & mask;
        return samples[newer] + (samples[older] - samples[newer]) * split.frac;
    }

    // write() for each of n samples in turn.
    void writeRun (const float* in, int n) noexcept
    {
        // In at most two stretches: up to the end of the buffer, then from its start.
        const int first = std::min (n, mask + 1 - writeIndex);
        std::copy (in, in + first, buffer.data() + writeIndex);
        std::copy (in + first, in + n, buffer.data());
        writeIndex = (writeIndex + n) & mask;
    }

    // A Schroeder all-pass around the line, in place over n samples: for each
    // sample v = the read, w = x + g v is written, and x becomes v - g w.
    // Stretches no longer than the delay run in three passes (all reads, the
    // arithmetic, all writes), since none of their reads reaches their writes.
    void allPass (Split split, float g, float* x, int n) noexcept
    {
        constexpr int stretch = 64;
        if (length < 4 || split.whole < 1)
        {
            for (int i = 0; i < n; ++i)
            {
                const float v = readSplit (split);
                const float w = x[i] + g * v;
                write (w);
                x[i] = v - g * w;
            }
            return;
        }
        const int longest = std::min (stretch, split.whole);
        float v[stretch], w[stretch];
        for (int start = 0; start < n; start += longest)
        {
            const int count = std::min (longest, n - start);
            float* xs = x + start;
            readRun (split, 0, v, count);
            for (int i = 0; i < count; ++i)
            {
                w[i] = xs[i] + g * v[i];
                xs[i] = v[i] - g * w[i];
            }
            writeRun (w, count);
        }
    }

    // process() for each of n samples in turn, in place, with one delay: in
    // stretches no longer than the delay, so that no read of a stretch reaches
    // its own writes, all reads come first and then all writes.
    void delayRun (float delay, float* x, int n) noexcept
    {
        constexpr int stretch = 64;
        if (length < 4)
        {
            for (int i = 0; i < n; ++i)
                x[i] = process (x[i], delay);
            return;
        }
        const Split split (delay, length);
        const int longest = std::min (stretch, split.whole);
        float delayed[stretch];
        for (int start = 0; start < n; start += longest)
        {
            const int count = std::min (longest, n - start);
            readRun (split, 0, delayed, count);
            writeRun (x + start, count);
            std::copy (delayed, delayed + count, x + start);
        }
    }

    // An unprepared line writes into a one-sample buffer and reads silence.
    void write (float x) noexcept
    {
        buffer[(size_t) writeIndex] = x;
        writeIndex = (writeIndex + 1) & mask;
    }

    // Read, then write: the input comes back `delay` samples later.
    float process (float x, float delay) noexcept
    {
        const float y = read (delay);
        write (x);
        return y;
    }

private:
    std::vector<float> buffer = std::vector<float> (1, 0.0f);
    int length = 0; // the stated length: reads reach at most length - 2 back
    int mask = 0;   // buffer size - 1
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
