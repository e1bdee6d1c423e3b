// A new response fades in over 50 ms while the old one fades out; the new one
// starts from silence (it has heard none of the earlier input).
#include "DSP/ConvolutionReverb.h"
#include "TestHelpers.h"

namespace
{
constexpr double rate = 48000.0;

// A stereo response of one spike at `delay`, as a 32-bit WAV file's bytes.
juce::MemoryBlock spikeAt (int delay, int length)
{
    juce::AudioBuffer<float> response (2, length);
    response.clear();
    response.setSample (0, delay, 1.0f);
    response.setSample (1, delay, 1.0f);
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (response, 0, length);
    return bytes;
}
} // namespace

TEST (ConvolutionCrossfade, NewResponseFadesInLinearlyOverFiftyMilliseconds)
{
    for (int block : { 64, 512 })
    {
        nuvar::ConvolutionReverb engine;
        const auto first = spikeAt (0, 100), second = spikeAt (10, 100);
        ASSERT_TRUE (engine.loadFromMemory (first.getData(), first.getSize(), "first"));
        engine.prepare (rate, block);
        ASSERT_EQ (engine.getCurrentResponseSize(), 100);

        const auto input = halcyne_test::noise (2, 20 * block + 4000, 0.5f, 3);
        auto output = input;
        const int swapAt = 20 * block; // the second response is loaded before this block
        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            if (start == swapAt)
            {
                ASSERT_TRUE (engine.loadFromMemory (second.getData(), second.getSize(), "second"));
            }
            engine.process (output.getWritePointer (0, start), output.getWritePointer (1, start),
                            std::min (block, output.getNumSamples() - start));
        }

        // Each spike is normalised to 1/8. The old response's gain falls from 1
        // to 0 in 2400 equal steps, the first on the first sample; the steps add
        // up in single precision.
        const int fadeLength = 2400;
        for (int ch = 0; ch < 2; ++ch)
        {
            double largest = 0.0;
            float oldGain = 1.0f;
            for (int n = 0; n < output.getNumSamples(); ++n)
            {
                const double old = 0.125 * input.getSample (ch, n);
                const int sinceSwap = n - swapAt;
                const double fresh = sinceSwap >= 10 ? 0.125 * input.getSample (ch, n - 10) : 0.0;
                double expected = old;
                if (sinceSwap >= 0)
                {
                    oldGain = sinceSwap + 1 < fadeLength ? oldGain - 1.0f / (float) fadeLength : 0.0f;
                    expected = oldGain * old + (1.0 - oldGain) * fresh;
                }
                largest = std::max (largest, std::abs (output.getSample (ch, n) - expected));
            }
            EXPECT_LE (largest, 1.0e-6) << "block " << block << ", channel " << ch;
        }
        EXPECT_EQ (engine.getHandOverCount(), 2);
    }
}
