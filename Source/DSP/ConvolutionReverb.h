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
// are shaped on the message thread and handed to the audio thread through a
// single-slot mailbox; the audio thread gives them to the framework's
// convolution, which prepares each on its own thread and swaps it in without
// locks. The framework's engine is only ever called from one thread at a time.
// Until a response is in use the engine is silent.
class ConvolutionReverb
{
public:
    static constexpr double maxSeconds = 12.0;
    // Sample rates a response may declare; anything else is not audio we can use.
    static constexpr double minResponseRate = 8000.0, maxResponseRate = 384000.0;
    // The longest response in samples whatever its header claims: 12 s at the
    // highest accepted rate.
    static constexpr int maxResponseSamples = (int) (maxSeconds * maxResponseRate);
    // The most channels a response file may have (only the first two play). The
    // framework's WAV reader never finishes a frame wider than its 5760-byte
    // scratch buffer, so a header claiming thousands of channels would hang it.
    static constexpr unsigned int maxResponseChannels = 64;
    // Files larger than this are not read (the page's upload has the same cap).
    static constexpr juce::int64 maxFileBytes = 104857600;

    ConvolutionReverb();

    // Reads only regular files up to maxFileBytes: a path naming a device or a
    // pipe must neither read forever nor block.
    bool loadFromFile (const juce::File& file);
    bool loadFromMemory (const void* data, size_t numBytes, const juce::String& name);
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
    // How many responses the audio side has given the framework's engine.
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

    // True once the engine has swapped in the latest response (the framework
    // does that on its background thread, or on the audio thread's next block).
    juce::dsp::Convolution& engine() noexcept { return convolution; }

private:
    // Zero latency with non-uniform partitions: the first 8192 samples of the
    // response in pieces of the host's block, the rest in 8192-sample pieces
    // (measured best over blocks of 64, 512 and 2048 with a 2.5 s response).
    static constexpr int headPartition = 8192;
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { headPartition } };
    ResponseMailbox mailbox;
    std::atomic<int> handOverCount { 0 };
    juce::AudioFormatManager formatManager;
    juce::AudioBuffer<float> rawIR;
    double irSampleRate = 0.0;
    juce::MemoryBlock irData;

    mutable std::mutex lock; // guards irName and irPath
    juce::String irName, irPath;

    std::atomic<bool> ready { false };
    bool prepared = false;
    int maximumBlock = 1; // the framework's engine takes at most this many samples per call

    // prepare() (audio set-up) and the message thread's loads and reshapes must
    // not shape at the same time.
    std::recursive_mutex shapingLock;
    bool shaped = false;
    int shapingCount = 0;
    float lastStretch = -1.0f, lastLength = -1.0f;
    bool lastReverse = false;

    juce::AudioBuffer<float> buildShaped (double& shapedSampleRate) const;
    // Hands the framework's engine a response that plays nothing, so that it
    // never plays its built-in unit impulse (the dry signal) or a cleared
    // response while a new one is on its way.
    void postSilence();
    // Audio side: gives a waiting response to the framework's engine.
    void takeWaitingResponse() noexcept;
};
} // namespace nuvar
