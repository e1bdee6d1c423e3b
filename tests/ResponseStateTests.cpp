// What a saved project keeps of its impulse response: the one that is heard;
// one this instance cannot play, only while nothing plays in its place; and a
// dropped file too large to embed, kept where the project's path finds it.
#include "ResponseFiles.h"
#include "TestHelpers.h"

#include "NativeFunctions.h"
#include "PresetManager.h"

#include <functional>

namespace
{
constexpr double fs = 48000.0;
using halcyne_test::decayingNoise;
using halcyne_test::wavBytes;

using halcyne_test::saveState;
using halcyne_test::xmlOf;

juce::MemoryBlock envelope (const juce::XmlElement& xml)
{
    return halcyne_test::stateEnvelope (xml.toString (juce::XmlElement::TextFormat().singleLine()).toStdString());
}

// A fresh instance's saved block, with these impulse-response attributes.
juce::MemoryBlock blockNaming (std::initializer_list<std::pair<const char*, juce::String>> attributes)
{
    HalcyneAudioProcessor source;
    auto xml = xmlOf (saveState (source));
    for (const auto& [name, value] : attributes)
        xml->setAttribute (name, value);
    return envelope (*xml);
}

void restore (HalcyneAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::String savedAttribute (HalcyneAudioProcessor& processor, const char* name)
{
    return xmlOf (saveState (processor))->getStringAttribute (name, "(none)");
}

// The wet signal alone of a one-second impulse through the convolution reverb:
// what the listener hears of the loaded response.
juce::AudioBuffer<float> heardResponse (HalcyneAudioProcessor& processor)
{
    for (auto [id, value] : { std::pair { "revEngine", 2.0f }, { "trigOn", 0.0f }, { "dlyOn", 0.0f }, { "wetSolo", 1.0f },
                              { "revPredelay", 0.0f }, { "revLowCut", 20.0f }, { "revHighCut", 20000.0f },
                              { "revLevel", 100.0f }, { "eqOn", 0.0f } })
        halcyne_test::setParam (processor, id, value);
    return halcyne_test::render (processor, halcyne_test::impulse (2, (int) fs), fs, 512);
}

double difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double largest = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}
} // namespace

// A restore whose response cannot play here leaves the one that plays, and
// the next save describes that one: reopening the project plays what was heard.
// With nothing loaded, the project's own response is kept for the next save.
TEST (ResponseState, TheSavedProjectDescribesTheResponseThatIsHeard)
{
    halcyne_test::TempFolder temp;
    const auto room = wavBytes (decayingNoise (2, 0.3, fs, 7));
    const auto roomFile = temp.file ("Room.wav");
    ASSERT_TRUE (roomFile.replaceWithData (room.getData(), room.getSize()));
    const auto foreign = juce::MemoryBlock ("caff bytes of a format this build lacks", 39).toBase64Encoding();

    struct Case
    {
        const char* what;
        juce::String irData, irPath;
        bool roomLoadedBefore;
        juce::String savedName, savedData, savedPath;
    };
    const Case cases[] = {
        { "bytes no format reads, over a loaded response", foreign, "/elsewhere/Room.caf", true, "Room.wav", room.toBase64Encoding(), roomFile.getFullPathName() },
        { "bytes that do not decode, over a loaded response", "12abc.AAAA", "/elsewhere/Room.caf", true, "Room.wav", room.toBase64Encoding(), roomFile.getFullPathName() },
        { "a missing file, over a loaded response", {}, "/elsewhere/Room.caf", true, "Room.wav", room.toBase64Encoding(), roomFile.getFullPathName() },
        { "bytes no format reads, nothing loaded", foreign, "/elsewhere/Room.caf", false, "Room.caf", foreign, "/elsewhere/Room.caf" },
        { "bytes that do not decode, nothing loaded", "12abc.AAAA", "/elsewhere/Room.caf", false, "Room.caf", "12abc.AAAA", "/elsewhere/Room.caf" },
    };
    for (const auto& c : cases)
    {
        HalcyneAudioProcessor processor;
        if (c.roomLoadedBefore)
        {
            ASSERT_TRUE (processor.loadImpulseResponseFile (roomFile));
        }
        restore (processor, blockNaming ({ { "irName", "Room.caf" }, { "irPath", c.irPath }, { "irData", c.irData } }));
        const auto saved = saveState (processor);
        EXPECT_EQ (xmlOf (saved)->getStringAttribute ("irName"), c.savedName) << c.what;
        EXPECT_EQ (xmlOf (saved)->getStringAttribute ("irData"), c.savedData) << c.what;
        EXPECT_EQ (xmlOf (saved)->getStringAttribute ("irPath"), c.savedPath) << c.what;
        if (! c.roomLoadedBefore)
            continue;

        // Reopened elsewhere, the project plays what was heard when it was saved.
        HalcyneAudioProcessor reopened, reference;
        restore (reopened, saved);
        ASSERT_TRUE (reference.loadImpulseResponseData (room.getData(), room.getSize(), "Room.wav"));
        const auto heard = heardResponse (reopened);
        EXPECT_GT (halcyne_test::rms (heard, 0), 1.0e-4) << c.what;
        EXPECT_LT (difference (heard, heardResponse (reference)), 1.0e-6) << c.what;
    }
}

// A response saved by path only, whose file is missing when the project opens
// (a drive not mounted), is saved again until another response is loaded or
// the response is cleared, and comes back once the file is there again.
TEST (ResponseState, AMissingFileIsSavedAgainUntilAnotherResponseReplacesIt)
{
    halcyne_test::TempFolder temp;
    const auto drive = temp.file ("Samples");
    const auto file = drive.getChildFile ("Cathedral.wav");
    const auto bytes = wavBytes (decayingNoise (2, 0.3, fs, 9));
    const auto other = wavBytes (decayingNoise (1, 0.2, fs, 11));

    HalcyneAudioProcessor first;
    restore (first, blockNaming ({ { "irName", "Cathedral.wav" }, { "irPath", file.getFullPathName() } }));
    EXPECT_FALSE (first.getConvolution().hasResponse());
    struct Step
    {
        const char* what;
        std::function<void (HalcyneAudioProcessor&)> act;
        juce::String savedPath;
    };
    const Step steps[] = {
        { "restored while missing", [] (HalcyneAudioProcessor&) {}, file.getFullPathName() },
        { "a restore that names no response", [] (HalcyneAudioProcessor& p) { restore (p, blockNaming ({})); }, file.getFullPathName() },
        { "a slot switch and back", [] (HalcyneAudioProcessor& p) { p.switchToSlot (1); p.switchToSlot (0); }, file.getFullPathName() },
        { "a failed load", [] (HalcyneAudioProcessor& p) { p.loadImpulseResponseData ("junk", 4, "junk.wav"); }, file.getFullPathName() },
    };
    auto block = saveState (first);
    for (const auto& step : steps)
    {
        // Each save is reopened in a new instance: the reference travels on.
        HalcyneAudioProcessor next;
        restore (next, block);
        step.act (next);
        EXPECT_EQ (savedAttribute (next, "irPath"), step.savedPath) << step.what;
        EXPECT_EQ (savedAttribute (next, "irName"), "Cathedral.wav") << step.what;
        EXPECT_EQ (savedAttribute (next, "irData"), "(none)") << step.what;
        block = saveState (next);
    }

    // The drive is back: the response plays again.
    ASSERT_TRUE (drive.createDirectory());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    HalcyneAudioProcessor mounted;
    restore (mounted, block);
    EXPECT_TRUE (mounted.getConvolution().hasResponse());
    EXPECT_EQ (mounted.getConvolution().getName(), "Cathedral.wav");
    ASSERT_TRUE (file.deleteFile());

    // Loading or clearing another response replaces the reference.
    HalcyneAudioProcessor replaced, cleared;
    restore (replaced, block);
    restore (cleared, block);
    ASSERT_TRUE (replaced.loadImpulseResponseData (other.getData(), other.getSize(), "Other.wav"));
    cleared.clearImpulseResponse();
    EXPECT_EQ (savedAttribute (replaced, "irName"), "Other.wav");
    EXPECT_EQ (savedAttribute (replaced, "irPath"), "");
    EXPECT_EQ (savedAttribute (cleared, "irName"), "(none)");
    EXPECT_EQ (savedAttribute (cleared, "irPath"), "(none)");
}

namespace
{
struct Page
{
    HalcyneAudioProcessor& processor;
    juce::Component editor;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<nuvar::NamedNativeFunction> functions = nuvar::makeNativeFunctions (processor, editor, chooser);

    explicit Page (HalcyneAudioProcessor& p) : processor (p) {}

    juce::var call (const char* name, juce::Array<juce::var> args = {})
    {
        for (auto& f : functions)
            if (juce::String (f.name) == name)
            {
                juce::var answer;
                f.function (args, [&] (juce::var result) { answer = result; });
                return answer;
            }
        ADD_FAILURE() << name;
        return {};
    }

    // The page's upload of a dropped file: pieces of 196608 bytes with their offsets.
    juce::var drop (const juce::MemoryBlock& bytes, const juce::String& name)
    {
        call ("irBegin");
        for (size_t start = 0; start < bytes.getSize(); start += 196608)
        {
            const auto size = std::min<size_t> (196608, bytes.getSize() - start);
            EXPECT_TRUE ((bool) call ("irChunk", { juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + start, size),
                                                   (juce::int64) start }));
        }
        return call ("irCommit", { name });
    }
};
} // namespace

// A dropped response too large to embed (12 s of 96 kHz float stereo is 9.2 MB)
// is kept as a file in the impulse-response folder and saved by its path, never
// in place of a different file of the same name.
TEST (ResponseState, ADroppedResponseTooLargeToEmbedIsKeptInTheFolder)
{
    const auto folder = nuvar::PresetManager::getImpulseResponsesFolder();
    const auto large = wavBytes (halcyne_test::noise (2, 12 * 96000, 0.1f, 13), 96000.0);
    ASSERT_GT (large.getSize(), 8388608u);
    const auto different = wavBytes (decayingNoise (1, 0.1, fs, 17));

    struct Case
    {
        const char* what;
        juce::String droppedName;
        std::function<void()> arrange;
        juce::String keptAs;
    };
    const Case cases[] = {
        { "a new name", "Big Room.wav", [] {}, "Big Room.wav" },
        { "a different file has the name",
          "Big Room.wav", [&] { folder.getChildFile ("Big Room.wav").replaceWithData (different.getData(), different.getSize()); },
          "Big Room (2).wav" },
        { "so do the first numbered names",
          "Big Room.wav", [&] {
              for (const auto* name : { "Big Room.wav", "Big Room (2).wav", "Big Room (3).wav" })
                  folder.getChildFile (name).replaceWithData (different.getData(), different.getSize());
          },
          "Big Room (4).wav" },
        { "the same file is there already",
          "Big Room.wav", [&] { folder.getChildFile ("Big Room.wav").replaceWithData (large.getData(), large.getSize()); },
          "Big Room.wav" },
        { "a name that leads out of the folder", "../../Escape.wav", [] {}, "Escape.wav" },
        { "a name of dots only", "..", [] {}, "Dropped IR" },
    };
    for (const auto& c : cases)
    {
        folder.deleteRecursively();
        nuvar::PresetManager::ensureFoldersExist();
        c.arrange();
        const auto before = folder.findChildFiles (juce::File::findFiles, false);

        HalcyneAudioProcessor processor;
        Page page (processor);
        const auto info = page.drop (large, c.droppedName);
        EXPECT_TRUE ((bool) info["hasIR"]) << c.what;
        const auto kept = folder.getChildFile (c.keptAs);
        EXPECT_TRUE (kept.existsAsFile()) << c.what;
        EXPECT_EQ (info["name"].toString(), c.keptAs) << c.what;
        EXPECT_EQ (processor.getConvolution().getPath(), kept.getFullPathName()) << c.what;
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE (kept.loadFileAsData (keptBytes));
        EXPECT_TRUE (keptBytes == large) << c.what;
        for (const auto& existing : before)
            if (existing != kept)
            {
                juce::MemoryBlock existingBytes;
                existing.loadFileAsData (existingBytes);
                EXPECT_TRUE (existingBytes == different) << "left as it was: " << existing.getFullPathName();
            }
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), before.size() + (before.contains (kept) ? 0 : 1))
            << c.what << ": no scratch file is left";
        if (c.keptAs.endsWith (".wav"))
        {
            EXPECT_TRUE (info["available"].getArray()->contains (c.keptAs)) << c.what << ": listed for the page";
        }

        // Saved by its path, and back when the project reopens.
        const auto saved = saveState (processor);
        EXPECT_EQ (xmlOf (saved)->getStringAttribute ("irPath"), kept.getFullPathName()) << c.what;
        EXPECT_FALSE (xmlOf (saved)->hasAttribute ("irData")) << c.what;
        HalcyneAudioProcessor reopened;
        restore (reopened, saved);
        EXPECT_EQ (reopened.getConvolution().getName(), c.keptAs) << c.what;
        EXPECT_EQ (difference (heardResponse (reopened), heardResponse (processor)), 0.0) << c.what;
    }
}

// Where the folder cannot take the copy, the project embeds the bytes whatever
// their size: a dropped response never vanishes silently.
TEST (ResponseState, ADroppedResponseTheFolderCannotTakeIsEmbedded)
{
    const auto folder = nuvar::PresetManager::getImpulseResponsesFolder();
    folder.deleteRecursively();
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
    const auto large = wavBytes (halcyne_test::noise (2, 12 * 96000, 0.1f, 13), 96000.0);

    HalcyneAudioProcessor processor;
    Page page (processor);
    EXPECT_TRUE ((bool) page.drop (large, "Big Room.wav")["hasIR"]);
    const auto saved = saveState (processor);
    EXPECT_EQ (xmlOf (saved)->getStringAttribute ("irPath"), "");
    juce::MemoryBlock embedded;
    EXPECT_TRUE (embedded.fromBase64Encoding (xmlOf (saved)->getStringAttribute ("irData")));
    EXPECT_TRUE (embedded == large);
    folder.deleteFile();

    HalcyneAudioProcessor reopened;
    restore (reopened, saved);
    EXPECT_EQ (reopened.getConvolution().getName(), "Big Room.wav");
    EXPECT_TRUE (reopened.getConvolution().hasResponse());
}
