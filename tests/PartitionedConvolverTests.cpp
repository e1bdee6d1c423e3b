// The partitioned convolver against a direct convolution in double precision,
// for a table of response lengths and block sizes (steady and varying).
#include "AudioThreadChecks.h"
#include "DSP/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using Channels = std::array<std::vector<float>, 2>;

Channels decayingNoise (int length, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    Channels channels;
    for (auto& c : channels)
    {
        c.resize ((size_t) length);
        for (int i = 0; i < length; ++i)
            c[(size_t) i] = uniform (generator) * (float) std::exp (-4.0 * i / std::max (1, length));
    }
    return channels;
}

// y[n] = sum h[k] x[n - k] in double precision, every `step`-th output.
double largestDifference (const std::vector<float>& x, const std::vector<float>& h, const std::vector<float>& y, int step,
                          double& peakLevel)
{
    // Returns the largest absolute gap between y and the exact convolution of x with h, checking
    // outputs 0, step, 2·step and so on. It also raises peakLevel to the largest exact output it
    // sees, so the caller can judge the gap against the signal's level. peakLevel is only ever
    // raised here, so the caller must start it at 0.
    double largest = 0.0;
    for (size_t n = 0; n < y.size(); n += (size_t) step)
    {
        double sum = 0.0;
        // Stopping at min(n, h.size() - 1) keeps n - k from going below zero and k inside h. For n
        // = 3 and a 100-sample h, k runs from 0 to 3. For n = 500, k runs from 0 to 99. It assumes
        // h holds at least one sample.
        for (size_t k = 0; k <= std::min (n, h.size() - 1); ++k)
            sum += (double) h[k] * x[n - k];
        // The peak is taken from the exact sum, not from y, so an output that is too loud cannot
        // widen its own tolerance.
        peakLevel = std::max (peakLevel, std::abs (sum));
        largest = std::max (largest, std::abs (sum - y[n]));
    }
    return largest;
}

// One row of the table: the response length in samples, the block size, whether the calls vary in
// size, and the input length. With monoResponse, the convolver is given one response channel, and
// both outputs are checked against that channel.
struct Case
{
    const char* name;
    int responseLength;
    int blockSize;
    bool varyingBlocks;
    int inputLength;
    bool monoResponse = false;
};

// Lets the test framework show a case by its name in failure messages and test lists, instead of
// dumping its bytes.
[[maybe_unused]] void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

class PartitionedConvolverCases : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (PartitionedConvolverCases, AgreesWithDirectConvolution)
{
    const auto& c = GetParam();
    // The response and the signal use different seeds, so they are not copies of each other.
    const auto response = decayingNoise (c.responseLength, 3);
    const auto input = decayingNoise (c.inputLength, 4); // decays slowly enough to matter throughout
    // The signal the convolver actually receives: full-scale uniform noise with no envelope. One
    // generator fills both channels in turn, so the two channels differ.
    Channels flatInput;
    std::mt19937 generator (9);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (auto& ch : flatInput)
    {
        ch.resize ((size_t) c.inputLength);
        for (auto& v : ch)
            v = uniform (generator);
    }

    // Both pointers are always offered. In the mono case the channel count passed below is 1.
    const float* responseChannels[] = { response[0].data(), response[1].data() };
    nuvar::PartitionedConvolver convolver (responseChannels, c.monoResponse ? 1 : 2, c.responseLength, c.blockSize, 2);
    // The reported length must equal the requested one, even for a one-sample response.
    EXPECT_EQ (convolver.getResponseLength(), c.responseLength);

    // Processed in place, as the engine does.
    Channels output = flatInput;
    // A generator of its own, with a fixed seed, so the sequence of call sizes is the same on
    // every run.
    std::mt19937 sizes (11);
    for (int start = 0; start < c.inputLength;)
    {
        // With varying blocks, a call takes 1 + (random mod blockSize) samples, anywhere from 1 to
        // blockSize. With blockSize 7 that is 1 to 7. The last call is cut to what is left. For
        // 5000 samples in steady blocks of 512, that is 5000 - 9·512 = 392.
        const int count = std::min (c.inputLength - start, c.varyingBlocks ? 1 + (int) (sizes() % (unsigned) c.blockSize) : c.blockSize);
        float* channels[] = { output[0].data() + start, output[1].data() + start };
        convolver.process (channels, channels, count);
        start += count;
    }

    // Long cases check every 7th output: a direct convolution is slow.
    const int step = (long) c.responseLength * c.inputLength > 50000000L ? 7 : 1;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        double peakLevel = 0.0;
        // In the mono case, both output channels are compared with response channel 0.
        const double largest = largestDifference (flatInput[ch], response[c.monoResponse ? 0 : ch], output[ch], step, peakLevel);
        // The limit is relative: a peak of 10 allows an error of 2e-5.
        EXPECT_LE (largest, 2.0e-6 * peakLevel) << c.name << ", channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, PartitionedConvolverCases,
    ::testing::Values (Case { "OneSampleBlock1", 1, 1, false, 3000 }, Case { "OneSampleBlock512", 1, 512, false, 3000 },
                       Case { "ShorterThanABlock", 100, 512, false, 5000 }, Case { "ShorterThanABlockVarying", 100, 512, true, 5000 },
                       Case { "ExactlyAPartition", 512, 512, false, 5000 }, Case { "ExactlyTheHead", 4096, 512, false, 12000 },
                       Case { "Block7", 5000, 7, false, 12000 }, Case { "Block7Varying", 5000, 7, true, 12000 },
                       Case { "Block64", 20000, 64, false, 40000 }, Case { "Block64Varying", 20000, 64, true, 40000 },
                       Case { "Block512", 20000, 512, false, 40000 }, Case { "Block2048", 20000, 2048, false, 40000 },
                       Case { "Block2048Varying", 20000, 2048, true, 40000 }, Case { "MonoResponse", 9000, 256, false, 20000, true },
                       Case { "TwoAndAHalfSecondsBlock512", 120000, 512, false, 150000 },
                       Case { "TwoAndAHalfSecondsBlock64Varying", 120000, 64, true, 150000 }),
    [] (const ::testing::TestParamInfo<Case>& param) { return std::string (param.param.name); });

// An impulse at sample 0 of a call gives the response from sample 0 on, at
// every block size: the convolution adds no latency.
TEST (PartitionedConvolver, ImpulseGivesTheResponseWithoutLatency)
{
    const int length = 30000;
    const auto response = decayingNoise (length, 5);
    const float* responseChannels[] = { response[0].data(), response[1].data() };
    // The sizes include 1 and 300, which are not powers of two, besides 64 and 2048.
    for (int block : { 1, 64, 300, 2048 })
    {
        nuvar::PartitionedConvolver convolver (responseChannels, 2, length, block, 2);
        Channels output;
        for (auto& ch : output)
            ch.assign ((size_t) length + 4096, 0.0f);
        output[0][0] = 1.0f;
        output[1][0] = 1.0f;
        // The last call is shorter. With block 300, the 34096 samples take 113 full calls and a
        // final call of 196.
        for (int start = 0; start < (int) output[0].size(); start += block)
        {
            float* channels[] = { output[0].data() + start, output[1].data() + start };
            convolver.process (channels, channels, std::min (block, (int) output[0].size() - start));
        }
        for (size_t ch = 0; ch < 2; ++ch)
        {
            double largest = 0.0;
            // A unit impulse convolved with the response is the response itself, so an absolute
            // tolerance is enough here.
            for (int i = 0; i < length; ++i)
                largest = std::max (largest, (double) std::abs (output[ch][(size_t) i] - response[ch][(size_t) i]));
            for (size_t i = (size_t) length; i < output[ch].size(); ++i)
                largest = std::max (largest, (double) std::abs (output[ch][i]));
            EXPECT_LE (largest, 1.0e-6) << "block " << block << ", channel " << ch;
            // Checked on its own as well, so that a delayed start fails with a message that points
            // at latency.
            EXPECT_NEAR (output[ch][0], response[ch][0], 1.0e-6) << "the first sample comes at once";
        }
    }
}

TEST (PartitionedConvolver, ResetForgetsThePast)
{
    const auto response = decayingNoise (10000, 6);
    const float* responseChannels[] = { response[0].data(), response[1].data() };
    // The blocks here are 128 samples, while each call below passes 100.
    nuvar::PartitionedConvolver convolver (responseChannels, 2, 10000, 128, 2);
    Channels audio;
    for (auto& ch : audio)
        ch.assign (128, 0.5f);
    for (int i = 0; i < 50; ++i)
    {
        float* channels[] = { audio[0].data(), audio[1].data() };
        convolver.process (channels, channels, 100); // leaves a part-filled block behind
    }
    convolver.reset();
    // 200 calls of 128 samples cover 25600 samples, well past the 10000-sample response. Any tail
    // the reset failed to clear would show up. Silence in must give exactly zero out, so no
    // tolerance is allowed.
    for (int i = 0; i < 200; ++i)
    {
        for (auto& ch : audio)
            std::fill (ch.begin(), ch.end(), 0.0f);
        float* channels[] = { audio[0].data(), audio[1].data() };
        convolver.process (channels, channels, 128);
        for (const auto& ch : audio)
            for (float v : ch)
                ASSERT_EQ (v, 0.0f) << "block " << i;
    }
}

TEST (PartitionedConvolver, ProcessDoesNotAllocateOrLock)
{
    const auto response = decayingNoise (120000, 7);
    const float* responseChannels[] = { response[0].data(), response[1].data() };
    for (int block : { 64, 512, 2048 })
    {
        nuvar::PartitionedConvolver convolver (responseChannels, 2, 120000, block, 2);
        Channels audio;
        for (auto& ch : audio)
            ch.assign ((size_t) block, 0.25f);
        // Construction happens before the watch begins. Only the process calls and the reset run
        // inside its scope.
        halcyne_test::resetAudioThreadCounts();
        {
            halcyne_test::ScopedAudioThreadWatch watch;
            // That is 665 calls for block 64, 118 for block 512 and 59 for block 2048.
            for (int i = 0; i < 40000 / block + 40; ++i)
            {
                float* channels[] = { audio[0].data(), audio[1].data() };
                // Every third call passes block / 2 + 1 samples (33 for block 64). This leaves
                // blocks part-filled across calls.
                convolver.process (channels, channels, i % 3 == 0 ? block / 2 + 1 : block);
            }
            convolver.reset();
        }
        EXPECT_EQ (halcyne_test::allocationsSeen(), 0) << "block " << block;
        EXPECT_EQ (halcyne_test::locksSeen(), 0) << "block " << block;
    }
}

// Other ways of cutting the response give the same convolution: several
// levels growing by 2 or 4, up to the largest pieces the transform allows.
TEST (PartitionedConvolver, EverySchemeAgreesWithDirectConvolution)
{
    const int length = 70000, inputLength = 90000;
    const auto response = decayingNoise (length, 12);
    // Unlike the table test, the signal here decays, and it is longer than the response.
    const auto input = decayingNoise (inputLength, 13);
    const float* responseChannels[] = { response[0].data(), response[1].data() };
    // Each scheme takes three values. The first two are printed as firstTail and growth when a
    // check fails. The third scheme has a growth of 0.
    for (const auto scheme : { nuvar::PartitionedConvolver::Scheme { 512, 2, 16384 }, nuvar::PartitionedConvolver::Scheme { 2048, 4, 16384 },
                               nuvar::PartitionedConvolver::Scheme { 4096, 0, 4096 } })
    {
        // Calls of 200 samples. 90000 is 450 whole calls, so no short call occurs.
        nuvar::PartitionedConvolver convolver (responseChannels, 2, length, 200, 2, scheme);
        Channels output = input;
        for (int start = 0; start < inputLength; start += 200)
        {
            float* channels[] = { output[0].data() + start, output[1].data() + start };
            convolver.process (channels, channels, std::min (200, inputLength - start));
        }
        for (size_t ch = 0; ch < 2; ++ch)
        {
            double peakLevel = 0.0;
            // Every 11th output is checked, to keep the 70000-sample direct convolution
            // affordable.
            const double largest = largestDifference (input[ch], response[ch], output[ch], 11, peakLevel);
            EXPECT_LE (largest, 2.0e-6 * peakLevel) << "first " << scheme.firstTail << ", growth " << scheme.growth << ", channel " << ch;
        }
    }
}
