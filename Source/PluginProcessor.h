#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "DSP/DelayLine.h"
#include "DSP/Params.h"
#include "DSP/StereoDelay.h"
#include "DSP/WetEQ.h"

class HalcyneAudioProcessor : public juce::AudioProcessor,
                              private juce::Timer
{
public:
    HalcyneAudioProcessor();
    ~HalcyneAudioProcessor() override;

    //==========================================================================
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "HALCYNE"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 10.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================
    // The live plain value of a parameter, or its fallback when it is missing or
    // not finite: continuous parameters fall back to their default, switches to
    // off and choices to their first entry.
    float readParam (nuvar::params::Index index) const noexcept;
    bool readSwitch (nuvar::params::Index index) const noexcept { return readParam (index) > 0.5f; }
    int readChoice (nuvar::params::Index index) const noexcept { return (int) readParam (index); }

    // Puts the tree's "PARAM" children into host index order.
    static void sortParamChildrenIntoHostOrder (juce::ValueTree& state);

    // One timer tick; public so tests can step the housekeeping deterministically.
    void timerCallback() override;

    //==========================================================================
    juce::AudioProcessorValueTreeState apvts;
    juce::AudioProcessorValueTreeState& tree { apvts };
    juce::String currentPresetName { "Init" };

    // Meter values, written once per block by the audio thread.
    std::atomic<float> trigger { -100.0f };
    std::atomic<float> gain { 1.0f };
    std::atomic<float> wet { -100.0f };

private:
    static BusesProperties makeBusesProperties();

    using ParamSnapshot = std::array<float, nuvar::params::count>;
    void readAllParams (ParamSnapshot& values) const noexcept;
    double currentTempo() const;
    void ensureCapacity (int numSamples);
    void runTriggerDetector (const ParamSnapshot& p, int numSamples) noexcept;
    void runPreDelayStage (const ParamSnapshot& p, int numSamples, double bpm) noexcept;
    void runReverbStage (const ParamSnapshot& p, int numSamples, int engineIndex) noexcept;
    void runDelayStage (const ParamSnapshot& p, int numSamples, double bpm) noexcept;
    void runWetEQ (const ParamSnapshot& p, int numSamples) noexcept;
    void applyAir (const ParamSnapshot& p, int numSamples) noexcept;

    std::array<std::atomic<float>*, nuvar::params::count> paramValues {};
    std::array<float, nuvar::params::count> paramFallbacks {};

    // Trigger detector state (audio thread only).
    struct TriggerDetector
    {
        float lpState = 0.0f, hpState = 0.0f;
        float envelope = 0.0f;
        float gateGain = 0.0f;
        int holdCounter = 0;
        bool wasAbove = false;
        int triggerState = 0; // 0 idle, 1 attack, 2 hold, 3 release

        void reset() noexcept { *this = {}; }
    } detector;

    // Audio engines.
    nuvar::StereoDelay stereoDelay;
    nuvar::WetEQ wetEQ;

    // Remaining audio-thread state.
    juce::AudioBuffer<float> dryBuffer, sendBuffer, reverbBus, delayBus, wetBus;
    std::vector<float> detectorMono, wetGain, sendGain, detectorListen;
    nuvar::DelayLine lookaheadL, lookaheadR, preDelayL, preDelayR;
    juce::dsp::IIR::Coefficients<float>::Ptr airCoefficients;
    std::array<juce::dsp::IIR::Filter<float>, 2> airFilters;
    float lastAir = -1.0f;
    using LinearSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    LinearSmoother mixSmoothed, wetLevelSmoothed, outGainSmoothed, revLevelSmoothed, dlyLevelSmoothed;

public:
    std::atomic<bool> easyMode { true };
    std::atomic<bool> updateCheck { true };

    int abSlot = 0;
    std::array<juce::ValueTree, 2> abSlots { juce::ValueTree { "A" }, juce::ValueTree { "B" } };
    std::atomic<int> uiScale { 100 };

    double sampleRate = 44100.0;
    int blockSize = 512;

private:
    int lastLatencySamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyneAudioProcessor)
};
