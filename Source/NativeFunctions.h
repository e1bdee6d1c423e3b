#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "Version.h"

#include <array>
#include <string_view>

class HalcyneAudioProcessor;

namespace nuvar
{
inline constexpr int designWidth = 1220;
inline constexpr int designHeight = 1008;
inline constexpr size_t maxUploadBytes = 104857600; // 100 MiB

// The 72 parameter identifiers in the page's order: continuous parameters
// (slider relays), choices (combo-box relays), switches (toggle relays).
inline constexpr std::array<std::string_view, 46> sliderParameterIds {
    "trigThreshold", "trigDepth", "trigAttack", "trigHold", "trigRelease", "trigLookahead", "detectHP", "detectLP",
    "revSize", "revDecay", "revPredelay", "revDamping", "revModDepth", "revLowCut", "revHighCut", "revWidth", "revAir",
    "hallDiffusion", "hallBassMult", "hallCrossover", "hallEarly", "irLength", "shimmerAmount", "shimmerFeedback",
    "dlyTime", "dlyTimeR", "dlyFeedback", "dlyLowCut", "dlyHighCut", "revLevel", "dlyLevel",
    "eqLowFreq", "eqLowGain", "eqLowQ", "eqLowMidFreq", "eqLowMidGain", "eqLowMidQ",
    "eqHiMidFreq", "eqHiMidGain", "eqHiMidQ", "eqHighFreq", "eqHighGain", "eqHighQ", "mix", "wetLevel", "outGain",
};
inline constexpr std::array<std::string_view, 13> comboParameterIds {
    "trigSource", "trigMode", "gateShape", "revEngine", "revPreDiv", "dlyDivision", "dlyDivisionR", "routing",
    "shimmerInterval", "eqLowType", "eqLowSlope", "eqHighType", "eqHighSlope",
};
inline constexpr std::array<std::string_view, 13> toggleParameterIds {
    "trigOn", "revOn", "dlyOn", "shimOn", "outOn", "revPreSync", "revFreeze", "dlySync", "dlyPingPong",
    "irReverse", "eqOn", "wetSolo", "detSolo",
};

inline juce::String toString (std::string_view id) { return juce::String (id.data(), id.size()); }

// The impulse-response description: { hasIR, name, available, folder }.
juce::var irInfoFor (HalcyneAudioProcessor& processor);

struct NamedNativeFunction
{
    const char* name;
    juce::WebBrowserComponent::NativeFunction function;
};

// The page's twenty-one native functions, in registration order, over the
// processor, the window they resize and hand focus back from, and the window's
// file dialog. Usable without a web view: each is a plain callable.
std::vector<NamedNativeFunction> makeNativeFunctions (HalcyneAudioProcessor& processor, juce::Component& editor,
                                                      std::unique_ptr<juce::FileChooser>& fileChooser);
} // namespace nuvar
