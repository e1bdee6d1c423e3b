#pragma once

#include <juce_core/juce_core.h>

class HalcyneAudioProcessor;

namespace nuvar
{
// The user's folders: Documents/Veltrane/Halcyne with "Presets" and
// "Impulse Responses" inside.
class PresetManager
{
public:
    static constexpr const char* presetExtension = ".nuvarpreset";

    static juce::File getRootFolder();
    static juce::File getPresetsFolder();
    static juce::File getImpulseResponsesFolder();

    // Moves a legacy folder into place once (only while the root does not
    // exist), then makes sure both subfolders exist. Results are not checked:
    // a failure shows later as a failed save.
    static void ensureFoldersExist();

    // The preset file for a name, or an invalid File when the name's safe form
    // is empty or would not lie directly inside the presets folder.
    static juce::File fileForPreset (const juce::String& name);

    // The file of exactly that name directly inside the presets folder, or an
    // invalid File when there is none. The listing shows file names as they
    // are, so a listed name must reach its own file, never the file its safe
    // form would name.
    static juce::File listedPresetFile (const juce::String& name);
};

// A preset name made safe as a file name: illegal characters removed, at most
// 64 characters, white space trimmed.
juce::String sanitise (const juce::String& name);

// The listing every preset function answers with:
// { "current": name, "presets": [{ "name", "factory", "category" }...], "folder": path }.
juce::var presetInfoFor (HalcyneAudioProcessor& processor);

// The file of that name directly inside `folder`, or an invalid File when the
// name would resolve anywhere else ("../" steps, absolute paths, subfolders).
juce::File childFileInside (const juce::File& folder, const juce::String& fileName);
} // namespace nuvar
