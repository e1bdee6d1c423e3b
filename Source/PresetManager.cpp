/*
 * Locates the user's root, presets and impulse-response folders under the documents directory,
 * creates them on demand, and turns preset names into files that must lie directly inside the
 * presets folder. Before creating anything, it moves a legacy folder into place when the root is
 * missing. fileForPreset sanitises a name before joining it, while listedPresetFile takes a listed
 * name exactly as it is. Both go through childFileInside, which rejects any name that would
 * resolve outside the folder. presetInfoFor merges the factory presets with the user files it
 * finds into one var object.
 */
#include "PresetManager.h"

#include "FactoryPresets.h"
#include "PluginProcessor.h"

namespace nuvar
{
juce::File PresetManager::getRootFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Veltrane").getChildFile ("Halcyne");
}

juce::File PresetManager::getPresetsFolder() { return getRootFolder().getChildFile ("Presets"); }
juce::File PresetManager::getImpulseResponsesFolder() { return getRootFolder().getChildFile ("Impulse Responses"); }

void PresetManager::ensureFoldersExist()
{
    const auto root = getRootFolder();
    // The legacy move runs only while the root is missing, so an existing root is never replaced.
    // The first legacy name found as a directory wins and the loop stops. The root's parent is
    // created first so the move has a folder to land in.
    if (! root.isDirectory())
    {
        const auto legacyParent = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Nuvar");
        for (const char* legacyName : { "Halcyne", "Nuvarhalo" })
        {
            const auto legacy = legacyParent.getChildFile (legacyName);
            if (legacy.isDirectory())
            {
                root.getParentDirectory().createDirectory();
                legacy.moveFileTo (root);
                break;
            }
        }
    }
    getPresetsFolder().createDirectory();
    getImpulseResponsesFolder().createDirectory();
}

juce::File childFileInside (const juce::File& folder, const juce::String& fileName)
{
    // Joined by hand: the framework reads a name that starts with "~" as the
    // home folder, so "~Pad" would name a file outside the folder.
    if (fileName.isEmpty() || fileName == "." || fileName == ".." || fileName.containsChar ('/')
        || fileName.containsChar (juce::File::getSeparatorChar()))
        return {};
    const juce::File candidate (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    // The joined path must still have `folder` as its parent and keep the same file name; anything
    // that changes either gives an invalid File.
    return candidate.getParentDirectory() == folder && candidate.getFileName() == fileName ? candidate : juce::File();
}

juce::File PresetManager::fileForPreset (const juce::String& name)
{
    // Sanitising happens before the join, so a name such as "a/b" is changed rather than refused.
    const auto safe = sanitise (name);
    if (safe.isEmpty())
        return {};
    return childFileInside (getPresetsFolder(), safe + presetExtension);
}

juce::File PresetManager::listedPresetFile (const juce::String& name)
{
    // A plain file name only: no path steps, even ones that lead back inside.
    const auto fileName = name + presetExtension;
    const auto file = childFileInside (getPresetsFolder(), fileName);
    // The name is not sanitised here. A name childFileInside rejects, or one with no file behind
    // it, gives an invalid File.
    return file.getFileName() == fileName && file.existsAsFile() ? file : juce::File();
}

juce::String sanitise (const juce::String& name)
{
    // Example: a 70-character legal name keeps its first 64 characters, and trimming after the cut
    // can shorten it further. A name of only spaces becomes empty, which fileForPreset turns into
    // an invalid File.
    return juce::File::createLegalFileName (name).substring (0, 64).trim();
}

juce::var presetInfoFor (HalcyneAudioProcessor& processor)
{
    juce::Array<juce::var> presets;
    auto addEntry = [&presets] (const juce::String& name, bool factory, const juce::String& category)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("factory", factory);
        entry->setProperty ("category", category);
        presets.add (juce::var (entry));
    };

    for (const auto& preset : factoryPresets())
        addEntry (preset.name, true, preset.category);

    const auto folder = PresetManager::getPresetsFolder();
    juce::StringArray userNames;
    // User presets are the files with the preset extension directly in the folder, with no
    // recursion. The listed name is the file name without its extension, which listedPresetFile
    // turns back into the file.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + PresetManager::presetExtension))
        userNames.add (file.getFileNameWithoutExtension());
    // Sorted ignoring case. The factory entries stay first, in their own order.
    userNames.sort (true);
    for (const auto& name : userNames)
        addEntry (name, false, {});

    auto* result = new juce::DynamicObject();
    result->setProperty ("current", processor.currentPresetName);
    result->setProperty ("presets", presets);
    result->setProperty ("folder", folder.getFullPathName());
    return juce::var (result);
}
} // namespace nuvar
