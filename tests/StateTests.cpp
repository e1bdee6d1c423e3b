// The saved state block, the A/B slots, and what a restore does with view
// settings and impulse responses.
#include "TestHelpers.h"

#include "PresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr double fs = 48000.0;

using halcyne_test::saveState;
using halcyne_test::xmlOf;

// Wraps XML text in the "VC2!" envelope.
juce::MemoryBlock envelope (const juce::String& xmlText)
{
    return halcyne_test::stateEnvelope (xmlText.toStdString());
}

float value (HalcyneAudioProcessor& processor, const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

float slotValue (const juce::ValueTree& slot, const char* id)
{
    return (float) slot.getChildWithProperty ("id", id).getProperty ("value");
}

// A WAV file of about the given size (16-bit stereo noise).
juce::File makeWavOfSize (const juce::File& file, size_t bytes)
{
    const int frames = (int) (bytes / 4);
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), fs, 2, 16, {}, 0));
    auto chunk = halcyne_test::noise (2, 48000, 0.1f, 5);
    for (int written = 0; written < frames; written += chunk.getNumSamples())
        writer->writeFromAudioSampleBuffer (chunk, 0, std::min (chunk.getNumSamples(), frames - written));
    return file;
}
} // namespace

TEST (State, FreshInstanceBlock)
{
    HalcyneAudioProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << "a single line";

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    ASSERT_EQ (xml->getNumAttributes(), 4);
    const char* names[] = { "uiMode", "uiScale", "updateCheck", "abSlot" };
    const char* values[] = { "easy", "100", "1", "0" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), names[i]);
        EXPECT_EQ (xml->getAttributeValue (i), values[i]);
    }
    EXPECT_EQ (xml->getNumChildElements(), 72);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "trigOn");
    EXPECT_EQ (xml->getChildElement (71)->getStringAttribute ("id"), "detSolo");
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");
}

TEST (State, SavedWhileBIsActiveReopensWithBUnderA)
{
    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "mix", 10.0f);
    processor.currentPresetName = "Setting A";
    EXPECT_EQ (processor.switchToSlot (5), 1) << "any value above 0 selects B";
    EXPECT_EQ (value (processor, "mix"), 10.0f) << "a fresh B starts as a copy: nothing audible changes";
    halcyne_test::setParam (processor, "mix", 90.0f);
    processor.currentPresetName = "Setting B";

    const auto block = saveState (processor);
    const auto xml = xmlOf (block);
    EXPECT_EQ (xml->getStringAttribute ("abSlot"), "1");
    ASSERT_NE (xml->getChildByName ("abSlot0"), nullptr);
    EXPECT_EQ (xml->getChildByName ("abSlot1"), nullptr);
    EXPECT_EQ (xml->getChildByName ("abSlot0")->getNumChildElements(), 1);

    HalcyneAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.abSlot, 0);
    EXPECT_FLOAT_EQ (value (restored, "mix"), 90.0f);
    EXPECT_FLOAT_EQ (slotValue (restored.abSlots[0], "mix"), 90.0f);
    EXPECT_FLOAT_EQ (slotValue (restored.abSlots[1], "mix"), 10.0f);
    EXPECT_EQ (restored.abSlots[1].getProperty ("abPresetName").toString(), "Setting A");

    // Switching recalls the other slot and its preset name.
    EXPECT_EQ (restored.switchToSlot (1), 1);
    EXPECT_FLOAT_EQ (value (restored, "mix"), 10.0f);
    EXPECT_EQ (restored.currentPresetName, "Setting A");
    EXPECT_EQ (restored.switchToSlot (-1), 0);
    EXPECT_FLOAT_EQ (value (restored, "mix"), 90.0f);
}

TEST (State, SavedWhileAIsActiveKeepsBInB)
{
    HalcyneAudioProcessor processor;
    processor.switchToSlot (1);
    halcyne_test::setParam (processor, "revDecay", 7.0f);
    processor.switchToSlot (0);
    halcyne_test::setParam (processor, "revDecay", 1.0f);

    const auto block = saveState (processor);
    const auto xml = xmlOf (block);
    EXPECT_EQ (xml->getChildByName ("abSlot0"), nullptr);
    ASSERT_NE (xml->getChildByName ("abSlot1"), nullptr);

    HalcyneAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (value (restored, "revDecay"), 1.0f, 1.0e-4);
    EXPECT_NEAR (slotValue (restored.abSlots[1], "revDecay"), 7.0f, 1.0e-4);
}

TEST (State, ViewSettingsScaleClampingAndCaseRules)
{
    struct Case { const char* root; const char* uiMode; const char* uiScale; bool accepted; bool easy; int scale; };
    const Case cases[] = {
        { "PARAMS", "advanced", "120", true, false, 120 },
        { "PARAMS", "Advanced", "20", true, true, 50 },
        { "PARAMS", "ADVANCED", "500", true, true, 200 },
        { "PARAMS", "", "150", true, true, 150 },
        { "params", "advanced", "80", true, false, 80 },
        { "Params", "easy", "100", true, true, 100 },
        { "PRESET", "advanced", "80", false, true, 100 },
    };
    for (const auto& c : cases)
    {
        HalcyneAudioProcessor processor;
        const juce::String xml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + c.root + " uiMode=\"" + c.uiMode
                                 + "\" uiScale=\"" + c.uiScale + "\" updateCheck=\"0\"><PARAM id=\"mix\" value=\"33\"/></" + c.root + ">";
        const auto block = envelope (xml);
        EXPECT_EQ (processor.restoreState (block.getData(), (int) block.getSize()), c.accepted) << c.root;
        EXPECT_EQ (processor.easyMode.load(), c.easy) << c.root << " " << c.uiMode;
        EXPECT_EQ (processor.uiScale.load(), c.scale) << c.uiScale;
        EXPECT_EQ (processor.updateCheck.load(), ! c.accepted);
        EXPECT_FLOAT_EQ (value (processor, "mix"), c.accepted ? 33.0f : 50.0f);
        EXPECT_FLOAT_EQ (value (processor, "revDecay"), 2.5f) << "parameters the block does not mention keep their values";
    }
}

TEST (State, ImpulseResponsesAreEmbeddedUpToEightMebibytes)
{
    halcyne_test::TempFolder temp;
    const auto small = makeWavOfSize (temp.file ("small.wav"), 4u << 20);
    const auto large = makeWavOfSize (temp.file ("large.wav"), 9u << 20);

    HalcyneAudioProcessor processor;
    ASSERT_TRUE (processor.loadImpulseResponseFile (small));
    const auto smallBlock = saveState (processor);
    ASSERT_TRUE (processor.loadImpulseResponseFile (large));
    const auto largeBlock = saveState (processor);
    EXPECT_TRUE (xmlOf (smallBlock)->hasAttribute ("irData"));
    EXPECT_EQ (xmlOf (smallBlock)->getStringAttribute ("irPath"), small.getFullPathName());
    EXPECT_FALSE (xmlOf (largeBlock)->hasAttribute ("irData")) << "9 MiB is saved by path only";
    EXPECT_EQ (xmlOf (largeBlock)->getStringAttribute ("irName"), "large.wav");

    const auto smallSize = small.getSize();
    small.deleteFile();
    large.deleteFile();

    HalcyneAudioProcessor fromSmall;
    fromSmall.setStateInformation (smallBlock.getData(), (int) smallBlock.getSize());
    EXPECT_TRUE (fromSmall.getConvolution().hasResponse()) << "restored from the embedded bytes";
    EXPECT_EQ ((juce::int64) fromSmall.getConvolution().getData().getSize(), smallSize);
    EXPECT_EQ (fromSmall.getConvolution().getName(), "small.wav");
    EXPECT_EQ (fromSmall.getConvolution().getPath(), small.getFullPathName());
    EXPECT_TRUE (fromSmall.isImpulseResponseShapingPending()) << "the timer re-applies the shaping";

    HalcyneAudioProcessor fromLarge;
    fromLarge.setStateInformation (largeBlock.getData(), (int) largeBlock.getSize());
    EXPECT_FALSE (fromLarge.getConvolution().hasResponse()) << "the file is gone: skipped";

    // A block without impulse-response attributes keeps the loaded response.
    HalcyneAudioProcessor plain;
    const auto plainBlock = saveState (plain);
    fromSmall.setStateInformation (plainBlock.getData(), (int) plainBlock.getSize());
    EXPECT_TRUE (fromSmall.getConvolution().hasResponse());
    EXPECT_EQ (fromSmall.getConvolution().getName(), "small.wav");
}

TEST (State, RepeatedSaveRestoreAndSwitchCyclesNeverGrowTheBlock)
{
    halcyne_test::TempFolder temp;
    const auto file = makeWavOfSize (temp.file ("ir.wav"), 20000);
    HalcyneAudioProcessor processor;
    ASSERT_TRUE (processor.loadImpulseResponseFile (file));
    processor.switchToSlot (1);
    processor.switchToSlot (0);

    std::vector<size_t> sizes;
    for (int cycle = 0; cycle < 12; ++cycle)
    {
        halcyne_test::setParam (processor, "mix", (float) (cycle % 2 == 0 ? 30 : 70));
        processor.switchToSlot (cycle % 2);
        const auto block = saveState (processor);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        const auto again = saveState (processor);
        sizes.push_back (again.getSize());
        // The same slot and settings every other cycle: the same size, not a growing one.
        if (cycle >= 4)
        {
            EXPECT_EQ (sizes[(size_t) cycle], sizes[(size_t) cycle - 2]) << "cycle " << cycle;
        }
        const auto xml = xmlOf (again);
        int wrappers = 0;
        for (auto* child : xml->getChildIterator())
            wrappers += child->getTagName().startsWith ("abSlot") ? 1 : 0;
        EXPECT_LE (wrappers, 1);
        EXPECT_FALSE (processor.abSlots[0].getChildWithName ("abSlot1").isValid()) << "no wrappers inside snapshots";
        EXPECT_FALSE (processor.abSlots[1].hasProperty ("irData"));
    }

    // Clearing the response drops its attributes from the next save.
    processor.getConvolution().clear();
    EXPECT_FALSE (xmlOf (saveState (processor))->hasAttribute ("irName"));
}

TEST (State, DamagedBlocksChangeNothing)
{
    halcyne_test::TempFolder temp;
    const auto file = makeWavOfSize (temp.file ("kept.wav"), 20000);

    HalcyneAudioProcessor source;
    halcyne_test::setParam (source, "mix", 77.0f);
    const auto good = saveState (source);
    const auto goodText = xmlOf (good)->toString (juce::XmlElement::TextFormat().singleLine());

    auto truncated = good;
    truncated.setSize (good.getSize() / 2);
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto hugeLength = good;
    static_cast<juce::uint8*> (hugeLength.getData())[7] = 0x7f;
    auto zeroLength = good;
    std::fill_n (static_cast<juce::uint8*> (zeroLength.getData()) + 4, 4, 0);

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", truncated },
        { "wrong magic", wrongMagic },
        { "huge length field", hugeLength },
        { "zero length field", zeroLength },
        { "malformed XML", envelope ("<PARAMS uiScale=\"150\"><PARAM id=\"mix\" value=\"3") },
        { "wrong root", envelope (goodText.replace ("<PARAMS", "<SETTINGS").replace ("</PARAMS>", "</SETTINGS>")) },
    };
    for (const auto& c : cases)
    {
        HalcyneAudioProcessor processor;
        ASSERT_TRUE (processor.loadImpulseResponseFile (file));
        halcyne_test::setParam (processor, "mix", 12.0f);
        processor.uiScale = 130;
        const auto before = saveState (processor);
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        const auto after = saveState (processor);
        EXPECT_TRUE (before.matches (after.getData(), after.getSize())) << c.what;
        EXPECT_EQ (processor.getConvolution().getName(), "kept.wav") << c.what;
    }
}

namespace
{
using halcyne_test::peakResidentMegabytes;
} // namespace

// An embedded response that cannot be played costs the project nothing else:
// the settings come back, a damaged byte count neither ends the host nor makes
// it allocate what the count claims, and the response that plays on is the one
// the next save describes. (With nothing loaded, bytes no format here reads
// are written back unchanged: see the impulse-response state tests.)
TEST (State, EmbeddedResponsesThatCannotPlayKeepTheSettings)
{
    halcyne_test::TempFolder temp;
    const auto file = makeWavOfSize (temp.file ("kept.wav"), 20000);

    HalcyneAudioProcessor source;
    halcyne_test::setParam (source, "mix", 77.0f);
    const auto goodText = xmlOf (saveState (source))->toString (juce::XmlElement::TextFormat().singleLine());
    const auto foreignAudio = juce::MemoryBlock ("caff bytes of a format this build lacks", 39).toBase64Encoding();

    struct Case { const char* irData; bool keptForTheNextSave; };
    const Case cases[] = {
        { "-1.AAAA", false },                     // a negative count: about 18 exabytes
        { "2000000000.AAAA", false },             // 2 GB for four characters
        { "18446744073709551617.AAAA", false },
        { "12abc.AAAAAAAAAAAAAAAA", false },
        { "0.", false },
        { "not base64 at all", false },
        { foreignAudio.toRawUTF8(), true },
    };
    for (const auto& c : cases)
    {
        const auto block = envelope (goodText.replace ("<PARAMS ", "<PARAMS irName=\"Room.caf\" irPath=\"/elsewhere/Room.caf\" irData=\""
                                                                      + juce::String (c.irData) + "\" "));
        HalcyneAudioProcessor processor;
        ASSERT_TRUE (processor.loadImpulseResponseFile (file));
        const double memoryBefore = peakResidentMegabytes();
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_LT (peakResidentMegabytes() - memoryBefore, 256.0) << c.irData;
        EXPECT_FLOAT_EQ (value (processor, "mix"), 77.0f) << c.irData;
        EXPECT_EQ (processor.getConvolution().getName(), "kept.wav") << "the engine stays as it was: " << c.irData;

        const auto saved = xmlOf (saveState (processor));
        EXPECT_EQ (saved->getStringAttribute ("irName"), "kept.wav") << c.irData;
        EXPECT_EQ (saved->getStringAttribute ("irPath"), file.getFullPathName()) << c.irData;
        if (c.keptForTheNextSave)
        {
            // Without the response that played, the project's own is kept.
            HalcyneAudioProcessor empty;
            empty.setStateInformation (block.getData(), (int) block.getSize());
            EXPECT_EQ (xmlOf (saveState (empty))->getStringAttribute ("irData"), juce::String (c.irData));
            empty.clearImpulseResponse();
            EXPECT_FALSE (xmlOf (saveState (empty))->hasAttribute ("irData")) << "clearing drops it too";
        }
    }
}

// A path in a saved state is only read when it names a regular file of
// reasonable size: a device would read forever, a pipe would block the host.
TEST (State, ResponsePathsThatAreNotRegularFilesAreSkipped)
{
    halcyne_test::TempFolder temp;
    const auto pipe = temp.file ("pipe.wav");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = temp.file ("huge.wav");
    ASSERT_TRUE (huge.create());
    ASSERT_TRUE (huge.getFullPathName().isNotEmpty() && truncate (huge.getFullPathName().toRawUTF8(), 101 * 1024 * 1024) == 0);

    HalcyneAudioProcessor source;
    halcyne_test::setParam (source, "mix", 66.0f);
    const auto goodText = xmlOf (saveState (source))->toString (juce::XmlElement::TextFormat().singleLine());
    for (const auto& path : { juce::String ("/dev/zero"), pipe.getFullPathName(), huge.getFullPathName(), temp.folder.getFullPathName() })
    {
        const auto block = envelope (goodText.replace ("<PARAMS ", "<PARAMS irName=\"x.wav\" irPath=\"" + path + "\" "));
        HalcyneAudioProcessor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize()); // used to read forever or block
        EXPECT_FLOAT_EQ (value (processor, "mix"), 66.0f) << path;
        EXPECT_FALSE (processor.getConvolution().hasResponse()) << path;
    }
}

// The framework's XML reader runs past the end of text that is not UTF-8 (a
// lead byte at the end that promises more bytes): such a block is refused whole
// before it is read.
TEST (State, TextThatIsNotUtf8IsRefusedWhole)
{
    HalcyneAudioProcessor source;
    halcyne_test::setParam (source, "mix", 77.0f);
    auto text = xmlOf (saveState (source))->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    text.insert (text.rfind ("/>"), " note=\"\xff\"");
    const auto block = halcyne_test::stateEnvelope (text);

    HalcyneAudioProcessor processor;
    halcyne_test::setParam (processor, "mix", 12.0f);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value (processor, "mix"), 12.0f);
}

// A value that is not a number, written by a host through a parameter object,
// is saved as the value the processor plays with (here the default), never as
// "nan" (the framework's number formatting is undefined for it).
TEST (State, NonFiniteParameterValuesAreSavedAsTheirFallback)
{
    HalcyneAudioProcessor source;
    source.apvts.getParameter ("mix")->setValue (std::numeric_limits<float>::quiet_NaN());
    source.switchToSlot (1);
    source.apvts.getParameter ("mix")->setValue (std::numeric_limits<float>::quiet_NaN());
    const auto block = saveState (source);
    EXPECT_FALSE (xmlOf (block)->toString().containsIgnoreCase ("nan"));

    HalcyneAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    const auto expected = restored.apvts.getParameter ("mix")->convertFrom0to1 (restored.apvts.getParameter ("mix")->getDefaultValue());
    EXPECT_FLOAT_EQ (value (restored, "mix"), expected);
}

// Text after a processing instruction inside an element made the framework's
// XML reader loop for ever (a damaged project hung the host); and a lead byte
// followed by a byte that is not its continuation is not UTF-8 whatever the
// framework's own check says.
TEST (State, DamagedXmlTextNeitherHangsNorIsReadPastItsEnd)
{
    struct Case { const char* what; std::string xml; bool accepted; };
    const Case cases[] = {
        { "text after a processing instruction", "<PARAMS uiScale=\"150\"><?x?>N</PARAMS>", true },
        { "an unclosed processing instruction in text", "<PARAMS uiScale=\"150\">N<?x", false },
        { "a lead byte before another lead byte", "<PARAMS uiScale=\"150\" a=\"\xc5\xc5\"/>", false },
        { "a lead byte at the end", "<PARAMS uiScale=\"150\"/>\xe2\x82", false },
        { "an overlong form", "<PARAMS uiScale=\"150\" a=\"\xc0\xaf\"/>", false },
    };
    for (const auto& c : cases)
    {
        const auto block = halcyne_test::stateEnvelope (c.xml);
        HalcyneAudioProcessor processor;
        EXPECT_EQ (processor.restoreState (block.getData(), (int) block.getSize()), c.accepted) << c.what;
        EXPECT_EQ (processor.uiScale.load(), c.accepted ? 150 : 100) << c.what;
    }
}

namespace
{
std::string repeatedText (const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

using halcyne_test::stateEnvelope;
} // namespace

// Blocks that would make the framework's reader expand entities without end,
// recurse until the stack runs out, or build a huge live tree are refused as
// a whole before they are read, like any other damaged block: the instance
// keeps its settings, its slots and its impulse response.
TEST (State, HostileXmlIsRefusedBeforeItIsRead)
{
    halcyne_test::TempFolder temp;
    const auto file = makeWavOfSize (temp.file ("kept.wav"), 20000);
    const std::string settings = "<PARAM id=\"mix\" value=\"77\"/>";

    struct Case { const char* what; std::string xml; };
    const Case cases[] = {
        { "nested entities in a document type",
          "<?xml version=\"1.0\"?><!DOCTYPE PARAMS [<!ENTITY e0 \"0123456789abcdef\"><!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">]>"
          "<PARAMS y=\"&e1;\">" + settings + "</PARAMS>" },
        { "a document type naming an outside file",
          "<!DOCTYPE PARAMS SYSTEM \"/etc/passwd\"><PARAMS uiMode=\"&x;\">" + settings + "</PARAMS>" },
        { "a reference to an entity never declared", "<PARAMS uiMode=\"&x;\">" + settings + "</PARAMS>" },
        { "thirty thousand nested elements",
          "<PARAMS>" + settings + repeatedText ("<X>", 30000) + repeatedText ("</X>", 30000) + "</PARAMS>" },
        { "a wrapper nested one level too deep",
          "<PARAMS>" + settings + repeatedText ("<abSlot1>", 32) + repeatedText ("</abSlot1>", 32) + "</PARAMS>" },
        { "a hundred thousand attributes on the root",
          [&] {
              std::string xml = "<PARAMS";
              for (int i = 0; i < 100000; ++i)
                  xml += " a" + std::to_string (i) + "=\"1\"";
              return xml + ">" + settings + "</PARAMS>";
          }() },
        { "five thousand elements", "<PARAMS>" + repeatedText (settings, 5000) + "</PARAMS>" },
    };
    for (const auto& c : cases)
    {
        HalcyneAudioProcessor processor;
        ASSERT_TRUE (processor.loadImpulseResponseFile (file));
        halcyne_test::setParam (processor, "mix", 12.0f);
        processor.switchToSlot (1);
        halcyne_test::setParam (processor, "mix", 21.0f);
        processor.uiScale = 130;
        const auto before = saveState (processor);
        const auto block = stateEnvelope (c.xml);
        EXPECT_FALSE (processor.restoreState (block.getData(), (int) block.getSize())) << c.what;
        const auto after = saveState (processor);
        EXPECT_TRUE (before.matches (after.getData(), after.getSize())) << c.what;
        EXPECT_EQ (processor.abSlot, 1) << c.what;
        EXPECT_EQ (processor.getConvolution().getName(), "kept.wav") << c.what;
    }
}

namespace
{
// A parameter tree as someone else might have written it: the first "mix"
// entry is the one that played, a second one follows, and around them lie
// attributes, children and parameters the state format does not define.
std::string clutteredTree (const std::string& extraAttributes, const std::string& extraChildren)
{
    std::string xml = "<PARAMS uiMode=\"advanced\" abPresetName=\"Cluttered\"" + extraAttributes;
    for (int i = 0; i < 200; ++i)
        xml += " junk" + std::to_string (i) + "=\"" + std::string (40, 'j') + "\"";
    xml += "><PARAM id=\"mix\" value=\"30\"/><PARAM id=\"revDecay\" value=\"4\"/>"
           "<PARAM id=\"mix\" value=\"70\"/><PARAM id=\"notAParameter\" value=\"1\"/>"
           "<PARAM value=\"5\"/><PARAM id=\"dlyLevel\"/>";
    for (int i = 0; i < 2000; ++i)
        xml += "<JUNK a=\"" + std::to_string (i) + "\"/>";
    return xml + extraChildren + "</PARAMS>";
}

// Whether the live tree holds only what the state format defines: the view
// settings, a slot's preset name, and one entry per parameter.
::testing::AssertionResult holdsOnlyWhatTheFormatDefines (HalcyneAudioProcessor& processor)
{
    const auto live = processor.apvts.copyState();
    const juce::StringArray known { "uiMode", "uiScale", "updateCheck", "abSlot", "abPresetName" };
    for (int i = 0; i < live.getNumProperties(); ++i)
        if (! known.contains (live.getPropertyName (i).toString()))
            return ::testing::AssertionFailure() << "attribute " << live.getPropertyName (i).toString();
    juce::StringArray ids;
    for (const auto& child : live)
    {
        if (! child.hasType ("PARAM"))
            return ::testing::AssertionFailure() << "child " << child.getType().toString();
        ids.addIfNotAlreadyThere (child.getProperty ("id").toString());
    }
    if (live.getNumChildren() != 72 || ids.size() != 72)
        return ::testing::AssertionFailure() << live.getNumChildren() << " children for " << ids.size() << " parameters";
    return ::testing::AssertionSuccess();
}
} // namespace

// Whatever road a tree takes into the live state (a restored block, a slot it
// carried, a preset file), only what the state format defines arrives: one
// entry per parameter (the first, which played), the view settings and the
// slot's name. So a later save holds nothing else, stays small and fast, and
// an edit after the restore is the value that comes back.
TEST (State, OnlyWhatTheFormatDefinesBecomesLive)
{
    enum class Road { restore, slot, preset };
    struct Case { const char* what; Road road; };
    const Case cases[] = { { "restored block", Road::restore }, { "slot it carried", Road::slot }, { "preset file", Road::preset } };
    for (const auto& c : cases)
    {
        const auto presets = nuvar::PresetManager::getPresetsFolder();
        HalcyneAudioProcessor processor;
        halcyne_test::setParam (processor, "mix", 12.0f);
        switch (c.road)
        {
            case Road::restore:
            {
                const auto block = stateEnvelope (clutteredTree (" abSlot=\"0\"", "<abSlot1>" + clutteredTree ("", "") + "</abSlot1>"));
                ASSERT_TRUE (processor.restoreState (block.getData(), (int) block.getSize())) << c.what;
                break;
            }
            case Road::slot:
            {
                const auto block = stateEnvelope ("<PARAMS><PARAM id=\"mix\" value=\"50\"/><abSlot1>"
                                                  + clutteredTree ("", "<abSlot0><PARAMS/></abSlot0>") + "</abSlot1></PARAMS>");
                ASSERT_TRUE (processor.restoreState (block.getData(), (int) block.getSize())) << c.what;
                EXPECT_FLOAT_EQ (value (processor, "mix"), 50.0f) << c.what;
                processor.switchToSlot (1);
                EXPECT_EQ (processor.currentPresetName, "Cluttered") << c.what;
                break;
            }
            case Road::preset:
                presets.createDirectory();
                ASSERT_TRUE (presets.getChildFile ("Cluttered.nuvarpreset").replaceWithText (clutteredTree ("", "")));
                processor.loadPreset ("Cluttered");
                ASSERT_EQ (processor.currentPresetName, "Cluttered") << c.what;
                break;
        }

        EXPECT_TRUE (holdsOnlyWhatTheFormatDefines (processor)) << c.what;
        EXPECT_FLOAT_EQ (value (processor, "mix"), 30.0f) << c.what << ": the first entry plays";
        EXPECT_FLOAT_EQ (value (processor, "revDecay"), 4.0f) << c.what;

        halcyne_test::setParam (processor, "mix", 45.0f);
        const auto block = saveState (processor);
        EXPECT_LT (block.getSize(), 16384u) << c.what;
        EXPECT_FALSE (xmlOf (block)->toString().containsIgnoreCase ("junk")) << c.what;
        HalcyneAudioProcessor reopened;
        ASSERT_TRUE (reopened.restoreState (block.getData(), (int) block.getSize())) << c.what;
        EXPECT_FLOAT_EQ (value (reopened, "mix"), 45.0f) << c.what << ": the edit comes back";
        EXPECT_TRUE (holdsOnlyWhatTheFormatDefines (reopened)) << c.what;
        for (const auto& slot : reopened.abSlots)
            EXPECT_LE (slot.getNumChildren(), 72) << c.what;

        processor.savePreset ("Saved Again");
        const auto preset = presets.getChildFile ("Saved Again.nuvarpreset").loadFileAsString();
        EXPECT_FALSE (preset.containsIgnoreCase ("junk")) << c.what;
        EXPECT_LT (preset.length(), 16384) << c.what;
        presets.deleteRecursively();
    }
}

// A slot whose snapshot is not a state of ours is dropped as if the block had
// none: switching to it copies the current settings (nothing audible changes)
// and it never becomes the live tree, so later restores, preset loads and
// saves work as before.
TEST (State, SlotThatIsNotAStateOfOursIsDropped)
{
    struct Case { const char* what; std::string slot; bool kept; };
    const Case cases[] = {
        { "another element type", "<FOO uiMode=\"x\"><PARAM id=\"mix\" value=\"5\"/></FOO>", false },
        { "a parameter entry instead of a tree", "<PARAM id=\"mix\" value=\"5\"/>", false },
        { "a wrapper inside the wrapper", "<abSlot0><PARAMS><PARAM id=\"mix\" value=\"5\"/></PARAMS></abSlot0>", false },
        { "our type in lower case", "<params><PARAM id=\"mix\" value=\"5\"/></params>", true },
    };
    for (const auto& c : cases)
    {
        const auto block = stateEnvelope ("<PARAMS abSlot=\"0\"><PARAM id=\"mix\" value=\"40\"/><abSlot1>" + c.slot + "</abSlot1></PARAMS>");
        HalcyneAudioProcessor processor;
        ASSERT_TRUE (processor.restoreState (block.getData(), (int) block.getSize())) << c.what;
        EXPECT_EQ (processor.switchToSlot (1), 1) << c.what;
        EXPECT_FLOAT_EQ (value (processor, "mix"), c.kept ? 5.0f : 40.0f) << c.what;
        EXPECT_EQ (processor.apvts.state.getType().toString(), "PARAMS") << c.what;

        const auto saved = saveState (processor);
        EXPECT_EQ (xmlOf (saved)->getTagName(), "PARAMS") << c.what;
        HalcyneAudioProcessor reopened;
        EXPECT_TRUE (reopened.restoreState (saved.getData(), (int) saved.getSize())) << c.what;
        EXPECT_FLOAT_EQ (value (reopened, "mix"), c.kept ? 5.0f : 40.0f) << c.what;

        processor.savePreset ("Mine");
        halcyne_test::setParam (processor, "mix", 63.0f);
        const auto good = saveState (processor);
        processor.loadPreset ("Mine");
        EXPECT_FLOAT_EQ (value (processor, "mix"), c.kept ? 5.0f : 40.0f) << c.what;
        EXPECT_TRUE (processor.restoreState (good.getData(), (int) good.getSize())) << c.what;
        EXPECT_FLOAT_EQ (value (processor, "mix"), 63.0f) << c.what;
        nuvar::PresetManager::fileForPreset ("Mine").deleteFile();
    }
}
