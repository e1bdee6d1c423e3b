// Prints real-time factors (seconds of audio processed per second of CPU) at
// 48 kHz, stereo, 512-sample blocks: the whole processor in a few settings and
// each engine on its own.
//   halcyne-bench [--seconds N]   (N seconds of audio per measurement, default 20)
#include "DSP/DelayLine.h"
#include "DSP/FDNReverb.h"
#include "DSP/HallReverb.h"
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

double cpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// Runs processBlockFn over `seconds` of stereo noise and returns the real-time factor.
double measure (double seconds, const std::function<void (juce::AudioBuffer<float>&)>& processBlockFn)
{
    juce::AudioBuffer<float> noise (2, blockSize * 64);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

    juce::AudioBuffer<float> block (2, blockSize);
    const int blocks = (int) (seconds * sampleRate / blockSize);
    const double start = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        const int offset = (b % 64) * blockSize;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, noise, ch, offset, blockSize);
        processBlockFn (block);
    }
    const double elapsed = cpuSeconds() - start;
    return (blocks * blockSize / sampleRate) / std::max (elapsed, 1.0e-9);
}

void report (const char* name, double realTimeFactor)
{
    std::printf ("%-44s %10.1f x real time  (%.4f CPU s per s)\n", name, realTimeFactor, 1.0 / realTimeFactor);
    std::fflush (stdout);
}

double measureProcessor (double seconds, std::initializer_list<std::pair<const char*, float>> settings)
{
    HalcyneAudioProcessor processor;
    for (const auto& [id, value] : settings)
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    nuvar::render::FixedTempoPlayHead playHead (120.0, sampleRate);
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    const double factor = measure (seconds, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
    processor.setPlayHead (nullptr);
    return factor;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    double seconds = 20.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--seconds")
            seconds = juce::jmax (0.1, juce::String (argv[i + 1]).getDoubleValue());

    std::printf ("Halcyne benchmark: 48 kHz stereo, %d-sample blocks, %.0f s of audio per line\n", blockSize, seconds);

    report ("processor, default settings", measureProcessor (seconds, {}));
    report ("processor, every section on",
            measureProcessor (seconds, { { "revAir", 50 }, { "dlyPingPong", 1 }, { "dlyFeedback", 80 }, { "trigLookahead", 5 },
                                         { "shimmerAmount", 40 }, { "shimmerInterval", 4 }, { "eqLowType", 1 }, { "eqLowSlope", 3 },
                                         { "eqHighType", 1 }, { "eqHighSlope", 3 }, { "eqHiMidGain", 4 } }));
    report ("processor, FDN engine", measureProcessor (seconds, { { "revEngine", 1 } }));
    report ("processor, plug-in switched off", measureProcessor (seconds, { { "outOn", 0 } }));

    {
        nuvar::HallReverb hall;
        hall.prepare (sampleRate);
        report ("hall reverb", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                        {
                                            hall.setSettings ({ 55, 2.5f, 40, 25, 70, 1.5f, 400, 25 });
                                            hall.process (block.getWritePointer (0), block.getWritePointer (1), blockSize);
                                        }));
    }
    {
        nuvar::FDNReverb fdn;
        fdn.prepare (sampleRate);
        report ("FDN reverb", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                       { fdn.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, { 55, 2.5f, 40, 25 }); }));
    }
    {
        nuvar::Shimmer shimmer;
        shimmer.prepare (sampleRate, blockSize);
        report ("shimmer (+12/+19, four voices)", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                                          {
                                                              shimmer.updateSettings ({ true, 50.0f, 50.0f, 4, 0 });
                                                              shimmer.inject (block.getWritePointer (0), block.getWritePointer (1), blockSize);
                                                              shimmer.generate (block.getReadPointer (0), block.getReadPointer (1), blockSize);
                                                          }));
    }
    {
        nuvar::WetEQ eq;
        eq.prepare (sampleRate);
        nuvar::WetEQ::Settings settings;
        settings.lowType = 1;
        settings.lowSlope = 4;
        settings.highType = 1;
        settings.highSlope = 4;
        report ("wet EQ (ten sections)", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                                 { eq.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, settings); }));
        nuvar::WetEQ flat;
        flat.prepare (sampleRate);
        report ("wet EQ (four sections)", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                                  { flat.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, {}); }));
    }
    {
        nuvar::StereoDelay delay;
        delay.prepare (sampleRate);
        nuvar::StereoDelay::Parameters parameters;
        parameters.pingPong = true;
        report ("stereo delay", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                         { delay.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, parameters, 120.0); }));
    }
    {
        nuvar::DelayLine left, right;
        left.prepare ((int) (0.3 * sampleRate));
        right.prepare ((int) (0.3 * sampleRate));
        report ("pre-delay lines", measure (seconds, [&] (juce::AudioBuffer<float>& block)
                                            {
                                                float* l = block.getWritePointer (0);
                                                float* r = block.getWritePointer (1);
                                                for (int i = 0; i < blockSize; ++i)
                                                {
                                                    l[i] = left.process (l[i], 960.0f);
                                                    r[i] = right.process (r[i], 960.0f);
                                                }
                                            }));
    }
    return 0;
}
