/*
 * Test helpers for driving the processor and checking its output. They set parameters through
 * their host-facing objects and render buffers offline through the shared render session,
 * optionally recording the three meter atomics after every block. They also build test signals
 * (silence, impulse, sine, seeded noise), measure RMS and peak, and write, read and in-memory
 * encode audio files. The remaining helpers unwrap and build state blocks in the processor's
 * envelope (an int tag, an int length, the XML text, a zero byte), report peak memory, and run the
 * render command line with its output captured.
 */
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>
#include <sys/resource.h>

namespace halcyne_test
{
void setParam (HalcyneAudioProcessor& processor, const juce::String& id, float plainValue)
{
    // The cast fails, and the assertion stops this helper, both for an unknown id and for a
    // parameter that is not a ranged one.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    ASSERT_NE (parameter, nullptr) << "no parameter " << id;
    // The plain value is mapped through the parameter's own range and skew, so callers pass units
    // such as dB, ms or a choice index rather than 0..1.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::AudioBuffer<float> render (HalcyneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                 double sampleRate, int blockSize, double bpm, const juce::AudioBuffer<float>* sidechain)
{
    nuvar::render::RenderSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = blockSize;
    settings.bpm = bpm;
    settings.sidechain = sidechain;
    return nuvar::render::renderThrough (processor, input, settings);
}

juce::AudioBuffer<float> renderWithMeters (HalcyneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                           MeterTrace& trace, double sampleRate, int blockSize,
                                           const juce::AudioBuffer<float>* sidechain)
{
    nuvar::render::RenderSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = blockSize;
    settings.sidechain = sidechain;
    // Called by the render loop after each processed block; its two int arguments are ignored.
    // With block size 1 this gives one entry per sample, so trace index i lines up with sample i
    // of the input.
    settings.afterBlock = [&] (int, int)
    {
        trace.trigger.push_back (processor.trigger.load());
        trace.gain.push_back (processor.gain.load());
        trace.wet.push_back (processor.wet.load());
    };
    return nuvar::render::renderThrough (processor, input, settings);
}

juce::AudioBuffer<float> silence (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The constructor does not zero the samples, so the clear is what makes the buffer silent.
    buffer.clear();
    return buffer;
}

juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int position, float amplitude)
{
    auto buffer = silence (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.setSample (ch, position, amplitude);
    return buffer;
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Phase starts at zero on sample 0, and every channel gets the same value.
        const auto value = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, value);
    }
    return buffer;
}

juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // Channel-major order: the same seed always gives the same channels, and each channel draws
    // its own stretch of the sequence, uniform in [-amplitude, amplitude).
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    // A negative length means from start to the end of the buffer.
    if (length < 0)
        length = buffer.getNumSamples() - start;
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    // A zero length returns 0 instead of dividing by zero.
    return length > 0 ? std::sqrt (sum / length) : 0.0;
}

double peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    if (length < 0)
        length = buffer.getNumSamples() - start;
    double result = 0.0;
    for (int i = start; i < start + length; ++i)
        result = std::max (result, (double) std::abs (buffer.getSample (channel, i)));
    return result;
}

TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("halcyne-test", ""))
{
    folder.createDirectory();
}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    // A JUCE file output stream appends to an existing file, so the old file is removed first to
    // stop the new WAV landing after stale bytes.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer now owns the stream. Releasing it only after the writer exists means a failed
    // createWriterFor still lets the unique_ptr delete the stream.
    stream.release();
    // The header is finalised when the writer is destroyed at the end of the function.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readAudio (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // An unreadable or unknown file gives an empty buffer and leaves *sampleRate untouched.
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    return buffer;
}
juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double sampleRate,
                          int bits, int qualityIndex)
{
    juce::MemoryBlock bytes;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, qualityIndex));
        // An unsupported bit depth or channel count returns an empty block, not a partial one.
        if (writer == nullptr)
            return {};
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return bytes;
}

std::vector<EncodedResponse> smallResponses()
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // A decaying noise burst, the shape of a real room's response.
    auto decaying = [] (int channels, int frames, juce::int64 seed)
    {
        auto buffer = noise (channels, frames, 0.8f, seed);
        for (int ch = 0; ch < channels; ++ch)
            buffer.applyGainRamp (ch, 0, frames, 1.0f, 0.0f);
        return buffer;
    };
    return {
        { "room.wav", encode (wav, decaying (2, 4800, 21), 48000.0, 24) },
        { "mono.aiff", encode (aiff, decaying (1, 2205, 22), 44100.0, 16) },
        { "hall.flac", encode (flac, decaying (2, 9600, 23), 96000.0, 16) },
        { "plate.ogg", encode (ogg, decaying (2, 4800, 24), 48000.0, 16, 4) },
        { "silent.wav", encode (wav, silence (2, 2000), 48000.0, 16) },
        { "click.wav", encode (wav, impulse (1, 1), 22050.0, 32) },
    };
}

juce::MemoryBlock saveState (HalcyneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& stateBlock)
{
    // Eight bytes of envelope before the text, a terminating zero after it.
    const auto* bytes = static_cast<const char*> (stateBlock.getData());
    // The 8 skipped bytes are the tag and the length ints; the 9 dropped from the size are those 8
    // plus the trailing zero.
    return juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) stateBlock.getSize() - 9));
}

juce::MemoryBlock stateEnvelope (const std::string& xmlBytes)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // The 9 extra bytes are the two 4-byte ints and the terminating zero.
    out.preallocate (xmlBytes.size() + 9);
    out.writeInt (0x21324356);
    // The length written is the text's byte count, excluding the zero byte that follows.
    out.writeInt ((int) xmlBytes.size());
    out.write (xmlBytes.data(), xmlBytes.size());
    out.writeByte (0);
    out.flush();
    return block;
}

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // On Linux ru_maxrss counts kilobytes, so dividing by 1024 gives megabytes.
    return (double) usage.ru_maxrss / 1024.0;
}

CommandResult runRenderCommand (const std::vector<juce::String>& args)
{
    std::ostringstream out, err;
    // The command line runs in this process with string streams in place of stdout and stderr, so
    // tests can inspect what it printed.
    const int code = nuvar::render::runCommandLine (juce::StringArray (args.data(), (int) args.size()), out, err);
    return { code, out.str(), err.str() };
}
} // namespace halcyne_test
