// The preset library: folders and their one-time move, file names, the
// listing, loading, saving and deleting. Runs inside the test program's
// temporary HOME; each test starts from an empty documents folder.
#include "TestHelpers.h"

#include "FactoryPresets.h"
#include "PresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File documents() { return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); }

// The constructor deletes and recreates the documents folder, and the destructor deletes it again.
// Each test therefore begins and ends with nothing left from another test.
struct PresetLibrary : ::testing::Test
{
    PresetLibrary()
    {
        documents().deleteRecursively();
        documents().createDirectory();
    }
    ~PresetLibrary() override { documents().deleteRecursively(); }

    // Asks the preset manager each time rather than keeping a copy, so a test sees wherever the
    // manager places the folder.
    static juce::File presetsFolder() { return nuvar::PresetManager::getPresetsFolder(); }
    // Lists only plain files directly inside the presets folder, without searching sub-folders.
    // The names are sorted ignoring case, so comparisons do not depend on the order the file
    // system returns.
    static juce::StringArray userFiles()
    {
        juce::StringArray names;
        for (const auto& f : presetsFolder().findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());
        names.sort (true);
        return names;
    }
    // Returns the "name" field of each entry of the listing's "presets" array, in listing order.
    // It expects "presets" to hold an array.
    static juce::StringArray listedNames (const juce::var& listing)
    {
        juce::StringArray names;
        for (const auto& entry : *listing["presets"].getArray())
            names.add (entry["name"].toString());
        return names;
    }
    // Reads the raw value in the parameter's own units, not the 0-to-1 form. After setting mix to
    // 80, it reads 80.
    static float value (HalcyneAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }
};

// Writes a mono, 16-bit, 48 kHz WAV file from the helper's noise buffer. The parent folder is
// created first because the output stream cannot be opened without it. release hands the stream
// over to the writer.
void writeIr (const juce::File& file)
{
    juce::WavAudioFormat wav;
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
    auto noise = halcyne_test::noise (1, 4800, 0.3f);
    writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
}
} // namespace

// Only constructing a processor is expected to create the root with its Presets and Impulse
// Responses folders.
TEST_F (PresetLibrary, ConstructionCreatesTheFolders)
{
    HalcyneAudioProcessor processor;
    const auto root = documents().getChildFile ("Veltrane/Halcyne");
    EXPECT_EQ (nuvar::PresetManager::getRootFolder(), root);
    EXPECT_TRUE (root.getChildFile ("Presets").isDirectory());
    EXPECT_TRUE (root.getChildFile ("Impulse Responses").isDirectory());
}

// Two legacy folders exist, and only the first holds a preset file. That file should end up in the
// new presets folder, and the second folder should stay where it is.
TEST_F (PresetLibrary, LegacyFolderMovesOnceAndOnlyTheFirstFound)
{
    const auto first = documents().getChildFile ("Nuvar/Halcyne");
    const auto second = documents().getChildFile ("Nuvar/Nuvarhalo");
    first.getChildFile ("Presets").createDirectory();
    first.getChildFile ("Presets/Old Favourite.nuvarpreset").replaceWithText ("<PARAMS/>");
    second.getChildFile ("Presets").createDirectory();

    HalcyneAudioProcessor processor;
    EXPECT_FALSE (first.exists());
    EXPECT_TRUE (second.isDirectory()) << "the second legacy folder stays where it is";
    EXPECT_TRUE (presetsFolder().getChildFile ("Old Favourite.nuvarpreset").existsAsFile());
    // The moved preset must also appear in the listing, not just on disk.
    EXPECT_TRUE (listedNames (processor.getPresets()).contains ("Old Favourite"));

    // With the root present, a legacy folder is ignored.
    first.getChildFile ("Presets").createDirectory();
    nuvar::PresetManager::ensureFoldersExist();
    EXPECT_TRUE (first.isDirectory());
}

// Each row gives a requested name, the file expected afterwards and the current name expected
// afterwards. A null file marks the truncation row. An empty file marks a refusal, where nothing
// may change.
TEST_F (PresetLibrary, SaveNamesAndRefusals)
{
    HalcyneAudioProcessor processor;
    struct Case { juce::String name; const char* file; const char* current; };
    const juce::String eighty = juce::String::repeatedString ("abcdefghij", 8);
    // "My:Preset" loses its colon, and "../../escape" loses its slashes but keeps its dots. The
    // blank name is refused. "Gated Snare" is refused while "gated snare" is saved, so the refusal
    // matches case exactly.
    const Case cases[] = {
        { "My:Preset", "MyPreset.nuvarpreset", "MyPreset" },
        { eighty, nullptr, nullptr },
        { "     ", "", "" },
        { "Gated Snare", "", "" },
        { "gated snare", "gated snare.nuvarpreset", "gated snare" },
        { "../../escape", "....escape.nuvarpreset", "....escape" },
    };
    for (const auto& c : cases)
    {
        const auto before = userFiles();
        const auto previousName = processor.currentPresetName;
        processor.savePreset (c.name);
        const auto after = userFiles();
        if (c.file == nullptr)
        {
            // The eighty-character name is cut to its first 64 characters: six copies of
            // "abcdefghij" followed by "abcd".
            EXPECT_TRUE (after.contains (eighty.substring (0, 64) + ".nuvarpreset")) << "the first 64 characters";
            EXPECT_EQ (processor.currentPresetName, eighty.substring (0, 64));
        }
        else if (juce::String (c.file).isEmpty())
        {
            EXPECT_EQ (after, before) << "refused: " << c.name;
            EXPECT_EQ (processor.currentPresetName, previousName);
        }
        else
        {
            EXPECT_TRUE (after.contains (c.file)) << c.name;
            EXPECT_EQ (processor.currentPresetName, c.current);
        }
    }
    // Nothing was written outside the presets folder.
    EXPECT_EQ (documents().findChildFiles (juce::File::findFiles, true, "*.nuvarpreset").size(), userFiles().size());
}

TEST_F (PresetLibrary, SavingTwiceKeepsOneFileWithTheSecondState)
{
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "mix", 20.0f);
    processor.savePreset ("Twice");
    halcyne_test::setParam (processor, "mix", 80.0f);
    processor.savePreset ("Twice");
    EXPECT_EQ (userFiles(), juce::StringArray { "Twice.nuvarpreset" });

    // The file's root is PARAMS. It names the impulse response by irName, but keeps neither the
    // view mode nor any response data or path.
    const auto xml = juce::parseXML (presetsFolder().getChildFile ("Twice.nuvarpreset"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_TRUE (xml->hasAttribute ("irName"));
    EXPECT_FALSE (xml->hasAttribute ("uiMode"));
    EXPECT_FALSE (xml->hasAttribute ("irData"));
    EXPECT_FALSE (xml->hasAttribute ("irPath"));
    // The stored value is the second save's 80, in real units.
    EXPECT_EQ (xml->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 80.0);
    // The file is written with CRLF line endings.
    EXPECT_TRUE (presetsFolder().getChildFile ("Twice.nuvarpreset").loadFileAsString().contains ("\r\n"));
}

TEST_F (PresetLibrary, ListingOrderAndDeleteRules)
{
    HalcyneAudioProcessor processor;
    // The names mix upper and lower case, to test that the listing sorts them ignoring case.
    for (const char* name : { "gamma", "alpha", "Beta" })
        processor.savePreset (name);
    // A non-preset file and a preset inside a sub-folder must both stay out of the listing.
    presetsFolder().getChildFile ("not a preset.txt").replaceWithText ("x");
    presetsFolder().getChildFile ("sub").createDirectory();
    presetsFolder().getChildFile ("sub/hidden.nuvarpreset").replaceWithText ("<PARAMS/>");

    const auto listing = processor.getPresets();
    const auto names = listedNames (listing);
    // 62 names are 59 factory presets and the 3 user presets. Factory presets come first, with
    // Init at 0 and "Infinite Freeze" last at 58. The user presets follow in case-insensitive
    // order.
    ASSERT_EQ (names.size(), 62);
    EXPECT_EQ (names[0], "Init");
    EXPECT_EQ (names[58], "Infinite Freeze");
    EXPECT_EQ (names[59], "alpha");
    EXPECT_EQ (names[60], "Beta");
    EXPECT_EQ (names[61], "gamma");
    const auto& first = (*listing["presets"].getArray())[0];
    EXPECT_TRUE ((bool) first["factory"]);
    EXPECT_EQ (first["category"].toString(), "Basics");
    EXPECT_FALSE ((bool) (*listing["presets"].getArray())[59]["factory"]);
    EXPECT_EQ (listing["folder"].toString(), presetsFolder().getFullPathName());
    // The listing's current name is "Beta", the last name saved.
    EXPECT_EQ (listing["current"].toString(), "Beta") << "the last one saved";

    processor.deletePreset ("alpha");
    EXPECT_EQ (processor.currentPresetName, "Beta") << "deleting another preset leaves the current name";
    processor.deletePreset ("Beta");
    EXPECT_EQ (processor.currentPresetName, "Init") << "deleting the current preset makes Init current";
    // Deleting a factory name and a name holding a path are both expected to remove nothing. gamma
    // survives, and so does the text file.
    processor.deletePreset ("Init");
    processor.deletePreset ("../Presets/gamma");
    EXPECT_EQ (userFiles(), (juce::StringArray { "gamma.nuvarpreset", "not a preset.txt" }));
}

TEST_F (PresetLibrary, EveryFactoryPresetLoadsItsValuesAndDefaultsElsewhere)
{
    HalcyneAudioProcessor processor;
    for (const auto& preset : nuvar::factoryPresets())
    {
        // Start from something unlike every default.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (0.37f);
        processor.loadPreset (preset.name);
        EXPECT_EQ (processor.currentPresetName, preset.name);
        for (auto* p : processor.getParameters())
        {
            // Assumes every parameter is ranged; the cast result is used without a check.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto id = ranged->getParameterID();
            // The expected value is the default in real units, unless the preset lists the
            // parameter. If the preset lists it, its listed value replaces the default.
            float expected = ranged->convertFrom0to1 (ranged->getDefaultValue());
            for (const auto& [presetId, presetValue] : preset.values)
                if (id == presetId)
                    expected = presetValue;
            // The tolerance is absolute below 1 and relative above. An expected 0.2 allows 0.001,
            // and an expected 2.5 allows 0.0025.
            EXPECT_NEAR (value (processor, id.toRawUTF8()), expected, 1.0e-3f * std::max (1.0f, std::abs (expected)))
                << preset.name << ": " << id;
        }
    }
}

TEST_F (PresetLibrary, FactoryPresetsKeepTheImpulseResponse)
{
    HalcyneAudioProcessor processor;
    const auto ir = nuvar::PresetManager::getImpulseResponsesFolder().getChildFile ("room.wav");
    writeIr (ir);
    // A user response is loaded first. Loading a factory preset must keep it, with revEngine at 1,
    // and still leave the response's shaping pending.
    ASSERT_TRUE (processor.loadImpulseResponseFile (ir));
    processor.loadPreset ("Metallic Chamber");
    EXPECT_EQ (value (processor, "revEngine"), 1.0f);
    EXPECT_EQ (processor.getConvolution().getName(), "room.wav");
    EXPECT_TRUE (processor.isImpulseResponseShapingPending());
}

TEST_F (PresetLibrary, UserPresetsRestoreParametersViewAndImpulseResponseByName)
{
    HalcyneAudioProcessor processor;
    const auto irFolder = nuvar::PresetManager::getImpulseResponsesFolder();
    writeIr (irFolder.getChildFile ("plate.wav"));
    ASSERT_TRUE (processor.loadImpulseResponseFile (irFolder.getChildFile ("plate.wav")));
    halcyne_test::setParam (processor, "revDecay", 9.0f);
    // At this save, mix is still at its default of 50, and the response in use is plate.wav.
    processor.savePreset ("With Plate");

    // Another state, another response, the advanced view.
    writeIr (irFolder.getChildFile ("other.wav"));
    ASSERT_TRUE (processor.loadImpulseResponseFile (irFolder.getChildFile ("other.wav")));
    halcyne_test::setParam (processor, "revDecay", 1.0f);
    halcyne_test::setParam (processor, "mix", 90.0f);
    // The view mode is set after the save, so a load that restored it would show as "advanced"
    // being lost.
    processor.apvts.state.setProperty ("uiMode", "advanced", nullptr);

    processor.loadPreset ("With Plate");
    EXPECT_NEAR (value (processor, "revDecay"), 9.0f, 1.0e-3);
    EXPECT_FLOAT_EQ (value (processor, "mix"), 50.0f) << "the whole state of the moment it was saved";
    EXPECT_EQ (processor.getConvolution().getName(), "plate.wav");
    EXPECT_EQ (processor.apvts.state.getProperty ("uiMode").toString(), "advanced") << "the view is kept";
    EXPECT_EQ (processor.currentPresetName, "With Plate");

    // Its response gone: the parameters load and the previous response stays.
    ASSERT_TRUE (processor.loadImpulseResponseFile (irFolder.getChildFile ("other.wav")));
    // The preset's response file is gone. Loading still applies the parameters and keeps
    // other.wav.
    irFolder.getChildFile ("plate.wav").deleteFile();
    processor.loadPreset ("With Plate");
    EXPECT_EQ (processor.getConvolution().getName(), "other.wav");
}

TEST_F (PresetLibrary, ForeignFilesAndNamesThatLeaveTheFolders)
{
    HalcyneAudioProcessor processor;
    const auto secret = documents().getChildFile ("Veltrane/secret.wav");
    writeIr (secret);
    const auto folder = presetsFolder();
    // Four hand-written files: a lower-case root tag, a different root tag, a cut-off document,
    // and an irName that climbs out of its folder.
    folder.getChildFile ("lower.nuvarpreset").replaceWithText ("<params><PARAM id=\"mix\" value=\"11\"/></params>");
    folder.getChildFile ("foreign.nuvarpreset").replaceWithText ("<SETTINGS><PARAM id=\"mix\" value=\"22\"/></SETTINGS>");
    folder.getChildFile ("broken.nuvarpreset").replaceWithText ("<PARAMS><PARAM id=");
    folder.getChildFile ("sneaky.nuvarpreset").replaceWithText ("<PARAMS irName=\"../secret.wav\"><PARAM id=\"mix\" value=\"33\"/></PARAMS>");

    processor.loadPreset ("lower");
    EXPECT_FLOAT_EQ (value (processor, "mix"), 11.0f) << "a lower-case root is accepted";
    // revDecay is not listed in the file, and its default is 2.5.
    EXPECT_FLOAT_EQ (value (processor, "revDecay"), 2.5f) << "parameters the file does not list take their defaults";
    // A missing file and an empty name are refused too. After each refusal, mix stays 11 and the
    // current name stays "lower".
    for (const char* refused : { "foreign", "broken", "missing", "" })
    {
        processor.loadPreset (refused);
        EXPECT_FLOAT_EQ (value (processor, "mix"), 11.0f) << refused;
        EXPECT_EQ (processor.currentPresetName, "lower") << refused;
    }
    processor.loadPreset ("sneaky");
    EXPECT_FLOAT_EQ (value (processor, "mix"), 33.0f);
    // The sneaky preset's parameters still load (mix 33), but its response name loads nothing.
    EXPECT_FALSE (processor.getConvolution().isReady()) << "an impulse-response name never leaves its folder";
}

// The listing shows file names as they are; loading and deleting a listed name
// reach that very file, never the file its safe form would name.
TEST_F (PresetLibrary, ListedNamesReachTheirOwnFiles)
{
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "mix", 11.0f);
    processor.savePreset ("Vocal Big");
    halcyne_test::setParam (processor, "mix", 22.0f);
    processor.savePreset ("Comma Source");
    // A file named by hand with a character the safe form would drop.
    ASSERT_TRUE (presetsFolder().getChildFile ("Comma Source.nuvarpreset").moveFileTo (presetsFolder().getChildFile ("Vocal, Big.nuvarpreset")));
    ASSERT_TRUE (listedNames (processor.getPresets()).contains ("Vocal, Big"));

    halcyne_test::setParam (processor, "mix", 50.0f);
    processor.loadPreset ("Vocal, Big");
    EXPECT_FLOAT_EQ (value (processor, "mix"), 22.0f) << "its own file, not \"Vocal Big\"";
    EXPECT_EQ (processor.currentPresetName, "Vocal, Big");

    processor.deletePreset ("Vocal, Big");
    EXPECT_EQ (userFiles(), (juce::StringArray { "Vocal Big.nuvarpreset" })) << "the other preset survives";
    // The second delete finds no file of that exact name. It must not fall back to "Vocal Big".
    processor.deletePreset ("Vocal, Big");
    EXPECT_EQ (userFiles(), (juce::StringArray { "Vocal Big.nuvarpreset" })) << "a stale name is not made safe into another file";

    // A name that was never listed still loads the file its safe form names.
    processor.loadPreset ("  Vocal Big  ");
    EXPECT_FLOAT_EQ (value (processor, "mix"), 11.0f);
}

// A value with an exponent of many digits is a number far outside any range:
// it lands on the parameter's limit, never on whatever a wrapped exponent gives
// ("5e4294967297" used to read as 50).
TEST_F (PresetLibrary, ValuesWithEndlessExponentsLandOnTheirLimits)
{
    HalcyneAudioProcessor processor;
    presetsFolder().getChildFile ("huge.nuvarpreset")
        .replaceWithText ("<PARAMS><PARAM id=\"mix\" value=\"5e4294967297\"/>"
                          "<PARAM id=\"revDecay\" value=\"5e-4294967297\"/></PARAMS>");
    // The huge exponent puts mix at its top of 100. The huge negative exponent gives a value too
    // small to tell from 0, which puts revDecay at the start of its range.
    processor.loadPreset ("huge");
    EXPECT_FLOAT_EQ (value (processor, "mix"), 100.0f);
    EXPECT_FLOAT_EQ (value (processor, "revDecay"), processor.apvts.getParameterRange ("revDecay").start);
}

// A preset name may lead to something that is not a preset file: a link to a
// device that reads for ever, a pipe that blocks until someone writes, a
// folder, a file too large to be one of ours. Such a name is refused at once
// and nothing changes; a link to a real preset file still loads.
TEST_F (PresetLibrary, NamesThatLeadToWhatIsNotARegularFileAreRefused)
{
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "mix", 44.0f);
    // The real preset holds mix 44, so a load that succeeds shows as 44.
    processor.savePreset ("Real");
    const auto folder = presetsFolder();
    // Builds the full path of a preset file of a given name inside the presets folder.
    const auto path = [&] (const char* name) { return folder.getChildFile (juce::String (name) + ".nuvarpreset").getFullPathName(); };
    ASSERT_EQ (symlink ("/dev/zero", path ("Zeros").toRawUTF8()), 0);
    // A named pipe that only its owner may read and write.
    ASSERT_EQ (mkfifo (path ("Pipe").toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.getChildFile ("Folder.nuvarpreset").createDirectory());
    ASSERT_EQ (symlink (folder.getChildFile ("Folder.nuvarpreset").getFullPathName().toRawUTF8(), path ("Folder link").toRawUTF8()), 0);
    ASSERT_EQ (symlink (path ("Real").toRawUTF8(), path ("Link to real").toRawUTF8()), 0);
    {
        // Well-formed and large: only its size is wrong.
        juce::String big = "<PARAMS><PARAM id=\"mix\" value=\"9\"/>";
        // The stream is closed at the end of this block, before any load tries to read the file.
        juce::FileOutputStream out (juce::File (path ("Huge")));
        ASSERT_TRUE (out.openedOk());
        out << big;
        // Each comment is 4 + 1016 + 3 = 1023 bytes. 5120 of them make about 5.2 MB of well-formed
        // XML.
        for (int i = 0; i < 5 * 1024; ++i)
            out << "<!--" << juce::String::repeatedString ("x", 1016) << "-->";
        out << "</PARAMS>";
    }

    struct Case { const char* name; bool loads; };
    const Case cases[] = {
        { "Zeros", false }, { "Pipe", false }, { "Folder", false }, { "Folder link", false }, { "Huge", false }, { "Link to real", true },
    };
    for (const auto& c : cases)
    {
        // Before each case, mix is set to 12 and the name to "Before", so a refusal shows as no
        // change to either.
        halcyne_test::setParam (processor, "mix", 12.0f);
        processor.setCurrentPresetName ("Before");
        processor.loadPreset (c.name); // used to read until memory ran out, or block for ever
        EXPECT_FLOAT_EQ (value (processor, "mix"), c.loads ? 44.0f : 12.0f) << c.name;
        EXPECT_EQ (processor.currentPresetName, c.loads ? juce::String (c.name) : juce::String ("Before")) << c.name;
    }
}

// The framework reads a leading "~" as the home folder; a preset name that
// starts with one is still a file in the presets folder: it is saved, listed,
// loaded and deleted there, and nothing outside the folder is touched.
TEST_F (PresetLibrary, NamesStartingWithATildeStayInThePresetsFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Joined by hand: the framework's getChildFile would read the "~" as home too.
    const auto inPresets = [] (const juce::String& fileName) { return juce::File (presetsFolder().getFullPathName() + "/" + fileName); };
    HalcyneAudioProcessor processor;
    // The expected names are taken from sanitise rather than written out. The checks therefore
    // follow whatever safe form it gives each name, including "~/Pad".
    for (const char* name : { "~Pad", "~", "~/Pad", "~~ Lead" })
    {
        const auto safe = nuvar::sanitise (name);
        halcyne_test::setParam (processor, "mix", 31.0f);
        processor.savePreset (name);
        // ASSERT ends the test at the first name that is not kept as its safe form, since the
        // later steps rely on it.
        ASSERT_EQ (processor.currentPresetName, safe) << name;
        EXPECT_TRUE (inPresets (safe + ".nuvarpreset").existsAsFile()) << name;
        EXPECT_TRUE (listedNames (processor.getPresets()).contains (safe)) << name;

        halcyne_test::setParam (processor, "mix", 12.0f);
        processor.loadPreset (safe);
        EXPECT_FLOAT_EQ (value (processor, "mix"), 31.0f) << name;

        processor.deletePreset (safe);
        EXPECT_FALSE (inPresets (safe + ".nuvarpreset").exists()) << name;
        // Deleting the current preset makes Init current, as in the listing test.
        EXPECT_EQ (processor.currentPresetName, "Init") << name;
    }
    // A file put there by hand is reached by its listed name too.
    inPresets ("~Hand.nuvarpreset").replaceWithText ("<PARAMS><PARAM id=\"mix\" value=\"66\"/></PARAMS>");
    processor.loadPreset ("~Hand");
    EXPECT_FLOAT_EQ (value (processor, "mix"), 66.0f);
    processor.deletePreset ("~Hand");
    EXPECT_EQ (userFiles(), juce::StringArray());
    // Only the top level of the home folder is searched, since the documents folder sits beneath
    // it.
    EXPECT_EQ (home.findChildFiles (juce::File::findFiles, false, "*.nuvarpreset").size(), 0);
}
