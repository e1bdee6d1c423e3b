// The convolution engine: loading each file format, the shaping figures, the
// rendered response, and the timer that re-shapes once the controls rest.
#include "ResponseFiles.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Rate the fixture prepares its engine at and the rate most test responses are written at, so a
// shaped copy of such a response comes back at this same rate when the size control is at 50.
constexpr double fs = 48000.0;
using halcyne_test::decayingNoise;
using halcyne_test::wavBytes;

// Writes `audio` to `file` in the given format and bit depth, returning false if the file cannot
// be opened or the format refuses the settings. `quality` is an index into the format's own
// quality options; only the Vorbis case sets it.
bool writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits,
                 int quality = 0)
{
    // A JUCE file output stream opened on an existing file starts at its end, so the old file is
    // removed first; otherwise a rerun would append a second file's worth of audio.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    // Once the writer exists it owns the stream and deletes it itself, so the unique_ptr gives it
    // up. If the writer could not be made, the stream is still held here and freed on return.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Each test gets its own temporary folder and an engine already prepared at 48 kHz with 512-sample
// blocks.
struct Convolution : ::testing::Test
{
    halcyne_test::TempFolder temp;
    nuvar::ConvolutionReverb engine;
    Convolution() { engine.prepare (fs, 512); }
};

// Normalised correlation of two signals without removing their means: 1 when one is a positive
// multiple of the other (a = 2b gives 1), so an overall gain change does not lower it. The 1e-30
// keeps two silent inputs from dividing by zero and makes them score 0.
double correlation (const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Sums in double so that tens of thousands of float products do not lose precision.
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb + 1.0e-30);
}
} // namespace

// One second of stereo at 44.1 kHz goes through each format and into a freshly prepared engine.
// The engine must keep the file's own rate, name and full path, and a copy of its bytes exactly
// the size of the file.
TEST_F (Convolution, LoadsEachFormatFromRealFiles)
{
    const auto stereo = decayingNoise (2, 1.0, 44100.0);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // `tolerance` only chooses the correlation threshold below: under 0.01 counts as lossless and
    // needs 0.9999, while Vorbis needs only 0.95.
    struct Case { juce::AudioFormat* format; const char* name; int bits; int quality; double tolerance; };
    for (const auto& c : { Case { &wav, "room.wav", 24, 0, 1.0e-6 }, Case { &aiff, "room.aiff", 16, 0, 1.0e-4 },
                           Case { &flac, "room.flac", 24, 0, 1.0e-6 }, Case { &ogg, "room.ogg", 16, 8, 0.05 } })
    {
        const auto file = temp.file (c.name);
        ASSERT_TRUE (writeAudio (*c.format, file, stereo, 44100.0, c.bits, c.quality)) << c.name;
        nuvar::ConvolutionReverb fresh;
        fresh.prepare (fs, 512);
        ASSERT_TRUE (fresh.loadFromFile (file)) << c.name;
        EXPECT_TRUE (fresh.isReady()) << c.name;
        EXPECT_EQ (fresh.getName(), c.name);
        EXPECT_EQ (fresh.getPath(), file.getFullPathName());
        EXPECT_EQ (fresh.getResponseSampleRate(), 44100.0);
        EXPECT_EQ ((juce::int64) fresh.getData().getSize(), file.getSize());
        const auto& raw = fresh.getRawResponse();
        ASSERT_EQ (raw.getNumChannels(), 2) << c.name;
        // The decoded length may differ from the 44100 samples written by up to 2000.
        EXPECT_NEAR (raw.getNumSamples(), 44100, 2000) << c.name;
        // Lossless formats give the samples back; Vorbis keeps the shape.
        EXPECT_GT (correlation (raw.getReadPointer (1), stereo.getReadPointer (1), std::min (raw.getNumSamples(), 40000)),
                   c.tolerance < 0.01 ? 0.9999 : 0.95) << c.name;
    }
}

// One engine loads a mono file, a six-channel file and a 13.5-second file in turn, then takes four
// failing loads.
TEST_F (Convolution, MonoSixChannelLongAndBrokenFiles)
{
    juce::WavAudioFormat wav;
    const auto mono = temp.file ("mono.wav");
    ASSERT_TRUE (writeAudio (wav, mono, decayingNoise (1, 0.5, fs), fs, 24));
    ASSERT_TRUE (engine.loadFromFile (mono));
    EXPECT_EQ (engine.getRawResponse().getNumChannels(), 1);

    // With six channels only the first two are kept, and channel 1 must match the source's channel
    // 1 sample for sample.
    auto six = decayingNoise (6, 0.5, fs);
    const auto sixFile = temp.file ("six.wav");
    ASSERT_TRUE (writeAudio (wav, sixFile, six, fs, 24));
    ASSERT_TRUE (engine.loadFromFile (sixFile));
    ASSERT_EQ (engine.getRawResponse().getNumChannels(), 2) << "the first two channels";
    EXPECT_NEAR (engine.getRawResponse().getSample (1, 100), six.getSample (1, 100), 1.0e-6);

    const auto longFile = temp.file ("long.wav");
    // 13.5 s at 8 kHz is 108000 samples; the engine keeps 12 × 8000 = 96000.
    ASSERT_TRUE (writeAudio (wav, longFile, halcyne_test::noise (1, (int) (13.5 * 8000), 0.1f), 8000.0, 16));
    ASSERT_TRUE (engine.loadFromFile (longFile));
    EXPECT_EQ (engine.getRawResponse().getNumSamples(), 12 * 8000) << "at most 12 seconds";
    EXPECT_EQ (engine.getName(), "long.wav");

    // Failures leave the response, name, path and data as they were.
    const auto before = engine.getData().getSize();
    // Four kinds of failure: a text file named as WAV, a file that does not exist, a null pointer
    // with zero size, and a buffer that opens with WAV tags but holds no usable chunks. None may
    // disturb the long file that is loaded.
    const auto text = temp.file ("notes.wav");
    text.replaceWithText ("not audio at all");
    EXPECT_FALSE (engine.loadFromFile (text));
    EXPECT_FALSE (engine.loadFromFile (temp.file ("missing.wav")));
    EXPECT_FALSE (engine.loadFromMemory (nullptr, 0, "empty"));
    // sizeof counts the terminating null, so 17 bytes are passed in.
    const char junk[] = "RIFF....WAVEjunk";
    EXPECT_FALSE (engine.loadFromMemory (junk, sizeof (junk), "junk"));
    EXPECT_EQ (engine.getName(), "long.wav");
    EXPECT_EQ (engine.getPath(), longFile.getFullPathName());
    EXPECT_EQ (engine.getData().getSize(), before);
    EXPECT_TRUE (engine.isReady());
}

// At 5 % of a 4 s response the decay time is 0.2 s, with 60 dB of fall by then. The cut comes at
// 1.4 × 0.2 = 0.28 s, which is 13440 samples at 48 kHz.
TEST_F (Convolution, LengthFivePercentOfAFourSecondResponse)
{
    // A constant response shows the shaping envelope directly.
    juce::AudioBuffer<float> flat (1, (int) (4.0 * fs));
    std::fill (flat.getWritePointer (0), flat.getWritePointer (0) + flat.getNumSamples(), 0.5f);
    const auto bytes = wavBytes (flat);
    ASSERT_TRUE (engine.loadFromMemory (bytes.getData(), bytes.getSize(), "flat"));
    // A response loaded from memory has no path.
    EXPECT_EQ (engine.getPath(), "");

    engine.lengthPercent = 5.0f;
    double rate = 0.0;
    // shapeCopy returns the shaped buffer and reports, through `rate`, the sample rate it is to be
    // played as.
    const auto shaped = engine.shapeCopy (rate);
    EXPECT_EQ (rate, fs);
    // A constant 0.5 makes each output sample the envelope's gain times 0.5, so the checks below
    // divide by 0.5 to read that gain.
    EXPECT_EQ (shaped.getNumSamples(), (int) (0.28 * fs)) << "cut at 1.4 times the 0.2 s decay time";
    const float* s = shaped.getReadPointer (0);
    EXPECT_NEAR (s[0], 0.5f, 1.0e-6);
    EXPECT_NEAR (s[(int) (0.1 * fs)] / 0.5f, std::sqrt (0.001), 1.0e-4) << "30 dB down half way";
    EXPECT_NEAR (s[(int) (0.2 * fs)] / 0.5f, 0.001, 1.0e-5) << "60 dB down at 0.2 s";
    // The fade covers the last 256 samples, which start at 13440 − 256 = 13184.
    const int fadeStart = shaped.getNumSamples() - 256;
    // The envelope's fall over 129 samples: exp(ln 0.001 × 129 / 9600) ≈ 0.911.
    const double decayOver129 = std::exp (std::log (0.001) * 129.0 / (0.2 * fs));
    // Measured from the last sample before the fade to 128 samples into it, the ratio expects the
    // envelope's 0.911 times a fade gain of one half.
    EXPECT_NEAR (s[fadeStart + 128] / s[fadeStart - 1], 0.5 * decayOver129, 1.0e-4) << "the last 256 samples fade out";
    EXPECT_LT (std::abs (s[shaped.getNumSamples() - 1]), 1.0e-6f);
}

// Channel 0 rises while channel 1 falls, so a reversal shows, and could not be confused with a
// channel swap.
TEST_F (Convolution, SizeStretchesAndReverseFlips)
{
    auto ramp = juce::AudioBuffer<float> (2, 4800);
    for (int i = 0; i < 4800; ++i)
    {
        ramp.setSample (0, i, (float) i / 4800.0f);
        ramp.setSample (1, i, 1.0f - (float) i / 4800.0f);
    }
    const auto bytes = wavBytes (ramp);
    ASSERT_TRUE (engine.loadFromMemory (bytes.getData(), bytes.getSize(), "ramp"));

    struct Case { float size; double rate; };
    // The declared rate follows fs × 2^(1 − size/50): size 0 gives 96 kHz, 50 gives 48 kHz, 75
    // gives 48000/√2 ≈ 33941 Hz and 100 gives 24 kHz. Played at 48 kHz, a 24 kHz response lasts
    // twice as long.
    for (const auto& c : { Case { 100.0f, fs / 2 }, Case { 0.0f, fs * 2 }, Case { 50.0f, fs }, Case { 75.0f, fs / std::sqrt (2.0) } })
    {
        engine.stretchControl = c.size;
        double rate = 0.0;
        engine.shapeCopy (rate);
        EXPECT_NEAR (rate, c.rate, 1.0e-6) << "size " << c.size << ": a lower declared rate plays the response longer";
    }

    // Size 50 brings the rate back to fs, so the reversed copy can be compared sample for sample
    // with the ramp. The exact comparisons at the first, an inner and the last sample expect
    // reversal to change only the order here.
    engine.stretchControl = 50.0f;
    engine.reverse = true;
    double rate = 0.0;
    const auto reversed = engine.shapeCopy (rate);
    for (int i : { 0, 100, 4799 })
    {
        EXPECT_EQ (reversed.getSample (0, i), ramp.getSample (0, 4799 - i));
        EXPECT_EQ (reversed.getSample (1, i), ramp.getSample (1, 4799 - i));
    }
}

TEST (ConvolutionInProcessor, RenderedImpulseResponseMatchesTheFileAndSizeDoublesIt)
{
    halcyne_test::TempFolder temp;
    juce::WavAudioFormat wav;
    const auto response = decayingNoise (2, 0.5, fs, 8);
    const auto file = temp.file ("hall.wav");
    ASSERT_TRUE (writeAudio (wav, file, response, fs, 32));

    // Each call builds a new processor with the convolution engine selected. The trigger, delay
    // and EQ are off, only the wet path is heard, pre-delay is zero, the filters are open to 20 Hz
    // and 20 kHz and the level is at 100, so the output is the shaped response and little else.
    auto renderImpulse = [&] (float size)
    {
        HalcyneAudioProcessor processor;
        EXPECT_TRUE (processor.loadImpulseResponseFile (file));
        for (auto [id, value] : { std::pair { "revEngine", 2.0f }, { "trigOn", 0.0f }, { "dlyOn", 0.0f }, { "wetSolo", 1.0f },
                                  { "revPredelay", 0.0f }, { "revLowCut", 20.0f }, { "revHighCut", 20000.0f },
                                  { "revLevel", 100.0f }, { "eqOn", 0.0f }, { "revSize", size } })
            halcyne_test::setParam (processor, id, value);
        // A 1.5 s stereo buffer with a unit impulse at sample 0, rendered at 48 kHz.
        return halcyne_test::render (processor, halcyne_test::impulse (2, (int) (1.5 * fs), 0), fs);
    };

    const auto out = renderImpulse (50.0f);
    // One sample of minimum pre-delay; the engine normalises the level.
    const int n = response.getNumSamples() - 8;
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT (correlation (out.getReadPointer (ch) + 1, response.getReadPointer (ch), n), 0.98) << ch;

    // Last index on channel 0 whose magnitude is above 1 % (−40 dB) of that channel's peak.
    auto lastAudible = [] (const juce::AudioBuffer<float>& b)
    {
        const double floor = halcyne_test::peak (b, 0) * 0.01;
        int last = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > floor)
                last = i;
        return last;
    };
    const auto stretched = renderImpulse (100.0f);
    // Size 100 halves the declared rate, as in the stretch test, so the audible tail should end
    // about twice as late as at size 50.
    EXPECT_NEAR ((double) lastAudible (stretched) / lastAudible (out), 2.0, 0.1) << "size 100 doubles the length";
}

// With no response loaded and the mix at 50 %, the output must equal the input exactly: the dry
// path at unity and a wet path that adds exactly zero.
TEST (ConvolutionInProcessor, NoResponseMeansASilentWetPath)
{
    HalcyneAudioProcessor processor;
    for (auto [id, value] : { std::pair { "revEngine", 2.0f }, { "trigOn", 0.0f }, { "dlyOn", 0.0f }, { "mix", 50.0f } })
        halcyne_test::setParam (processor, id, value);
    const auto in = halcyne_test::noise (2, 24000, 0.3f);
    const auto out = halcyne_test::render (processor, in, fs);
    for (int i = 2000; i < 24000; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i)) << "only the dry signal, at unity";
}

// The timer re-shapes only after the convolution settings have stayed the same for four ticks in a
// row, and only when the convolution engine is selected.
TEST (ConvolutionInProcessor, TimerShapesOnceAfterTheControlsRestForFourTicks)
{
    halcyne_test::TempFolder temp;
    juce::WavAudioFormat wav;
    const auto file = temp.file ("plate.wav");
    ASSERT_TRUE (writeAudio (wav, file, decayingNoise (2, 0.3, fs), fs, 24));

    HalcyneAudioProcessor processor;
    processor.prepareToPlay (fs, 512);
    ASSERT_TRUE (processor.loadImpulseResponseFile (file));
    auto& engine = processor.getConvolution();
    // Loading a file shapes it once, right away.
    const int afterLoad = engine.getShapingCount();
    EXPECT_EQ (afterLoad, 1);

    // Another engine selected: nothing is counted or applied.
    for (int tick = 0; tick < 10; ++tick)
        processor.timerCallback();
    // The default engine is not the convolution one, so ticks neither count steady ticks nor
    // shape.
    EXPECT_EQ (engine.getShapingCount(), afterLoad);

    halcyne_test::setParam (processor, "revEngine", 2.0f);
    // A sweep of the size: one change per tick never settles.
    for (int tick = 0; tick < 20; ++tick)
    {
        // The size moves on every tick (30, 31 … 49), so the steady count never reaches four.
        halcyne_test::setParam (processor, "revSize", 30.0f + (float) tick);
        processor.timerCallback();
    }
    EXPECT_EQ (engine.getShapingCount(), afterLoad);

    // The sweep stops: shaped on the fourth steady tick (160 ms), once.
    for (int tick = 1; tick <= 3; ++tick)
    {
        processor.timerCallback();
        EXPECT_EQ (engine.getShapingCount(), afterLoad) << "tick " << tick;
    }
    processor.timerCallback();
    // The fourth unchanged tick shapes once; the next 20 unchanged ticks add nothing.
    EXPECT_EQ (engine.getShapingCount(), afterLoad + 1);
    for (int tick = 0; tick < 20; ++tick)
        processor.timerCallback();
    EXPECT_EQ (engine.getShapingCount(), afterLoad + 1);
    // The shaping took the last size set in the sweep, 49.
    EXPECT_EQ (engine.stretchControl, processor.apvts.getRawParameterValue ("revSize")->load());

    // A new load re-shapes four ticks later even though nothing moved.
    ASSERT_TRUE (processor.loadImpulseResponseFile (file));
    // Read after the load, so any shaping the load does itself is not counted against the five
    // ticks that follow.
    const int afterSecondLoad = engine.getShapingCount();
    for (int tick = 0; tick < 5; ++tick)
        processor.timerCallback();
    EXPECT_EQ (engine.getShapingCount(), afterSecondLoad) << "the same settings: shaping finds nothing to change";
}

namespace
{
// A 16-bit WAV header whose format chunk claims any sample rate and channel
// count and whose data chunk claims any size, followed by 64 bytes of silence
// (108 bytes in all).
juce::MemoryBlock wavHeaderClaiming (juce::uint32 sampleRate, juce::uint32 dataBytes, int channels = 2)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own field: "WAVE" (4) plus the format chunk (8 +
    // 16) plus the data chunk's header (8), which is 36, plus the claimed data.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    // Byte rate for 16-bit samples is rate × 2 × channels, and block align is 2 × channels. The
    // data size that follows may claim far more than the 64 bytes actually written, so the header
    // is 44 bytes and the block 108.
    out.writeInt ((int) (sampleRate * 2 * (juce::uint32) channels));
    out.writeShort ((short) (2 * channels));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    out.writeRepeatedByte (0, 64);
    return out.getMemoryBlock();
}
} // namespace

// The 12-second limit holds whatever a header claims: absurd rates and channel
// counts are refused and the length never passes 12 s at the highest accepted rate.
TEST_F (Convolution, HeadersClaimingAbsurdRatesOrLengthsAreBounded)
{
    // `maxSamples` caps the raw response's length after the load; a refused load must leave the
    // fresh engine with nothing.
    struct Case { juce::uint32 sampleRate; juce::uint32 dataBytes; int channels; bool loads; int maxSamples; };
    // 0x7ffffff0 bytes of 16-bit stereo would be about 537 million frames, or roughly 11185 s at
    // 48 kHz, so that case is capped at 576000. The 44.1 kHz case with 64 bytes holds 64 / 4 = 16
    // frames. Rates from 8 kHz to 768 kHz and up to 64 channels load; 768001 Hz and 65 channels do
    // not.
    const Case cases[] = {
        { 200000000, 0x7ffffff0, 2, false, 0 },       // 200 MHz: an 8.6 GB buffer if believed
        { 4000000, 0x7ffffff0, 2, false, 0 },
        { 1000, 4000, 2, false, 0 },
        { 384000, 0x7ffffff0, 2, true, 12 * 384000 },
        { 768000, 0x7ffffff0, 2, true, 12 * 768000 }, // the highest rate: 12 s of it
        { 768001, 0x7ffffff0, 2, false, 0 },
        { 1536000, 0x7ffffff0, 2, false, 0 },
        { 48000, 0x7ffffff0, 2, true, 12 * 48000 },
        { 44100, 64, 2, true, 16 },
        { 48000, 0x7ffffff0, 64, true, 12 * 48000 }, // only the first two channels play
        { 9727, 0x344e0004, 32767, false, 0 },        // read frame by frame, this never finished
        { 48000, 64, 65, false, 0 },
    };
    for (const auto& c : cases)
    {
        nuvar::ConvolutionReverb fresh;
        fresh.prepare (fs, 512);
        const auto bytes = wavHeaderClaiming (c.sampleRate, c.dataBytes, c.channels);
        // Every header has the same 108 bytes, whatever it claims.
        ASSERT_EQ (bytes.getSize(), 108u);
        EXPECT_EQ (fresh.loadFromMemory (bytes.getData(), bytes.getSize(), "claims.wav"), c.loads)
            << c.sampleRate << " Hz, " << c.channels << " channels";
        // Checked whether or not the load succeeded, so a refused file must leave no samples
        // behind.
        EXPECT_LE (fresh.getRawResponse().getNumSamples(), c.maxSamples) << c.sampleRate;
    }
}

// Paths that are not regular files are never opened for reading: a device
// would read forever and a pipe would block the caller. (The large file holds
// no audio: it is read only as far as the formats look for their headers.)
TEST_F (Convolution, OnlyRegularFilesAreRead)
{
    const auto pipe = temp.file ("pipe.wav");
    // Opening a named pipe for reading blocks until something writes to it, so reading it would
    // hang the test.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = temp.file ("huge.wav");
    ASSERT_TRUE (huge.create());
    // Extending an empty file with truncate gives 101 MiB that read as zeros.
    ASSERT_EQ (truncate (huge.getFullPathName().toRawUTF8(), 101 * 1024 * 1024), 0);
    for (const auto& file : { juce::File ("/dev/zero"), pipe, huge, temp.folder })
        EXPECT_FALSE (engine.loadFromFile (file)) << file.getFullPathName();
    // The fixture's engine started empty, and none of the four paths may have given it a response.
    EXPECT_FALSE (engine.hasResponse());
}

namespace
{
// A 16-bit WAV file of `seconds` at any rate whose first `audio` samples are
// written and the rest left to the file system as a hole of silence, so a
// file of gigabytes costs nothing on the disk.
void writeLongWav (const juce::File& file, double rate, int channels, double seconds, const juce::AudioBuffer<float>& audio)
{
    // Frames for the whole length; 16-bit samples make the data 2 bytes per sample per channel.
    const auto frames = (juce::uint64) (seconds * rate);
    const auto dataBytes = frames * 2u * (juce::uint64) channels;
    // Keeps 36 + dataBytes within the 32-bit RIFF size field.
    ASSERT_LE (dataBytes, 0xffffffd0u);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // Passing through uint32 keeps the bit pattern of sizes above 2^31 when they are written as a
    // signed int.
    out.writeInt ((int) (juce::uint32) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 2 * channels));
    out.writeShort ((short) (2 * channels));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (juce::uint32) dataBytes);
    // Frames are interleaved, and channels beyond those in `audio` repeat its last channel.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.writeShort ((short) juce::roundToInt (32767.0f * audio.getSample (std::min (ch, audio.getNumChannels() - 1), i)));
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    // The file is extended to its header plus the full claimed data; everything past the written
    // samples reads as zeros.
    ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), (off_t) (44 + dataBytes)), 0);
}

using halcyne_test::peakResidentMegabytes;
} // namespace

// Files over 100 MiB and files at 768 kHz load their first twelve seconds like
// any other, read from the disk as far as those go: never the whole file.
TEST_F (Convolution, LargeAndHighRateFilesLoadTheirFirstTwelveSeconds)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        double seconds;
    };
    // The lengths are worked out so the data comes to a given size: 1 GiB / (4 × 48000) ≈ 5592 s,
    // 13 s × 768000 × 2 bytes ≈ 20 MB, 150 MiB at 768 kHz stereo is 51.2 s, and 110 MiB at 8 kHz
    // stereo is about 3604 s.
    const Case cases[] = {
        { "a gibibyte.wav", 48000.0, 2, 1024.0 * 1024 * 1024 / (4 * 48000.0) }, // 5592 s
        { "768 kHz.wav", 768000.0, 1, 13.0 },                                  // 20 MB
        { "768 kHz stereo, 150 MiB.wav", 768000.0, 2, 150.0 * 1024 * 1024 / (4 * 768000.0) },
        { "8 kHz, 110 MiB.wav", 8000.0, 2, 110.0 * 1024 * 1024 / (4 * 8000.0) },
    };
    for (const auto& c : cases)
    {
        // Only the first half second holds sound; the rest of each file is the silent extension.
        const auto content = decayingNoise (c.channels, 0.5, c.rate, 21);
        const auto file = temp.file (c.name);
        writeLongWav (file, c.rate, c.channels, c.seconds, content);
        // A peak figure only grows, so the difference is how far this load raised the high-water
        // mark. Twelve seconds at 768 kHz stereo as floats is about 74 MB, well under the 200 MB
        // allowed.
        const double memoryBefore = peakResidentMegabytes();
        nuvar::ConvolutionReverb fresh;
        ASSERT_TRUE (fresh.loadFromFile (file)) << c.name << ": " << fresh.getRefusal();
        EXPECT_LT (peakResidentMegabytes() - memoryBefore, 200.0) << c.name << ": only twelve seconds are read";
        EXPECT_EQ (fresh.getRefusal(), "");
        const auto& raw = fresh.getRawResponse();
        EXPECT_EQ (raw.getNumSamples(), (int) (12 * c.rate)) << c.name;
        EXPECT_EQ (raw.getNumChannels(), c.channels) << c.name;
        EXPECT_NEAR (raw.getSample (c.channels - 1, 1000), content.getSample (c.channels - 1, 1000), 1.0e-4) << c.name;
        EXPECT_EQ (fresh.getResponseSampleRate(), c.rate) << c.name;
        EXPECT_EQ (fresh.getPath(), file.getFullPathName()) << c.name;
        // These files leave the engine with no copy of their bytes, unlike the smaller files
        // above, which keep one the size of the file.
        EXPECT_EQ (fresh.getData().getSize(), 0u) << c.name << ": too large to keep, found again by its path";
        file.deleteFile();
    }
}

// At 768 kHz the response is heard as at any other rate: the wet signal of
// an impulse through a response holding one echo at 100 ms has its echo where
// the same response at 48 kHz has it, and nothing before.
TEST (ConvolutionInProcessor, A768kHzResponseIsHeardLikeAnyOther)
{
    halcyne_test::TempFolder temp;
    // Writes a one-second mono response at `rate` with a single 0.9 spike at rate / 10 (100 ms),
    // then renders an impulse through it at 48 kHz in 512-sample blocks. It returns the index of
    // the loudest output sample and reports the channel-0 peak through `level`.
    auto heardEcho = [&] (double rate, double& level)
    {
        const auto file = temp.file (juce::String (rate) + ".wav");
        juce::AudioBuffer<float> response (1, (int) rate);
        response.clear();
        response.setSample (0, (int) rate / 10, 0.9f);
        writeLongWav (file, rate, 1, 1.0, response);

        HalcyneAudioProcessor processor;
        for (auto [id, value] : { std::pair { "revEngine", 2.0f }, { "trigOn", 0.0f }, { "dlyOn", 0.0f }, { "wetSolo", 1.0f },
                                  { "revPredelay", 0.0f }, { "revLowCut", 20.0f }, { "revHighCut", 20000.0f },
                                  { "revLevel", 100.0f }, { "eqOn", 0.0f } })
            halcyne_test::setParam (processor, id, value);
        EXPECT_TRUE (processor.loadImpulseResponseFile (file)) << processor.getImpulseResponseRefusal();
        const auto heard = halcyne_test::render (processor, halcyne_test::impulse (2, 48000), fs, 512);
        int loudest = 0;
        for (int i = 0; i < heard.getNumSamples(); ++i)
            if (std::abs (heard.getSample (0, i)) > std::abs (heard.getSample (0, loudest)))
                loudest = i;
        level = halcyne_test::peak (heard, 0);
        // Everything on channel 0 up to 100 samples before the echo must stay 60 dB below the
        // echo's peak.
        EXPECT_LT (halcyne_test::peak (heard, 0, 0, loudest - 100), 1.0e-3 * level) << rate << " Hz: nothing before the echo";
        return loudest;
    };
    double level48 = 0.0, level768 = 0.0;
    const int at48 = heardEcho (48000.0, level48);
    EXPECT_NEAR (at48, 4800, 400) << "about 100 ms after the impulse";
    // The 768 kHz response must put its echo within one sample of where the 48 kHz one does.
    EXPECT_NEAR (heardEcho (768000.0, level768), at48, 1);
    EXPECT_GT (level768, 0.25 * level48) << "and about as loud";
}

// A file that is refused says why, in words that follow "the file".
TEST_F (Convolution, RefusedFilesSayWhy)
{
    const auto pipe = temp.file ("pipe.wav");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto empty = temp.file ("empty.wav");
    ASSERT_TRUE (empty.create());
    const auto text = temp.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    // Files whose headers claim only 64 data bytes, so each is wrong in nothing but its rate or
    // channel count.
    auto claiming = [&] (const char* name, juce::uint32 rate, int channels)
    {
        const auto bytes = wavHeaderClaiming (rate, 64, channels);
        const auto file = temp.file (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };
    struct Case
    {
        juce::File file;
        const char* refusal;
    };
    const Case cases[] = {
        { temp.file ("missing.wav"), "does not exist" },
        { temp.folder, "is a folder" },
        { juce::File ("/dev/zero"), "is not a regular file" },
        { pipe, "is not a regular file" },
        { empty, "is empty" },
        { text, "is in no audio format this build reads" },
        { claiming ("fast.wav", 1536000, 2), "has a sample rate of 1536000 Hz (responses of 8000 Hz to 768000 Hz are read)" },
        { claiming ("slow.wav", 4000, 2), "has a sample rate of 4000 Hz (responses of 8000 Hz to 768000 Hz are read)" },
        { claiming ("wide.wav", 48000, 65), "has 65 channels (at most 64 are read)" },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (engine.loadFromFile (c.file)) << c.file.getFullPathName();
        // Only the start of the message is fixed; the refusal may say more after it.
        EXPECT_TRUE (engine.getRefusal().startsWith (c.refusal)) << engine.getRefusal() << " / " << c.refusal;
    }
}

TEST_F (Convolution, ClearForgetsTheResponseAndItsRate)
{
    const auto bytes = wavBytes (decayingNoise (2, 0.2, fs));
    ASSERT_TRUE (engine.loadFromMemory (bytes.getData(), bytes.getSize(), "room"));
    EXPECT_EQ (engine.getResponseSampleRate(), fs);
    // Clearing also forgets the rate, which goes back to 0, along with the name and kept bytes.
    engine.clear();
    EXPECT_FALSE (engine.isReady());
    EXPECT_FALSE (engine.hasResponse());
    EXPECT_EQ (engine.getData().getSize(), 0u);
    EXPECT_EQ (engine.getResponseSampleRate(), 0.0);
    EXPECT_EQ (engine.getName(), "");
}

// The first response after preparation must not let a unit impulse (the dry
// send) through while the new response is on its way.
TEST (ConvolutionInProcessor, FirstResponseAfterPrepareNeverPlaysTheDrySend)
{
    // A response that is silent for its first 100 ms: any sound before then is a leak.
    juce::AudioBuffer<float> lateSpike (2, 9600);
    lateSpike.clear();
    // The spike sits at sample 4800, 100 ms in at 48 kHz.
    lateSpike.setSample (0, 4800, 1.0f);
    lateSpike.setSample (1, 4800, 1.0f);
    const auto bytes = wavBytes (lateSpike);

    for (int blockSize : { 64, 512 })
    {
        HalcyneAudioProcessor processor;
        for (auto [id, value] : { std::pair { "revEngine", 2.0f }, { "trigOn", 0.0f }, { "dlyOn", 0.0f }, { "wetSolo", 1.0f },
                                  { "revPredelay", 0.0f }, { "revLowCut", 20.0f }, { "revHighCut", 20000.0f },
                                  { "revLevel", 100.0f }, { "eqOn", 0.0f } })
            halcyne_test::setParam (processor, id, value);
        processor.prepareToPlay (fs, blockSize);
        ASSERT_TRUE (processor.loadImpulseResponseData (bytes.getData(), bytes.getSize(), "late spike"));

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        float leaked = 0.0f;
        // Blocks continue until sample 4700, leaving 100 samples of margin before the spike. With
        // 512-sample blocks the last block starts at 4608.
        for (int start = 0; start < 4700; start += blockSize)
        {
            buffer.clear();
            // The unit impulse goes into both channels of the first block only.
            if (start == 0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, 0, 1.0f);
            processor.processBlock (buffer, midi);
            // Only the samples before the spike's time: a block may reach past it.
            const int before = std::min (blockSize, 4700 - start);
            leaked = std::max ({ leaked, buffer.getMagnitude (0, 0, before), buffer.getMagnitude (1, 0, before) });
        }
        EXPECT_LT (leaked, 1.0e-6f) << "block " << blockSize;
    }
}

// Responses reach the playing engine only from the audio side: loading on
// the message thread hands nothing over until the next block takes it.
TEST (ConvolutionInProcessor, ResponsesReachTheEngineOnlyFromTheAudioThread)
{
    // Responses of 0.10 s (4800 samples) and 0.15 s (7200 samples), so the size in use tells which
    // one is playing.
    const auto bytesA = wavBytes (decayingNoise (2, 0.10, fs, 4));
    const auto bytesB = wavBytes (decayingNoise (2, 0.15, fs, 5));

    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "revEngine", 2.0f);
    processor.prepareToPlay (fs, 256);
    auto& engine = processor.getConvolution();
    const int handOversAfterPrepare = engine.getHandOverCount();

    // Two loads without a block in between: only the newest goes over.
    ASSERT_TRUE (processor.loadImpulseResponseData (bytesA.getData(), bytesA.getSize(), "A"));
    ASSERT_TRUE (processor.loadImpulseResponseData (bytesB.getData(), bytesB.getSize(), "B"));
    // Loading alone, with no block processed, hands nothing over.
    EXPECT_EQ (engine.getHandOverCount(), handOversAfterPrepare);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);
    // One block takes exactly one hand-over for the two loads.
    EXPECT_EQ (engine.getHandOverCount(), handOversAfterPrepare + 1);
    // The new response becomes current only after further blocks; up to 400 blocks are run, 2 ms
    // apart, until B's 7200 samples are in use.
    for (int block = 0; block < 400 && engine.getCurrentResponseSize() != 7200; ++block)
    {
        juce::Thread::sleep (2);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    EXPECT_EQ (engine.getCurrentResponseSize(), 7200) << "B, 0.15 s at 48 kHz, is in use";
}

// Loads and reshapes on the message thread while an audio thread processes:
// nothing is lost, and the last response is the one that ends up playing.
TEST (ConvolutionInProcessor, LoadsWhileProcessingEndWithTheNewestResponse)
{
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "revEngine", 2.0f);
    processor.prepareToPlay (fs, 128);
    std::atomic<bool> running { true };
    std::atomic<bool> finite { true };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 128);
                           juce::MidiBuffer midi;
                           juce::Random random (9);
                           while (running.load())
                           {
                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < 128; ++i)
                                       buffer.setSample (ch, i, random.nextFloat() - 0.5f);
                               processor.processBlock (buffer, midi);
                               for (int ch = 0; ch < 2; ++ch)
                                   if (! std::isfinite (buffer.getMagnitude (ch, 0, 128)))
                                       finite = false;
                           }
                       });
    int lastLength = 0;
    for (int load = 0; load < 30; ++load)
    {
        // Each load is 240 samples longer than the one before; the last, load 29, is 2400 + 240 ×
        // 29 = 9360 samples.
        lastLength = 2400 + 240 * load;
        const auto bytes = wavBytes (decayingNoise (2, lastLength / fs, fs, load));
        ASSERT_TRUE (processor.loadImpulseResponseData (bytes.getData(), bytes.getSize(), juce::String (load)));
        // Loads 0, 3 … 27 are cleared straight after loading; 29 is not a multiple of 3, so the
        // last response stays loaded.
        if (load % 3 == 0)
            processor.clearImpulseResponse();
        // Pauses of 0 to 3 ms vary how loads and clears fall against the audio blocks.
        juce::Thread::sleep (load % 4);
    }
    running = false;
    audio.join();
    EXPECT_TRUE (finite.load());

    // Go on processing here until the engine has swapped in what it was given.
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    // With the audio thread joined, blocks go on here, up to 500 of them 2 ms apart, until the
    // engine has swapped in the final 9360-sample response.
    for (int wait = 0; wait < 500 && processor.getConvolution().getCurrentResponseSize() != lastLength; ++wait)
    {
        juce::Thread::sleep (2);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    EXPECT_EQ (processor.getConvolution().getCurrentResponseSize(), lastLength);
}
