#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "DSP/ConvolutionReverb.h"
#include "DSP/DelayLine.h"
#include "DSP/FDNReverb.h"
#include "DSP/HallReverb.h"
#include "DSP/Params.h"
#include "DSP/Shimmer.h"
#include "DSP/StereoDelay.h"
#include "DSP/TriggerDetector.h"
#include "DSP/WetEQ.h"
#include "UpdateCheck.h"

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
    // The host's one program carries the current preset's name ("Default"
    // until a preset is loaded, saved or recalled).
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // setStateInformation's work; false (and nothing changed) for a block that
    // is not a saved state.
    bool restoreState (const void* data, int sizeInBytes);

    //==========================================================================
    // The live plain value of a parameter, or its fallback when it is missing or
    // not finite: continuous parameters fall back to their default, switches to
    // off and choices to their first entry.
    float readParam (nuvar::params::Index index) const noexcept;
    bool readSwitch (nuvar::params::Index index) const noexcept { return readParam (index) > 0.5f; }
    int readChoice (nuvar::params::Index index) const noexcept { return (int) readParam (index); }

    //==========================================================================
    // A/B slots: the slot of that index becomes a copy of the live settings.
    void storeCurrentInto (int slotIndex);
    // Switches to slot A (0) or B (any value above 0); returns the active slot.
    int switchToSlot (int requestedSlot);

    // The preset library's operations; each answers with the listing.
    juce::var getPresets();
    juce::var loadPreset (const juce::String& name);
    juce::var savePreset (const juce::String& name);
    juce::var deletePreset (const juce::String& name);

    // Loads an impulse response into the convolution engine and asks the timer
    // to re-apply the shaping once the settings are steady.
    bool loadImpulseResponseFile (const juce::File& file);
    bool loadImpulseResponseData (const void* data, size_t numBytes, const juce::String& name);
    // Why the last impulse-response load failed, as words that follow "the
    // file ..."; empty after a success.
    juce::String getImpulseResponseRefusal() const { return convolutionReverb.getRefusal(); }
    // The page's upload of a response in pieces: begin, append each decoded
    // piece, commit. A piece that does not start where the upload so far ends
    // (when its offset is given), that would pass maxBytes or that could not
    // be decoded refuses the upload as a whole: nothing of it loads, and the
    // later pieces are refused too, until the next begin.
    void beginImpulseResponseUpload();
    // False when the piece, and with it the upload, is refused.
    bool appendImpulseResponseUpload (const juce::MemoryBlock& piece, size_t maxBytes, juce::int64 offset = -1);
    void refuseImpulseResponseUpload();
    // Loads what was uploaded, unless it was refused or nothing came, and
    // forgets it. A response too large to travel inside a saved project is
    // kept as a file in the impulse-response folder, so the project finds it.
    bool commitImpulseResponseUpload (const juce::String& name);
    size_t getImpulseResponseUploadSize() const noexcept { return irUploadBuffer.getSize(); }
    // True from a response's load until the timer has shaped it for the settings.
    bool isImpulseResponseShapingPending() const noexcept { return lastIrSize < 0.0f; }
    // Unloads the impulse response (and any saved one this build could not play).
    void clearImpulseResponse();

    // Offline use only: waits until the convolution engine plays its newest
    // response, then clears the engine's crossfade, so a render is repeatable.
    bool waitForImpulseResponse (int timeoutMs);
    // Offline use only: gives the convolution engine the current size, length
    // and reverse settings (the timer would after they rest), without shaping.
    void syncImpulseResponseShapingToParameters();

    nuvar::ConvolutionReverb& getConvolution() noexcept { return convolutionReverb; }

    // Puts the tree's "PARAM" children into host index order.
    static void sortParamChildrenIntoHostOrder (juce::ValueTree& state);

    // One timer tick; public so tests can step the housekeeping deterministically.
    void timerCallback() override;

    //==========================================================================
    juce::AudioProcessorValueTreeState apvts;
    juce::AudioProcessorValueTreeState& tree { apvts };
    juce::String currentPresetName { "Init" };
    // Sets currentPresetName, and marks the program as named by a preset.
    void setCurrentPresetName (const juce::String& name);

    // Meter values, written once per block by the audio thread.
    std::atomic<float> trigger { -100.0f };
    std::atomic<float> gain { 1.0f };
    std::atomic<float> wet { -100.0f };

private:
    static BusesProperties makeBusesProperties();

    using ParamSnapshot = std::array<float, nuvar::params::count>;
    void readAllParams (ParamSnapshot& values) const noexcept;
    double currentTempo() const;
    // One block of at most the prepared size; processBlock cuts longer ones.
    void processSlice (juce::AudioBuffer<float>& buffer, const ParamSnapshot& p, double bpm) noexcept;
    // The stages of a slice, in order.
    void captureInput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void fillDetectorSignal (juce::AudioBuffer<float>& buffer, const ParamSnapshot& p, int numSamples) noexcept;
    void delayDryByLookahead (const ParamSnapshot& p, int numSamples) noexcept;
    void runTriggerDetector (const ParamSnapshot& p, int numSamples) noexcept;
    void fillSendBus (int numSamples) noexcept;
    void runSections (const ParamSnapshot& p, int numSamples, double bpm) noexcept;
    void mixSectionsIntoWetBus (const ParamSnapshot& p, int numSamples) noexcept;
    void mixOutput (juce::AudioBuffer<float>& output, const ParamSnapshot& p, int numSamples) noexcept;
    void playDetectorSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept;
    void playDryOnly (juce::AudioBuffer<float>& output, int numSamples) noexcept;
    void publishMeters (float triggerDb, float wetGainNow, float wetDb) noexcept;
    void runPreDelayStage (const ParamSnapshot& p, int numSamples, double bpm) noexcept;
    void runReverbStage (const ParamSnapshot& p, int numSamples, int engineIndex) noexcept;
    void runDelayStage (const ParamSnapshot& p, int numSamples, double bpm) noexcept;
    void runWetEQ (const ParamSnapshot& p, int numSamples) noexcept;
    void applyAir (const ParamSnapshot& p, int numSamples) noexcept;

    std::array<std::atomic<float>*, nuvar::params::count> paramValues {};
    std::array<float, nuvar::params::count> paramFallbacks {};

    nuvar::TriggerDetector detector;

    // Audio engines.
    nuvar::FDNReverb fdnReverb;
    nuvar::HallReverb hallReverb;
    nuvar::Shimmer shimmer;
    nuvar::ConvolutionReverb convolutionReverb;
    nuvar::StereoDelay stereoDelay;
    nuvar::WetEQ wetEQ;

    // Remaining audio-thread state.
    juce::AudioBuffer<float> dryBuffer, sendBuffer, reverbBus, delayBus, wetBus;
    std::vector<float> detectorMono, wetGain, sendGain, detectorListen;
    nuvar::DelayLine lookaheadL, lookaheadR, preDelayL, preDelayR;
    juce::dsp::IIR::Coefficients<float>::Ptr airCoefficients;
    std::array<std::array<float, 2>, 2> airState {}; // the Air filters' two state values, left and right
    float lastAir = -1.0f;
    std::array<float, 2> cutLowPass {}, cutHighPass {}; // the reverb's low/high cut states
    using LinearSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    LinearSmoother mixSmoothed, wetLevelSmoothed, outGainSmoothed, revLevelSmoothed, dlyLevelSmoothed;

public:
    std::atomic<bool> easyMode { true };
    std::atomic<bool> updateCheck { true };

    // Starts one update check when the setting allows it and none is running.
    void checkForUpdate();
    // The newer version the last finished check found, or empty.
    juce::String getUpdateResult() const;
    bool isUpdateCheckRunning() const;
    // Points later checks at another endpoint (the build's own by default).
    void setUpdateEndpoint (const juce::String& baseAddress);

    int abSlot = 0;
    std::array<juce::ValueTree, 2> abSlots { juce::ValueTree { "A" }, juce::ValueTree { "B" } };
    std::atomic<int> uiScale { 100 };

    double sampleRate = 44100.0;
    int blockSize = 512;

private:
    std::unique_ptr<nuvar::UpdateChecker> updateChecker;
    int lastLatencySamples = 0;

    // A response the restored project names but this instance cannot play:
    // embedded bytes no format here reads (a project from a platform with
    // more formats), or a path whose file is missing (a drive not mounted).
    // It is saved again as it came, so the response comes back where it can
    // play, but only while nothing else is loaded in its place: a saved
    // project describes what is heard. Message thread only.
    struct UnheardResponse
    {
        juce::String name, path, data; // data: the embedded text as it came
        bool isEmpty() const { return name.isEmpty() && path.isEmpty() && data.isEmpty(); }
    } unheardResponse;
    // The impulse-response attributes of a saved state ("irName", "irPath",
    // "irData"), and what a restore does with them.
    void writeImpulseResponseInto (juce::ValueTree& state) const;
    void restoreImpulseResponse (const juce::String& name, const juce::String& path, const juce::String& data);
    bool anyPresetNamed = false; // message thread only, like currentPresetName
    void resetAllParametersToDefaults();
    void applyImpulseResponseShapingStep();

    // The page's upload in pieces (message thread only).
    juce::MemoryBlock irUploadBuffer;
    bool irUploadRefused = false;

    // The timer's record of the impulse-response shaping inputs; a load sets
    // lastIrSize to -1 so the new response is shaped once the settings rest.
    float lastIrSize = -1.0f;
    float lastIrLength = -1.0f;
    bool lastIrReverse = false;
    int irStableTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyneAudioProcessor)
};
