#include "ConvolutionReverb.h"

#include "PartitionedConvolver.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string_view>

namespace nuvar
{
// A response ready to play: resampled to the processing rate, normalised and
// partitioned for the block size.
struct ConvolutionReverb::Engine : ResponseMailbox::Prepared
{
    Engine (const juce::AudioBuffer<float>& response, int maximumBlockSize)
        : convolver (response.getArrayOfReadPointers(), response.getNumChannels(), response.getNumSamples(), maximumBlockSize, 2),
          responseSize (response.getNumSamples())
    {
    }

    PartitionedConvolver convolver;
    const int responseSize;
};

namespace
{
bool nearlyEqual (float a, float b) noexcept
{
    return a == b || std::abs (a - b) <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace

ConvolutionReverb::ConvolutionReverb()
{
    formatManager.registerBasicFormats();
}

ConvolutionReverb::~ConvolutionReverb()
{
    releaseFadedEngine();
}

namespace
{
juce::String hertz (double rate)
{
    return (std::isfinite (rate) && std::abs (rate) < 1.0e15 ? juce::String ((juce::int64) std::llround (rate)) : juce::String (rate)) + " Hz";
}

// A response's reader from the first registered format that reads the
// stream `open` gives (each format is offered a fresh one), or nothing with
// the reason why. A header may claim anything: only real audio rates and
// channel counts are accepted.
std::unique_ptr<juce::AudioFormatReader> readerFor (juce::AudioFormatManager& formats,
                                                    const std::function<std::unique_ptr<juce::InputStream>()>& open,
                                                    juce::String& refusal)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto stream = open();
        if (stream == nullptr)
        {
            refusal = "cannot be opened for reading";
            return {};
        }
        std::unique_ptr<juce::AudioFormatReader> reader (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader == nullptr)
            continue;
        stream.release(); // the reader owns it now
        if (! (reader->sampleRate >= ConvolutionReverb::minResponseRate && reader->sampleRate <= ConvolutionReverb::maxResponseRate))
            refusal = "has a sample rate of " + hertz (reader->sampleRate) + " (responses of " + hertz (ConvolutionReverb::minResponseRate)
                      + " to " + hertz (ConvolutionReverb::maxResponseRate) + " are read)";
        else if (reader->numChannels < 1 || reader->numChannels > ConvolutionReverb::maxResponseChannels)
            refusal = "has " + juce::String (reader->numChannels) + " channels (at most "
                      + juce::String (ConvolutionReverb::maxResponseChannels) + " are read)";
        else if (reader->lengthInSamples < 1)
            refusal = "holds no samples";
        else
            return reader;
        return {};
    }
    refusal = "is in no audio format this build reads (" + formats.getWildcardForAllFormats() + ")";
    return {};
}

// Only regular files are opened: a device would read forever, a pipe block.
juce::String refusalForPath (const std::filesystem::path& path, std::uintmax_t& size)
{
    std::error_code error;
    const auto status = std::filesystem::status (path, error);
    if (error || ! std::filesystem::exists (status))
        return "does not exist";
    if (! std::filesystem::is_regular_file (status))
        return std::filesystem::is_directory (status) ? "is a folder" : "is not a regular file";
    size = std::filesystem::file_size (path, error);
    if (error)
        return "cannot be opened for reading";
    if (size == 0)
        return "is empty";
    return {};
}

// Whether a file starts as the audio files this build reads do (RIFF, RF64
// and BW64 for WAV, FORM for AIFF, fLaC or an ID3 tag for FLAC, OggS for Ogg
// Vorbis), or as an MPEG-4 file that the system's own formats may read.
bool startsLikeAudio (const juce::File& file)
{
    juce::FileInputStream stream (file);
    char head[8] {};
    if (! stream.openedOk() || stream.read (head, (int) sizeof (head)) != (int) sizeof (head))
        return false;
    const std::string_view start (head, 4), second (head + 4, 4);
    for (const auto* magic : { "RIFF", "RF64", "BW64", "FORM", "fLaC", "OggS" })
        if (start == magic)
            return true;
    return start.substr (0, 3) == "ID3" || second == "ftyp";
}
} // namespace

bool ConvolutionReverb::loadFromFile (const juce::File& file)
{
    std::uintmax_t size = 0;
    refusal = refusalForPath (std::filesystem::path (file.getFullPathName().toStdString()), size);
    if (refusal.isNotEmpty())
        return false;

    if (size <= (std::uintmax_t) maxKeptFileBytes)
    {
        // Small enough to travel inside a saved project: kept whole. The size
        // may change under us, so never more than the limit is read.
        juce::FileInputStream stream (file);
        juce::MemoryBlock bytes;
        if (! stream.openedOk() || stream.readIntoMemoryBlock (bytes, (ssize_t) maxKeptFileBytes + 1) <= 0
            || (juce::int64) bytes.getSize() > maxKeptFileBytes)
        {
            refusal = "cannot be read";
            return false;
        }
        if (! loadFromMemory (bytes.getData(), bytes.getSize(), file.getFileName()))
            return false;
        const std::lock_guard<std::mutex> guard (lock);
        irPath = file.getFullPathName();
        return true;
    }

    // A larger file is read from the disk as far as its first maxSeconds go,
    // however large it is. Some formats search a whole stream for their
    // header, so a large file is offered to them only when it starts like one.
    if (! startsLikeAudio (file))
    {
        refusal = "is in no audio format this build reads (" + formatManager.getWildcardForAllFormats() + ")";
        return false;
    }
    const auto reader = readerFor (formatManager, [&file]() -> std::unique_ptr<juce::InputStream>
                                   {
                                       auto stream = std::make_unique<juce::FileInputStream> (file);
                                       return stream->openedOk() ? std::move (stream) : nullptr;
                                   },
                                   refusal);
    return reader != nullptr && takeResponse (*reader, nullptr, 0, file.getFileName(), file.getFullPathName());
}

bool ConvolutionReverb::loadFromMemory (const void* data, size_t numBytes, const juce::String& name)
{
    if (data == nullptr || numBytes == 0)
    {
        refusal = "is empty";
        return false;
    }
    const auto reader = readerFor (formatManager, [data, numBytes]
                                   { return std::make_unique<juce::MemoryInputStream> (data, numBytes, false); },
                                   refusal);
    return reader != nullptr && takeResponse (*reader, data, numBytes, name, {});
}

bool ConvolutionReverb::takeResponse (juce::AudioFormatReader& reader, const void* bytes, size_t numBytes,
                                      const juce::String& name, const juce::String& path)
{
    const int channels = (int) std::min (2u, reader.numChannels);
    const auto length = (int) std::min ({ (double) reader.lengthInSamples, reader.sampleRate * maxSeconds, (double) maxResponseSamples });
    juce::AudioBuffer<float> decoded (channels, std::max (1, length));
    if (length < 1 || ! reader.read (&decoded, 0, length, 0, true, channels > 1))
    {
        refusal = "cannot be decoded";
        return false;
    }

    const std::lock_guard<std::recursive_mutex> shaping (shapingLock);
    rawIR = std::move (decoded);
    irSampleRate = reader.sampleRate;
    if (bytes != nullptr)
        irData.replaceAll (bytes, numBytes);
    else
        irData.reset();
    refusal = {};
    {
        const std::lock_guard<std::mutex> guard (lock);
        irName = name;
        irPath = path;
    }
    shaped = false;
    applyShaping();
    return true;
}

void ConvolutionReverb::rememberFile (const juce::File& file)
{
    if ((juce::int64) irData.getSize() > maxKeptFileBytes)
        irData.reset();
    const std::lock_guard<std::mutex> guard (lock);
    irName = file.getFileName();
    irPath = file.getFullPathName();
}

void ConvolutionReverb::clear()
{
    const std::lock_guard<std::recursive_mutex> shaping (shapingLock);
    ready.store (false);
    rawIR.setSize (0, 0);
    irSampleRate = 0.0;
    irData.reset();
    shaped = false;
    if (prepared)
        postSilence();
    const std::lock_guard<std::mutex> guard (lock);
    irName = {};
    irPath = {};
}

juce::String ConvolutionReverb::getName() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return irName;
}

juce::String ConvolutionReverb::getPath() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return irPath;
}

void ConvolutionReverb::setPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> guard (lock);
    irPath = path;
}

juce::AudioBuffer<float> ConvolutionReverb::buildShaped (double& shapedSampleRate) const
{
    const double stretch = std::pow (2.0, (stretchControl - 50.0) / 50.0);
    juce::AudioBuffer<float> copy (rawIR);

    if (reverse)
        for (int ch = 0; ch < copy.getNumChannels(); ++ch)
            std::reverse (copy.getWritePointer (ch), copy.getWritePointer (ch) + copy.getNumSamples());

    if (lengthPercent < 99.5f)
    {
        const double k = stretch / irSampleRate; // seconds of played response per source sample
        const int length = copy.getNumSamples();
        const double t60 = std::max (0.05, lengthPercent / 100.0 * length * k);
        const int kept = std::max (16, (int) std::lround (std::min ((double) length, 1.4 * t60 / k)));
        const double decayPerSample = std::log (0.001) * k / t60;
        for (int ch = 0; ch < copy.getNumChannels(); ++ch)
        {
            float* samples = copy.getWritePointer (ch);
            for (int i = 0; i < std::min (kept, length); ++i)
                samples[i] *= (float) std::exp (decayPerSample * i);
        }
        if (kept < length)
        {
            copy.setSize (copy.getNumChannels(), kept, true, false, false);
            if (kept >= 8)
            {
                const int fade = std::min (256, kept / 4);
                for (int ch = 0; ch < copy.getNumChannels(); ++ch)
                {
                    float* samples = copy.getWritePointer (ch) + (kept - fade);
                    for (int j = 0; j < fade; ++j)
                        samples[j] *= 1.0f - (float) j / (float) fade;
                }
            }
        }
    }
    shapedSampleRate = irSampleRate / stretch;
    return copy;
}

juce::AudioBuffer<float> ConvolutionReverb::shapeCopy (double& shapedSampleRate) const
{
    return buildShaped (shapedSampleRate);
}

void ConvolutionReverb::applyShaping()
{
    const std::lock_guard<std::recursive_mutex> shaping (shapingLock);
    if (! prepared || rawIR.getNumSamples() < 1 || ! (irSampleRate > 0.0))
        return;

    stretchControl = juce::jlimit (0.0f, 100.0f, std::isfinite (stretchControl) ? stretchControl : 50.0f);
    lengthPercent = juce::jlimit (5.0f, 100.0f, std::isfinite (lengthPercent) ? lengthPercent : 100.0f);
    if (shaped && nearlyEqual (stretchControl, lastStretch) && nearlyEqual (lengthPercent, lastLength) && reverse == lastReverse)
        return;

    double shapedRate = irSampleRate;
    auto shapedResponse = buildShaped (shapedRate);
    post (std::move (shapedResponse), shapedRate, true);
    lastStretch = stretchControl;
    lastLength = lengthPercent;
    lastReverse = reverse;
    shaped = true;
    ++shapingCount;
    ready.store (true);
}

namespace
{
// At most two channels, one for each side (a single channel serves both); an
// empty response becomes a unit impulse.
juce::AudioBuffer<float> atMostTwoChannels (const juce::AudioBuffer<float>& response)
{
    juce::AudioBuffer<float> result (std::min (response.getNumChannels(), 2), response.getNumSamples());
    for (int ch = 0; ch < result.getNumChannels(); ++ch)
        result.copyFrom (ch, 0, response.getReadPointer (ch), response.getNumSamples());
    if (result.getNumSamples() == 0 || result.getNumChannels() == 0)
    {
        result.setSize (1, 1);
        result.setSample (0, 0, 1.0f);
    }
    return result;
}

// The response at the processing rate, by the framework's interpolating
// resampler, as long as the response lasts.
juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& response, double responseRate, double processingRate)
{
    if (juce::approximatelyEqual (responseRate, processingRate))
        return response;

    const auto readingRatio = responseRate / processingRate;
    juce::AudioBuffer<float> original = response;
    juce::MemoryAudioSource memorySource (original, false);
    juce::ResamplingAudioSource resamplingSource (&memorySource, false, response.getNumChannels());
    const auto finalSize = juce::roundToInt (juce::jmax (1.0, response.getNumSamples() / readingRatio));
    resamplingSource.setResamplingRatio (readingRatio);
    resamplingSource.prepareToPlay (finalSize, responseRate);
    juce::AudioBuffer<float> result (response.getNumChannels(), finalSize);
    resamplingSource.getNextAudioBlock ({ &result, 0, result.getNumSamples() });
    return result;
}

// Scales the response so that its louder channel has an energy of 1/64: every
// response plays at about the same level.
void normalise (juce::AudioBuffer<float>& response)
{
    const int numSamples = response.getNumSamples();
    float largestEnergy = 0.0f;
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        const float* samples = response.getReadPointer (ch);
        largestEnergy = juce::jmax (largestEnergy, std::accumulate (samples, samples + numSamples, 0.0f,
                                                                    [] (float sum, float x) { return sum + x * x; }));
    }
    const float gain = largestEnergy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (largestEnergy);
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (response.getWritePointer (ch), gain, numSamples);
}
} // namespace

void ConvolutionReverb::post (juce::AudioBuffer<float>&& response, double responseRate, bool normaliseLevel)
{
    auto atRate = resampled (atMostTwoChannels (response), responseRate, processingRate);
    if (normaliseLevel)
        normalise (atRate);
    else
        atRate.applyGain ((float) (responseRate / processingRate));

    ResponseMailbox::Response message;
    message.sampleRate = responseRate;
    message.normalise = normaliseLevel;
    message.prepared = std::make_unique<Engine> (atRate, maximumBlock);
    releaseFadedEngine();
    mailbox.post (std::move (message));
}

void ConvolutionReverb::postSilence()
{
    juce::AudioBuffer<float> nothing (1, 1);
    nothing.clear();
    post (std::move (nothing), 48000.0, false);
}

void ConvolutionReverb::releaseFadedEngine()
{
    delete retiredEngine.exchange (nullptr);
}

void ConvolutionReverb::install (std::unique_ptr<Engine> engine, bool withCrossfade) noexcept
{
    previousEngine = std::move (currentEngine);
    currentEngine = std::move (engine);
    currentResponseSize.store (currentEngine->responseSize);
    if (withCrossfade && previousEngine != nullptr)
    {
        crossfade.setCurrentAndTargetValue (1.0f);
        crossfade.setTargetValue (0.0f);
    }
}

// The old engine, once faded out, goes to the message thread to be freed; if
// the one before it is still waiting there, it is kept (silent) a while longer.
void ConvolutionReverb::retirePreviousEngine() noexcept
{
    if (previousEngine == nullptr || crossfade.isSmoothing())
        return;
    Engine* expected = nullptr;
    if (retiredEngine.compare_exchange_strong (expected, previousEngine.get()))
        (void) previousEngine.release();
}

void ConvolutionReverb::takeWaitingResponse() noexcept
{
    retirePreviousEngine();
    if (previousEngine != nullptr)
        return; // a new response waits until the crossfade to the last one is over
    mailbox.take ([this] (ResponseMailbox::Response& response)
                  {
                      std::unique_ptr<Engine> engine (static_cast<Engine*> (response.prepared.release()));
                      handOverCount.fetch_add (1, std::memory_order_relaxed);
                      if (engine != nullptr)
                          install (std::move (engine), true);
                  });
}

void ConvolutionReverb::prepare (double sampleRate, int maximumBlockSize)
{
    const std::lock_guard<std::recursive_mutex> shaping (shapingLock);
    prepared = true;
    processingRate = sampleRate;
    maximumBlock = std::max (1, maximumBlockSize);
    crossfade.reset (sampleRate, crossfadeSeconds);
    crossfadeGains.setSize (1, maximumBlock);
    previousOutput.setSize (2, maximumBlock);

    if (rawIR.getNumSamples() > 0)
    {
        shaped = false;
        applyShaping();
    }
    else
    {
        postSilence();
    }
    // Nothing processes meanwhile, so this thread may swap the engines: the
    // new response plays from the first block, without a fade-in.
    mailbox.take ([this] (ResponseMailbox::Response& response)
                  {
                      std::unique_ptr<Engine> engine (static_cast<Engine*> (response.prepared.release()));
                      handOverCount.fetch_add (1, std::memory_order_relaxed);
                      if (engine != nullptr)
                          install (std::move (engine), false);
                  });
    previousEngine.reset();
    releaseFadedEngine();
    crossfade.setCurrentAndTargetValue (1.0f);
}

void ConvolutionReverb::reset() noexcept
{
    crossfade.setCurrentAndTargetValue (1.0f);
    if (currentEngine != nullptr)
        currentEngine->convolver.reset();
    retirePreviousEngine();
}

// During a crossfade both engines run on the input: the old one's output
// fades out while the new one's fades in.
void ConvolutionReverb::processChunk (float* left, float* right, int numSamples) noexcept
{
    const float* input[] = { left, right };
    float* output[] = { left, right };
    if (! crossfade.isSmoothing())
    {
        currentEngine->convolver.process (input, output, numSamples);
        return;
    }

    float* gains = crossfadeGains.getWritePointer (0);
    for (int i = 0; i < numSamples; ++i)
        gains[i] = crossfade.getNextValue();

    float* fading[] = { previousOutput.getWritePointer (0), previousOutput.getWritePointer (1) };
    if (previousEngine != nullptr)
        previousEngine->convolver.process (input, fading, numSamples);
    else
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (fading[ch], input[ch], numSamples);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::multiply (fading[ch], gains, numSamples);

    juce::FloatVectorOperations::multiply (gains, -1.0f, numSamples);
    juce::FloatVectorOperations::add (gains, 1.0f, numSamples);

    currentEngine->convolver.process (input, output, numSamples);
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::FloatVectorOperations::multiply (output[ch], gains, numSamples);
        juce::FloatVectorOperations::add (output[ch], fading[ch], numSamples);
    }
}

void ConvolutionReverb::process (float* left, float* right, int numSamples) noexcept
{
    // The engine runs even while silent, so it installs what it was given
    // (a cleared response makes way for silence while nobody listens).
    // A host may send more than it announced: the engines take no more than
    // they were prepared for at a time.
    for (int start = 0; start < numSamples && currentEngine != nullptr; start += maximumBlock)
    {
        takeWaitingResponse();
        processChunk (left + start, right + start, std::min (maximumBlock, numSamples - start));
    }
    retirePreviousEngine();
    if (! ready.load() || currentEngine == nullptr)
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
    }
}
} // namespace nuvar
