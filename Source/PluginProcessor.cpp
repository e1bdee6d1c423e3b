/*
 * Turns a stereo input into a dry signal plus a gated, ducked or triggered reverb and delay wet
 * signal, with the trigger driven by the input or by an optional sidechain. Each host block reads
 * all parameters once into a snapshot from cached atomic values, then runs fixed slices through a
 * chain: capture, detector signal, lookahead delay, trigger detector, send bus, reverb and delay
 * sections, wet EQ, Air shelf and output mix. The detector's per-sample wet and send gains are the
 * link between the trigger and the effect stages. prepareToPlay must run first; until it sizes the
 * buffers, blocks pass unchanged. A 40 ms message-thread timer applies impulse-response shaping
 * once settings hold still, switches shimmer off with the reverb and keeps the reported latency
 * equal to the lookahead.
 */
#include "PluginProcessor.h"

#include "ParameterLayout.h"
#include "PresetManager.h"
#include "StandaloneTermination.h"

#if ! HALCYNE_HEADLESS
 #include "PluginEditor.h"
#endif

#include <cmath>

#ifndef HALCYNE_UPDATE_ENDPOINT
 #define HALCYNE_UPDATE_ENDPOINT "https://veltrane.example/api"
#endif

// The sidechain is the second input bus (index 1), stereo but disabled by default, and it is the
// bus that fillDetectorSignal and isBusesLayoutSupported look for.
juce::AudioProcessor::BusesProperties HalcyneAudioProcessor::makeBusesProperties()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
}

void HalcyneAudioProcessor::sortParamChildrenIntoHostOrder (juce::ValueTree& state)
{
    // The framework creates the "PARAM" children in identifier order; keep them
    // in host index order, the order saved states and presets are written in.
    int nextIndex = 0;
    // nextIndex counts the children already placed; an id with no child is skipped without
    // advancing, so later children close the gap. Example: children [b, a, c] with host order a,
    // b, c: a moves from 1 to 0, after which b and c already sit at 1 and 2.
    for (const auto id : nuvar::params::ids)
    {
        const auto child = state.getChildWithProperty ("id", juce::String (id.data(), id.size()));
        if (! child.isValid())
            continue;
        const int current = state.indexOf (child);
        if (current != nextIndex)
            state.moveChild (current, nextIndex, nullptr);
        ++nextIndex;
    }
}

namespace
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

// The state tree is built in the initialiser, so the body can sort its children and cache
// per-parameter pointers before any audio runs.
HalcyneAudioProcessor::HalcyneAudioProcessor()
    : juce::AudioProcessor (makeBusesProperties()),
      apvts (*this, nullptr, "PARAMS", nuvar::createParameterLayout())
{
    nuvar::PresetManager::ensureFoldersExist();
    setUpdateEndpoint (HALCYNE_UPDATE_ENDPOINT);
    sortParamChildrenIntoHostOrder (apvts.state);

    // Each slot caches the raw atomic value for lock-free reads on the audio thread; a slot stays
    // null if the layout lacks that id, and readParam then uses the fallback.
    for (int i = 0; i < nuvar::params::count; ++i)
    {
        const juce::String id (nuvar::params::ids[(size_t) i].data(), nuvar::params::ids[(size_t) i].size());
        paramValues[(size_t) i] = apvts.getRawParameterValue (id);

        float fallback = 0.0f; // switches fall back to off, choices to their first entry
        auto* parameter = apvts.getParameter (id);
        if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
            fallback = parameter->convertFrom0to1 (parameter->getDefaultValue());
        paramFallbacks[(size_t) i] = fallback;
    }

    nuvar::quitOnTerminationSignal();
    // Drives timerCallback every 40 ms on the message thread.
    startTimer (40);
}

HalcyneAudioProcessor::~HalcyneAudioProcessor()
{
    // Stopped before the members go, so no callback runs on a half-destroyed processor.
    stopTimer();
}

void HalcyneAudioProcessor::checkForUpdate()
{
    // Passes the current updateCheck setting along with the request.
    updateChecker->checkForUpdate (updateCheck.load());
}

juce::String HalcyneAudioProcessor::getUpdateResult() const
{
    return updateChecker->getUpdateResult();
}

bool HalcyneAudioProcessor::isUpdateCheckRunning() const
{
    return updateChecker->isRunning();
}

void HalcyneAudioProcessor::setUpdateEndpoint (const juce::String& baseAddress)
{
    // Replaces the checker; the constructor calls this before anything else can use it, and the
    // three methods above rely on it being set.
    updateChecker = std::make_unique<nuvar::UpdateChecker> (baseAddress);
}

float HalcyneAudioProcessor::readParam (nuvar::params::Index index) const noexcept
{
    // A missing slot, NaN or infinity gives the fallback, so a float parameter with a bad value
    // reads as its default and a switch reads as off.
    if (const auto* value = paramValues[(size_t) index])
    {
        const float v = value->load (std::memory_order_relaxed);
        if (std::isfinite (v))
            return v;
    }
    return paramFallbacks[(size_t) index];
}

//==============================================================================
bool HalcyneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto mainIn = layouts.getMainInputChannelSet();

    // Main buses must be mono or stereo, and the input may not be wider than the output: mono in
    // with stereo out is accepted, stereo in with mono out is refused.
    if (! isMonoOrStereo (mainOut) || ! isMonoOrStereo (mainIn))
        return false;
    if (mainIn.size() > mainOut.size())
        return false;
    // With no second input bus the sidechain is simply absent; when present it must be disabled,
    // mono or stereo.
    if (layouts.inputBuses.size() < 2)
        return true;

    const auto& sidechain = layouts.inputBuses.getReference (1);
    return sidechain.isDisabled() || isMonoOrStereo (sidechain);
}

//==============================================================================
namespace
{
// Anything at or below -100 dB is exact silence; -6 dB gives about 0.501.
float decibelsToGain (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }

float gainToMeterDb (float linear) noexcept
{
    // Zero and negative levels read -100 dB, as does anything quieter; 0.5 reads about -6.02 dB.
    return linear > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (linear)) : -100.0f;
}

// A faulty upstream plug-in must not poison the tails and feedback loops:
// non-finite input samples are taken as silence.
inline float finiteOrSilence (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// The lookahead in whole samples, for the delay of the audio and for the
// latency reported to the host alike, so the two never differ by a sample.
// Dividing last keeps round figures exact: 8.25 ms at 48 kHz is 396 samples.
int lookaheadInSamples (float ms, double fs) noexcept
{
    // Non-finite or non-positive times mean no delay and no reported latency; the cast truncates
    // toward zero.
    return std::isfinite (ms) && ms > 0.0f ? (int) ((double) ms * fs / 1000.0) : 0;
}
} // namespace

void HalcyneAudioProcessor::readAllParams (ParamSnapshot& values) const noexcept
{
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = readParam ((nuvar::params::Index) i);
}

double HalcyneAudioProcessor::currentTempo() const
{
    // Without a play head, a position, a tempo or a finite tempo, synced times assume 120 BPM.
    if (auto* hostPlayHead = getPlayHead())
        if (auto position = hostPlayHead->getPosition())
            if (auto bpm = position->getBpm())
                if (std::isfinite (*bpm))
                    return *bpm;
    return 120.0;
}

void HalcyneAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    using namespace nuvar::params;
    sampleRate = newSampleRate;
    // Held at least 1 because every work buffer and vector is sized from it, and processBlock
    // takes its slice capacity from those sizes.
    blockSize = juce::jmax (1, samplesPerBlock);

    detector.prepare (sampleRate);
    fdnReverb.prepare (sampleRate);
    hallReverb.prepare (sampleRate);
    shimmer.prepare (sampleRate, blockSize);
    convolutionReverb.prepare (sampleRate, blockSize);
    stereoDelay.prepare (sampleRate);
    wetEQ.prepare (sampleRate);

    // One coefficient object shared by both Air filters, rewritten in place on
    // every change so the audio thread never allocates for it.
    airCoefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);

    // 0.3 s worth of samples, 14400 at 48 kHz; runPreDelayStage caps pre-delay at 250 ms (12000
    // samples at 48 kHz), inside that room.
    preDelayL.prepare ((int) (0.3 * sampleRate));
    preDelayR.prepare ((int) (0.3 * sampleRate));
    // 30 ms worth of lookahead room, 1440 samples at 48 kHz.
    lookaheadL.prepare ((int) (0.03 * sampleRate));
    lookaheadR.prepare ((int) (0.03 * sampleRate));
    // Two channels, contents not kept, extra space cleared.
    for (auto* buffer : { &dryBuffer, &sendBuffer, &reverbBus, &delayBus, &wetBus })
        buffer->setSize (2, blockSize, false, true, false);
    for (auto* vector : { &detectorMono, &wetGain, &sendGain, &detectorListen })
        vector->assign ((size_t) blockSize, 0.0f);

    // A 20 ms ramp, 960 samples at 48 kHz.
    const int rampLength = (int) std::lround (0.02 * sampleRate);
    // The smoothers start already at the current parameter values, so the first block does not
    // glide in from stale ones.
    const std::pair<LinearSmoother*, float> smoothers[] = {
        { &mixSmoothed, readParam (mix) / 100.0f },
        { &wetLevelSmoothed, decibelsToGain (readParam (wetLevel)) },
        { &outGainSmoothed, decibelsToGain (readParam (outGain)) },
        { &revLevelSmoothed, readParam (revLevel) / 100.0f },
        { &dlyLevelSmoothed, readParam (dlyLevel) / 100.0f },
    };
    for (auto [smoother, value] : smoothers)
    {
        smoother->reset (rampLength);
        smoother->setCurrentAndTargetValue (value);
    }

    // Clears every delay line, filter and engine state, as a host reset does.
    reset();
}

void HalcyneAudioProcessor::releaseResources() {}

void HalcyneAudioProcessor::reset()
{
    detector.reset();
    fdnReverb.reset();
    hallReverb.reset();
    shimmer.reset();
    convolutionReverb.reset();
    stereoDelay.reset();
    wetEQ.reset();
    cutLowPass = {};
    cutHighPass = {};
    for (auto* line : { &preDelayL, &preDelayR, &lookaheadL, &lookaheadR })
        line->clear();
    airState = {};
    // Air amounts are clamped to 0..1, so -1 never matches and the next applyAir rebuilds its
    // coefficients.
    lastAir = -1.0f;
    detectorListen.assign ((size_t) blockSize, 0.0f);
}

void HalcyneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    // Before the first prepareToPlay there is nothing to work with: the block passes unchanged.
    const int capacity = juce::jmin (dryBuffer.getNumSamples(), (int) detectorMono.size());
    // Zero-length blocks and an unprepared processor leave the buffer untouched.
    if (n < 1 || capacity < 1)
        return;
    // A main input and main output with at least one channel each are needed, since both are read
    // or written from channel 0.
    if (getBusBuffer (buffer, true, 0).getNumChannels() < 1 || getBusBuffer (buffer, false, 0).getNumChannels() < 1)
        return;

    ParamSnapshot p;
    // One snapshot and one tempo per host block, so every slice of it uses identical settings.
    readAllParams (p);
    const double bpm = currentTempo();

    // A host that sends more than it announced gets the block processed in
    // slices of the announced size, all with the same settings, so nothing
    // grows on the audio thread.
    for (int start = 0; start < n; start += capacity)
    {
        // The slice refers to the host buffer's own memory at offset start, so processing it
        // writes the output in place. Example: capacity 512 and a 1200-sample block give slices of
        // 512, 512 and 176.
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (capacity, n - start));
        processSlice (slice, p, bpm);
    }
}

void HalcyneAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, const ParamSnapshot& p, double bpm) noexcept
{
    using namespace nuvar::params;
    const int n = buffer.getNumSamples();
    auto output = getBusBuffer (buffer, false, 0);

    // Order matters: the detector signal is built before the lookahead delays the dry buffer, the
    // detector writes sendGain before fillSendBus reads it, and mixOutput scales wetBus in place
    // before its peak is measured below.
    captureInput (buffer, n);
    fillDetectorSignal (buffer, p, n);
    delayDryByLookahead (p, n);
    runTriggerDetector (p, n);
    fillSendBus (n);
    runSections (p, n, bpm);
    mixSectionsIntoWetBus (p, n);
    runWetEQ (p, n);
    applyAir (p, n);
    mixOutput (output, p, n);
    // Detector Listen overwrites the mixed output, but the switched-off path below overwrites it
    // again, so switching off wins.
    if (p[detSolo] > 0.5f)
        playDetectorSignal (output, n);

    const float triggerDb = gainToMeterDb (detector.getEnvelope());
    if (! (p[outOn] > 0.5f))
    {
        // Switched off: the lookahead-delayed input, while every stage keeps running.
        playDryOnly (output, n);
        publishMeters (triggerDb, 1.0f, -100.0f);
        return;
    }
    // Measured after mixOutput scaled the wet bus by wet level and trigger gain, but before output
    // gain.
    const float wetPeak = juce::jmax (wetBus.getMagnitude (0, 0, n), wetBus.getMagnitude (1, 0, n));
    // The meter shows the trigger gain at the slice's last sample.
    publishMeters (triggerDb, wetGain[(size_t) n - 1], gainToMeterDb (wetPeak));
}

void HalcyneAudioProcessor::captureInput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    auto input = getBusBuffer (buffer, true, 0);
    const float* inL = input.getReadPointer (0);
    // A mono input reads channel 0 twice, so both dry channels hold it.
    const float* inR = input.getReadPointer (input.getNumChannels() > 1 ? 1 : 0);
    float* dryL = dryBuffer.getWritePointer (0);
    float* dryR = dryBuffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        dryL[i] = finiteOrSilence (inL[i]);
        dryR[i] = finiteOrSilence (inR[i]);
    }
}

// The detector hears the sidechain when it is chosen and present, else the input.
void HalcyneAudioProcessor::fillDetectorSignal (juce::AudioBuffer<float>& buffer, const ParamSnapshot& p, int numSamples) noexcept
{
    const float* left = dryBuffer.getReadPointer (0);
    const float* right = dryBuffer.getReadPointer (1);
    // Trigger source 1 picks the sidechain only when the bus exists and has channels; otherwise
    // the input is used silently.
    const bool hasSidechain = getBusCount (true) > 1 && getChannelCountOfBus (true, 1) > 0;
    if ((int) p[nuvar::params::trigSource] == 1 && hasSidechain)
    {
        auto sidechain = getBusBuffer (buffer, true, 1);
        left = sidechain.getReadPointer (0);
        right = sidechain.getReadPointer (sidechain.getNumChannels() > 1 ? 1 : 0);
    }
    for (int i = 0; i < numSamples; ++i)
        detectorMono[(size_t) i] = finiteOrSilence (0.5f * (left[i] + right[i]));
}

// The detector has seen the undelayed signal, so it leads the audio by the lookahead.
void HalcyneAudioProcessor::delayDryByLookahead (const ParamSnapshot& p, int numSamples) noexcept
{
    // The dry buffer is delayed in place; at zero lookahead the delay lines are left untouched.
    const int lookahead = lookaheadInSamples (p[nuvar::params::trigLookahead], sampleRate);
    if (lookahead <= 0)
        return;
    lookaheadL.delayRun ((float) lookahead, dryBuffer.getWritePointer (0), numSamples);
    lookaheadR.delayRun ((float) lookahead, dryBuffer.getWritePointer (1), numSamples);
}

void HalcyneAudioProcessor::fillSendBus (int numSamples) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* dry = dryBuffer.getReadPointer (ch);
        float* send = sendBuffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            send[i] = dry[i] * sendGain[(size_t) i];
    }
}

// The reverb and delay sections in the chosen routing.
void HalcyneAudioProcessor::runSections (const ParamSnapshot& p, int numSamples, double bpm) noexcept
{
    using namespace nuvar::params;
    const int engineIndex = (int) p[revEngine];
    auto copyBus = [numSamples] (juce::AudioBuffer<float>& to, const juce::AudioBuffer<float>& from)
    {
        for (int ch = 0; ch < 2; ++ch)
            to.copyFrom (ch, 0, from, ch, 0, numSamples);
    };
    // Routing 1 and 2 are serial, so the second stage hears the first stage's output; every other
    // value runs both on the same send. Pre-delay always comes right before the reverb.
    switch ((int) p[routing])
    {
        case 1: // Reverb > Delay
            copyBus (reverbBus, sendBuffer);
            runPreDelayStage (p, numSamples, bpm);
            runReverbStage (p, numSamples, engineIndex);
            copyBus (delayBus, reverbBus);
            runDelayStage (p, numSamples, bpm);
            break;
        case 2: // Delay > Reverb
            copyBus (delayBus, sendBuffer);
            runDelayStage (p, numSamples, bpm);
            copyBus (reverbBus, delayBus);
            runPreDelayStage (p, numSamples, bpm);
            runReverbStage (p, numSamples, engineIndex);
            break;
        default: // Parallel
            copyBus (reverbBus, sendBuffer);
            copyBus (delayBus, sendBuffer);
            runPreDelayStage (p, numSamples, bpm);
            runReverbStage (p, numSamples, engineIndex);
            runDelayStage (p, numSamples, bpm);
            break;
    }
}

// Reverb and delay levels, ramped linearly across the block.
void HalcyneAudioProcessor::mixSectionsIntoWetBus (const ParamSnapshot& p, int numSamples) noexcept
{
    using namespace nuvar::params;
    // The target is the level, clamped to 0..1, times its switch, so switching a section off ramps
    // it to zero instead of cutting it.
    revLevelSmoothed.setTargetValue (juce::jlimit (0.0f, 1.0f, p[revLevel] / 100.0f) * (p[revOn] > 0.5f ? 1.0f : 0.0f));
    dlyLevelSmoothed.setTargetValue (juce::jlimit (0.0f, 1.0f, p[dlyLevel] / 100.0f) * (p[dlyOn] > 0.5f ? 1.0f : 0.0f));
    const float rs = revLevelSmoothed.getCurrentValue();
    const float ds = dlyLevelSmoothed.getCurrentValue();
    // The smoothers jump a whole slice ahead and the slice gets a straight line from the start
    // value toward the new one. Example: a 960-sample ramp from 0 to 1 reaches about 0.533 after
    // 512 samples, a step of about 0.00104; the last sample stops one step short, and the next
    // slice starts exactly there.
    revLevelSmoothed.skip (numSamples);
    dlyLevelSmoothed.skip (numSamples);
    const float rStep = (revLevelSmoothed.getCurrentValue() - rs) / (float) numSamples;
    const float dStep = (dlyLevelSmoothed.getCurrentValue() - ds) / (float) numSamples;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* reverb = reverbBus.getReadPointer (ch);
        const float* delay = delayBus.getReadPointer (ch);
        float* wetOut = wetBus.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            wetOut[i] = (rs + rStep * (float) i) * reverb[i] + (ds + dStep * (float) i) * delay[i];
    }
}

// Mix, wet level and output gain.
void HalcyneAudioProcessor::mixOutput (juce::AudioBuffer<float>& output, const ParamSnapshot& p, int numSamples) noexcept
{
    using namespace nuvar::params;
    mixSmoothed.setTargetValue (juce::jlimit (0.0f, 1.0f, p[mix] / 100.0f));
    wetLevelSmoothed.setTargetValue (decibelsToGain (p[wetLevel]));
    outGainSmoothed.setTargetValue (decibelsToGain (p[outGain]));
    const bool soloWet = p[wetSolo] > 0.5f;
    float* wetL = wetBus.getWritePointer (0);
    float* wetR = wetBus.getWritePointer (1);
    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* outL = output.getWritePointer (0);
    float* outR = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    // One sample at mix m, wet level w and output gain g.
    auto mixSample = [&] (auto stereo, int i, float m, float w, float g)
    {
        // The dry part stays full up to half mix and then falls: mix 0 gives dry 1, wet 0; mix 0.5
        // gives dry 1, wet 0.5; mix 0.75 gives dry 0.5, wet 0.75; mix 1 gives dry 0, wet 1. Wet
        // Solo drops the dry part and plays the wet at full mix.
        const float dryGain = soloWet ? 0.0f : juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - m));
        const float wetMix = soloWet ? 1.0f : m;
        const float wetScale = w * wetGain[(size_t) i];
        // The wet bus keeps these scaled samples, which the wet meter in processSlice then reads.
        wetL[i] *= wetScale;
        wetR[i] *= wetScale;
        if constexpr (decltype (stereo)::value)
        {
            outL[i] = g * (dryL[i] * dryGain + wetL[i] * wetMix);
            outR[i] = g * (dryR[i] * dryGain + wetR[i] * wetMix);
        }
        else
        {
            // A mono output gets the average of both dry and both wet channels.
            outL[i] = g * (0.5f * (dryL[i] + dryR[i]) * dryGain + 0.5f * (wetL[i] + wetR[i]) * wetMix);
        }
    };
    auto run = [&] (auto stereo)
    {
        // Smoothers at rest give their target for every sample: the gains are
        // then the block's own, and the loop needs no step per sample.
        if (! mixSmoothed.isSmoothing() && ! wetLevelSmoothed.isSmoothing() && ! outGainSmoothed.isSmoothing())
        {
            const float m = mixSmoothed.getTargetValue(), w = wetLevelSmoothed.getTargetValue(), g = outGainSmoothed.getTargetValue();
            for (int i = 0; i < numSamples; ++i)
                mixSample (stereo, i, m, w, g);
            return;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            const float m = mixSmoothed.getNextValue();
            const float w = wetLevelSmoothed.getNextValue();
            mixSample (stereo, i, m, w, outGainSmoothed.getNextValue());
        }
    };
    // The channel count becomes a type, so each variant of mixSample is compiled without a
    // per-sample branch on it.
    if (outR != nullptr)
        run (std::true_type {});
    else
        run (std::false_type {});
}

// Detector Listen: the output plays what the detector hears.
void HalcyneAudioProcessor::playDetectorSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    for (int ch = 0; ch < juce::jmin (2, output.getNumChannels()); ++ch)
    {
        float* out = output.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            out[i] = (size_t) i < detectorListen.size() ? detectorListen[(size_t) i] : 0.0f;
    }
}

void HalcyneAudioProcessor::playDryOnly (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    if (output.getNumChannels() > 1)
    {
        output.copyFrom (0, 0, dryBuffer, 0, 0, numSamples);
        output.copyFrom (1, 0, dryBuffer, 1, 0, numSamples);
        return;
    }
    float* out = output.getWritePointer (0);
    // A mono output gets the average of the two dry channels.
    for (int i = 0; i < numSamples; ++i)
        out[i] = 0.5f * (dryBuffer.getSample (0, i) + dryBuffer.getSample (1, i));
}

void HalcyneAudioProcessor::publishMeters (float triggerDb, float wetGainNow, float wetDb) noexcept
{
    // Written once per slice, so a block leaves the values of its last slice.
    trigger.store (triggerDb);
    gain.store (wetGainNow);
    wet.store (wetDb);
}

void HalcyneAudioProcessor::runTriggerDetector (const ParamSnapshot& p, int numSamples) noexcept
{
    using namespace nuvar::params;
    nuvar::TriggerDetector::Settings settings;
    settings.enabled = p[trigOn] > 0.5f;
    settings.thresholdDb = p[trigThreshold];
    settings.depthPercent = p[trigDepth];
    settings.attackMs = p[trigAttack];
    settings.holdMs = p[trigHold];
    settings.releaseMs = p[trigRelease];
    settings.highPassHz = p[detectHP];
    settings.lowPassHz = p[detectLP];
    settings.mode = (int) p[trigMode];
    settings.gateShape = (int) p[gateShape];
    // From the mono detector signal the detector fills three per-sample arrays: the wet gain, the
    // send gain and the Detector Listen signal.
    detector.process (detectorMono.data(), numSamples, settings, wetGain.data(), sendGain.data(), detectorListen.data());
}

void HalcyneAudioProcessor::runPreDelayStage (const ParamSnapshot& p, int numSamples, double bpm) noexcept
{
    using namespace nuvar::params;
    float timeMs = p[revPredelay];
    if (p[revPreSync] > 0.5f)
        timeMs = nuvar::syncedTimeMs (juce::jlimit (0, 11, (int) p[revPreDiv]), bpm);
    timeMs = std::min (timeMs, 250.0f);
    // At least one sample of delay; 10 ms at 48 kHz gives 480 samples.
    const float delay = std::max (1.0f, (float) (timeMs * 0.001 * sampleRate));

    preDelayL.delayRun (delay, reverbBus.getWritePointer (0), numSamples);
    preDelayR.delayRun (delay, reverbBus.getWritePointer (1), numSamples);
}

void HalcyneAudioProcessor::runReverbStage (const ParamSnapshot& p, int numSamples, int engineIndex) noexcept
{
    using namespace nuvar::params;
    float* left = reverbBus.getWritePointer (0);
    float* right = reverbBus.getWritePointer (1);

    // The shimmer of the previous block feeds whichever engine plays.
    shimmer.updateSettings ({ p[shimOn] > 0.5f, p[shimmerAmount], p[shimmerFeedback], (int) p[shimmerInterval], engineIndex });
    // What the shimmer generated at the end of the last reverb stage is added into this one's
    // input.
    shimmer.inject (left, right, numSamples);

    const bool frozen = p[revFreeze] > 0.5f;
    // Both algorithmic engines get the freeze flag, so switching between them keeps it.
    hallReverb.freeze = frozen;
    fdnReverb.freeze = frozen;

    // Only the selected engine runs; the others keep their state as it is.
    if (engineIndex == 0)
    {
        hallReverb.setSettings ({ p[revSize], p[revDecay], p[revDamping], p[revModDepth],
                                  p[hallDiffusion], p[hallBassMult], p[hallCrossover], p[hallEarly] });
        hallReverb.process (left, right, numSamples);
    }
    else if (engineIndex == 2)
    {
        convolutionReverb.process (left, right, numSamples);
    }
    else
    {
        fdnReverb.process (left, right, numSamples, { p[revSize], p[revDecay], p[revDamping], p[revModDepth] });
    }

    // Low and high cut; at its 20 Hz minimum the low cut is off.
    const float lowPassCoef = nuvar::onePoleCoefficient (p[revHighCut], sampleRate);
    const float highPassCoef = nuvar::onePoleCoefficient (p[revLowCut], sampleRate);
    const bool lowCutActive = p[revLowCut] > 20.001f;
    // Both channels in one loop: their recursions overlap in the processor.
    float lpL = cutLowPass[0], hpL = cutHighPass[0], lpR = cutLowPass[1], hpR = cutHighPass[1];
    for (int i = 0; i < numSamples; ++i)
    {
        lpL += lowPassCoef * (left[i] - lpL);
        // The tracker keeps running while the low cut is off, so its state is current when the low
        // cut rises above 20 Hz.
        hpL += highPassCoef * (lpL - hpL);
        left[i] = lowCutActive ? lpL - hpL : lpL;
        lpR += lowPassCoef * (right[i] - lpR);
        hpR += highPassCoef * (lpR - hpR);
        right[i] = lowCutActive ? lpR - hpR : lpR;
    }
    // Filter state carries over into the next slice.
    cutLowPass = { lpL, lpR };
    cutHighPass = { hpL, hpR };

    // Width: 100 % leaves the image, 0 % is mono, 200 % doubles the sides.
    const float width = juce::jlimit (0.0f, 2.0f, p[revWidth] / 100.0f);
    // Width 1.5, for instance, keeps the mid and scales the sides by 1.5.
    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = 0.5f * (left[i] + right[i]);
        const float side = 0.5f * (left[i] - right[i]) * width;
        left[i] = mid + side;
        right[i] = mid - side;
    }

    // Runs after width and cuts, so the next slice's injection hears this finished reverb.
    shimmer.generate (left, right, numSamples);
}

void HalcyneAudioProcessor::runDelayStage (const ParamSnapshot& p, int numSamples, double bpm) noexcept
{
    using namespace nuvar::params;
    nuvar::StereoDelay::Parameters parameters;
    parameters.sync = p[dlySync] > 0.5f;
    // Divisions are clamped to 0..11, the range also used for the pre-delay.
    parameters.division = juce::jlimit (0, 11, (int) p[dlyDivision]);
    parameters.divisionR = juce::jlimit (0, 11, (int) p[dlyDivisionR]);
    parameters.timeMs = p[dlyTime];
    parameters.timeRMs = p[dlyTimeR];
    parameters.feedbackPercent = p[dlyFeedback];
    parameters.lowCutHz = p[dlyLowCut];
    parameters.highCutHz = p[dlyHighCut];
    parameters.pingPong = p[dlyPingPong] > 0.5f;
    stereoDelay.process (delayBus.getWritePointer (0), delayBus.getWritePointer (1), numSamples, parameters, bpm);
}

void HalcyneAudioProcessor::runWetEQ (const ParamSnapshot& p, int numSamples) noexcept
{
    using namespace nuvar::params;
    nuvar::WetEQ::Settings s;
    s.lowType = (int) p[eqLowType];
    s.lowFreq = p[eqLowFreq];
    s.lowGain = p[eqLowGain];
    s.lowQ = p[eqLowQ];
    // The slope choice index counts from 0; the EQ takes it counted from 1.
    s.lowSlope = (int) p[eqLowSlope] + 1;
    s.lowMidFreq = p[eqLowMidFreq];
    s.lowMidGain = p[eqLowMidGain];
    s.lowMidQ = p[eqLowMidQ];
    s.hiMidFreq = p[eqHiMidFreq];
    s.hiMidGain = p[eqHiMidGain];
    s.hiMidQ = p[eqHiMidQ];
    s.highType = (int) p[eqHighType];
    s.highFreq = p[eqHighFreq];
    s.highGain = p[eqHighGain];
    s.highQ = p[eqHighQ];
    s.highSlope = (int) p[eqHighSlope] + 1;
    s.enabled = p[eqOn] > 0.5f;
    wetEQ.process (wetBus.getWritePointer (0), wetBus.getWritePointer (1), numSamples, s);
}

void HalcyneAudioProcessor::applyAir (const ParamSnapshot& p, int numSamples) noexcept
{
    // 0..100 % maps to 0..1, and the shelf boost to 0..24 dB: amount 0.5 asks for 12 dB, a gain of
    // about 3.98 at 3500 Hz.
    const float amount = juce::jlimit (0.0f, 1.0f, p[nuvar::params::revAir] / 100.0f);
    // Coefficients are rebuilt only when the amount changes, and then written into the existing
    // object, not a new one.
    if (amount != lastAir)
    {
        lastAir = amount;
        *airCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
            sampleRate, 3500.0f, 0.707f, std::pow (10.0f, 24.0f * amount / 20.0f));
    }
    // At zero the shelf is skipped entirely; lastAir already holds 0, so a later rise rebuilds the
    // coefficients.
    if (amount <= 0.0f)
        return;

    // The framework's second-order filter step (transposed direct form II),
    // both channels in one loop so their recursions overlap in the processor.
    const float* c = airCoefficients->getRawCoefficients(); // b0 b1 b2 a1 a2
    const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    float* left = wetBus.getWritePointer (0);
    float* right = wetBus.getWritePointer (1);
    auto [l1, l2] = airState[0];
    auto [r1, r2] = airState[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i], xR = right[i];
        const float yL = (b0 * xL) + l1, yR = (b0 * xR) + r1;
        l1 = (b1 * xL) - (a1 * yL) + l2;
        r1 = (b1 * xR) - (a1 * yR) + r2;
        l2 = (b2 * xL) - (a2 * yL);
        r2 = (b2 * xR) - (a2 * yR);
        left[i] = yL;
        right[i] = yR;
    }
    // Filter state carries into the next slice.
    airState = { { { l1, l2 }, { r1, r2 } } };
}

//==============================================================================
void HalcyneAudioProcessor::applyImpulseResponseShapingStep()
{
    using namespace nuvar::params;
    // Shaping applies only to the convolution engine, and only once it reports itself ready.
    if (readChoice (revEngine) != 2 || ! convolutionReverb.isReady())
        return;

    const float size = readParam (revSize);
    const float length = readParam (irLength);
    const bool reverse = readSwitch (irReverse);

    // Equal within single precision; a remembered value that is not finite
    // (never, in practice) compares exactly.
    auto same = [] (float remembered, float now)
    {
        if (! std::isfinite (remembered))
            return remembered == now;
        const float difference = std::abs (remembered - now);
        return difference <= std::numeric_limits<float>::min()
               || difference <= std::max (std::abs (remembered), std::abs (now)) * std::numeric_limits<float>::epsilon();
    };

    // Any change restarts the count and remembers the new values, so shaping waits until the
    // controls hold still.
    if (! same (lastIrSize, size) || ! same (lastIrLength, length) || reverse != lastIrReverse)
    {
        lastIrSize = size;
        lastIrLength = length;
        lastIrReverse = reverse;
        irStableTicks = 0;
        return;
    }
    // Four unchanged ticks in a row, about 160 ms at the 40 ms interval, apply the shaping once;
    // the count then climbs past four and does not fire again until a change resets it. A negative
    // count never reaches four here.
    if (irStableTicks >= 0 && ++irStableTicks == 4)
    {
        convolutionReverb.stretchControl = size;
        convolutionReverb.lengthPercent = length;
        convolutionReverb.reverse = reverse;
        convolutionReverb.applyShaping();
    }
}

void HalcyneAudioProcessor::timerCallback()
{
    using namespace nuvar::params;

    applyImpulseResponseShapingStep();
    convolutionReverb.releaseFadedEngine();

    // The shimmer follows the reverb switch off (never back on).
    const auto* revOnValue = paramValues[revOn];
    const auto* shimOnValue = paramValues[shimOn];
    // A missing reverb-switch value counts as NaN, which is treated as off.
    const float revOnNow = revOnValue != nullptr ? revOnValue->load() : std::numeric_limits<float>::quiet_NaN();
    if (! (std::isfinite (revOnNow) && revOnNow >= 0.5f) && shimOnValue != nullptr)
    {
        const float shimOnNow = shimOnValue->load();
        if (std::isfinite (shimOnNow) && shimOnNow > 0.5f)
            if (auto* shimParam = apvts.getParameter ("shimOn"))
                shimParam->setValueNotifyingHost (0.0f);
    }

    // Latency follows the lookahead.
    const int latency = lookaheadInSamples (paramValues[trigLookahead] != nullptr ? paramValues[trigLookahead]->load() : 0.0f,
                                            sampleRate);
    // The host is told only when the figure changes and differs from what it already reports.
    if (latency != lastLatencySamples)
    {
        lastLatencySamples = latency;
        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }
}

//==============================================================================
juce::AudioProcessorEditor* HalcyneAudioProcessor::createEditor()
{
   #if HALCYNE_HEADLESS
    // Builds without the web view (sanitizer and fuzzing builds) show the framework's generic editor.
    return new juce::GenericAudioProcessorEditor (*this);
   #else
    // The editor keeps a reference to this processor, so it must not outlive it.
    return new HalcyneAudioProcessorEditor (*this);
   #endif
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host's entry point; each call makes a new, independent processor.
    return new HalcyneAudioProcessor();
}
