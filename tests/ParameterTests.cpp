// The 72 host parameters: order, names, kinds, ranges, defaults, skews, labels
// and the texts a host shows.
#include "TestHelpers.h"

#include "DSP/Params.h"

namespace
{
enum class Kind { Float, Bool, Choice };

// One row of the expected parameter table. Bools have range 0..1, and choices have range 0 to the
// last index. Both use skew 1.
struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // For bools and choices the default is a plain value: 0 or 1 for a bool, or an item index for
    // a choice.
    float minimum, maximum, defaultValue, skew; // bool/choice: default only (index or 0/1)
    const char* unitOrItems;                  // float: unit label; choice: items joined by '|'
};

// Twelve items, indices 0 to 11, shared by both delay divisions and the pre-delay division. Index
// 3 is 1/8 and index 4 is 1/16.
constexpr const char* divisions = "1/1|1/2|1/4|1/8|1/16|1/32|1/4.|1/8.|1/16.|1/4T|1/8T|1/16T";

// Rows follow the host's parameter order. Every test below indexes this table by that position.
const Expected table[] = {
    { "trigOn", "Trigger On", Kind::Bool, 0, 1, 1, 1, "" },
    { "revOn", "Reverb On", Kind::Bool, 0, 1, 1, 1, "" },
    { "dlyOn", "Delay On", Kind::Bool, 0, 1, 1, 1, "" },
    { "shimOn", "Shimmer On", Kind::Bool, 0, 1, 1, 1, "" },
    { "outOn", "Plug-in On", Kind::Bool, 0, 1, 1, 1, "" },
    { "trigSource", "Trigger Source", Kind::Choice, 0, 1, 0, 1, "Internal|Sidechain" },
    { "trigMode", "Trigger Mode", Kind::Choice, 0, 2, 0, 1, "Duck|Gate|Inverse" },
    { "gateShape", "Gate Shape", Kind::Choice, 0, 1, 0, 1, "Follow|Trigger" },
    { "trigThreshold", "Threshold", Kind::Float, -60, 0, -30, 1, "dB" },
    { "trigDepth", "Depth", Kind::Float, 0, 100, 100, 1, "%" },
    { "trigAttack", "Attack", Kind::Float, 0.1f, 200, 5, 0.35f, "ms" },
    { "trigHold", "Hold", Kind::Float, 0, 1000, 80, 0.5f, "ms" },
    { "trigRelease", "Release", Kind::Float, 1, 2000, 300, 0.35f, "ms" },
    { "trigLookahead", "Lookahead", Kind::Float, 0, 20, 0, 1, "ms" },
    { "detectHP", "Detect HP", Kind::Float, 20, 2000, 20, 0.3f, "Hz" },
    { "detectLP", "Detect LP", Kind::Float, 200, 20000, 20000, 0.3f, "Hz" },
    { "revEngine", "Reverb Engine", Kind::Choice, 0, 2, 0, 1, "Hall|FDN|Convolution" },
    { "revSize", "Size", Kind::Float, 0, 100, 55, 1, "%" },
    { "revDecay", "Decay", Kind::Float, 0.1f, 20, 2.5f, 0.35f, "s" },
    { "revPredelay", "Pre-delay", Kind::Float, 0, 250, 20, 0.6f, "ms" },
    { "revPreSync", "Pre-delay Sync", Kind::Bool, 0, 1, 0, 1, "" },
    { "revPreDiv", "Pre-delay Division", Kind::Choice, 0, 11, 4, 1, divisions },
    { "revFreeze", "Freeze", Kind::Bool, 0, 1, 0, 1, "" },
    { "revDamping", "Damping", Kind::Float, 0, 100, 40, 1, "%" },
    { "revModDepth", "Modulation", Kind::Float, 0, 100, 25, 1, "%" },
    { "revLowCut", "Low Cut", Kind::Float, 20, 1000, 120, 0.35f, "Hz" },
    { "revHighCut", "High Cut", Kind::Float, 100, 20000, 12000, 0.35f, "Hz" },
    { "revAir", "Air", Kind::Float, 0, 100, 0, 1, "%" },
    { "revWidth", "Width", Kind::Float, 0, 200, 100, 1, "%" },
    { "irReverse", "IR Reverse", Kind::Bool, 0, 1, 0, 1, "" },
    { "irLength", "IR Length", Kind::Float, 5, 100, 100, 1, "%" },
    { "hallDiffusion", "Diffusion", Kind::Float, 0, 100, 70, 1, "%" },
    { "hallBassMult", "Bass Multiply", Kind::Float, 0.2f, 4, 1.5f, 0.7f, "x" },
    { "hallCrossover", "Crossover", Kind::Float, 40, 2000, 400, 0.4f, "Hz" },
    { "hallEarly", "Early Refl", Kind::Float, 0, 100, 25, 1, "%" },
    { "shimmerInterval", "Shimmer Interval", Kind::Choice, 0, 4, 0, 1, "+12|+7|+24|-12|+12/+19" },
    { "shimmerAmount", "Shimmer", Kind::Float, 0, 100, 0, 1, "%" },
    { "shimmerFeedback", "Shimmer Fbk", Kind::Float, 0, 100, 50, 1, "%" },
    { "dlySync", "Delay Sync", Kind::Bool, 0, 1, 1, 1, "" },
    { "dlyDivision", "Division", Kind::Choice, 0, 11, 3, 1, divisions },
    { "dlyPingPong", "Ping-Pong", Kind::Bool, 0, 1, 0, 1, "" },
    { "dlyTime", "Delay Time", Kind::Float, 1, 2000, 375, 0.35f, "ms" },
    { "dlyFeedback", "Feedback", Kind::Float, 0, 110, 35, 1, "%" },
    { "dlyLowCut", "Delay Low Cut", Kind::Float, 20, 2000, 150, 0.35f, "Hz" },
    { "dlyHighCut", "Delay High Cut", Kind::Float, 1000, 20000, 8000, 0.35f, "Hz" },
    { "dlyDivisionR", "Division R", Kind::Choice, 0, 11, 4, 1, divisions },
    { "dlyTimeR", "Delay Time R", Kind::Float, 1, 2000, 250, 0.35f, "ms" },
    { "routing", "Routing", Kind::Choice, 0, 2, 0, 1, "Parallel|Reverb > Delay|Delay > Reverb" },
    { "revLevel", "Reverb Amount", Kind::Float, 0, 100, 70, 1, "%" },
    { "dlyLevel", "Delay Amount", Kind::Float, 0, 100, 35, 1, "%" },
    { "eqOn", "EQ On", Kind::Bool, 0, 1, 1, 1, "" },
    { "eqLowType", "EQ Low Type", Kind::Choice, 0, 1, 0, 1, "Shelf|High Pass" },
    { "eqLowSlope", "EQ Low Slope", Kind::Choice, 0, 3, 1, 1, "12|24|36|48" },
    { "eqHighType", "EQ High Type", Kind::Choice, 0, 1, 0, 1, "Shelf|Low Pass" },
    { "eqHighSlope", "EQ High Slope", Kind::Choice, 0, 3, 1, 1, "12|24|36|48" },
    { "eqLowFreq", "EQ Low Freq", Kind::Float, 20, 1000, 120, 0.4f, "Hz" },
    { "eqLowGain", "EQ Low Gain", Kind::Float, -24, 24, 0, 1, "dB" },
    { "eqLowQ", "EQ Low Q", Kind::Float, 0.2f, 12, 0.707f, 0.35f, "" },
    { "eqLowMidFreq", "EQ Low Mid Freq", Kind::Float, 100, 2000, 400, 0.5f, "Hz" },
    { "eqLowMidGain", "EQ Low Mid Gain", Kind::Float, -24, 24, 0, 1, "dB" },
    { "eqLowMidQ", "EQ Low Mid Q", Kind::Float, 0.2f, 24, 0.9f, 0.3f, "" },
    { "eqHiMidFreq", "EQ Hi Mid Freq", Kind::Float, 500, 8000, 2500, 0.5f, "Hz" },
    { "eqHiMidGain", "EQ Hi Mid Gain", Kind::Float, -24, 24, 0, 1, "dB" },
    { "eqHiMidQ", "EQ Hi Mid Q", Kind::Float, 0.2f, 24, 0.9f, 0.3f, "" },
    { "eqHighFreq", "EQ High Freq", Kind::Float, 500, 20000, 8000, 0.4f, "Hz" },
    { "eqHighGain", "EQ High Gain", Kind::Float, -24, 24, 0, 1, "dB" },
    { "eqHighQ", "EQ High Q", Kind::Float, 0.2f, 12, 0.707f, 0.35f, "" },
    { "mix", "Mix", Kind::Float, 0, 100, 50, 1, "%" },
    { "wetLevel", "Wet Level", Kind::Float, -24, 24, 0, 1, "dB" },
    { "outGain", "Output", Kind::Float, -24, 24, 0, 1, "dB" },
    { "wetSolo", "Wet Solo", Kind::Bool, 0, 1, 0, 1, "" },
    { "detSolo", "Detector Listen", Kind::Bool, 0, 1, 0, 1, "" },
};

class ParameterTable : public ::testing::Test
{
protected:
    HalcyneAudioProcessor processor;
};
} // namespace

TEST_F (ParameterTable, HostSeesSeventyTwoParametersInTableOrder)
{
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 72);
    ASSERT_EQ (std::size (table), 72u);
    ASSERT_EQ ((int) nuvar::params::count, 72);

    int floats = 0, bools = 0, choices = 0;
    for (int i = 0; i < 72; ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (nuvar::params::ids[(size_t) i], row.id);
        // A maximum length of 100 is long enough that every name comes back whole.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());

        // The normalised default converted back to a plain value, so it can be compared with the
        // table's plain defaults.
        const float defaultPlain = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto& range = parameter->getNormalisableRange();
        switch (row.kind)
        {
            case Kind::Float:
            {
                ++floats;
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                EXPECT_FLOAT_EQ (range.start, row.minimum);
                EXPECT_FLOAT_EQ (range.end, row.maximum);
                EXPECT_FLOAT_EQ (range.skew, row.skew);
                // An interval of 0 means the float steps continuously.
                EXPECT_FLOAT_EQ (range.interval, 0.0f);
                EXPECT_FALSE (range.symmetricSkew);
                // A relative tolerance: detectLP's default of 20000 allows 2.0, and
                // trigThreshold's -30 allows 0.003.
                EXPECT_NEAR (defaultPlain, row.defaultValue, 1.0e-4f * std::max (1.0f, std::abs (row.defaultValue)));
                EXPECT_EQ (parameter->getLabel(), row.unitOrItems);
                break;
            }
            case Kind::Bool:
                ++bools;
                ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
                // Bool defaults are exactly 0 or 1, so exact equality holds.
                EXPECT_EQ (defaultPlain, row.defaultValue);
                EXPECT_EQ (parameter->getLabel(), "");
                break;
            case Kind::Choice:
            {
                ++choices;
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices.joinIntoString ("|"), row.unitOrItems);
                EXPECT_EQ (choice->getIndex(), (int) row.defaultValue);
                // A choice's maximum in the table is its last index, the item count minus one.
                EXPECT_EQ ((float) (choice->choices.size() - 1), row.maximum);
                break;
            }
        }
        // The live value the engines read is the plain default.
        EXPECT_NEAR (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue, 1.0e-4f * std::max (1.0f, std::abs (row.defaultValue)));
    }
    // 46 + 13 + 13 = 72, so each row was checked under exactly one kind.
    EXPECT_EQ (floats, 46);
    EXPECT_EQ (bools, 13);
    EXPECT_EQ (choices, 13);
}

TEST_F (ParameterTable, StateTreeHasOneParamChildPerParameterInOrder)
{
    const auto state = processor.apvts.copyState();
    // The saved state's root type and child layout are what stored sessions depend on, so changing
    // them affects existing saves.
    EXPECT_EQ (state.getType().toString(), "PARAMS");
    ASSERT_EQ (state.getNumChildren(), 72);
    for (int i = 0; i < 72; ++i)
    {
        EXPECT_EQ (state.getChild (i).getType().toString(), "PARAM");
        // Children must follow host order and be identified by their "id" property.
        EXPECT_EQ (state.getChild (i).getProperty ("id").toString(), table[i].id);
    }
}

TEST_F (ParameterTable, SkewedRangesMapPositionsByThePowerLaw)
{
    // p = ((v - min) / (max - min)) ^ skew
    struct Case { const char* id; float plain; };
    for (const auto& c : { Case { "revDecay", 1.0f }, Case { "trigAttack", 50.0f }, Case { "detectHP", 200.0f },
                           Case { "hallBassMult", 3.0f }, Case { "eqLowMidQ", 5.0f }, Case { "revPredelay", 125.0f } })
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.apvts.getParameter (c.id);
        const auto& range = parameter->getNormalisableRange();
        // For example revDecay at 1.0 s: (1 - 0.1) / (20 - 0.1) ≈ 0.0452, and 0.0452^0.35 ≈ 0.338.
        const double expected = std::pow ((c.plain - range.start) / (range.end - range.start), (double) range.skew);
        EXPECT_NEAR (parameter->convertTo0to1 (c.plain), expected, 1.0e-5);
        // The inverse must recover the plain value to within 0.1 %.
        EXPECT_NEAR (parameter->convertFrom0to1 ((float) expected), c.plain, 1.0e-3 * c.plain);
    }
}

TEST_F (ParameterTable, HostTextsAndClamping)
{
    auto* threshold = processor.apvts.getParameter ("trigThreshold");
    // A float's text is its plain value to seven decimals, and the unit comes separately through
    // the label.
    EXPECT_EQ (threshold->getCurrentValueAsText(), "-30.0000000");
    EXPECT_EQ (threshold->getLabel(), "dB");
    // Text is read as a plain value and returned normalised.
    EXPECT_NEAR (threshold->getValueForText ("-12.5"), threshold->convertTo0to1 (-12.5f), 1.0e-6);

    auto* mode = processor.apvts.getParameter ("trigMode");
    EXPECT_EQ (mode->getCurrentValueAsText(), "Duck");
    // A normalised 1.0 is the last item.
    EXPECT_EQ (mode->getText (1.0f, 100), "Inverse");

    auto* freeze = processor.apvts.getParameter ("revFreeze");
    EXPECT_EQ (freeze->getCurrentValueAsText(), "Off");
    EXPECT_EQ (freeze->getText (1.0f, 100), "On");

    // Plain values outside the range are clamped; a choice is always one of its indices.
    auto* mix = processor.apvts.getParameter ("mix");
    // 150 is outside mix's range, so the plain value lands on the maximum.
    mix->setValueNotifyingHost (mix->convertTo0to1 (150.0f));
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 100.0f);
    // 0.6 lies between choice positions. The stored value must still come out as a whole index
    // within 0..2.
    mode->setValueNotifyingHost (0.6f);
    const float modeValue = processor.apvts.getRawParameterValue ("trigMode")->load();
    EXPECT_EQ (modeValue, std::floor (modeValue));
    EXPECT_GE (modeValue, 0.0f);
    EXPECT_LE (modeValue, 2.0f);
}
