/*
 * Builds the plug-in's parameter set, which the host and the saved state address by these ids.
 * Each parameter carries the same version hint in its ParameterID. Floats get a continuous, skewed
 * range with a unit label, choices get an item list and a default index, and switches get a
 * default state. The order of the add calls is the order in which the layout holds them. The
 * page's getAllParams reports only the ids listed in NativeFunctions.h and skips any that this
 * layout lacks.
 */
#include "ParameterLayout.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
constexpr int versionHint = 1;

// An interval of 0 leaves the range unstepped. A skew below 1 gives more travel to the low end.
// For example, trigAttack (0.1 to 200, skew 0.35) at mid-travel maps to about 0.1 + 199.9 ×
// 0.5^(1/0.35) ≈ 27.7 ms.
void addFloat (Layout& layout, const char* id, const char* name,
               float minimum, float maximum, float defaultValue, float skew, const char* unit)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, versionHint }, name,
        juce::NormalisableRange<float> (minimum, maximum, 0.0f, skew, false),
        defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (unit)));
}

void addBool (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { id, versionHint }, name, defaultValue));
}

// The parameter's value is an index into items. Reordering or inserting items therefore changes
// what saved states and automation select.
void addChoice (Layout& layout, const char* id, const char* name,
                const juce::StringArray& items, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { id, versionHint }, name, items, defaultIndex));
}

// One static list, built on first use, serves all three division choices, so their indices agree.
// Index 3 is "1/8" and index 4 is "1/16".
const juce::StringArray& noteDivisions()
{
    static const juce::StringArray divisions { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32",
                                               "1/4.", "1/8.", "1/16.", "1/4T", "1/8T", "1/16T" };
    return divisions;
}
} // namespace

namespace nuvar
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout p;
    // Default index 1 selects "24" for both EQ slope choices.
    const juce::StringArray slopes { "12", "24", "36", "48" };

    // Every section switch starts on.
    addBool (p, "trigOn", "Trigger On", true);
    addBool (p, "revOn", "Reverb On", true);
    addBool (p, "dlyOn", "Delay On", true);
    addBool (p, "shimOn", "Shimmer On", true);
    addBool (p, "outOn", "Plug-in On", true);
    addChoice (p, "trigSource", "Trigger Source", { "Internal", "Sidechain" }, 0);
    addChoice (p, "trigMode", "Trigger Mode", { "Duck", "Gate", "Inverse" }, 0);
    addChoice (p, "gateShape", "Gate Shape", { "Follow", "Trigger" }, 0);
    addFloat (p, "trigThreshold", "Threshold", -60.0f, 0.0f, -30.0f, 1.0f, "dB");
    addFloat (p, "trigDepth", "Depth", 0.0f, 100.0f, 100.0f, 1.0f, "%");
    addFloat (p, "trigAttack", "Attack", 0.1f, 200.0f, 5.0f, 0.35f, "ms");
    addFloat (p, "trigHold", "Hold", 0.0f, 1000.0f, 80.0f, 0.5f, "ms");
    addFloat (p, "trigRelease", "Release", 1.0f, 2000.0f, 300.0f, 0.35f, "ms");
    addFloat (p, "trigLookahead", "Lookahead", 0.0f, 20.0f, 0.0f, 1.0f, "ms");
    addFloat (p, "detectHP", "Detect HP", 20.0f, 2000.0f, 20.0f, 0.3f, "Hz");
    addFloat (p, "detectLP", "Detect LP", 200.0f, 20000.0f, 20000.0f, 0.3f, "Hz");
    addChoice (p, "revEngine", "Reverb Engine", { "Hall", "FDN", "Convolution" }, 0);
    addFloat (p, "revSize", "Size", 0.0f, 100.0f, 55.0f, 1.0f, "%");
    addFloat (p, "revDecay", "Decay", 0.1f, 20.0f, 2.5f, 0.35f, "s");
    addFloat (p, "revPredelay", "Pre-delay", 0.0f, 250.0f, 20.0f, 0.6f, "ms");
    addBool (p, "revPreSync", "Pre-delay Sync", false);
    // With index 4, the synced pre-delay defaults to "1/16".
    addChoice (p, "revPreDiv", "Pre-delay Division", noteDivisions(), 4);
    addBool (p, "revFreeze", "Freeze", false);
    addFloat (p, "revDamping", "Damping", 0.0f, 100.0f, 40.0f, 1.0f, "%");
    addFloat (p, "revModDepth", "Modulation", 0.0f, 100.0f, 25.0f, 1.0f, "%");
    addFloat (p, "revLowCut", "Low Cut", 20.0f, 1000.0f, 120.0f, 0.35f, "Hz");
    addFloat (p, "revHighCut", "High Cut", 100.0f, 20000.0f, 12000.0f, 0.35f, "Hz");
    addFloat (p, "revAir", "Air", 0.0f, 100.0f, 0.0f, 1.0f, "%");
    addFloat (p, "revWidth", "Width", 0.0f, 200.0f, 100.0f, 1.0f, "%");
    addBool (p, "irReverse", "IR Reverse", false);
    // The default of 100 percent uses the whole response. The length can drop to 5 percent.
    addFloat (p, "irLength", "IR Length", 5.0f, 100.0f, 100.0f, 1.0f, "%");
    addFloat (p, "hallDiffusion", "Diffusion", 0.0f, 100.0f, 70.0f, 1.0f, "%");
    addFloat (p, "hallBassMult", "Bass Multiply", 0.2f, 4.0f, 1.5f, 0.7f, "x");
    addFloat (p, "hallCrossover", "Crossover", 40.0f, 2000.0f, 400.0f, 0.4f, "Hz");
    addFloat (p, "hallEarly", "Early Refl", 0.0f, 100.0f, 25.0f, 1.0f, "%");
    addChoice (p, "shimmerInterval", "Shimmer Interval", { "+12", "+7", "+24", "-12", "+12/+19" }, 0);
    addFloat (p, "shimmerAmount", "Shimmer", 0.0f, 100.0f, 0.0f, 1.0f, "%");
    addFloat (p, "shimmerFeedback", "Shimmer Fbk", 0.0f, 100.0f, 50.0f, 1.0f, "%");
    addBool (p, "dlySync", "Delay Sync", true);
    // The left delay defaults to "1/8" and, below, the right one to "1/16", so the two sides start
    // apart.
    addChoice (p, "dlyDivision", "Division", noteDivisions(), 3);
    addBool (p, "dlyPingPong", "Ping-Pong", false);
    addFloat (p, "dlyTime", "Delay Time", 1.0f, 2000.0f, 375.0f, 0.35f, "ms");
    // The range reaches 110 percent, above unity.
    addFloat (p, "dlyFeedback", "Feedback", 0.0f, 110.0f, 35.0f, 1.0f, "%");
    addFloat (p, "dlyLowCut", "Delay Low Cut", 20.0f, 2000.0f, 150.0f, 0.35f, "Hz");
    addFloat (p, "dlyHighCut", "Delay High Cut", 1000.0f, 20000.0f, 8000.0f, 0.35f, "Hz");
    addChoice (p, "dlyDivisionR", "Division R", noteDivisions(), 4);
    addFloat (p, "dlyTimeR", "Delay Time R", 1.0f, 2000.0f, 250.0f, 0.35f, "ms");
    addChoice (p, "routing", "Routing", { "Parallel", "Reverb > Delay", "Delay > Reverb" }, 0);
    addFloat (p, "revLevel", "Reverb Amount", 0.0f, 100.0f, 70.0f, 1.0f, "%");
    addFloat (p, "dlyLevel", "Delay Amount", 0.0f, 100.0f, 35.0f, 1.0f, "%");
    addBool (p, "eqOn", "EQ On", true);
    addChoice (p, "eqLowType", "EQ Low Type", { "Shelf", "High Pass" }, 0);
    addChoice (p, "eqLowSlope", "EQ Low Slope", slopes, 1);
    addChoice (p, "eqHighType", "EQ High Type", { "Shelf", "Low Pass" }, 0);
    addChoice (p, "eqHighSlope", "EQ High Slope", slopes, 1);
    addFloat (p, "eqLowFreq", "EQ Low Freq", 20.0f, 1000.0f, 120.0f, 0.4f, "Hz");
    addFloat (p, "eqLowGain", "EQ Low Gain", -24.0f, 24.0f, 0.0f, 1.0f, "dB");
    // The empty unit leaves Q without a label. A default of 0.707 sits inside the 0.2 to 12 range.
    addFloat (p, "eqLowQ", "EQ Low Q", 0.2f, 12.0f, 0.707f, 0.35f, "");
    addFloat (p, "eqLowMidFreq", "EQ Low Mid Freq", 100.0f, 2000.0f, 400.0f, 0.5f, "Hz");
    addFloat (p, "eqLowMidGain", "EQ Low Mid Gain", -24.0f, 24.0f, 0.0f, 1.0f, "dB");
    addFloat (p, "eqLowMidQ", "EQ Low Mid Q", 0.2f, 24.0f, 0.9f, 0.3f, "");
    addFloat (p, "eqHiMidFreq", "EQ Hi Mid Freq", 500.0f, 8000.0f, 2500.0f, 0.5f, "Hz");
    addFloat (p, "eqHiMidGain", "EQ Hi Mid Gain", -24.0f, 24.0f, 0.0f, 1.0f, "dB");
    addFloat (p, "eqHiMidQ", "EQ Hi Mid Q", 0.2f, 24.0f, 0.9f, 0.3f, "");
    addFloat (p, "eqHighFreq", "EQ High Freq", 500.0f, 20000.0f, 8000.0f, 0.4f, "Hz");
    addFloat (p, "eqHighGain", "EQ High Gain", -24.0f, 24.0f, 0.0f, 1.0f, "dB");
    addFloat (p, "eqHighQ", "EQ High Q", 0.2f, 12.0f, 0.707f, 0.35f, "");
    addFloat (p, "mix", "Mix", 0.0f, 100.0f, 50.0f, 1.0f, "%");
    addFloat (p, "wetLevel", "Wet Level", -24.0f, 24.0f, 0.0f, 1.0f, "dB");
    addFloat (p, "outGain", "Output", -24.0f, 24.0f, 0.0f, 1.0f, "dB");
    addBool (p, "wetSolo", "Wet Solo", false);
    addBool (p, "detSolo", "Detector Listen", false);
    return p;
}
} // namespace nuvar
