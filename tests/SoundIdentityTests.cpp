// The sound stays put while the engines get faster: a table of settings is
// rendered through the processor and compared with reference renders kept in
// tests/fixtures/sound-identity (made with the engines as first written).
//
// Each reference holds every 24th sample of a 0.75 s render, eight random
// projections of the whole render (so a change between the kept samples still
// shows) and a hash of the render's bits. Samples must agree within 1e-6 of
// full scale; the convolution engine may differ by the rounding of its FFTs
// only, which a direct time-domain convolution checks on its own.
//
// To write new references (only after a deliberate change of sound):
//   HALCYNE_WRITE_SOUND_REFERENCES=1 halcyne-tests --gtest_filter='SoundIdentity*'
#include "DSP/ConvolutionReverb.h"
#include "ResponseFiles.h"
#include "TestHelpers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int renderLength = 36000;
constexpr int decimation = 24;
constexpr int numKept = renderLength / decimation;
constexpr int projectionsPerChannel = 4;
constexpr std::int32_t fileTag = 0x31495348; // "HSI1"

// Full scale is 1.0: the reverb engines, filters and delay keep to their
// arithmetic, so 1e-6 leaves room only for reordered float sums.
constexpr double tolerance = 1.0e-6;
// The convolution's output is a sum over hundreds of FFT partitions of a
// response of tens of thousands of samples; single-precision FFT rounding
// (about 1e-7 relative per transform, growing with log2 of the FFT size) in
// differently sized partitions moves the output by up to a few 1e-6 of its
// peak. Its shape is checked exactly against a direct convolution below.
constexpr double convolutionTolerance = 2.0e-5;

struct Case
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
    int blockSize = 512;
    double sampleRate = 48000.0;
    bool loadsResponse = false;
};

// Test listings name a case, not its bytes.
[[maybe_unused]] void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "HallDefaults", {} },
        { "HallLargeWetSolo", { { "trigOn", 0 }, { "wetSolo", 1 }, { "revSize", 100 }, { "revDecay", 8 }, { "revModDepth", 100 },
                                 { "hallEarly", 100 }, { "hallDiffusion", 100 }, { "hallBassMult", 3 }, { "hallCrossover", 900 } } },
        { "HallSmallNoModulation", { { "trigOn", 0 }, { "wetSolo", 1 }, { "revSize", 0 }, { "revDecay", 0.4f }, { "revModDepth", 0 },
                                      { "revDamping", 100 }, { "hallDiffusion", 0 }, { "hallEarly", 0 } } },
        { "HallFreeze", { { "trigOn", 0 }, { "wetSolo", 1 }, { "revFreeze", 1 } } },
        { "HallBlock64", { { "trigOn", 0 }, { "wetSolo", 1 } }, 64 },
        { "HallOddBlock300", { { "trigOn", 0 }, { "wetSolo", 1 }, { "revModDepth", 70 } }, 300 },
        { "Hall44k", { { "trigOn", 0 }, { "wetSolo", 1 } }, 512, 44100.0 },
        { "FdnDefaults", { { "revEngine", 1 } } },
        { "FdnLargeWetSolo", { { "revEngine", 1 }, { "trigOn", 0 }, { "wetSolo", 1 }, { "revSize", 100 }, { "revDecay", 10 },
                                { "revModDepth", 100 }, { "revDamping", 0 } } },
        { "FdnAirAndCuts", { { "revEngine", 1 }, { "revAir", 100 }, { "revLowCut", 200 }, { "revHighCut", 6000 }, { "mix", 80 } } },
        { "FdnFreezeBlock64", { { "revEngine", 1 }, { "trigOn", 0 }, { "wetSolo", 1 }, { "revFreeze", 1 } }, 64 },
        { "Fdn96kOddBlock", { { "revEngine", 1 }, { "trigOn", 0 }, { "wetSolo", 1 }, { "revSize", 30 } }, 333, 96000.0 },
        { "ConvolutionResponse", { { "revEngine", 2 }, { "trigOn", 0 }, { "wetSolo", 1 }, { "revLevel", 100 } }, 512, 48000.0, true },
        { "ConvolutionBlock64", { { "revEngine", 2 }, { "trigOn", 0 }, { "mix", 70 } }, 64, 48000.0, true },
        { "ConvolutionBlock2048", { { "revEngine", 2 }, { "trigOn", 0 }, { "wetSolo", 1 } }, 2048, 48000.0, true },
        { "RoutingReverbIntoDelay", { { "routing", 1 }, { "dlyPingPong", 1 }, { "dlyFeedback", 80 }, { "dlyLevel", 80 } } },
        { "RoutingDelayIntoReverb", { { "routing", 2 }, { "dlySync", 0 }, { "dlyTime", 90 }, { "dlyFeedback", 60 } } },
        { "DelayFreeOverdriven", { { "revOn", 0 }, { "dlySync", 0 }, { "dlyPingPong", 1 }, { "dlyTime", 40 }, { "dlyTimeR", 65 },
                                    { "dlyFeedback", 110 }, { "dlyLowCut", 20 }, { "dlyHighCut", 20000 }, { "dlyLevel", 100 } } },
        { "PassFilters48", { { "eqLowType", 1 }, { "eqLowSlope", 3 }, { "eqLowFreq", 300 }, { "eqHighType", 1 }, { "eqHighSlope", 3 },
                              { "eqHighFreq", 3000 }, { "eqHighQ", 2 } } },
        { "PassFilters12AndPeaks", { { "eqLowType", 1 }, { "eqLowSlope", 0 }, { "eqLowFreq", 40 }, { "eqHighType", 1 }, { "eqHighSlope", 0 },
                                      { "eqLowMidGain", 9 }, { "eqLowMidQ", 4 }, { "eqHiMidGain", -12 }, { "eqHiMidQ", 0.5f } } },
        { "ShelvesAirWidthCuts", { { "eqLowGain", 6 }, { "eqHighGain", -6 }, { "revAir", 50 }, { "revWidth", 200 }, { "revLowCut", 300 },
                                    { "revHighCut", 5000 }, { "revPreSync", 1 }, { "revPreDiv", 5 } } },
        { "ShimmerOctave", { { "trigOn", 0 }, { "shimmerAmount", 60 }, { "shimmerFeedback", 70 }, { "shimmerInterval", 0 } } },
        { "ShimmerFifth", { { "trigOn", 0 }, { "shimmerAmount", 60 }, { "shimmerInterval", 1 } } },
        { "ShimmerTwoOctaves", { { "trigOn", 0 }, { "shimmerAmount", 60 }, { "shimmerInterval", 2 } } },
        { "ShimmerOctaveDown", { { "trigOn", 0 }, { "shimmerAmount", 60 }, { "shimmerInterval", 3 } } },
        { "ShimmerOctaveAndTwelfth", { { "trigOn", 0 }, { "shimmerAmount", 100 }, { "shimmerFeedback", 100 }, { "shimmerInterval", 4 } } },
        { "ShimmerOnFdn", { { "revEngine", 1 }, { "shimmerAmount", 50 }, { "shimmerInterval", 4 } } },
        { "ShimmerOnConvolution", { { "revEngine", 2 }, { "shimmerAmount", 40 } }, 512, 48000.0, true },
        { "GateWithLookahead", { { "trigMode", 1 }, { "gateShape", 1 }, { "trigLookahead", 5 }, { "trigThreshold", -20 } } },
        { "InverseDuck", { { "trigMode", 2 }, { "detectHP", 200 }, { "detectLP", 4000 } } },
        { "EverySectionOn", { { "revAir", 50 }, { "dlyPingPong", 1 }, { "dlyFeedback", 80 }, { "trigLookahead", 5 }, { "shimmerAmount", 40 },
                               { "shimmerInterval", 4 }, { "eqLowType", 1 }, { "eqLowSlope", 3 }, { "eqHighType", 1 }, { "eqHighSlope", 3 },
                               { "eqHiMidGain", 4 } } },
    };
    return table;
}

// Noise for a fifth of a second, then two clicks, then silence: the tails
// and feedback paths carry the rest of the render.
juce::AudioBuffer<float> testInput (double sampleRate)
{
    auto input = halcyne_test::silence (2, renderLength);
    const auto burst = halcyne_test::noise (2, (int) (0.2 * sampleRate), 0.4f, 7);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, burst, ch, 0, burst.getNumSamples());
    input.setSample (0, (int) (0.3 * sampleRate), 0.9f);
    input.setSample (1, (int) (0.32 * sampleRate), -0.7f);
    return input;
}

// A 1.5 s decaying stereo noise response as a 32-bit WAV file's bytes.
juce::MemoryBlock responseBytes()
{
    return halcyne_test::wavBytes (halcyne_test::decayingNoise (2, 1.5, 48000.0, 11));
}

juce::AudioBuffer<float> renderCase (const Case& c)
{
    HalcyneAudioProcessor processor;
    for (const auto& [id, value] : c.settings)
        halcyne_test::setParam (processor, id, value);
    if (c.loadsResponse)
    {
        const auto bytes = responseBytes();
        EXPECT_TRUE (processor.loadImpulseResponseData (bytes.getData(), bytes.getSize(), "response.wav"));
    }
    return halcyne_test::render (processor, testInput (c.sampleRate), c.sampleRate, c.blockSize);
}

// Fixed pseudo-random weights in [-1, 1] for projection k of a channel.
std::vector<double> projectionWeights (int channel, int k)
{
    juce::Random random (1000 + 10 * channel + k);
    std::vector<double> weights ((size_t) renderLength);
    for (auto& w : weights)
        w = 2.0 * random.nextDouble() - 1.0;
    return weights;
}

struct Fingerprint
{
    std::uint64_t hash = 0;
    std::array<std::vector<float>, 2> kept;
    std::array<std::array<double, projectionsPerChannel>, 2> projections {};
};

Fingerprint fingerprintOf (const juce::AudioBuffer<float>& render)
{
    Fingerprint f;
    f.hash = 1469598103934665603ull; // FNV-1a over the samples' bits
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < renderLength; ++i)
        {
            std::uint32_t bits;
            const float x = render.getSample (ch, i);
            std::memcpy (&bits, &x, sizeof (bits));
            f.hash = (f.hash ^ bits) * 1099511628211ull;
        }
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < numKept; ++i)
            f.kept[(size_t) ch].push_back (render.getSample (ch, i * decimation));
        for (int k = 0; k < projectionsPerChannel; ++k)
        {
            const auto weights = projectionWeights (ch, k);
            double sum = 0.0;
            for (int i = 0; i < renderLength; ++i)
                sum += weights[(size_t) i] * render.getSample (ch, i);
            f.projections[(size_t) ch][(size_t) k] = sum;
        }
    }
    return f;
}

juce::File referenceFile (const char* name)
{
    return juce::File (HALCYNE_TEST_FIXTURES).getChildFile ("sound-identity").getChildFile (juce::String (name) + ".bin");
}

void writeReference (const juce::File& file, const Fingerprint& f)
{
    juce::MemoryOutputStream out;
    out.writeInt (fileTag);
    out.writeInt64 ((juce::int64) f.hash);
    for (const auto& channel : f.projections)
        for (double p : channel)
            out.writeDouble (p);
    for (const auto& channel : f.kept)
        for (float x : channel)
            out.writeFloat (x);
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize())) << file.getFullPathName();
}

bool readReference (const juce::File& file, Fingerprint& f)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.readInt() != fileTag)
        return false;
    f.hash = (std::uint64_t) in.readInt64();
    for (auto& channel : f.projections)
        for (double& p : channel)
            p = in.readDouble();
    for (auto& channel : f.kept)
    {
        channel.resize ((size_t) numKept);
        for (float& x : channel)
            x = in.readFloat();
    }
    return in.getPosition() == in.getTotalLength();
}

struct SoundIdentity : ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (SoundIdentity, RenderMatchesTheReference)
{
    const Case& c = GetParam();
    const auto rendered = renderCase (c);
    ASSERT_EQ (rendered.getNumSamples(), renderLength);
    // A case that renders silence (say, a response that never loaded) would
    // match its reference without showing anything.
    EXPECT_GT (halcyne_test::peak (rendered, 0, renderLength / 2), 1.0e-3) << "the tail's second half is silent";
    const auto now = fingerprintOf (rendered);
    const auto file = referenceFile (c.name);

    if (std::getenv ("HALCYNE_WRITE_SOUND_REFERENCES") != nullptr)
    {
        writeReference (file, now);
        return;
    }

    Fingerprint reference;
    ASSERT_TRUE (readReference (file, reference)) << "no reference " << file.getFullPathName();

    const double limit = c.loadsResponse ? convolutionTolerance : tolerance;
    double largest = 0.0;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) numKept; ++i)
            largest = std::max (largest, (double) std::abs (now.kept[ch][i] - reference.kept[ch][i]));
    EXPECT_LE (largest, limit) << "largest difference at the kept samples";

    // A projection moves by at most the limit times the sum of its |weights|
    // when every sample stays within the limit.
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < projectionsPerChannel; ++k)
        {
            double weightSum = 0.0;
            for (double w : projectionWeights (ch, k))
                weightSum += std::abs (w);
            EXPECT_NEAR (now.projections[(size_t) ch][(size_t) k], reference.projections[(size_t) ch][(size_t) k], limit * weightSum)
                << "channel " << ch << ", projection " << k;
        }

    // Not a requirement: tells whether the arithmetic stayed exactly the same.
    RecordProperty ("bitIdentical", now.hash == reference.hash ? "yes" : "no");
    RecordProperty ("largestDifference", juce::String (largest, 10).toStdString());
    std::printf ("[ sound    ] %s: %s, largest difference %.3g\n", c.name,
                 now.hash == reference.hash ? "bit-identical" : "not bit-identical", largest);
}

INSTANTIATE_TEST_SUITE_P (Settings, SoundIdentity, ::testing::ValuesIn (cases()),
                          [] (const ::testing::TestParamInfo<Case>& param) { return std::string (param.param.name); });

// The convolution engine against a direct time-domain convolution in double
// precision: the same response, no added latency, only rounding apart.
TEST (SoundIdentityConvolution, MatchesDirectConvolutionAtEveryBlockSize)
{
    constexpr double rate = 48000.0;
    // Longer than the engine's 8192-sample head, so its tail partitions play too.
    const int responseLength = 12000, inputLength = 20000;
    const auto response = halcyne_test::decayingNoise (2, responseLength / rate, rate, 5);
    const auto bytes = halcyne_test::wavBytes (response, rate);
    auto input = halcyne_test::noise (2, inputLength, 0.5f, 9);

    std::array<std::vector<double>, 2> direct;
    for (int ch = 0; ch < 2; ++ch)
    {
        direct[(size_t) ch].assign ((size_t) inputLength, 0.0);
        const float* x = input.getReadPointer (ch);
        const float* h = response.getReadPointer (ch);
        for (int n = 0; n < inputLength; ++n)
        {
            double sum = 0.0;
            for (int k = 0; k <= std::min (n, responseLength - 1); ++k)
                sum += (double) h[k] * x[n - k];
            direct[(size_t) ch][(size_t) n] = sum;
        }
    }

    for (int block : { 64, 512, 2048 })
    {
        nuvar::ConvolutionReverb engine;
        engine.prepare (rate, block);
        ASSERT_TRUE (engine.loadFromMemory (bytes.getData(), bytes.getSize(), "direct.wav"));
        engine.prepare (rate, block);
        // Let the engine install the response, then start from silence.
        juce::AudioBuffer<float> scratch (2, block);
        for (int attempt = 0; attempt < 5000 && engine.getCurrentResponseSize() <= 0; ++attempt)
        {
            scratch.clear();
            engine.process (scratch.getWritePointer (0), scratch.getWritePointer (1), block);
            juce::Thread::sleep (1);
        }
        ASSERT_GT (engine.getCurrentResponseSize(), 0);
        engine.reset();

        auto output = input;
        for (int start = 0; start < inputLength; start += block)
            engine.process (output.getWritePointer (0, start), output.getWritePointer (1, start), std::min (block, inputLength - start));

        for (int ch = 0; ch < 2; ++ch)
        {
            // The engine normalises the response: find its one gain, then
            // every sample must follow the direct convolution.
            double cross = 0.0, energy = 0.0, peakLevel = 0.0;
            for (int n = 0; n < inputLength; ++n)
            {
                cross += direct[(size_t) ch][(size_t) n] * output.getSample (ch, n);
                energy += direct[(size_t) ch][(size_t) n] * direct[(size_t) ch][(size_t) n];
            }
            const double gain = cross / energy;
            double largest = 0.0;
            for (int n = 0; n < inputLength; ++n)
            {
                const double expected = gain * direct[(size_t) ch][(size_t) n];
                peakLevel = std::max (peakLevel, std::abs (expected));
                largest = std::max (largest, std::abs (output.getSample (ch, n) - expected));
            }
            EXPECT_LE (largest, 2.0e-5 * peakLevel) << "block " << block << ", channel " << ch << ", gain " << gain;
            std::printf ("[ sound    ] direct convolution, block %d, channel %d: largest difference %.3g of the peak\n", block, ch,
                         largest / peakLevel);
        }
    }
}
