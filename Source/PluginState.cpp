// The saved state ("VC2!" block), the A/B slots and the preset operations of
// HalcyneAudioProcessor.
#include "PluginProcessor.h"

#include "FactoryPresets.h"
#include "PresetManager.h"
#include "UntrustedFile.h"
#include "UntrustedText.h"

#include <cmath>

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" in little-endian order
// A preset is a few kilobytes; anything much larger is not one of ours.
constexpr juce::int64 maxPresetFileBytes = 4194304;
const juce::Identifier irNameId ("irName"), irPathId ("irPath"), irDataId ("irData"), uiModeId ("uiMode"),
    uiScaleId ("uiScale"), updateCheckId ("updateCheck"), abSlotId ("abSlot"), abPresetNameId ("abPresetName");

bool isSlotWrapper (const juce::ValueTree& child)
{
    return child.hasType ("abSlot0") || child.hasType ("abSlot1");
}

// Keeps a tree to one current wrapper per slot and to the impulse response
// actually held: wrappers and impulse-response attributes that a restore or a
// recall left behind are removed before new ones are added.
void stripSavedExtras (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (isSlotWrapper (tree.getChild (i)))
            tree.removeChild (i, nullptr);
    for (const auto& id : { irNameId, irPathId, irDataId })
        tree.removeProperty (id, nullptr);
}

// The type of the parameter tree; a saved state, a slot and a preset have it
// as their root, in any case.
const juce::Identifier parameterTreeType ("PARAMS");
const juce::Identifier parameterType ("PARAM"), parameterIdId ("id"), parameterValueId ("value");

bool isStateOfOurs (const juce::ValueTree& tree)
{
    return tree.isValid() && tree.getType().toString().equalsIgnoreCase (parameterTreeType.toString());
}

bool isEmptySlot (const juce::ValueTree& slot) { return ! isStateOfOurs (slot) || slot.getNumChildren() == 0; }

// The first "PARAM" child with that identifier, if any.
juce::ValueTree firstEntryFor (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.hasType (parameterType) && child.getProperty (parameterIdId).toString() == id)
            return child;
    return {};
}

// What a loaded tree (a restored state, a slot, a preset) may bring into the
// live tree: the view settings, the slot's preset name, and one entry per
// known parameter in host order, the first one wherever a tree has several
// (it is the one that played when the tree was written). Anything else in a
// loaded tree, however much of it there is, stays behind, so the next save,
// snapshot and preset hold only what they define.
juce::ValueTree liveTreeFrom (const juce::ValueTree& loaded)
{
    juce::ValueTree live (parameterTreeType);
    for (const auto& id : { uiModeId, uiScaleId, updateCheckId, abSlotId, abPresetNameId })
        if (loaded.hasProperty (id))
            live.setProperty (id, loaded.getProperty (id), nullptr);

    for (const auto id : nuvar::params::ids)
    {
        const juce::String paramId (id.data(), id.size());
        const auto entry = firstEntryFor (loaded, paramId);
        if (! entry.hasProperty (parameterValueId))
            continue;
        juce::ValueTree parameter (parameterType);
        parameter.setProperty (parameterIdId, paramId, nullptr);
        parameter.setProperty (parameterValueId, entry.getProperty (parameterValueId), nullptr);
        live.appendChild (parameter, nullptr);
    }
    return live;
}

// After replaceState, makes every parameter hold exactly the value its "PARAM"
// child holds, telling the host. The tree only re-sends values whose plain form
// changed, so a switch automated to 0.21 (plain value off) would otherwise keep
// 0.21 when a state with "off" is restored.
void settleParametersOnTree (juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* parameter : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto child = apvts.state.getChildWithProperty ("id", ranged->paramID);
        if (! child.isValid() || ! child.hasProperty ("value"))
            continue;
        const auto value = (float) child.getProperty ("value");
        if (! std::isfinite (value))
            continue;
        const auto normalised = juce::jlimit (0.0f, 1.0f, ranged->convertTo0to1 (value));
        if (std::abs (ranged->getValue() - normalised) > 1.0e-6f)
            ranged->setValueNotifyingHost (normalised);
    }
}

// A host may write a value that is not a number through a parameter object.
// Such a value is saved as the one the processor plays with instead: the
// default of a continuous parameter, 0 (off, first entry) otherwise.
void replaceNonFiniteValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : tree)
    {
        if (child.hasType ("PARAM") && child.getProperty ("value").isDouble()
            && ! std::isfinite ((double) child.getProperty ("value")))
        {
            double fallback = 0.0;
            auto* parameter = apvts.getParameter (child.getProperty ("id").toString());
            if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
                fallback = parameter->convertFrom0to1 (parameter->getDefaultValue());
            child.setProperty ("value", fallback, nullptr);
        }
        replaceNonFiniteValues (child, apvts);
    }
}

// Reads the XML of a "VC2!" block; nothing when the block is not one.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};
    // A length that claims more than the block holds marks a damaged block.
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > (juce::int64) sizeInBytes - 8)
        return {};
    return nuvar::untrusted::parseXml (bytes + 8, (size_t) length);
}
} // namespace

//==============================================================================
void HalcyneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    stripSavedExtras (state);

    state.setProperty (uiModeId, easyMode.load() ? "easy" : "advanced", nullptr);
    state.setProperty (uiScaleId, uiScale.load(), nullptr);
    state.setProperty (updateCheckId, updateCheck.load(), nullptr);
    state.setProperty (abSlotId, abSlot, nullptr);

    for (int slot = 0; slot < 2; ++slot)
    {
        if (abSlot == slot || isEmptySlot (abSlots[(size_t) slot]))
            continue;
        juce::ValueTree wrapper ("abSlot" + juce::String (slot));
        wrapper.appendChild (abSlots[(size_t) slot].createCopy(), nullptr);
        state.appendChild (wrapper, nullptr);
    }

    writeImpulseResponseInto (state);

    replaceNonFiniteValues (state, apvts);
    const auto xml = state.createXml();
    if (xml == nullptr)
        return;
    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat().singleLine());

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    out.writeInt ((int) stateMagic);
    out.writeInt ((int) text.getDataSize());
    out.write (text.getData(), text.getDataSize());
    out.writeByte (0);
}

void HalcyneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool HalcyneAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameterTreeType.toString()))
        return false;

    const auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return false;

    // The slots and the impulse response come out of the tree before it goes
    // live. A slot that is not a state of ours (another root) is dropped, as
    // if the block had none: it must never become the live tree.
    std::array<juce::ValueTree, 2> savedSlots;
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto wrapper = restored.getChildWithName ("abSlot" + juce::String (slot));
        if (wrapper.isValid() && wrapper.getNumChildren() > 0 && isStateOfOurs (wrapper.getChild (0)))
            savedSlots[(size_t) slot] = liveTreeFrom (wrapper.getChild (0));
    }
    const auto irName = restored.getProperty (irNameId).toString();
    const auto irPath = restored.getProperty (irPathId).toString();
    const auto irData = restored.getProperty (irDataId).toString();
    const bool savedB = restored.hasProperty (abSlotId) && (int) restored.getProperty (abSlotId) > 0;
    const auto uiModeText = restored.getProperty (uiModeId);
    const auto uiScaleValue = restored.getProperty (uiScaleId);
    const auto updateCheckValue = restored.getProperty (updateCheckId);
    const bool hasUiMode = restored.hasProperty (uiModeId), hasUiScale = restored.hasProperty (uiScaleId),
               hasUpdateCheck = restored.hasProperty (updateCheckId);

    apvts.replaceState (liveTreeFrom (restored));
    sortParamChildrenIntoHostOrder (apvts.state);
    settleParametersOnTree (apvts);

    if (hasUiMode)
        easyMode.store (uiModeText.toString() != "advanced");
    if (hasUiScale)
        uiScale.store (juce::jlimit (50, 200, (int) uiScaleValue));
    if (hasUpdateCheck)
        updateCheck.store ((bool) updateCheckValue);

    for (int slot = 0; slot < 2; ++slot)
        if (savedSlots[(size_t) slot].isValid())
            abSlots[(size_t) slot] = savedSlots[(size_t) slot];
    if (savedB)
        std::swap (abSlots[0], abSlots[1]);
    abSlot = 0;
    storeCurrentInto (0);

    restoreImpulseResponse (irName, irPath, irData);
    return true;
}

//==============================================================================
void HalcyneAudioProcessor::setCurrentPresetName (const juce::String& name)
{
    currentPresetName = name;
    anyPresetNamed = true;
}

const juce::String HalcyneAudioProcessor::getProgramName (int)
{
    return anyPresetNamed && currentPresetName.isNotEmpty() ? currentPresetName : juce::String ("Default");
}

//==============================================================================
void HalcyneAudioProcessor::storeCurrentInto (int slotIndex)
{
    auto snapshot = apvts.copyState();
    stripSavedExtras (snapshot);
    snapshot.setProperty (abPresetNameId, currentPresetName, nullptr);
    abSlots[(size_t) juce::jlimit (0, 1, slotIndex)] = snapshot;
}

int HalcyneAudioProcessor::switchToSlot (int requestedSlot)
{
    const int slot = requestedSlot > 0 ? 1 : 0;
    if (slot == abSlot)
        return abSlot;

    storeCurrentInto (abSlot);
    abSlot = slot;
    const auto& target = abSlots[(size_t) slot];
    if (! isEmptySlot (target))
    {
        const auto name = target.getProperty (abPresetNameId).toString();
        apvts.replaceState (liveTreeFrom (target));
        sortParamChildrenIntoHostOrder (apvts.state);
        settleParametersOnTree (apvts);
        if (name.isNotEmpty())
            setCurrentPresetName (name);
    }
    else
    {
        storeCurrentInto (slot);
    }
    return abSlot;
}

//==============================================================================
bool HalcyneAudioProcessor::waitForImpulseResponse (int timeoutMs)
{
    if (! convolutionReverb.isReady())
        return false;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::AudioBuffer<float> silent (2, juce::jmax (1, blockSize));
    while (convolutionReverb.getCurrentResponseSize() <= 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // The engine installs a prepared response at its next block.
        silent.clear();
        convolutionReverb.process (silent.getWritePointer (0), silent.getWritePointer (1), silent.getNumSamples());
        juce::Thread::sleep (2);
    }
    convolutionReverb.reset(); // drop the crossfade from the empty response
    return true;
}

void HalcyneAudioProcessor::syncImpulseResponseShapingToParameters()
{
    convolutionReverb.stretchControl = readParam (nuvar::params::revSize);
    convolutionReverb.lengthPercent = readParam (nuvar::params::irLength);
    convolutionReverb.reverse = readSwitch (nuvar::params::irReverse);
}

//==============================================================================
void HalcyneAudioProcessor::resetAllParametersToDefaults()
{
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

juce::var HalcyneAudioProcessor::getPresets() { return nuvar::presetInfoFor (*this); }

juce::var HalcyneAudioProcessor::loadPreset (const juce::String& name)
{
    for (const auto& preset : nuvar::factoryPresets())
    {
        if (name != preset.name)
            continue;
        resetAllParametersToDefaults();
        for (const auto& [id, value] : preset.values)
            if (auto* parameter = apvts.getParameter (id))
                parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (value)));
        setCurrentPresetName (name);
        lastIrSize = -1.0f;
        return getPresets();
    }

    // A listed name loads its own file; only a name no file has is made safe.
    auto file = nuvar::PresetManager::listedPresetFile (name);
    if (file == juce::File())
        file = nuvar::PresetManager::fileForPreset (name);
    juce::MemoryBlock text;
    if (file == juce::File() || ! nuvar::untrusted::readRegularFile (file, maxPresetFileBytes, text))
        return getPresets();
    const auto xml = nuvar::untrusted::parseXml (text.getData(), text.getSize());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameterTreeType.toString()))
        return getPresets();

    const auto loaded = juce::ValueTree::fromXml (*xml);
    const auto irName = loaded.getProperty (irNameId).toString();
    const auto keptUiMode = apvts.state.getProperty (uiModeId);
    const bool hadUiMode = apvts.state.hasProperty (uiModeId);

    resetAllParametersToDefaults();
    apvts.replaceState (liveTreeFrom (loaded));
    sortParamChildrenIntoHostOrder (apvts.state);
    settleParametersOnTree (apvts);
    if (hadUiMode)
        apvts.state.setProperty (uiModeId, keptUiMode, nullptr);
    setCurrentPresetName (name);

    // The impulse response is looked up by name inside the impulse-response
    // folder only; a name that would lead anywhere else is ignored.
    if (irName.isNotEmpty())
    {
        const auto irFile = nuvar::childFileInside (nuvar::PresetManager::getImpulseResponsesFolder(), irName);
        if (irFile.existsAsFile())
            loadImpulseResponseFile (irFile);
    }
    lastIrSize = -1.0f;
    return getPresets();
}

juce::var HalcyneAudioProcessor::savePreset (const juce::String& name)
{
    const auto irName = convolutionReverb.getName();
    const auto safe = nuvar::sanitise (name);
    if (safe.isEmpty())
        return getPresets();
    for (const auto& preset : nuvar::factoryPresets())
        if (safe == preset.name)
            return getPresets();

    auto state = apvts.copyState();
    stripSavedExtras (state);
    state.removeProperty (uiModeId, nullptr);
    state.setProperty (irNameId, irName, nullptr);
    replaceNonFiniteValues (state, apvts);
    const auto xml = state.createXml();
    if (xml == nullptr)
        return getPresets();

    nuvar::PresetManager::ensureFoldersExist();
    const auto file = nuvar::PresetManager::fileForPreset (safe);
    if (file != juce::File() && xml->writeTo (file))
        setCurrentPresetName (safe);
    return getPresets();
}

juce::var HalcyneAudioProcessor::deletePreset (const juce::String& name)
{
    for (const auto& preset : nuvar::factoryPresets())
        if (name == preset.name)
            return getPresets();

    // Only the file of exactly this name: a stale name is never made safe into
    // the name of another preset.
    const auto file = nuvar::PresetManager::listedPresetFile (name);
    if (file != juce::File() && file.deleteFile() && currentPresetName == name)
        currentPresetName = "Init";
    return getPresets();
}
