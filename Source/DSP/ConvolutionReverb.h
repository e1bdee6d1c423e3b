#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include "ResponseMailbox.h"

#include <atomic>
#include <mutex>

namespace nuvar
{
// The convolution engine: plays the user's impulse response, shaped by
// reverse, stretch (size) and an exponential shortening (length). Responses
// are shaped on the message thread, resampled to the processing rate,
// normalised and partitioned there (PartitionedConvolver), and handed to the
// audio thread through a single-slot mailbox; the audio thread swaps each in
// without locks or allocation and crossfades from the old response to the new
// one over 50 ms. Until a response is in use the engine is silent.
class ConvolutionReverb
{
public:
    static constexpr double maxSeconds = 12.0;
    // Sample rates a response may declare; anything else is not audio we can
    // use. 768 kHz is the highest rate recorders and converters offer; twelve
    // seconds of it, two channels, is 74 MB of samples.
    static constexpr double minResponseRate = 8000.0, maxResponseRate = 768000.0;
    // The longest response in samples whatever its header claims: 12 s at the
    // highest accepted rate.
    static constexpr int maxResponseSamples = (int) (maxSeconds * maxResponseRate);
    // The most channels a response file may have (only the first two play). The
    // framework's WAV reader never finishes a frame wider than its 5760-byte
    // scratch buffer, so a header claiming thousands of channels would hang it.
    static constexpr unsigned int maxResponseChannels = 64;
    // Files up to this size are kept whole with the response, so that a saved
    // project can carry them; larger ones are decoded straight from the file
    // (only their first maxSeconds are read) and found again by their path.
    static constexpr juce::int64 maxKeptFileBytes = 8388608;

    ConvolutionReverb();
    ~ConvolutionReverb();

    // Reads only regular files: a path naming a device or a pipe must neither
    // read forever nor block. A file of any size loads its first maxSeconds.
    bool loadFromFile (const juce::File& file);
    bool loadFromMemory (const void* data, size_t numBytes, const juce::String& name);
    // Why the last load failed, as words that follow "the file ..." (for
    // example "has a sample rate of 1536000 Hz ..."); empty after a success.
    juce::String getRefusal() const { return refusal; }
    // The loaded response's bytes are now also in `file`: it is named and
    // found by it, and kept bytes too large for a saved project are released.
    void rememberFile (const juce::File& file);
    void clear();

    // Shaping inputs, set by the processor's timer before applyShaping().
    float stretchControl = 50.0f;
    float lengthPercent = 100.0f;
    bool reverse = false;
    void applyShaping();

    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;
    // Convolves the two channels in place, or silences them without a response.
    void process (float* left, float* right, int numSamples) noexcept;

    bool isReady() const noexcept { return ready.load(); }
    // How many shaped responses have been handed to the engine so far.
    int getShapingCount() const noexcept { return shapingCount; }
    // How many responses the audio side has taken from the mailbox.
    int getHandOverCount() const noexcept { return handOverCount.load(); }
    bool hasResponse() const noexcept { return rawIR.getNumSamples() > 0; }
    juce::String getName() const;
    juce::String getPath() const;
    void setPath (const juce::String& path);
    const juce::MemoryBlock& getData() const noexcept { return irData; }
    double getResponseSampleRate() const noexcept { return irSampleRate; }
    const juce::AudioBuffer<float>& getRawResponse() const noexcept { return rawIR; }

    // The shaped response last handed to the engine, at the response's own rate
    // declared as `shapedSampleRate` (for tests and the page's display).
    juce::AudioBuffer<float> shapeCopy (double& shapedSampleRate) const;

    // The length in samples (at the processing rate) of the response the audio
    // side plays now; 0 before the first prepare. It changes when the audio
    // side swaps in a new response, at its next block.
    int getCurrentResponseSize() const noexcept { return currentResponseSize.load(); }

    // Frees the engine the audio side has faded out, if any (any thread but
    // the audio thread; loads and the processor's timer call it).
    void releaseFadedEngine();

private:
    // A response ready to play: resampled, normalised and partitioned.
    struct Engine;
    // The length of the crossfade from one response to the next.
    static constexpr double crossfadeSeconds = 0.05;

    ResponseMailbox mailbox;
    // Owned by the audio side (and by prepare(), while nothing processes).
    std::unique_ptr<Engine> currentEngine, previousEngine;
    // An engine the audio side is done with, freed by the message thread.
    std::atomic<Engine*> retiredEngine { nullptr };
    std::atomic<int> currentResponseSize { 0 };
    juce::LinearSmoothedValue<float> crossfade;
    juce::AudioBuffer<float> crossfadeGains, previousOutput;
    double processingRate = 0.0;
    std::atomic<int> handOverCount { 0 };
    juce::AudioFormatManager formatManager;
    juce::AudioBuffer<float> rawIR;
    double irSampleRate = 0.0;
    juce::MemoryBlock irData;
    juce::String refusal;

    mutable std::mutex lock; // guards irName and irPath
    juce::String irName, irPath;

    std::atomic<bool> ready { false };
    bool prepared = false;
    int maximumBlock = 1; // the engines take at most this many samples per call

    // prepare() (audio set-up) and the message thread's loads and reshapes must
    // not shape at the same time.
    std::recursive_mutex shapingLock;
    bool shaped = false;
    int shapingCount = 0;
    float lastStretch = -1.0f, lastLength = -1.0f;
    bool lastReverse = false;

    // Decodes the first maxSeconds of what the reader reads and makes it the
    // response, keeping `bytes` (may be empty) as its file's bytes.
    bool takeResponse (juce::AudioFormatReader& reader, const void* bytes, size_t numBytes, const juce::String& name,
                       const juce::String& path);
    juce::AudioBuffer<float> buildShaped (double& shapedSampleRate) const;
    // Posts a response that plays nothing, so that a cleared response does
    // not go on playing.
    void postSilence();
    // Builds the engine for a response and posts both.
    void post (juce::AudioBuffer<float>&& response, double responseRate, bool normalise);
    // Audio side: swaps in a waiting engine unless a crossfade is running.
    void takeWaitingResponse() noexcept;
    void retirePreviousEngine() noexcept;
    void install (std::unique_ptr<Engine> engine, bool withCrossfade) noexcept;
    void processChunk (float* left, float* right, int numSamples) noexcept;
};
} // namespace nuvar
