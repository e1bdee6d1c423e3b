// The renderer streams files through the processor in blocks: the samples are
// those of a render of the whole file held in memory, for every option, block
// size and length.
#include "TestHelpers.h"

#include "Render/RenderFiles.h"

#include <sstream>

namespace
{
using halcyne_test::CommandResult;
// Both tests below invoke the command-line renderer through this alias; its result carries
// exitCode and err, and the assertions print err when a render fails.
const auto run = halcyne_test::runRenderCommand;

// The whole input, the whole sidechain and the whole output in memory, one
// block after another: how the renderer worked before it streamed.
juce::AudioBuffer<float> wholeFileRender (HalcyneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                          const juce::AudioBuffer<float>* sidechain, double sampleRate, int blockSize,
                                          double bpm, int tailSamples)
{
    const int numChannels = input.getNumChannels();
    // The tail extends the render past the input, for example 65535 samples plus 0.5 s at 48000 Hz
    // gives 89535 samples, and both renders must produce the same length.
    const int totalLength = input.getNumSamples() + tailSamples;
    // One channel maps to mono and any other count maps to stereo; the cases only use one or two
    // channels.
    auto channelSet = [] (int channels) { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet (numChannels));
    // The second input bus is the sidechain. It is disabled when none is given, so the processor
    // never sees a sidechain bus that was not requested.
    layout.inputBuses.add (sidechain != nullptr ? channelSet (sidechain->getNumChannels()) : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (channelSet (numChannels));
    processor.setBusesLayout (layout);

    // The play head moves forward by each block's sample count, so tempo-synced settings such as
    // revPreDiv or dlyDivision see the same positions as in the streamed render.
    nuvar::render::FixedTempoPlayHead playHead (bpm, sampleRate);
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    // The caller applies the case's settings before calling this, so this sync uses them before
    // prepareToPlay runs.
    processor.syncImpulseResponseShapingToParameters();
    processor.prepareToPlay (sampleRate, blockSize);

    // The block buffer is as wide as the widest side. For example, stereo input plus a stereo
    // sidechain is 4 input channels against 2 output channels, which gives 4.
    const int bufferChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (bufferChannels, blockSize);
    juce::AudioBuffer<float> output (numChannels, totalLength);
    juce::MidiBuffer midi;
    // Clears the bus, then copies at most count samples from start, limited to what the source
    // still holds. Past the source's end, available is 0 and the bus stays silent, which is how
    // the tail and a short sidechain get silence. For example, a 20000-sample sidechain,
    // 256-sample blocks and start 19968 give available = 32. A bus channel past the source's last
    // channel repeats that last channel, so a mono source fills both channels of a stereo bus.
    auto copyIn = [] (juce::AudioBuffer<float>&& bus, const juce::AudioBuffer<float>& source, int start, int count)
    {
        bus.clear();
        const int available = juce::jlimit (0, count, source.getNumSamples() - start);
        for (int ch = 0; ch < bus.getNumChannels() && available > 0; ++ch)
            bus.copyFrom (ch, 0, source, juce::jmin (ch, source.getNumChannels() - 1), start, available);
    };
    for (int start = 0; start < totalLength; start += blockSize)
    {
        // The last block may be shorter. For example, 400 samples in 512-sample blocks give a
        // single block of 400.
        const int count = juce::jmin (blockSize, totalLength - start);
        // Shrinks to count samples without reallocating, and without keeping old content.
        block.setSize (bufferChannels, count, false, false, true);
        // Cleared so that channels no bus copy writes to start at zero.
        block.clear();
        copyIn (processor.getBusBuffer (block, true, 0), input, start, count);
        if (sidechain != nullptr)
            copyIn (processor.getBusBuffer (block, true, 1), *sidechain, start, count);
        // Processing happens in place. The output bus of the same block is read back just below.
        processor.processBlock (block, midi);
        // The position moves forward only after processing, so each block sees its own start
        // position.
        playHead.advance (count);
        const auto outBus = processor.getBusBuffer (block, false, 0);
        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, outBus, ch, 0, count);
    }
    // The play head is a local that dies on return, so it is detached here and the processor does
    // not keep a pointer to it.
    processor.releaseResources();
    processor.setPlayHead (nullptr);
    return output;
}

struct StreamCase
{
    const char* what;
    // Each entry is an "id=value" string. It goes to the renderer as --set and to
    // setParameterFromText for the reference.
    std::vector<juce::String> sets;
    int blockSize;
    int inputLength;
    int inputChannels;
    int inputBits;
    // The sidechain is written without a bit depth, so it uses writeWav's default.
    int sidechainLength; // 0: no sidechain
    int sidechainChannels;
    // Converted to samples with lround, for example 0.3 s at 48000 Hz is 14400 samples.
    double tailSeconds;
    double sampleRate;
    double bpm;
};

// Lengths cross the reader's chunks (65536 samples) on either side; blocks
// from one sample to more than a chunk.
const StreamCase streamCases[] = {
    { "defaults, one block", {}, 512, 400, 2, 32, 0, 0, 0.0, 48000.0, 120.0 },
    { "defaults, chunk minus one", {}, 512, 65535, 2, 32, 0, 0, 0.5, 48000.0, 120.0 },
    { "chunk plus one, odd block", { "mix=60", "revEngine=FDN" }, 300, 65537, 2, 24, 0, 0, 1.0, 44100.0, 120.0 },
    { "several chunks, mono 16-bit", { "revSize=90", "dlyOn=on", "dlyPingPong=on" }, 441, 150000, 1, 16, 0, 0, 0.25, 44100.0, 97.0 },
    { "one-sample blocks", { "trigMode=Gate" }, 1, 3000, 2, 32, 0, 0, 0.01, 48000.0, 120.0 },
    { "block of a whole chunk", { "shimOn=on", "mix=80" }, 65536, 100000, 2, 32, 0, 0, 2.0, 48000.0, 120.0 },
    { "block not dividing a chunk", { "revPreDiv=2", "dlyDivision=1/4T" }, 48000, 130000, 2, 32, 0, 0, 1.5, 48000.0, 133.0 },
    { "sidechain shorter than the input", { "trigSource=Sidechain", "trigMode=Duck" }, 256, 90000, 2, 32, 20000, 2, 0.5, 48000.0, 120.0 },
    { "sidechain longer than the input", { "trigSource=Sidechain", "trigMode=Inverse" }, 1024, 40000, 2, 32, 120000, 1, 1.0, 48000.0, 120.0 },
    { "mono input, stereo sidechain past a chunk", { "trigSource=Sidechain" }, 100, 70000, 1, 24, 80000, 2, 0.3, 48000.0, 120.0 },
    { "empty input, only the tail", { "revFreeze=on" }, 512, 0, 2, 32, 0, 0, 1.0, 48000.0, 120.0 },
    { "long tail at 96 kHz", { "revDecay=20" }, 2048, 10000, 2, 32, 0, 0, 4.0, 96000.0, 120.0 },
};

// The fixture has no state of its own. Each row of streamCases becomes one test.
class StreamedRender : public testing::TestWithParam<StreamCase>
{
};
} // namespace

TEST_P (StreamedRender, GivesTheSamplesOfAWholeFileRender)
{
    const auto& c = GetParam();
    halcyne_test::TempFolder temp;
    const auto inputFile = temp.file ("in.wav");
    const auto sidechainFile = temp.file ("sc.wav");
    const auto outputFile = temp.file ("out.wav");
    halcyne_test::writeWav (inputFile, halcyne_test::noise (c.inputChannels, c.inputLength, 0.3f, 5), c.sampleRate, c.inputBits);
    if (c.sidechainLength > 0)
    {
        // Bursts, so the detector opens and closes.
        auto bursts = halcyne_test::noise (c.sidechainChannels, c.sidechainLength, 0.8f, 6);
        // Samples in odd 4000-sample spans are zeroed. For example, 0 to 3999 stay noise, 4000 to
        // 7999 are silent, and 8000 onwards is noise again.
        for (int i = 0; i < c.sidechainLength; ++i)
            if ((i / 4000) % 2 == 1)
                for (int ch = 0; ch < c.sidechainChannels; ++ch)
                    bursts.setSample (ch, i, 0.0f);
        halcyne_test::writeWav (sidechainFile, bursts, c.sampleRate);
    }

    // The same block size reaches both renders, since the comparison below is exact and depends on
    // how the samples are split into blocks.
    std::vector<juce::String> args { inputFile.getFullPathName(), outputFile.getFullPathName(), "--block", juce::String (c.blockSize),
                                     "--tail", juce::String (c.tailSeconds), "--bpm", juce::String (c.bpm), "--quiet" };
    for (const auto& set : c.sets)
        args.insert (args.end(), { "--set", set });
    if (c.sidechainLength > 0)
        args.insert (args.end(), { "--sidechain", sidechainFile.getFullPathName() });
    const auto result = run (args);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The reference reads each file whole, as the renderer used to.
    HalcyneAudioProcessor processor;
    for (const auto& set : c.sets)
        ASSERT_EQ (nuvar::render::setParameterFromText (processor, set.upToFirstOccurrenceOf ("=", false, false),
                                                        set.fromFirstOccurrenceOf ("=", false, false)), "");
    const auto input = halcyne_test::readAudio (inputFile);
    // With no sidechain, an empty buffer stands in here and nullptr is passed to the reference.
    const auto sidechain = c.sidechainLength > 0 ? halcyne_test::readAudio (sidechainFile) : juce::AudioBuffer<float>();
    const int tailSamples = (int) std::lround (c.tailSeconds * c.sampleRate);
    const auto expected = wholeFileRender (processor, input, c.sidechainLength > 0 ? &sidechain : nullptr, c.sampleRate,
                                           c.blockSize, c.bpm, tailSamples);

    double rate = 0.0;
    const auto streamed = halcyne_test::readAudio (outputFile, &rate);
    EXPECT_EQ (rate, c.sampleRate);
    ASSERT_EQ (streamed.getNumChannels(), expected.getNumChannels());
    // For example, 150000 input samples plus 0.25 s at 44100 Hz (11025 samples) must give 161025
    // samples.
    ASSERT_EQ (streamed.getNumSamples(), c.inputLength + tailSamples);
    // Exact float equality is required: streaming must reproduce every sample, not approximate it.
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (streamed.getSample (ch, i), expected.getSample (ch, i)) << c.what << ", channel " << ch << ", sample " << i;
    // Skipped for the empty input, where nothing was fed in.
    if (c.inputLength > 0)
    {
        EXPECT_GT (halcyne_test::peak (expected, 0), 0.0) << "a render of silence proves nothing";
    }

    // Only the output is left: the temporary file was moved into place.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

// Tests are named case0, case1 and so on by index, because the descriptions contain spaces and
// commas that gtest does not allow in names.
INSTANTIATE_TEST_SUITE_P (Renderer, StreamedRender, testing::ValuesIn (streamCases),
                          [] (const testing::TestParamInfo<StreamCase>& param) { return "case" + std::to_string (param.index); });

TEST (Renderer, ReadsOnlyTheFramesAnUncompressedFileHolds)
{
    // A header whose data chunk claims far more than the file holds renders
    // what is there instead of hours of silence.
    halcyne_test::TempFolder temp;
    const auto inputFile = temp.file ("short.wav");
    halcyne_test::writeWav (inputFile, halcyne_test::noise (2, 4800, 0.3f), 48000.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (inputFile.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    const auto text = std::string (data, bytes.getSize());
    // The first occurrence of "data" is taken as the chunk id. The four bytes after it hold the
    // chunk's size.
    const auto position = text.find ("data");
    ASSERT_NE (position, std::string::npos);
    const juce::uint32 claimed = 0x7ffffff0u;
    std::memcpy (data + position + 4, &claimed, 4);
    ASSERT_TRUE (inputFile.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto out = temp.file ("out.wav");
    const auto result = run ({ inputFile.getFullPathName(), out.getFullPathName(), "--tail", "0", "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // With --tail 0, the output may exceed the 4800 frames the file really holds by at most 16.
    EXPECT_LE (halcyne_test::readAudio (out).getNumSamples(), 4800 + 16);
}
