/*
 * Maps each parameter's position to its identifier string and back: the enum numbers the
 * parameters from 0, count closes it and sizes the string table, and indexOf turns a string into
 * its position.
 */
#pragma once

#include <array>
#include <string_view>

// Parameter identifiers in host index order. The processor, the relays, the
// presets, the saved state and the page all address parameters by these strings.
namespace nuvar::params
{
// Each enumerator's value is its position, from trigOn at 0 upward; count is not a parameter but
// the number of those before it, so a new parameter goes before count.
enum Index : int
{
    trigOn, revOn, dlyOn, shimOn, outOn,
    trigSource, trigMode, gateShape, trigThreshold, trigDepth,
    trigAttack, trigHold, trigRelease, trigLookahead, detectHP, detectLP,
    revEngine, revSize, revDecay, revPredelay, revPreSync, revPreDiv, revFreeze,
    revDamping, revModDepth, revLowCut, revHighCut, revAir, revWidth,
    irReverse, irLength,
    hallDiffusion, hallBassMult, hallCrossover, hallEarly,
    shimmerInterval, shimmerAmount, shimmerFeedback,
    dlySync, dlyDivision, dlyPingPong, dlyTime, dlyFeedback, dlyLowCut, dlyHighCut,
    dlyDivisionR, dlyTimeR,
    routing, revLevel, dlyLevel,
    eqOn, eqLowType, eqLowSlope, eqHighType, eqHighSlope,
    eqLowFreq, eqLowGain, eqLowQ, eqLowMidFreq, eqLowMidGain, eqLowMidQ,
    eqHiMidFreq, eqHiMidGain, eqHiMidQ, eqHighFreq, eqHighGain, eqHighQ,
    mix, wetLevel, outGain, wetSolo, detSolo,
    count
};

// Entry i must be enumerator i's name, since this table is read by index and searched by indexOf;
// a shift here would move every later identifier onto the wrong parameter.
inline constexpr std::array<std::string_view, count> ids {
    "trigOn", "revOn", "dlyOn", "shimOn", "outOn",
    "trigSource", "trigMode", "gateShape", "trigThreshold", "trigDepth",
    "trigAttack", "trigHold", "trigRelease", "trigLookahead", "detectHP", "detectLP",
    "revEngine", "revSize", "revDecay", "revPredelay", "revPreSync", "revPreDiv", "revFreeze",
    "revDamping", "revModDepth", "revLowCut", "revHighCut", "revAir", "revWidth",
    "irReverse", "irLength",
    "hallDiffusion", "hallBassMult", "hallCrossover", "hallEarly",
    "shimmerInterval", "shimmerAmount", "shimmerFeedback",
    "dlySync", "dlyDivision", "dlyPingPong", "dlyTime", "dlyFeedback", "dlyLowCut", "dlyHighCut",
    "dlyDivisionR", "dlyTimeR",
    "routing", "revLevel", "dlyLevel",
    "eqOn", "eqLowType", "eqLowSlope", "eqHighType", "eqHighSlope",
    "eqLowFreq", "eqLowGain", "eqLowQ", "eqLowMidFreq", "eqLowMidGain", "eqLowMidQ",
    "eqHiMidFreq", "eqHiMidGain", "eqHiMidQ", "eqHighFreq", "eqHighGain", "eqHighQ",
    "mix", "wetLevel", "outGain", "wetSolo", "detSolo",
};

// Linear search that can run at compile time. Matching is exact and case-sensitive, any string not
// in ids gives -1, and indexOf ("revDecay") gives 18.
inline constexpr int indexOf (std::string_view id) noexcept
{
    for (int i = 0; i < count; ++i)
        if (ids[(size_t) i] == id)
            return i;
    return -1;
}
} // namespace nuvar::params
