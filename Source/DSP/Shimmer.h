#pragma once

#include "DelayLine.h"

#include <vector>

namespace nuvar
{
// One pitch-shifting voice: two taps sweep through a 45 ms window of a delay
// line, half a window apart, and a raised-cosine crossfade hides each tap's
// jump back to the start of the window (its weight is zero there). A stereo
// voice runs two lines on the one phase, so each sample's taps and crossfade
// are worked out once for both channels.
class PitchShifter
{
public:
    // Allocates the 47 ms lines, then clears them. The interval set before is kept.
    void prepare (double newSampleRate);
    void reset() noexcept;

    // A non-finite interval counts as no shift. The phase carries on.
    void setSemitones (float newSemitones) noexcept;
    float getSemitones() const noexcept { return semitones; }

    // One channel (the left line).
    float processSample (float x) noexcept;
    // Both channels; the same as two voices with the same interval and phase.
    void processStereo (float xL, float xR, float& yL, float& yR) noexcept;
    // processStereo() over a run of at most maxRun samples.
    static constexpr int maxRun = 64;
    void processStereoRun (const float* xL, const float* xR, float* yL, float* yR, int n) noexcept;

private:
    void updateIncrement() noexcept;

    // Steps the phase; returns the two taps' delays (before the line limits
    // them) and tap a's weight.
    struct TapDelays
    {
        float a, b, weight;
    };
    TapDelays advanceDelays() noexcept;

    // advanceDelays(), with the delays limited and split for the line.
    struct Taps
    {
        DelayLine::Split a, b;
        float weight;
    };
    Taps advance() noexcept;

    DelayLine lineL, lineR;
    double sampleRate = 44100.0;
    float window = 0.045f * 44100.0f;
    float minDelay = 0.002f * 44100.0f;
    float semitones = 12.0f;
    float phase = 0.0f;
    float phaseInc = -1.0f / (0.045f * 44100.0f); // +12 at the default rate
};

// The shimmer loop around the reverb engine: each block the finished reverb
// output is pitch-shifted (one or two intervals), band-passed to 250 Hz ... 7 kHz
// and stored; the next block adds the stored signal to the reverb's input.
class Shimmer
{
public:
    // Read once per block from the parameters.
    struct Settings
    {
        bool on = true;
        float amount = 0.0f;    // %
        float feedback = 50.0f; // %
        int interval = 0;       // "+12", "+7", "+24", "-12", "+12/+19"
        int engineIndex = 0;    // the reverb engine in use; 2 is the convolution
    };

    void prepare (double newSampleRate, int blockSize);
    void reset() noexcept;

    void updateSettings (const Settings& settings) noexcept;

    // Adds the signal stored by the previous block to the reverb's input.
    void inject (float* left, float* right, int numSamples) const noexcept;

    // Shifts and filters the finished reverb output and stores it for the next
    // block. The reverb output itself is not changed.
    void generate (const float* left, const float* right, int numSamples) noexcept;

    const float* getStoredLeft() const noexcept { return shimmerOutL.data(); }
    const float* getStoredRight() const noexcept { return shimmerOutR.data(); }
    int getStoredCapacity() const noexcept { return (int) shimmerOutL.size(); }

    // Above 0.01 % the shimmer runs; at or below it the loop is off.
    bool isActive() const noexcept { return amount > 0.01f; }

private:
    void applyInterval() noexcept;

    double sampleRate = 44100.0;
    float amount = 0.0f, feedback = 50.0f;
    int interval = 0;
    float engineGain = 1.0f;
    bool dual = false;

    PitchShifter voiceA, voiceB; // stereo voices: the interval, and the second one of "+12/+19"

    std::vector<float> shimmerOutL, shimmerOutR;
    int storedSamples = 0; // how much of the store the last block filled

    float hpCoef = 0.0f, lpCoef = 0.0f;
    float hpStateL = 0.0f, lpStateL = 0.0f, hpStateR = 0.0f, lpStateR = 0.0f;
};
} // namespace nuvar
