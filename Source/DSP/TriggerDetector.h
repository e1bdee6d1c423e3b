#pragma once

namespace nuvar
{
// The trigger detector: band-limits a mono detector signal, follows its peak
// level, compares it with a threshold and drives a gain envelope with attack,
// hold and release. "Duck" lowers the wet output while triggered, "Gate" opens
// it only while triggered (following the signal, or as a fixed attack-hold-
// release cycle on each rising edge), "Inverse" lowers what is sent into the
// effects while triggered.
class TriggerDetector
{
public:
    enum class Mode { duck = 0, gate = 1, inverse = 2 };

    // The settings as read once per block.
    struct Settings
    {
        bool enabled = true;          // off: depth 0, the gains stay at unity
        float thresholdDb = -30.0f;
        float depthPercent = 100.0f;
        float attackMs = 5.0f, holdMs = 80.0f, releaseMs = 300.0f;
        float highPassHz = 20.0f, lowPassHz = 20000.0f;
        int mode = 0;                 // Mode as an index
        int gateShape = 0;            // 0 follows the signal, 1 plays a fixed cycle per trigger
    };

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // Fills the per-sample wet gain, send gain and band-limited detector signal
    // (the "Detector Listen" output) for `numSamples` samples of `detectorIn`.
    void process (const float* detectorIn, int numSamples, const Settings& settings,
                  float* wetGain, float* sendGain, float* listen) noexcept;

    // The level follower's value (linear), for the trigger meter.
    float getEnvelope() const noexcept { return state.envelope; }

private:
    struct State
    {
        float lpState = 0.0f, hpState = 0.0f;
        float envelope = 0.0f;
        float gateGain = 0.0f;
        int holdCounter = 0;
        bool wasAbove = false;
        int triggerState = 0; // 0 idle, 1 attack, 2 hold, 3 release
    };

    struct Coefficients
    {
        float thresholdLin, attack, release, envAttack, envRelease, highPass, lowPass, depth;
        int holdSamples;
    };

    Coefficients coefficientsFor (const Settings& settings) const noexcept;
    static void advanceTriggerCycle (State& s, bool above, const Coefficients& c) noexcept;
    static void advanceFollow (State& s, bool above, const Coefficients& c) noexcept;

    double sampleRate = 44100.0;
    State state;
};
} // namespace nuvar
