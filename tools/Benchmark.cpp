// Prints real-time factors (seconds of audio processed per second of CPU) at
// 48 kHz, stereo, 512-sample blocks: the whole processor in a few settings and
// each engine on its own (the convolution engine also at 64 and 2048).
//   halcyne-bench [--seconds N] [--only TEXT]
//     N seconds of audio per measurement (default 20); only the lines whose
//     name contains TEXT (for profiling one engine). --only head-sweep times the
//     framework's convolution by head partition size instead ("--only 'head-sweep
//     512 8192'" one pair). --only scheme-sweep times our partitioned
//     convolver by partition scheme at blocks 64, 512 and 2048 ("--only
//     'scheme-sweep 256'" one block size, which may also be 128, 256 or 1024).
#include "DSP/ConvolutionReverb.h"
#include "DSP/DelayLine.h"
#include "DSP/FDNReverb.h"
#include "DSP/HallReverb.h"
#include "DSP/PartitionedConvolver.h"
#include "DSP/Shimmer.h"
#include "DSP/StereoDelay.h"
#include "DSP/WetEQ.h"
#include "PluginProcessor.h"
#include "Render/RenderSession.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Reads the CPU time used by all threads of this process, as seconds plus nanoseconds, so 3 s and
// 250000000 ns give 3.25; measure() takes the whole run's time from this clock.
double cpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// Same conversion, but counts only the calling thread's CPU time, so one block's share is not
// mixed up with work other threads happen to do at the same moment.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// When set, measure() also finds the dearest single block: its CPU time over
// the block's duration (1 would use up the whole block's time).
bool timeEachBlock = false;
double worstBlockShare = 0.0;

// Runs processBlockFn over `seconds` of stereo noise and returns the real-time factor.
double measure (double seconds, const std::function<void (juce::AudioBuffer<float>&)>& processBlockFn, int blockLength = blockSize)
{
    // Sixty-four blocks of noise at ±0.25 are made once and then cycled, so generating noise stays
    // out of the timed loop.
    juce::AudioBuffer<float> noise (2, blockLength * 64);
    // The fixed seed gives the same input on every run, which keeps results comparable between
    // runs.
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

    juce::AudioBuffer<float> block (2, blockLength);
    // The engines run inside processBlock, which flushes denormals for the block.
    const juce::ScopedNoDenormals noDenormals;
    // Whole blocks only: 20 s at 48 kHz in 512-sample blocks gives 1875 blocks, and any leftover
    // fraction of a block is dropped.
    const int blocks = (int) (seconds * sampleRate / blockLength);
    // Reset on each call; callers read the value right after measure() returns, so it always
    // belongs to the latest measurement.
    worstBlockShare = 0.0;
    const double start = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        // Walks through the 64 stored blocks in turn, e.g. block 70 uses offset 6 × 512 = 3072.
        // The copy is made again for every block because the engines process the buffer in place.
        const int offset = (b % 64) * blockLength;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, noise, ch, offset, blockLength);
        if (timeEachBlock)
        {
            const double blockStart = threadCpuSeconds();
            processBlockFn (block);
            // Divides the block's CPU time by its duration: 512 samples last about 10.67 ms, so 2
            // ms of CPU gives 0.1875.
            worstBlockShare = std::max (worstBlockShare, (threadCpuSeconds() - blockStart) * sampleRate / blockLength);
        }
        else
        {
            processBlockFn (block);
        }
    }
    // Includes the noise copies and, when timeEachBlock is set, the extra clock reads.
    const double elapsed = cpuSeconds() - start;
    // Audio seconds over CPU seconds: 20 s of audio in 0.5 CPU s gives 40. The floor of 1 ns stops
    // a division by zero when nothing measurable was spent.
    return (blocks * blockLength / sampleRate) / std::max (elapsed, 1.0e-9);
}

juce::String only; // run only the lines whose name contains this

// An empty filter selects every line. Otherwise a line runs when its name holds the filter text as
// a case-sensitive substring.
bool wanted (const char* name) { return only.isEmpty() || juce::String (name).contains (only); }

void report (const char* name, const std::function<double()>& run)
{
    if (! wanted (name))
        return;
    const double realTimeFactor = run();
    // Prints the factor and its reciprocal, e.g. 40 x gives 0.0250 CPU s per second of audio. The
    // flush lets each result appear as soon as it is measured.
    std::printf ("%-44s %10.1f x real time  (%.4f CPU s per s)\n", name, realTimeFactor, 1.0 / realTimeFactor);
    std::fflush (stdout);
}

// Builds a fresh processor for each measurement, so earlier runs leave no state behind. Settings
// are given in the parameters' own units.
double measureProcessor (double seconds, std::initializer_list<std::pair<const char*, float>> settings)
{
    HalcyneAudioProcessor processor;
    // Each value is mapped to the host's 0 to 1 range before it is set. An id that names no
    // parameter is skipped without notice.
    for (const auto& [id, value] : settings)
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    // The play head runs at a fixed 120 BPM and is attached before prepareToPlay, so
    // tempo-dependent parts see a tempo from the first block on.
    nuvar::render::FixedTempoPlayHead playHead (120.0, sampleRate);
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    const double factor = measure (seconds, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
    // The play head is a local declared after the processor, so it is destroyed first. Detaching
    // it here keeps the processor from holding a pointer to it once it is gone.
    processor.setPlayHead (nullptr);
    return factor;
}

// A 2.5 s stereo response of decaying noise at 48 kHz, as a 32-bit WAV file's bytes.
juce::MemoryBlock benchmarkResponse()
{
    // 2.5 s at 48 kHz gives 120000 frames. The envelope 0.001^(i/length) starts at 1, is about
    // 0.0316 halfway and nears 0.001 at the end; seed 3 keeps the noise the same on every run.
    const int length = (int) (2.5 * sampleRate);
    juce::AudioBuffer<float> response (2, length);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            response.setSample (ch, i, 0.8f * (random.nextFloat() * 2.0f - 1.0f) * (float) std::pow (0.001, (double) i / length));
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    // The writer takes the memory stream, which appends into bytes.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (response, 0, length);
    return bytes;
}

// The framework's convolution alone with a given head partition (0: uniform
// partitions of the block size), for choosing the engine's head size.
double measureFrameworkConvolution (double seconds, int block, int headSize)
{
    const auto bytes = benchmarkResponse();
    juce::WavAudioFormat wav;
    // Decodes the WAV bytes again, so this engine gets the same samples that a file-loading path
    // would read.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    juce::AudioBuffer<float> response ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&response, 0, response.getNumSamples(), 0, true, true);

    // Loaded before prepare(), which then builds the engine for it at once
    // (before that the framework plays a one-sample placeholder).
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { headSize } };
    convolution.loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    // Prepared with the measured block length, so the engine's partitioning matches the block size
    // being timed.
    convolution.prepare ({ sampleRate, (juce::uint32) block, 2 });
    // Clears any state left from prepare, so every engine starts from silence.
    convolution.reset();
    return measure (seconds, [&] (juce::AudioBuffer<float>& audio)
                    {
                        juce::dsp::AudioBlock<float> audioBlock (audio);
                        convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
                    },
                    block);
}

// The same decode as in measureFrameworkConvolution, kept separate so our convolver gets a plain
// buffer rather than the framework's loader.
juce::AudioBuffer<float> decodedBenchmarkResponse()
{
    const auto bytes = benchmarkResponse();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    juce::AudioBuffer<float> response ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&response, 0, response.getNumSamples(), 0, true, true);
    return response;
}

// Our partitioned convolver alone, stereo, with the benchmark's response.
double measurePartitionedConvolver (double seconds, int block, nuvar::PartitionedConvolver::Scheme scheme)
{
    // The response is built outside measure(), so building it and the convolver is not timed.
    const auto response = decodedBenchmarkResponse();
    // The convolver receives the response's channel pointers, its length, the block size and the
    // partition scheme chosen by the caller.
    nuvar::PartitionedConvolver convolver (response.getArrayOfReadPointers(), response.getNumChannels(), response.getNumSamples(), block, 2,
                                           scheme);
    return measure (seconds, [&] (juce::AudioBuffer<float>& audio)
                    { convolver.process (audio.getArrayOfReadPointers(), audio.getArrayOfWritePointers(), audio.getNumSamples()); },
                    block);
}

// Times the product's convolution engine, loading the response from memory just as a file would be
// loaded.
double measureConvolution (double seconds, int block)
{
    const auto bytes = benchmarkResponse();
    nuvar::ConvolutionReverb convolution;
    // prepare runs both before and after the load, and the same block size is used for timing
    // later.
    convolution.prepare (sampleRate, block);
    convolution.loadFromMemory (bytes.getData(), bytes.getSize(), "response.wav");
    convolution.prepare (sampleRate, block);
    juce::AudioBuffer<float> scratch (2, block);
    // Keeps processing a scratch block and sleeping 1 ms until the engine reports a response size
    // above zero, giving up after 10000 tries. This way the timing covers the loaded response and
    // not an empty engine.
    for (int attempt = 0; attempt < 10000 && convolution.getCurrentResponseSize() <= 0; ++attempt)
    {
        convolution.process (scratch.getWritePointer (0), scratch.getWritePointer (1), block);
        juce::Thread::sleep (1);
    }
    // Clears whatever the warm-up blocks left inside the engine.
    convolution.reset();
    return measure (seconds, [&] (juce::AudioBuffer<float>& audio)
                    { convolution.process (audio.getWritePointer (0), audio.getWritePointer (1), audio.getNumSamples()); },
                    block);
}
} // namespace

// Reads the options, then runs one of the two sweeps or the standard list of lines.
int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    double seconds = 20.0;
    // Options are read as pairs. A flag in the last position has no value and is ignored, and
    // --seconds never goes below 0.1.
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (juce::String (argv[i]) == "--seconds")
            seconds = juce::jmax (0.1, juce::String (argv[i + 1]).getDoubleValue());
        else if (juce::String (argv[i]) == "--only")
            only = argv[i + 1];
    }

    // The text after "head-sweep" is split into tokens. Only exactly two tokens filter the runs;
    // otherwise all 18 pairs of block and head size run.
    if (only.startsWith ("head-sweep"))
    {
        // Real-time factors of the framework's convolution by head partition and
        // block size ("head-sweep BLOCK HEAD" times one pair, e.g. for a profiler).
        const auto pick = juce::StringArray::fromTokens (only.fromFirstOccurrenceOf ("head-sweep", false, false).trim(), false);
        for (int block : { 64, 512, 2048 })
            for (int head : { 0, 1024, 2048, 4096, 8192, 16384 })
            {
                // "head-sweep 512 8192" keeps block 512 with head 8192 and skips the other 17
                // pairs.
                if (pick.size() == 2 && (pick[0].getIntValue() != block || pick[1].getIntValue() != head))
                    continue;
                const auto name = "framework convolution, block " + juce::String (block) + ", head " + juce::String (head);
                const double factor = measureFrameworkConvolution (seconds, block, head);
                std::printf ("%-44s %10.1f x real time  (%.4f CPU s per s)\n", name.toRawUTF8(), factor, 1.0 / factor);
                std::fflush (stdout);
            }
        return 0;
    }

    if (only.startsWith ("scheme-sweep"))
    {
        timeEachBlock = true;
        // With no number after "scheme-sweep", getIntValue gives 0, so only blocks 64, 512 and
        // 2048 run. The in-between sizes run only when named.
        const int pickedBlock = only.fromFirstOccurrenceOf ("scheme-sweep", false, false).trim().getIntValue();
        for (int block : { 64, 128, 256, 512, 1024, 2048 })
        {
            if ((pickedBlock > 0 && pickedBlock != block) || (pickedBlock <= 0 && (block == 128 || block == 256 || block == 1024)))
                continue;
            for (int firstTail : { 1024, 2048, 4096, 8192 })
                for (int growth : { 0, 2, 4, 8 })
                    for (int largest : { 8192, 16384 })
                    {
                        // Skips schemes whose first tail partition is shorter than the block or
                        // longer than the largest partition. Growth 0 is tried only with largest
                        // 16384. For block 64 this leaves 28 schemes, and for block 2048 it leaves
                        // 21.
                        if (firstTail < block || (growth == 0 && largest != 16384) || firstTail > largest)
                            continue;
                        const auto name = "ours, block " + juce::String (block) + ", first " + juce::String (firstTail) + ", growth "
                                          + juce::String (growth) + ", largest " + juce::String (largest);
                        // The braced triple fills the Scheme in the order first tail, growth,
                        // largest.
                        const double factor = measurePartitionedConvolver (seconds, block, { firstTail, growth, largest });
                        // worstBlockShare was filled by this same measurement, since timeEachBlock
                        // was switched on above.
                        std::printf ("%-60s %10.1f x real time, dearest block %.1f %% of its time\n", name.toRawUTF8(), factor,
                                     100.0 * worstBlockShare);
                        std::fflush (stdout);
                    }
        }
        return 0;
    }

    std::printf ("Halcyne benchmark: 48 kHz stereo, %d-sample blocks, %.1f s of audio per line\n", blockSize, seconds);

    // An empty list keeps every parameter at its default value.
    report ("processor, default settings", [&] { return measureProcessor (seconds, {}); });
    report ("processor, every section on", [&]
            {
                return measureProcessor (seconds, { { "revAir", 50 }, { "dlyPingPong", 1 }, { "dlyFeedback", 80 }, { "trigLookahead", 5 },
                                                    { "shimmerAmount", 40 }, { "shimmerInterval", 4 }, { "eqLowType", 1 }, { "eqLowSlope", 3 },
                                                    { "eqHighType", 1 }, { "eqHighSlope", 3 }, { "eqHiMidGain", 4 } });
            });
    report ("processor, FDN engine", [&] { return measureProcessor (seconds, { { "revEngine", 1 } }); });
    report ("processor, plug-in switched off", [&] { return measureProcessor (seconds, { { "outOn", 0 } }); });

    report ("hall reverb", [&]
            {
                nuvar::HallReverb hall;
                hall.prepare (sampleRate);
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                {
                                    // Settings are passed on every block inside the timed lambda,
                                    // so the cost of applying them is counted with the processing.
                                    hall.setSettings ({ 55, 2.5f, 40, 25, 70, 1.5f, 400, 25 });
                                    hall.process (block.getWritePointer (0), block.getWritePointer (1), blockSize);
                                });
            });
    report ("FDN reverb", [&]
            {
                nuvar::FDNReverb fdn;
                fdn.prepare (sampleRate);
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                { fdn.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, { 55, 2.5f, 40, 25 }); });
            });
    report ("shimmer (+12/+19, four voices)", [&]
            {
                nuvar::Shimmer shimmer;
                shimmer.prepare (sampleRate, blockSize);
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                {
                                    // As with the hall, settings are updated on every block.
                                    // inject writes into the block and generate then reads it
                                    // back, so each block runs both steps.
                                    shimmer.updateSettings ({ true, 50.0f, 50.0f, 4, 0 });
                                    shimmer.inject (block.getWritePointer (0), block.getWritePointer (1), blockSize);
                                    shimmer.generate (block.getReadPointer (0), block.getReadPointer (1), blockSize);
                                });
            });
    report ("wet EQ (ten sections)", [&]
            {
                nuvar::WetEQ eq;
                eq.prepare (sampleRate);
                nuvar::WetEQ::Settings settings;
                settings.lowType = 1;
                settings.lowSlope = 4;
                settings.highType = 1;
                settings.highSlope = 4;
                // Flat bands are left out of the work: the peaks get a gain so all ten run.
                settings.lowMidGain = 3.0f;
                settings.hiMidGain = -3.0f;
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                { eq.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, settings); });
            });
    report ("wet EQ (four sections)", [&]
            {
                nuvar::WetEQ eq;
                eq.prepare (sampleRate);
                nuvar::WetEQ::Settings shelvesAndPeaks; // each band off 0 dB, so all four run
                shelvesAndPeaks.lowGain = 3.0f;
                shelvesAndPeaks.lowMidGain = -2.0f;
                shelvesAndPeaks.hiMidGain = 2.0f;
                shelvesAndPeaks.highGain = -3.0f;
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                { eq.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, shelvesAndPeaks); });
            });
    report ("wet EQ (four flat bands)", [&]
            {
                nuvar::WetEQ flat;
                flat.prepare (sampleRate);
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                { flat.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, {}); });
            });
    report ("stereo delay", [&]
            {
                nuvar::StereoDelay delay;
                delay.prepare (sampleRate);
                nuvar::StereoDelay::Parameters parameters;
                parameters.pingPong = true;
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                { delay.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, parameters, 120.0); });
            });
    report ("pre-delay lines", [&]
            {
                nuvar::DelayLine left, right;
                // Each line is prepared with 0.3 × 48000 = 14400 as its size.
                left.prepare ((int) (0.3 * sampleRate));
                right.prepare ((int) (0.3 * sampleRate));
                return measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                {
                                    float* l = block.getWritePointer (0);
                                    float* r = block.getWritePointer (1);
                                    for (int i = 0; i < blockSize; ++i)
                                    {
                                        l[i] = left.process (l[i], 960.0f);
                                        r[i] = right.process (r[i], 960.0f);
                                    }
                                });
            });
    report ("convolution, 2.5 s response, block 64", [&] { return measureConvolution (seconds, 64); });
    report ("convolution, 2.5 s response, block 512", [&] { return measureConvolution (seconds, 512); });
    report ("convolution, 2.5 s response, block 2048", [&] { return measureConvolution (seconds, 2048); });
    for (int block : { 64, 512, 2048 })
    {
        const auto suffix = ", block " + juce::String (block);
        const auto framework = "framework convolver (head 8192)" + suffix;
        const auto ours = "partitioned convolver" + suffix;
        // These two lines also give the dearest block (the larger partitions are
        // all computed in the block that fills them).
        timeEachBlock = true;
        // The check is repeated here so that the "dearest block" line prints only when its
        // measurement actually ran.
        if (wanted (framework.toRawUTF8()))
        {
            report (framework.toRawUTF8(), [&] { return measureFrameworkConvolution (seconds, block, 8192); });
            std::printf ("%-44s %10.1f %% of the block's time\n", "  dearest block", 100.0 * worstBlockShare);
        }
        if (wanted (ours.toRawUTF8()))
        {
            report (ours.toRawUTF8(), [&] { return measurePartitionedConvolver (seconds, block, nuvar::PartitionedConvolver::schemeFor (block)); });
            std::printf ("%-44s %10.1f %% of the block's time\n", "  dearest block", 100.0 * worstBlockShare);
        }
        // Per-block timing is turned off again after each block size, so only these two
        // comparisons pay for the extra clock reads.
        timeEachBlock = false;
    }
    return 0;
}
