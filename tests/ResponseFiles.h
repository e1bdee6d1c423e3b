// Impulse responses for the convolution tests: decaying noise and the bytes
// of a WAV file holding it.
#pragma once

#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace halcyne_test
{
// Decaying noise: 60 dB down at `seconds`, a stand-in for a room's response.
inline juce::AudioBuffer<float> decayingNoise (int channels, double seconds, double rate, juce::int64 seed = 3)
{
    const int length = (int) (seconds * rate);
    auto buffer = noise (channels, length, 0.8f, seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, buffer.getSample (ch, i) * (float) std::pow (0.001, (double) i / length));
    return buffer;
}

// The bytes of a 32-bit float WAV file of the audio at the given rate.
inline juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, double rate = 48000.0)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // flushes the header into the block
    return block;
}
} // namespace halcyne_test
