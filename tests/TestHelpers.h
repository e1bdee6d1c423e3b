#pragma once

#include "PluginProcessor.h"
#include "Render/RenderSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halcyne_test
{
// Sets a parameter to a plain value through the host-facing parameter object.
void setParam (HalcyneAudioProcessor& processor, const juce::String& id, float plainValue);

// Renders input through the processor offline (stereo or mono, as the input).
juce::AudioBuffer<float> render (HalcyneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                 double sampleRate = 48000.0, int blockSize = 512, double bpm = 120.0,
                                 const juce::AudioBuffer<float>* sidechain = nullptr);

// The three meter values after every block.
struct MeterTrace
{
    std::vector<float> trigger, gain, wet;
};

// Like render(), and records the meters after each block (block size 1 gives
// the detector's per-sample gain).
juce::AudioBuffer<float> renderWithMeters (HalcyneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                           MeterTrace& trace, double sampleRate = 48000.0, int blockSize = 1,
                                           const juce::AudioBuffer<float>* sidechain = nullptr);

juce::AudioBuffer<float> silence (int numChannels, int numSamples);
juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int position = 0, float amplitude = 1.0f);
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude);
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, juce::int64 seed = 1);

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int length = -1);
double peak (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int length = -1);
inline double toDb (double linear) { return 20.0 * std::log10 (std::max (linear, 1.0e-12)); }

// A scratch folder removed at the end of the test.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder;
};

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits = 32);
juce::AudioBuffer<float> readAudio (const juce::File& file, double* sampleRate = nullptr);

// The audio encoded in memory by one of the framework's formats; empty when
// the format cannot write it.
juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double sampleRate,
                          int bits, int qualityIndex = 0);

// Small impulse responses in every format a response may come in (WAV, AIFF,
// FLAC, Ogg Vorbis), plus the degenerate ones: silent, one frame long.
struct EncodedResponse
{
    juce::String name;
    juce::MemoryBlock bytes;
};
std::vector<EncodedResponse> smallResponses();
// The processor's saved state block, and the XML inside its "VC2!" envelope.
juce::MemoryBlock saveState (HalcyneAudioProcessor& processor);
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& stateBlock);

// A state block whose XML text is given byte for byte, in the "VC2!" envelope.
juce::MemoryBlock stateEnvelope (const std::string& xmlBytes);

// The largest resident size this process has had, in megabytes.
double peakResidentMegabytes();

// The renderer's command line run in this process: its exit code and what it printed.
struct CommandResult
{
    int exitCode;
    std::string out, err;
};
CommandResult runRenderCommand (const std::vector<juce::String>& args);
} // namespace halcyne_test
