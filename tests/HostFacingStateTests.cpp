// What a host sees of restores, recalls and the program: every parameter holds
// exactly the restored value and the host hears of each change; the one
// program is named; X errors while an editor lives do not end the process.
#include "TestHelpers.h"

#include "FactoryPresets.h"
#include "XErrorHandlerScope.h"

#include <X11/Xlib.h>

#include <map>
#include <set>

namespace
{
// Counts the host notifications per parameter index.
struct HostNotifications : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    std::set<int> changed;
};

std::vector<juce::RangedAudioParameter*> rangedParameters (HalcyneAudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.push_back (ranged);
    return result;
}

// Host automation: the plug-in wrappers pass the host's normalised value on
// unrounded, so a switch or a choice can sit anywhere between its steps.
void automateRandomly (HalcyneAudioProcessor& processor, juce::Random& random)
{
    for (auto* parameter : rangedParameters (processor))
        parameter->setValueNotifyingHost (random.nextFloat());
}

std::map<juce::String, float> plainValuesOf (HalcyneAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* parameter : rangedParameters (processor))
        values[parameter->paramID] = processor.apvts.getRawParameterValue (parameter->paramID)->load();
    return values;
}

// Every parameter object reports exactly the normalised form of the value the
// state holds, and the tree's live value is that value.
void expectParametersHold (HalcyneAudioProcessor& processor, const std::map<juce::String, float>& expected,
                           const char* when)
{
    for (auto* parameter : rangedParameters (processor))
    {
        const auto plain = expected.at (parameter->paramID);
        if (parameter->isDiscrete() || parameter->isBoolean())
        {
            EXPECT_EQ (parameter->getValue(), parameter->convertTo0to1 (plain)) << when << ": " << parameter->paramID;
        }
        else
        {
            EXPECT_NEAR (parameter->getValue(), parameter->convertTo0to1 (plain), 1.0e-6f) << when << ": " << parameter->paramID;
        }
        EXPECT_NEAR (processor.apvts.getRawParameterValue (parameter->paramID)->load(), plain,
                     1.0e-5f * std::max (1.0f, std::abs (plain)))
            << when << ": " << parameter->paramID;
    }
}

void expectHostToldOfEveryMovedParameter (HalcyneAudioProcessor& processor, const std::vector<float>& before,
                                          const HostNotifications& notifications, const char* when)
{
    const auto parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        if (parameters[i]->getValue() != before[(size_t) i])
        {
            EXPECT_TRUE (notifications.changed.count (i) == 1) << when << ": host not told of " << parameters[i]->getName (64);
        }
    }
}

std::vector<float> normalisedValuesOf (HalcyneAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

TEST (HostFacingState, RestoreAfterRandomAutomationLeavesEveryParameterOnItsSavedValue)
{
    for (const juce::int64 seed : { 1, 2, 3, 4, 5 })
    {
        juce::Random random (seed);
        HalcyneAudioProcessor source;
        automateRandomly (source, random);
        const auto saved = plainValuesOf (source);
        juce::MemoryBlock block;
        source.getStateInformation (block);

        HalcyneAudioProcessor target;
        automateRandomly (target, random);
        HostNotifications notifications;
        target.addListener (&notifications);
        const auto before = normalisedValuesOf (target);
        target.setStateInformation (block.getData(), (int) block.getSize());
        target.removeListener (&notifications);

        SCOPED_TRACE ("seed " + std::to_string (seed));
        expectParametersHold (target, saved, "after restore");
        expectHostToldOfEveryMovedParameter (target, before, notifications, "after restore");
    }
}

TEST (HostFacingState, SlotRecallAfterRandomAutomationLeavesEveryParameterOnTheSlotsValue)
{
    juce::Random random (11);
    HalcyneAudioProcessor processor;
    automateRandomly (processor, random);
    const auto inA = plainValuesOf (processor);
    processor.switchToSlot (1);
    automateRandomly (processor, random);

    HostNotifications notifications;
    processor.addListener (&notifications);
    const auto before = normalisedValuesOf (processor);
    processor.switchToSlot (0);
    processor.removeListener (&notifications);

    expectParametersHold (processor, inA, "after recalling A");
    expectHostToldOfEveryMovedParameter (processor, before, notifications, "after recalling A");
}

TEST (HostFacingState, ProgramIsNamedDefaultUntilAPresetThenCarriesThePresetsName)
{
    HalcyneAudioProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    const auto& presets = nuvar::factoryPresets();
    ASSERT_GE (presets.size(), 2u);
    processor.loadPreset (presets[1].name);
    EXPECT_EQ (processor.getProgramName (0), juce::String (presets[1].name));

    // A recalled slot brings its own preset's name back.
    processor.switchToSlot (1);
    processor.loadPreset (presets[0].name);
    EXPECT_EQ (processor.getProgramName (0), juce::String (presets[0].name));
    processor.switchToSlot (0);
    EXPECT_EQ (processor.getProgramName (0), juce::String (presets[1].name));
}

namespace
{
int recordedXErrors = 0;
int recordXError (Display*, XErrorEvent*)
{
    ++recordedXErrors;
    return 0;
}

// Asks the server for the name of an atom that does not exist: a BadAtom error.
void causeBadAtom (Display* display)
{
    if (char* name = XGetAtomName (display, (Atom) 0x3fffffff))
        XFree (name);
    XSync (display, False);
}
} // namespace

TEST (HostFacingState, XErrorsWhileAnEditorLivesAreIgnoredAndTheHostsHandlerComesBack)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    const auto original = XSetErrorHandler (recordXError);
    {
        nuvar::XErrorHandlerScope editorLifetime;
        {
            nuvar::XErrorHandlerScope secondEditor;
        }
        recordedXErrors = 0;
        causeBadAtom (display); // with Xlib's default handler this would end the process
        EXPECT_EQ (recordedXErrors, 0);
    }
    causeBadAtom (display);
    EXPECT_EQ (recordedXErrors, 1) << "the handler installed before the editor must be back";

    XSetErrorHandler (original);
    XCloseDisplay (display);
}
