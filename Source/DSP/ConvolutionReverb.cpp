#include "ConvolutionReverb.h"

#include <cmath>
#include <filesystem>

namespace nuvar
{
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

namespace
{
// Reads a regular file of at most maxBytes; devices, pipes, folders and
// larger files are refused without being opened.
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (path, error) || error)
        return false;
    const auto size = std::filesystem::file_size (path, error);
    if (error || size == 0 || size > (std::uintmax_t) maxBytes)
        return false;

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return false;
    bytes.reset();
    // The size may change under us: never read past the limit.
    return stream.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1) > 0 && (juce::int64) bytes.getSize() <= maxBytes;
}
} // namespace

bool ConvolutionReverb::loadFromFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! readRegularFile (file, maxFileBytes, bytes))
        return false;
    if (! loadFromMemory (bytes.getData(), bytes.getSize(), file.getFileName()))
        return false;
    const std::lock_guard<std::mutex> guard (lock);
    irPath = file.getFullPathName();
    return true;
}

namespace
{
std::unique_ptr<juce::AudioFormatReader> readerFor (juce::AudioFormatManager& formats, const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto stream = std::make_unique<juce::MemoryInputStream> (data, numBytes, false);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader != nullptr)
        {
            stream.release(); // the reader owns it now
            // A header may claim anything: only real audio rates are accepted.
            if (reader->numChannels < 1 || reader->numChannels > ConvolutionReverb::maxResponseChannels
                || reader->lengthInSamples < 1
                || ! (reader->sampleRate >= ConvolutionReverb::minResponseRate && reader->sampleRate <= ConvolutionReverb::maxResponseRate))
                return {};
            return reader;
        }
    }
    return {};
}
} // namespace

bool ConvolutionReverb::loadFromMemory (const void* data, size_t numBytes, const juce::String& name)
{
    auto reader = readerFor (formatManager, data, numBytes);
    if (reader == nullptr)
        return false;

    const int channels = (int) std::min (2u, reader->numChannels);
    const auto length = (int) std::min ({ (double) reader->lengthInSamples, reader->sampleRate * maxSeconds, (double) maxResponseSamples });
    if (length < 1)
        return false;

    juce::AudioBuffer<float> decoded (channels, length);
    if (! reader->read (&decoded, 0, length, 0, true, channels > 1))
        return false;

    const std::lock_guard<std::recursive_mutex> shaping (shapingLock);
    rawIR = std::move (decoded);
    irSampleRate = reader->sampleRate;
    irData.replaceAll (data, numBytes);
    {
        const std::lock_guard<std::mutex> guard (lock);
        irName = name;
        irPath = {};
    }
    shaped = false;
    applyShaping();
    return true;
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
    mailbox.post ({ std::move (shapedResponse), shapedRate, true });
    lastStretch = stretchControl;
    lastLength = lengthPercent;
    lastReverse = reverse;
    shaped = true;
    ++shapingCount;
    ready.store (true);
}

void ConvolutionReverb::postSilence()
{
    juce::AudioBuffer<float> nothing (1, 1);
    nothing.clear();
    mailbox.post ({ std::move (nothing), 48000.0, false });
}

void ConvolutionReverb::takeWaitingResponse() noexcept
{
    mailbox.take ([this] (ResponseMailbox::Response& response)
                  {
                      convolution.loadImpulseResponse (std::move (response.buffer), response.sampleRate,
                                                       juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                                       response.normalise ? juce::dsp::Convolution::Normalise::yes
                                                                          : juce::dsp::Convolution::Normalise::no);
                      handOverCount.fetch_add (1, std::memory_order_relaxed);
                  });
}

void ConvolutionReverb::prepare (double sampleRate, int maximumBlockSize)
{
    const std::lock_guard<std::recursive_mutex> shaping (shapingLock);
    prepared = true;
    maximumBlock = std::max (1, maximumBlockSize);
    if (rawIR.getNumSamples() > 0)
    {
        shaped = false;
        applyShaping();
    }
    else
    {
        postSilence();
    }
    // Hand the response over before preparing: the framework's prepare builds
    // what is queued at once, so the engine plays it from the first block,
    // without a fade-in. Nothing processes meanwhile, so this thread may.
    takeWaitingResponse();
    convolution.prepare ({ sampleRate, (juce::uint32) maximumBlock, 2 });
}

void ConvolutionReverb::reset() noexcept
{
    convolution.reset();
}

void ConvolutionReverb::process (float* left, float* right, int numSamples) noexcept
{
    takeWaitingResponse();
    // The engine runs even while silent, so it installs what it was given
    // (a cleared response makes way for silence while nobody listens).
    // A host may send more than it announced; the framework's engine must get
    // no more than it was prepared for.
    for (int start = 0; start < numSamples; start += maximumBlock)
    {
        float* channels[] = { left + start, right + start };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) std::min (maximumBlock, numSamples - start));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    if (! ready.load())
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
    }
}
} // namespace nuvar
