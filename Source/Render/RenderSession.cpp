/*
 * Renders audio through the plugin processor offline, block by block, and turns command-line text
 * into parameter values. renderStream sets the bus layout, play head, rate and block size, then
 * pulls each block from a BlockSource, processes it in place and passes the output bus to a
 * BlockSink, covering the input length plus a tail. renderThrough wraps in-memory buffers in
 * BufferSource and BufferSink so the same loop renders a whole buffer. setParameterFromText and
 * describeParameters work from the processor's parameters, using plain values for ranges and names
 * or indexes for choices.
 */
#include "RenderSession.h"

#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>

namespace nuvar::render
{
// Reports a fixed tempo in 4/4, always playing. Quarter notes are seconds times bpm / 60, so
// 96,000 samples at 48,000 Hz and 120 bpm give 4.
juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds ((double) samplePosition / rate);
    info.setPpqPosition ((double) samplePosition / rate * bpm / 60.0);
    info.setIsPlaying (true);
    return info;
}

// strtod must consume the whole trimmed text and give a finite value, so '12abc', 'inf' and 'nan'
// are refused. On failure, result is left unchanged.
bool parseNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return false;
    result = value;
    return true;
}

namespace
{
// Trailing zeros and then a bare point are removed, so 2.500 prints as 2.5 and 20.000 as 20.
juce::String formatValue (float value)
{
    return juce::String (value, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::AudioChannelSet channelSetFor (int numChannels)
{
    return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}
} // namespace

//==============================================================================
juce::String setParameterFromText (HalcyneAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    // Returns an empty string on success and a one-line message otherwise; the parameter changes
    // only on success.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    if (parameter == nullptr)
        return "unknown parameter '" + id + "' (halcyne-render --list-params lists them)";

    float plainValue = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        double index = 0.0;
        // A choice matches by name ignoring case, then by a whole-number index. An index outside
        // the list becomes -2 so it still fails, and 1.5 is never taken as an index.
        int found = choice->choices.indexOf (text.trim(), true);
        if (found < 0 && parseNumber (text, index) && index == std::floor (index))
            found = (index >= 0.0 && index < choice->choices.size()) ? (int) index : -2;
        if (found < 0)
            return "'" + text + "' is not a choice of '" + id + "' (" + choice->choices.joinIntoString (", ")
                   + ", or an index from 0 to " + juce::String (choice->choices.size() - 1) + ")";
        plainValue = (float) found;
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto word = text.trim().toLowerCase();
        if (word == "1" || word == "on" || word == "true")
            plainValue = 1.0f;
        else if (word == "0" || word == "off" || word == "false")
            plainValue = 0.0f;
        else
            return "'" + text + "' is not a switch value for '" + id + "' (use 0, 1, on or off)";
    }
    else
    {
        double value = 0.0;
        if (! parseNumber (text, value))
            return "'" + text + "' is not a number for '" + id + "'";
        const auto& range = parameter->getNormalisableRange();
        // The range is checked in plain units before conversion, so an out-of-range value is
        // refused rather than passed on.
        if (value < range.start || value > range.end)
            return "value " + text.trim() + " for '" + id + "' is out of range (" + formatValue (range.start)
                   + " to " + formatValue (range.end) + ")";
        plainValue = (float) value;
    }

    // The host-facing value is normalised, so the plain value goes through the parameter's range,
    // including its skew.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    return {};
}

juce::String describeParameters (HalcyneAudioProcessor& processor)
{
    juce::String text;
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        // Defaults are stored normalised and converted back for display; for a choice the plain
        // default is its index.
        const float defaultPlain = parameter->convertFrom0to1 (parameter->getDefaultValue());
        juce::String line = parameter->getParameterID().paddedRight (' ', 16);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            line << "choice  " << choice->choices.joinIntoString ("|") << "  default "
                 << choice->choices[(int) defaultPlain] << " (" << (int) defaultPlain << ")";
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            line << "bool    off|on  default " << (defaultPlain > 0.5f ? "on" : "off");
        else
        {
            const auto& range = parameter->getNormalisableRange();
            line << "float   " << formatValue (range.start) << " to " << formatValue (range.end);
            if (parameter->getLabel().isNotEmpty())
                line << " " << parameter->getLabel();
            line << "  default " << formatValue (defaultPlain) << "  skew " << formatValue (range.skew);
        }
        text << line << "\n";
    }
    return text;
}

//==============================================================================
namespace
{
// Everything prepareToPlay relies on is set first: the main input, the sidechain (disabled when
// absent), an output as wide as the input, then the play head, rate, block size and
// impulse-response shaping.
void prepareForRender (HalcyneAudioProcessor& processor, juce::AudioPlayHead& playHead, int inputChannels,
                       int sidechainChannels, const StreamSettings& settings, int blockSize)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (inputChannels));
    layout.inputBuses.add (sidechainChannels > 0 ? channelSetFor (sidechainChannels) : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (channelSetFor (inputChannels));
    processor.setBusesLayout (layout);

    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (settings.sampleRate, blockSize);
    processor.syncImpulseResponseShapingToParameters();
    processor.prepareToPlay (settings.sampleRate, blockSize);
    if (processor.getConvolution().isReady())
        processor.waitForImpulseResponse (10000);
}

// Collects a streamed render into one buffer.
class BufferSink final : public BlockSink
{
public:
    explicit BufferSink (juce::AudioBuffer<float>& destinationToUse) : destination (destinationToUse) {}

    // The destination must already hold the whole render, as renderThrough sizes it; this write
    // never refuses.
    bool write (const juce::AudioBuffer<float>& bus, int count) override
    {
        for (int ch = 0; ch < destination.getNumChannels(); ++ch)
            destination.copyFrom (ch, position, bus, ch, 0, count);
        position += count;
        return true;
    }

private:
    juce::AudioBuffer<float>& destination;
    int position = 0;
};
} // namespace

void BufferSource::read (juce::AudioBuffer<float>& bus, juce::int64 start, int count)
{
    bus.clear();
    // Only what the source still has is copied. With 1,000 samples, start 960 and count 128, 40
    // are copied and 88 stay silent. A mono source fills every bus channel.
    const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, (juce::int64) source.getNumSamples() - start);
    for (int ch = 0; ch < bus.getNumChannels() && available > 0; ++ch)
        bus.copyFrom (ch, 0, source, juce::jmin (ch, source.getNumChannels() - 1), (int) start, available);
}

bool renderStream (HalcyneAudioProcessor& processor, BlockSource& input, BlockSource* sidechain,
                   BlockSink& output, const StreamSettings& settings)
{
    const int numChannels = juce::jlimit (1, 2, input.getNumChannels());
    const int blockSize = juce::jmax (1, settings.blockSize);
    // With 44,100 input and 22,050 tail samples at a block size of 512, the loop runs 130 blocks,
    // the last of 102 samples.
    const juce::int64 totalLength = juce::jmax ((juce::int64) 0, settings.inputLength) + juce::jmax ((juce::int64) 0, settings.tailSamples);
    const int sidechainChannels = sidechain != nullptr ? juce::jlimit (1, 2, sidechain->getNumChannels()) : 0;

    FixedTempoPlayHead playHead (settings.bpm, settings.sampleRate);
    prepareForRender (processor, playHead, numChannels, sidechainChannels, settings, blockSize);

    // The input buses, sidechain included, share one buffer with the output bus and are processed
    // in place, so it needs the larger channel total.
    const int bufferChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    // The sidechain is fed only if the processor kept a second input bus with channels after the
    // layout was set.
    const bool sidechainConnected = sidechain != nullptr && processor.getBusCount (true) > 1 && processor.getChannelCountOfBus (true, 1) > 0;
    juce::AudioBuffer<float> block (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    bool kept = true;

    for (juce::int64 start = 0; start < totalLength && kept; start += blockSize)
    {
        const int count = (int) juce::jmin ((juce::int64) blockSize, totalLength - start);
        // setSize keeps the allocation, so only a shorter last block changes the size. Clearing
        // drops the previous output before inputs are read.
        block.setSize (bufferChannels, count, false, false, true);
        block.clear();
        {
            auto bus = processor.getBusBuffer (block, true, 0);
            input.read (bus, start, count);
        }
        if (sidechainConnected)
        {
            auto bus = processor.getBusBuffer (block, true, 1);
            sidechain->read (bus, start, count);
        }

        processor.processBlock (block, midi);
        // The play head moves after processing, so each block sees the position of its own first
        // sample.
        playHead.advance (count);

        const auto outBus = processor.getBusBuffer (block, false, 0);
        kept = output.write (outBus, count);

        if (settings.afterBlock)
            settings.afterBlock (start, count);
        if (settings.progress)
            settings.progress (start + count, totalLength);
    }

    // playHead is a local, so the processor's pointer to it is cleared before returning, whether
    // or not the sink kept every block.
    processor.releaseResources();
    processor.setPlayHead (nullptr);
    return kept;
}

juce::AudioBuffer<float> renderThrough (HalcyneAudioProcessor& processor,
                                        const juce::AudioBuffer<float>& input,
                                        const RenderSettings& settings)
{
    const int numChannels = juce::jlimit (1, 2, input.getNumChannels());
    juce::AudioBuffer<float> output (numChannels, input.getNumSamples() + juce::jmax (0, settings.tailSamples));

    BufferSource inputSource (input);
    std::unique_ptr<BufferSource> sidechainSource;
    if (settings.sidechain != nullptr)
        sidechainSource = std::make_unique<BufferSource> (*settings.sidechain);
    BufferSink sink (output);

    StreamSettings stream;
    stream.sampleRate = settings.sampleRate;
    stream.blockSize = settings.blockSize;
    stream.bpm = settings.bpm;
    stream.inputLength = input.getNumSamples();
    stream.tailSamples = juce::jmax (0, settings.tailSamples);
    // With a total of zero no blocks run, so the fraction is never divided by zero.
    if (settings.progress)
        stream.progress = [&settings] (juce::int64 done, juce::int64 total) { settings.progress ((double) done / (double) total); };
    if (settings.afterBlock)
        stream.afterBlock = [&settings] (juce::int64 start, int count) { settings.afterBlock ((int) start, count); };

    // BufferSink never refuses a block, so the result is not needed.
    renderStream (processor, inputSource, sidechainSource.get(), sink, stream);
    return output;
}
} // namespace nuvar::render
