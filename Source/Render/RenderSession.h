#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <ostream>

class HalcyneAudioProcessor;

namespace nuvar::render
{
// A play head that reports a fixed tempo and a running sample position, so
// tempo-synced times follow --bpm in offline renders.
class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double bpmToUse, double sampleRateToUse) : bpm (bpmToUse), rate (sampleRateToUse) {}
    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int numSamples) { samplePosition += numSamples; }

private:
    double bpm, rate;
    juce::int64 samplePosition = 0;
};

// Sets one parameter from command-line text: a plain value in the parameter's
// unit, a choice by index or label, a switch by 0/1/on/off. Returns an error
// message, or an empty string on success.
juce::String setParameterFromText (HalcyneAudioProcessor& processor, const juce::String& id, const juce::String& text);

// One line per parameter in host order: identifier, kind, range or choices, default.
juce::String describeParameters (HalcyneAudioProcessor& processor);

struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    int tailSamples = 0;
    const juce::AudioBuffer<float>* sidechain = nullptr;
    std::function<void (double)> progress;           // fraction done, after every block
    std::function<void (int start, int length)> afterBlock; // after every block (tests read meters here)
};

// Runs the processor over the input in blocks of blockSize, followed by the
// tail, and returns the output (input's channel count, input length + tail).
// Sets the bus layout for the input's and sidechain's channel counts (1 or 2)
// and prepares the processor.
juce::AudioBuffer<float> renderThrough (HalcyneAudioProcessor& processor,
                                        const juce::AudioBuffer<float>& input,
                                        const RenderSettings& settings);

// The whole command line program; returns its exit code (0, or 2 on any error).
int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err);
} // namespace nuvar::render
