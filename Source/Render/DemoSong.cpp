/*
 * Synthesises a fixed-length stereo demo track entirely in code. Chord pads run across the whole
 * buffer, with a kick on every other beat, a snare on the odd beats and two hats per beat, all
 * added into one cleared buffer. Beat positions come from the header's tempo and are rounded to
 * samples. kickOnsets uses the same formula as the kick placement, so its positions line up with
 * the kicks in the synthesised audio. A fixed random seed makes the noise, and so the whole
 * buffer, the same on every call at a given sample rate.
 */
#include "DemoSong.h"

#include <cmath>

namespace nuvar::demo
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
// At 120 BPM a beat is 0.5 s.
constexpr double secondsPerBeat = 60.0 / tempoBpm;

// The drums cross the detector's default threshold (-30 dB); the hats and the
// chord stay under it, so the wet signal ducks on every hit and swells between.
constexpr double chordLevel = 0.0045;
constexpr float hatLevel = 0.05f;

// 16 s / 0.5 s gives 32 beats at the header's tempo and length.
int totalBeats() { return (int) std::lround (lengthSeconds / secondsPerBeat); }

void addKick (juce::AudioBuffer<float>& out, int start, double sampleRate)
{
    // A sine whose pitch falls from 150 Hz to 45 Hz, with a short click on top.
    const int length = (int) (0.35 * sampleRate);
    // The phase is accumulated sample by sample because the frequency changes every sample. The
    // frequency starts at 45 + 105 = 150 Hz and decays toward 45 Hz at the same rate as the
    // amplitude.
    double phase = 0.0;
    // Every voice stops at the buffer's end, so a hit near the end is cut short rather than
    // written past it.
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        const double frequency = 45.0 + 105.0 * std::exp (-t * 30.0);
        phase += twoPi * frequency / sampleRate;
        const double body = std::sin (phase) * std::exp (-t * 30.0);
        // The click falls linearly from 0.3 to 0 over 2 ms. Dividing by 0.3 in the mix scales its
        // peak to 0.2, beside the body's 0.6.
        const double click = (i < (int) (0.002 * sampleRate)) ? 0.3 * (1.0 - t / 0.002) : 0.0;
        const auto sample = (float) (0.6 * body + 0.2 * click / 0.3);
        out.addSample (0, start + i, sample);
        out.addSample (1, start + i, sample);
    }
}

void addSnare (juce::AudioBuffer<float>& out, int start, double sampleRate, juce::Random& random)
{
    const int length = (int) (0.25 * sampleRate);
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        // The tone decays at 25 per second and the noise at 30, so the tone slightly outlasts the
        // noise.
        const double tone = 0.2 * std::sin (twoPi * 190.0 * t) * std::exp (-t * 25.0);
        const double noise = 0.25 * (random.nextFloat() * 2.0 - 1.0) * std::exp (-t * 30.0);
        // A little stereo spread from independent noise per side.
        const double noiseRight = 0.25 * (random.nextFloat() * 2.0 - 1.0) * std::exp (-t * 30.0);
        out.addSample (0, start + i, (float) (tone + noise));
        out.addSample (1, start + i, (float) (tone + noiseRight));
    }
}

void addHat (juce::AudioBuffer<float>& out, int start, double sampleRate, juce::Random& random, float level)
{
    // Differentiated noise is bright enough to read as a hat without a filter.
    const int length = (int) (0.05 * sampleRate);
    float previous = 0.0f;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        // The difference of successive noise samples lies within ±2, and halving keeps it within
        // ±1. It is then shaped by a fast decay and scaled by the per-hit level and hatLevel. The
        // left side gets 0.8 of the right.
        const auto sample = (float) ((noise - previous) * 0.5 * std::exp (-t * 70.0)) * level * hatLevel;
        previous = noise;
        out.addSample (0, start + i, sample * 0.8f);
        out.addSample (1, start + i, sample);
    }
}

void addChords (juce::AudioBuffer<float>& out, double sampleRate)
{
    // Am - F - C - G, two bars each, as soft detuned saw-ish pads.
    const double chords[4][3] = { { 220.0, 261.63, 329.63 },
                                  { 174.61, 220.0, 261.63 },
                                  { 196.0, 261.63, 329.63 },
                                  { 196.0, 246.94, 293.66 } };
    // Each chord lasts eight beats (4 s at 120 BPM), so the four-chord cycle spans the 16 s buffer
    // exactly once.
    const double chordSeconds = 8.0 * secondsPerBeat;
    const int numSamples = out.getNumSamples();
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        // The index wraps with % 4, so a longer buffer repeats the cycle.
        const int chordIndex = (int) (t / chordSeconds) % 4;
        const double inChord = std::fmod (t, chordSeconds);
        // The envelope rises over 150 ms at each chord start and falls over the last 100 ms; 75 ms
        // into a chord it is 0.5.
        const double envelope = std::min (1.0, inChord / 0.15) * std::min (1.0, (chordSeconds - inChord) / 0.1);
        double left = 0.0, right = 0.0;
        for (double frequency : chords[chordIndex])
        {
            for (int harmonic = 1; harmonic <= 4; ++harmonic)
            {
                const double amplitude = 1.0 / harmonic;
                // Four harmonics at 1/n amplitude approximate a saw. The left side is tuned 0.2%
                // flat and the right 0.2% sharp, which widens the pad.
                left += amplitude * std::sin (twoPi * frequency * harmonic * 0.998 * t);
                right += amplitude * std::sin (twoPi * frequency * harmonic * 1.002 * t);
            }
        }
        out.addSample (0, i, (float) (chordLevel * envelope * left));
        out.addSample (1, i, (float) (chordLevel * envelope * right));
    }
}
} // namespace

juce::AudioBuffer<float> synthesise (double sampleRate)
{
    juce::AudioBuffer<float> out (2, (int) std::lround (lengthSeconds * sampleRate));
    // Cleared because every voice adds into the buffer rather than writing it.
    out.clear();
    // A fixed seed, so the snare and hat noise repeat exactly between calls.
    juce::Random random (20261216);

    addChords (out, sampleRate);
    for (int onset : kickOnsets (sampleRate))
        addKick (out, onset, sampleRate);

    for (int beat = 0; beat < totalBeats(); ++beat)
    {
        const int beatStart = (int) std::lround (beat * secondsPerBeat * sampleRate);
        if (beat % 2 == 1)
            addSnare (out, beatStart, sampleRate, random); // two and four
        addHat (out, beatStart, sampleRate, random, 0.5f);
        // The off-beat hat lands half a beat later and is louder: 0.8 against 0.5.
        addHat (out, beatStart + (int) std::lround (0.5 * secondsPerBeat * sampleRate), sampleRate, random, 0.8f);
    }

    return out;
}

juce::Array<int> kickOnsets (double sampleRate)
{
    juce::Array<int> onsets;
    // One and three of every bar.
    for (int beat = 0; beat < totalBeats(); beat += 2)
        onsets.add ((int) std::lround (beat * secondsPerBeat * sampleRate));
    return onsets;
}
} // namespace nuvar::demo
