#pragma once

#include "RenderSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace nuvar::render
{
// An error the command line reports as its one line on stderr.
struct RenderError
{
    juce::String message;
};

// The sample rates a render accepts: the processor sizes its delay lines and
// ramps from the rate, so a header claiming billions of hertz would ask for
// gigabytes, and a rate far below audio leaves its 20 ms ramps empty.
constexpr double minimumSampleRate = 8000.0;
constexpr double maximumSampleRate = 768000.0;

// A saved state holds the parameters and at most one response's file bytes.
constexpr juce::int64 maximumStateFileBytes = (juce::int64) 256 << 20;

// Samples read from a file (and written to one) per call: large enough that
// the per-call cost vanishes, small enough that memory stays flat.
constexpr int streamChunkSamples = 65536;

enum class PathKind
{
    missing,
    regularFile,
    folder,
    other // a device, FIFO or socket
};

// What a path names, following links.
PathKind kindOf (const juce::File& file);

// True when both name the same file: the same inode when both exist (hard and
// symbolic links included), otherwise the same path once links are resolved.
bool isSameFile (const juce::File& a, const juce::File& b);

// Refuses a file that will be read unless it is a regular file ("X file not
// found", "X file is not a regular file").
void requireRegularFile (const juce::File& file, const juce::String& what);

// Refuses a path that will be written if it exists and is not a regular file,
// or if its folder is missing.
void requireWritablePath (const juce::File& file, const juce::String& what);

// Opens a mono or stereo audio file at a rate the processor supports, or says
// why it cannot ("input file is not readable audio (it is a folder)", ...).
std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        const juce::String& what);

// A saved state block, read only from a regular file of bounded size.
juce::MemoryBlock readStateFile (const juce::File& file);

// Replaces the destination with the data in one step (a temporary file beside
// it renamed over it), so a failure leaves the old file as it was.
void writeFileAtomically (const juce::File& destination, const juce::MemoryBlock& data, const juce::String& what);

// An audio file read in chunks, as a render's input or sidechain.
class AudioFileSource final : public BlockSource
{
public:
    AudioFileSource (std::unique_ptr<juce::AudioFormatReader> readerToUse, int blockSize);
    int getNumChannels() const override;
    void read (juce::AudioBuffer<float>& bus, juce::int64 start, int count) override;

private:
    void loadChunkAt (juce::int64 start);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> chunk;
    juce::int64 chunkStart = -1;
};

// A 32-bit float WAV written beside its destination and moved into place by
// commit(); destroyed without commit, it leaves nothing behind. Keeps the
// peak and RMS of what it wrote.
class WavFileSink final : public BlockSink
{
public:
    WavFileSink (const juce::File& destination, double sampleRate, int numChannels, int blockSize);
    ~WavFileSink() override;

    bool write (const juce::AudioBuffer<float>& bus, int count) override;
    void commit();

    juce::int64 getSamplesWritten() const { return samplesWritten; }
    double getPeak() const { return peak; }
    double getRms() const;

private:
    bool flushChunk();

    juce::File destination, temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> chunk;
    int chunkFill = 0;
    bool committed = false;
    juce::int64 samplesWritten = 0;
    double peak = 0.0, sumOfSquares = 0.0;
};
} // namespace nuvar::render
