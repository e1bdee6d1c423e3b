#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace nuvar::demo
{
inline constexpr double tempoBpm = 120.0;
inline constexpr double lengthSeconds = 16.0;
inline constexpr double defaultSampleRate = 48000.0;

// A 16-second, 120 BPM stereo groove: four-on-the-floor kick, snare on two and
// four, eighth-note hats and a sustained chord underneath, so that ducking
// (the chord's wet signal dips on each kick) and tails (the snare's) are audible.
juce::AudioBuffer<float> synthesise (double sampleRate = defaultSampleRate);

// Sample positions of the kick onsets in the buffer synthesise() returns.
juce::Array<int> kickOnsets (double sampleRate = defaultSampleRate);
} // namespace nuvar::demo
