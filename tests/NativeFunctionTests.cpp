// The page's native functions, called directly as the web view would call
// them, with their answers compared as JSON.
#include "TestHelpers.h"

#include "NativeFunctions.h"
#include "PresetManager.h"
#include "ResponseFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

#include <unistd.h>

namespace
{
// Each test gets a fresh processor, a bare component standing in for the editor, and a chooser
// slot. The native functions are built against all three.
struct NativeFunctions : ::testing::Test
{
    HalcyneAudioProcessor processor;
    juce::Component editor;
    std::unique_ptr<juce::FileChooser> chooser;
    // Default member initialisers run in declaration order, so processor, editor and chooser
    // already exist when the functions are made from them. Moving this member above them would
    // hand over unconstructed objects.
    std::vector<nuvar::NamedNativeFunction> functions = nuvar::makeNativeFunctions (processor, editor, chooser);

    // The response folder is a fixed location on disk shared by every test. It is wiped and
    // recreated here and wiped again in the destructor, so each listing starts from an empty
    // folder.
    NativeFunctions()
    {
        // Nothing here may reach the network: checks go to a closed local port.
        processor.setUpdateEndpoint ("http://127.0.0.1:9/api");
        irFolder().deleteRecursively();
        irFolder().createDirectory();
    }
    ~NativeFunctions() override { irFolder().deleteRecursively(); }

    static juce::File irFolder() { return nuvar::PresetManager::getImpulseResponsesFolder(); }

    // Finds the first function with this name and calls it with a completion that records the
    // result. Each function must complete exactly once, synchronously, before it returns. An
    // unknown name records a failure and yields a void var.
    juce::var call (const char* name, juce::Array<juce::var> args = {})
    {
        for (auto& f : functions)
            if (juce::String (f.name) == name)
            {
                juce::var answer;
                int calls = 0;
                f.function (args, [&] (juce::var result)
                            {
                                answer = result;
                                ++calls;
                            });
                EXPECT_EQ (calls, 1) << name << " answers exactly once, before it returns";
                return answer;
            }
        ADD_FAILURE() << "no native function " << name;
        return {};
    }

    // The single-line JSON form, for example {"trigger": -100.0, ...}, which the expected strings
    // below are written in.
    static juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }
};

// Writes a mono, 16-bit, 48 kHz WAV of noise into memory. Two bytes per sample means 249948
// samples take 499896 bytes, so the 500000-byte size asserted later leaves 104 bytes of header.
juce::MemoryBlock wavBytes (int numSamples)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, 1, 16, {}, 0));
    auto noise = halcyne_test::noise (1, numSamples, 0.2f);
    writer->writeFromAudioSampleBuffer (noise, 0, numSamples);
    // Destroying the writer finishes the file, header sizes included, before the block is
    // returned. Returning earlier would hand back an incomplete WAV.
    writer.reset();
    return block;
}

void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // Creating the parent first lets callers write nested paths such as sub/c.flac in one call.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace

TEST_F (NativeFunctions, RegisteredInOrder)
{
    // Twenty-one names. The order is fixed, so adding or reordering functions means updating this
    // list.
    const char* expected[] = { "getMeters", "getAllParams", "getIRInfo", "getViewState", "setEditorScale",
                               "releaseKeyboardFocus", "openAccountPage", "abSetSlot", "setUpdateCheck", "setEasyMode",
                               "browseIR", "clearIR", "loadIRByName", "revealIRFolder", "getPresets", "loadPreset",
                               "savePreset", "deletePreset", "irBegin", "irChunk", "irCommit" };
    ASSERT_EQ (functions.size(), std::size (expected));
    for (size_t i = 0; i < functions.size(); ++i)
        EXPECT_STREQ (functions[i].name, expected[i]);
}

TEST_F (NativeFunctions, MetersAndAllParams)
{
    // Before any audio has run, the levels read -100 and the gain reads 1.0.
    EXPECT_EQ (json (call ("getMeters")), R"({"trigger": -100.0, "gain": 1.0, "wet": -100.0})");

    const auto params = call ("getAllParams");
    auto* object = params.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // Each value's JSON type follows its parameter's kind: floats are doubles, choices are int
    // indices and switches are bools.
    EXPECT_EQ (object->getProperties().size(), 72);
    EXPECT_TRUE (params["mix"].isDouble());
    EXPECT_EQ ((double) params["mix"], 50.0);
    EXPECT_EQ ((double) params["trigThreshold"], -30.0);
    EXPECT_TRUE (params["dlyDivision"].isInt());
    EXPECT_EQ ((int) params["dlyDivision"], 3);
    EXPECT_TRUE (params["trigOn"].isBool());
    EXPECT_TRUE ((bool) params["trigOn"]);
    EXPECT_FALSE ((bool) params["revFreeze"]);
    // The page's order starts at trigThreshold, unlike the host's order, which starts at trigOn.
    EXPECT_EQ (object->getProperties().getName (0).toString(), "trigThreshold") << "the page's order";
    EXPECT_EQ (object->getProperties().getName (71).toString(), "detSolo");
}

TEST_F (NativeFunctions, ViewStateAndScale)
{
    EXPECT_EQ (json (call ("getViewState")),
               R"({"easyMode": true, "version": "0.4.38", "scalePercent": 100, "designWidth": 1220, "designHeight": 1008, )"
               R"("sampleRate": 44100.0, "abSlot": 0, "updateCheck": true, "update": ""})");

    struct Case { juce::var argument; int stored, width, height; };
    // Stored percentages are clamped to 50..200, fractions are truncated (87.9 becomes 87) and
    // numeric text is parsed. The size is the design size scaled and rounded: 1220 × 0.87 = 1061.4
    // gives 1061, and 1008 × 0.87 = 876.96 gives 877.
    for (const auto& c : { Case { 120, 120, 1464, 1210 }, Case { 10, 50, 610, 504 }, Case { 999, 200, 2440, 2016 },
                           Case { 87.9, 87, 1061, 877 }, Case { 1.0e52, 200, 2440, 2016 }, Case { -1.0e52, 50, 610, 504 },
                           Case { "150", 150, 1830, 1512 } })
    {
        EXPECT_TRUE (call ("setEditorScale", { c.argument }).isVoid());
        EXPECT_EQ (processor.uiScale.load(), c.stored) << c.argument.toString();
        EXPECT_EQ (editor.getWidth(), c.width) << c.argument.toString();
        EXPECT_EQ (editor.getHeight(), c.height) << c.argument.toString();
    }
    call ("setEditorScale");
    // 150 is what the last case stored.
    EXPECT_EQ (processor.uiScale.load(), 150) << "without an argument nothing changes";

    call ("setEasyMode", { false });
    EXPECT_FALSE (processor.easyMode.load());
    // A call with no argument leaves the false set just before untouched.
    call ("setEasyMode");
    EXPECT_FALSE (processor.easyMode.load());
    EXPECT_FALSE ((bool) call ("getViewState")["easyMode"]);
}

TEST_F (NativeFunctions, ABSlots)
{
    halcyne_test::setParam (processor, "mix", 25.0f);
    // Switching to B for the first time takes A's values, so mix is still 25.
    EXPECT_EQ ((int) call ("abSetSlot", { 1 }), 1);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 25.0f) << "a fresh B changes nothing";
    halcyne_test::setParam (processor, "mix", 75.0f);
    // Slots clamp to 0..1: -1 selects A, 5 and 1e52 select B, and -1e52 selects A. Each switch
    // restores the values held by the slot it selects.
    EXPECT_EQ ((int) call ("abSetSlot", { -1 }), 0);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 25.0f);
    EXPECT_EQ ((int) call ("abSetSlot", { 5 }), 1);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 75.0f);
    EXPECT_EQ ((int) call ("abSetSlot"), 1) << "no argument: the current slot";
    // Numbers past an int's range, as any JSON number may be.
    EXPECT_EQ ((int) call ("abSetSlot", { -1.0e52 }), 0);
    EXPECT_EQ ((int) call ("abSetSlot", { 1.0e52 }), 1);
    EXPECT_EQ ((int) call ("getViewState")["abSlot"], 1);
}

TEST_F (NativeFunctions, UpdateCheckSetting)
{
    // The answer is the setting now in force. With no argument the answer is the current setting.
    EXPECT_FALSE ((bool) call ("setUpdateCheck", { false }));
    EXPECT_FALSE (processor.isUpdateCheckRunning()) << "switched off: nothing starts";
    EXPECT_TRUE ((bool) call ("setUpdateCheck", { true }));
    EXPECT_TRUE ((bool) call ("setUpdateCheck"));
    // The refused local connection ends the check quickly and quietly.
    for (int i = 0; i < 200 && processor.isUpdateCheckRunning(); ++i)
        juce::Thread::sleep (25);
    EXPECT_EQ (call ("getViewState")["update"].toString(), "");
}

TEST_F (NativeFunctions, ImpulseResponseListingLoadingAndClearing)
{
    // The same bytes go under different names, so only names and locations decide what is listed.
    const auto bytes = wavBytes (4800);
    writeFile (irFolder().getChildFile ("b.wav"), bytes);
    writeFile (irFolder().getChildFile ("A.wav"), bytes);
    writeFile (irFolder().getChildFile ("sub/c.flac"), bytes); // listed by name, whatever is inside
    // notes.txt is left out of the listing and secret.wav lies outside the folder, so neither
    // appears in "available".
    writeFile (irFolder().getChildFile ("notes.txt"), bytes);
    writeFile (irFolder().getParentDirectory().getChildFile ("secret.wav"), bytes);

    const auto folder = irFolder().getFullPathName();
    // Built with the platform separator, since the listing reports relative paths that way.
    const juce::String subPath = juce::String ("sub") + juce::File::getSeparatorString() + "c.flac";
    auto expectedInfo = [&] (bool hasIR, const juce::String& name)
    {
        return "{\"hasIR\": " + juce::String (hasIR ? "true" : "false") + ", \"name\": \"" + name
               + "\", \"available\": [\"A.wav\", \"b.wav\", \"" + subPath + "\"], \"folder\": \"" + folder + "\"}";
    };
    EXPECT_EQ (json (call ("getIRInfo")), expectedInfo (false, ""));
    // A successful load answers with the same description as getIRInfo, now naming the loaded
    // file.
    EXPECT_EQ (json (call ("loadIRByName", { "A.wav" })), expectedInfo (true, "A.wav"));
    EXPECT_TRUE (processor.isImpulseResponseShapingPending());

    // Names that resolve outside the folder are refused with the unchanged description.
    const juce::StringArray refusedNames { "../secret.wav", "sub/../../secret.wav",
                                           irFolder().getParentDirectory().getChildFile ("secret.wav").getFullPathName(), "missing.wav" };
    for (const auto& refused : refusedNames)
        EXPECT_EQ (json (call ("loadIRByName", { refused })), expectedInfo (true, "A.wav")) << refused;
    EXPECT_EQ (json (call ("loadIRByName")), expectedInfo (true, "A.wav"));

    // Clearing empties the convolution data and answers the description with hasIR false.
    EXPECT_EQ (json (call ("clearIR")), expectedInfo (false, ""));
    EXPECT_FALSE (processor.getConvolution().isReady());
    EXPECT_EQ (processor.getConvolution().getData().getSize(), 0u);
}

TEST_F (NativeFunctions, UploadInPieces)
{
    // About 500 000 bytes in pieces of 196 608 (a multiple of three, so each
    // piece encodes on its own).
    const auto bytes = wavBytes (249948); // with its header, a file of 500 000 bytes
    ASSERT_EQ (bytes.getSize(), 500000u);
    EXPECT_TRUE ((bool) call ("irBegin"));
    int pieces = 0;
    // 196608 is 3 × 65536. 500000 bytes split into 196608 + 196608 + 106784, three pieces, and
    // each piece's base64 carries no padding in the middle of the upload.
    for (size_t start = 0; start < bytes.getSize(); start += 196608, ++pieces)
    {
        const auto size = std::min<size_t> (196608, bytes.getSize() - start);
        const auto text = juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + start, size);
        EXPECT_TRUE ((bool) call ("irChunk", { text }));
    }
    EXPECT_EQ (pieces, 3);
    // The size counts decoded bytes, not base64 text.
    EXPECT_EQ (processor.getImpulseResponseUploadSize(), bytes.getSize());

    const auto info = call ("irCommit", { "Dropped Room.wav" });
    EXPECT_TRUE ((bool) info["hasIR"]);
    EXPECT_EQ (info["name"].toString(), "Dropped Room.wav");
    EXPECT_TRUE (processor.getConvolution().getData().matches (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (processor.getImpulseResponseUploadSize(), 0u);
    EXPECT_EQ (processor.getConvolution().getPath(), "") << "uploads are not written to disk";

    // Without an upload nothing loads; without a name the upload is "Dropped IR".
    processor.getConvolution().clear();
    EXPECT_FALSE ((bool) call ("irCommit")["hasIR"]);
    // One piece with no offset argument is taken as the start of the upload.
    call ("irChunk", { juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) });
    EXPECT_EQ (call ("irCommit")["name"].toString(), "Dropped IR");
}

// An upload that would pass 100 MiB is refused whole: the overflowing piece
// answers false, and so do the pieces after it until the next upload begins.
TEST_F (NativeFunctions, UploadOverflowRefusesTheUpload)
{
    call ("irBegin");
    // Fills the buffer directly to 10 bytes under the limit, so the 12-byte piece would end 2
    // bytes over it.
    processor.appendImpulseResponseUpload (juce::MemoryBlock (nuvar::maxUploadBytes - 10), nuvar::maxUploadBytes);
    EXPECT_FALSE ((bool) call ("irChunk", { juce::Base64::toBase64 ("0123456789ab", 12) })) << "the overflowing piece is refused";
    EXPECT_EQ (processor.getImpulseResponseUploadSize(), 0u) << "the buffer and the piece are dropped";
    EXPECT_FALSE ((bool) call ("irChunk", { juce::Base64::toBase64 ("abc", 3) }));
    EXPECT_EQ (processor.getImpulseResponseUploadSize(), 0u) << "later pieces do not start a headless file";

    call ("irBegin");
    // This time 12 bytes under, so the same piece ends exactly on the limit.
    processor.appendImpulseResponseUpload (juce::MemoryBlock (nuvar::maxUploadBytes - 12), nuvar::maxUploadBytes);
    EXPECT_TRUE ((bool) call ("irChunk", { juce::Base64::toBase64 ("0123456789ab", 12) }));
    EXPECT_EQ (processor.getImpulseResponseUploadSize(), nuvar::maxUploadBytes) << "exactly at the limit is allowed";
    // Beginning a new upload discards whatever was buffered.
    call ("irBegin");
    EXPECT_EQ (processor.getImpulseResponseUploadSize(), 0u);
}

// A piece that does not decode, or that does not start where the upload so
// far ends (lost, repeated or out of order), refuses the upload as a whole:
// the response that was loaded stays, under its name, and nothing half-made
// is loaded or saved. The next upload starts afresh.
TEST_F (NativeFunctions, UploadWithABadPieceIsRefusedWhole)
{
    const auto room = wavBytes (9600);
    // Loads a known response first, so a refused upload can be checked against it by name and
    // bytes.
    ASSERT_TRUE (processor.loadImpulseResponseData (room.getData(), room.getSize(), "Room.wav"));
    const auto dropped = wavBytes (249948); // three pieces
    auto piece = [&] (int index) -> juce::var
    {
        // Pieces match the 196608-byte split used above. The last piece is shorter.
        const auto start = (size_t) index * 196608;
        return juce::Base64::toBase64 (static_cast<const char*> (dropped.getData()) + start, std::min<size_t> (196608, dropped.getSize() - start));
    };
    struct Chunk { juce::var text, offset; };
    // at sends a piece with its byte offset, and unplaced sends it with no offset at all.
    auto at = [&] (int index) { return Chunk { piece (index), index * 196608 }; };
    auto unplaced = [&] (int index) { return Chunk { piece (index), juce::var() }; };
    struct Case
    {
        const char* what;
        std::vector<Chunk> chunks;
        bool loads;
    };
    const Case cases[] = {
        { "in order", { at (0), at (1), at (2) }, true },
        { "in order, without offsets", { unplaced (0), unplaced (1), unplaced (2) }, true },
        { "a piece that is not base64", { at (0), { "this is not base64!", 196608 }, at (1), at (2) }, false },
        { "a piece without text", { at (0), { juce::var(), juce::var() }, at (1), at (2) }, false },
        { "pieces out of order", { at (0), at (2), at (1) }, false },
        { "a piece lost", { at (0), at (2) }, false },
        { "a piece sent twice", { at (0), at (0), at (1), at (2) }, false },
        { "an offset that is no byte position", { at (0), { piece (1), 196608.5 }, at (2) }, false },
        { "a negative offset", { { piece (0), -1 }, at (1), at (2) }, false },
        { "an offset given as text", { { piece (0), "0" }, at (1), at (2) }, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE ((bool) call ("irBegin"));
        bool refused = false;
        for (const auto& chunk : c.chunks)
        {
            juce::Array<juce::var> args;
            // Void fields are left out of the argument list, so a piece without text calls irChunk
            // with no arguments.
            if (! chunk.text.isVoid())
                args.add (chunk.text);
            if (! chunk.offset.isVoid())
                args.add (chunk.offset);
            const bool taken = call ("irChunk", args);
            // In a case that loads, every piece must be taken. In a case that is refused, only the
            // refusal rule on the next line applies.
            EXPECT_TRUE (taken || ! c.loads) << c.what;
            EXPECT_FALSE (refused && taken) << c.what << ": after a refusal every piece is refused";
            refused = refused || ! taken;
        }
        const auto info = call ("irCommit", { "Dropped.wav" });
        EXPECT_EQ (info["name"].toString(), c.loads ? "Dropped.wav" : "Room.wav") << c.what;
        const auto& held = processor.getConvolution().getData();
        EXPECT_TRUE (c.loads ? held == dropped : held == room) << c.what;
        // Committing empties the upload buffer whether or not anything loaded.
        EXPECT_EQ (processor.getImpulseResponseUploadSize(), 0u) << c.what;
        if (c.loads)
        {
            // Restores Room.wav after a successful case, since every refused case expects Room.wav
            // to still be held.
            ASSERT_TRUE (processor.loadImpulseResponseData (room.getData(), room.getSize(), "Room.wav"));
        }
    }
}

TEST_F (NativeFunctions, PresetFunctionsAnswerTheListing)
{
    const auto listing = call ("getPresets");
    EXPECT_EQ (listing["current"].toString(), "Init");
    // 59 built-in presets plus whatever .nuvarpreset files already sit in the user folder.
    EXPECT_EQ (listing["presets"].size(), 59 + nuvar::PresetManager::getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles, "*.nuvarpreset"));
    EXPECT_EQ (call ("loadPreset", { "Gated Snare" })["current"].toString(), "Gated Snare");
    EXPECT_EQ (call ("savePreset", { "Native Save" })["current"].toString(), "Native Save");
    EXPECT_TRUE (nuvar::PresetManager::getPresetsFolder().getChildFile ("Native Save.nuvarpreset").existsAsFile());
    // Deleting the current preset answers with Init as current.
    EXPECT_EQ (call ("deletePreset", { "Native Save" })["current"].toString(), "Init");
    EXPECT_EQ (call ("loadPreset")["current"].toString(), "Init") << "no argument: only the listing";
}

namespace
{
void link (const juce::File& at, const juce::String& target)
{
    // The POSIX argument order is target, then the link's own path, and a relative target such as
    // "." resolves from the link's folder. A failed ASSERT here ends only this helper, not the
    // calling test.
    ASSERT_EQ (symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
}

// The names under "available", in the order the listing gives them.
juce::StringArray available (const juce::var& info)
{
    juce::StringArray names;
    for (const auto& name : *info["available"].getArray())
        names.add (name.toString());
    return names;
}

// Joins the names into one string, so a mismatch prints both listings side by side.
std::string listed (const juce::StringArray& names) { return names.joinIntoString (" | ").toStdString(); }

juce::String inSub (std::initializer_list<const char*> parts)
{
    // Uses the platform separator to match the relative paths the listing reports.
    return juce::StringArray (parts.begin(), (int) parts.size()).joinIntoString (juce::File::getSeparatorString());
}
} // namespace

// Links in the response folder may lead back to it, to its parent or to a
// whole disk: the listing reads each real folder once and stops at its depth
// and entry limits, so every function that answers with it returns, once.
TEST_F (NativeFunctions, ResponseFolderLinksNeverLoopOrRepeat)
{
    halcyne_test::TempFolder elsewhere;
    const auto folder = irFolder();
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::StringArray expected;
    };
    // In every case each real folder's files appear once, under one path. Links that lead back to
    // a folder already read add nothing.
    const Case cases[] = {
        { "two links to the folder itself",
          [&] { link (folder.getChildFile ("again"), "."); link (folder.getChildFile ("more"), "."); },
          { "A.wav", inSub ({ "sub", "c.wav" }) } },
        { "a link to the parent, and one from a subfolder back up",
          [&] { link (folder.getChildFile ("up"), ".."); link (folder.getChildFile ("sub/top"), ".."); },
          { "A.wav", inSub ({ "sub", "c.wav" }), inSub ({ "up", "outside.wav" }) } },
        { "links to a subfolder, named before and after it",
          [&] { link (folder.getChildFile ("a-link"), "sub"); link (folder.getChildFile ("z-link"), folder.getChildFile ("sub").getFullPathName()); },
          { "A.wav", inSub ({ "sub", "c.wav" }) } },
        { "a link out of the folder to one that links back",
          [&] { link (folder.getChildFile ("out"), elsewhere.folder.getFullPathName()); link (elsewhere.file ("back"), folder.getFullPathName()); },
          { "A.wav", inSub ({ "out", "e.wav" }), inSub ({ "sub", "c.wav" }) } },
        { "a dangling link and a link to a device",
          [&] { link (folder.getChildFile ("gone"), "/nonexistent/halcyne"); link (folder.getChildFile ("zero.wav"), "/dev/zero"); },
          { "A.wav", inSub ({ "sub", "c.wav" }) } },
    };
    for (const auto& c : cases)
    {
        // Every case rebuilds the folder, its parent's loose .wav files and the outside folder
        // from scratch, so links from an earlier case cannot leak into the next.
        folder.deleteRecursively();
        for (const auto& left : folder.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.wav"))
            left.deleteFile(); // what other tests put next to the folder
        elsewhere.folder.deleteRecursively();
        elsewhere.folder.createDirectory();
        writeFile (folder.getChildFile ("A.wav"), wavBytes (480));
        writeFile (folder.getChildFile ("sub/c.wav"), wavBytes (480));
        writeFile (folder.getParentDirectory().getChildFile ("outside.wav"), wavBytes (480));
        writeFile (elsewhere.file ("e.wav"), wavBytes (480));
        c.arrange();

        EXPECT_EQ (listed (available (call ("getIRInfo"))), listed (c.expected)) << c.what;
        EXPECT_EQ (listed (available (call ("loadIRByName", { "A.wav" }))), listed (c.expected)) << c.what;
        EXPECT_EQ (listed (available (call ("clearIR"))), listed (c.expected)) << c.what;
        // A commit with an empty upload loads nothing but still answers with the listing.
        call ("irBegin");
        EXPECT_EQ (listed (available (call ("irCommit", { "x.wav" }))), listed (c.expected)) << c.what;
    }
    // outside.wav lies beside the shared folder, which the fixture's destructor leaves untouched,
    // so it is removed here.
    folder.getParentDirectory().getChildFile ("outside.wav").deleteFile();
}

TEST_F (NativeFunctions, ResponseFolderWalkEndsAtItsLimits)
{
    const auto folder = irFolder();
    writeFile (folder.getChildFile ("A.wav"), wavBytes (480));

    // One file in each of ten nested folders: the walk reads eight levels down.
    auto level = folder;
    juce::StringArray expected { "A.wav" };
    juce::String relative;
    for (int depth = 1; depth <= 10; ++depth)
    {
        level = level.getChildFile ("d" + juce::String (depth));
        relative += "d" + juce::String (depth) + juce::File::getSeparatorString();
        // Each level holds x.wav, so level n is listed as d1/.../dn/x.wav only while n stays
        // within maxResponseFolderDepth.
        writeFile (level.getChildFile ("x.wav"), wavBytes (48));
        if (depth <= nuvar::maxResponseFolderDepth)
            expected.add (relative + "x.wav");
    }
    // Sorted case-insensitively to match the listing's order.
    expected.sort (true);
    EXPECT_EQ (listed (available (call ("getIRInfo"))), listed (expected));
    // Removes the deep tree so the entry-limit check below counts only the linked folders.
    folder.getChildFile ("d1").deleteRecursively();

    // A link to a folder with more entries than the walk reads, and one to
    // the root of the file system: the listing ends at the entry limit.
    halcyne_test::TempFolder large;
    for (int i = 0; i < nuvar::maxResponseFolderEntries + 5000; ++i)
        ASSERT_TRUE (large.file ("f" + juce::String (i).paddedLeft ('0', 6) + ".wav").create());
    link (folder.getChildFile ("library"), large.folder.getFullPathName());
    // A link to the file system root: the walk must end at its entry limit rather than trying to
    // read the whole disk.
    link (folder.getChildFile ("system"), "/");
    const auto names = available (call ("getIRInfo"));
    EXPECT_EQ (names[0], "A.wav") << "the folder's own files are read first";
    EXPECT_LE (names.size(), nuvar::maxResponseFolderEntries);
    // More than 1000 names shows the walk went well past the folder's own files into the links
    // before stopping.
    EXPECT_GT (names.size(), 1000);
}
