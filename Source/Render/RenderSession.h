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

// Reads a whole, finite number (surrounding spaces allowed).
bool parseNumber (const juce::String& text, double& result);

// Sets one parameter from command-line text: a plain value in the parameter's
// unit, a choice by index or label, a switch by 0/1/on/off. Returns an error
// message, or an empty string on success.
juce::String setParameterFromText (HalcyneAudioProcessor& processor, const juce::String& id, const juce::String& text);

// One line per parameter in host order: identifier, kind, range or choices, default.
juce::String describeParameters (HalcyneAudioProcessor& processor);

// Where a streamed render takes its audio from: fills every channel of `bus`
// with `count` samples from position `start` (silence past the end).
class BlockSource
{
public:
    virtual ~BlockSource() = default;
    virtual int getNumChannels() const = 0;
    virtual void read (juce::AudioBuffer<float>& bus, juce::int64 start, int count) = 0;
};

// A whole buffer held in memory, read as a stream.
class BufferSource final : public BlockSource
{
public:
    explicit BufferSource (const juce::AudioBuffer<float>& sourceToUse) : source (sourceToUse) {}
    int getNumChannels() const override { return source.getNumChannels(); }
    void read (juce::AudioBuffer<float>& bus, juce::int64 start, int count) override;

private:
    const juce::AudioBuffer<float>& source;
};

// Where a streamed render puts its output, block by block in order. Returns
// false when the audio cannot be kept (the render then stops).
class BlockSink
{
public:
    virtual ~BlockSink() = default;
    virtual bool write (const juce::AudioBuffer<float>& bus, int count) = 0;
};

struct StreamSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    juce::int64 inputLength = 0;
    juce::int64 tailSamples = 0;
    std::function<void (juce::int64 done, juce::int64 total)> progress;        // after every block
    std::function<void (juce::int64 start, int length)> afterBlock;            // after every block (tests read meters here)
};

// Runs the processor over the input in blocks of blockSize, followed by the
// tail, handing each block's output to the sink (input's channel count). Sets
// the bus layout for the input's and sidechain's channel counts (1 or 2) and
// prepares the processor. Only a block or two of audio is held at a time.
// Returns false if the sink refused a block.
bool renderStream (HalcyneAudioProcessor& processor, BlockSource& input, BlockSource* sidechain,
                   BlockSink& output, const StreamSettings& settings);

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

// Runs the processor over a whole buffer held in memory (tests use this) and
// returns the output (input's channel count, input length + tail): the same
// samples as a streamed render of the same audio.
juce::AudioBuffer<float> renderThrough (HalcyneAudioProcessor& processor,
                                        const juce::AudioBuffer<float>& input,
                                        const RenderSettings& settings);

// The whole command line program; returns its exit code (0; 1 when some files
// of a batch failed; 2 on any other error). A batch runs one copy of the
// renderer per file: `renderer` is that program (an empty File: batches are
// refused).
int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err,
                    const juce::File& renderer = {});
} // namespace nuvar::render
