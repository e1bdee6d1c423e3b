#include "FuzzTargets.h"

#include "NativeFunctions.h"
#include "PluginProcessor.h"
#include "PresetManager.h"
#include "TestHelpers.h"
#include "UpdateAnswer.h"
#include "UpdateCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace halcyne_fuzz
{
namespace
{
constexpr double fuzzRate = 48000.0;
constexpr int fuzzBlock = 64;

// One processor for all inputs, as a host keeps one across project loads.
struct Shared
{
    HalcyneAudioProcessor processor;
    juce::Component editor;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<nuvar::NamedNativeFunction> functions;
    juce::AudioBuffer<float> block { 2, fuzzBlock };
    juce::MidiBuffer midi;

    Shared()
    {
        processor.prepareToPlay (fuzzRate, fuzzBlock);
        functions = nuvar::makeNativeFunctions (processor, editor, chooser);
    }

    // The audio thread's view of whatever the input left behind.
    void processAndCheck()
    {
        for (int tick = 0; tick < 5; ++tick)
            processor.timerCallback();
        block.clear();
        block.setSample (0, 0, 1.0f);
        block.setSample (1, 3, -1.0f);
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < fuzzBlock; ++i)
                if (! std::isfinite (block.getSample (ch, i)))
                    __builtin_trap(); // a fault: the output must stay finite
    }
};

// Not a static object: it must go before the framework shuts down, which
// shutdown() sees to, not whenever static destruction gets to it.
Shared* sharedInstance = nullptr;

Shared& shared()
{
    if (sharedInstance == nullptr)
        sharedInstance = new Shared();
    return *sharedInstance;
}

juce::String textOf (const std::uint8_t* data, std::size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min<std::size_t> (size, 1 << 24));
}

// Runs `read` on the input, or on what it stands for when its XML text holds
// repeats.
template <typename Read>
void readWithRepeatsWrittenOut (InputForm form, const std::uint8_t* data, std::size_t size, Read read)
{
    if (const auto written = withRepeatsWrittenOut (form, data, size))
        read (static_cast<const std::uint8_t*> (written->getData()), written->getSize());
    else
        read (data, size);
}

// A block is restored, both slots are visited, and what is then saved must
// open again: a restore may refuse a block, but never leave the instance in a
// state whose own project cannot be reopened.
void restoreStateBlock (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    s.processor.setStateInformation (data, (int) std::min<std::size_t> (size, INT32_MAX));
    s.processor.switchToSlot (1);
    s.processor.switchToSlot (0);
    juce::MemoryBlock saved;
    s.processor.getStateInformation (saved);
    if (! s.processor.restoreState (saved.getData(), (int) saved.getSize()))
        __builtin_trap(); // a fault: the instance's own save does not open
    s.processAndCheck();
}

void restoreState (const std::uint8_t* data, std::size_t size)
{
    readWithRepeatsWrittenOut (InputForm::stateBlock, data, size, restoreStateBlock);
}

void readUserPresetFile (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    const auto file = nuvar::PresetManager::fileForPreset ("Fuzzed");
    file.replaceWithData (data, size);
    s.processor.loadPreset ("Fuzzed");
    s.processAndCheck();
}

void readUserPreset (const std::uint8_t* data, std::size_t size)
{
    readWithRepeatsWrittenOut (InputForm::xmlText, data, size, readUserPresetFile);
}

void loadResponse (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    s.processor.apvts.getParameter ("revEngine")->setValueNotifyingHost (1.0f); // convolution
    s.processor.loadImpulseResponseData (data, size, "fuzzed");
    s.processAndCheck();
}

void call (Shared& s, const juce::String& name, const juce::Array<juce::var>& args)
{
    for (auto& function : s.functions)
        if (name == function.name)
            function.function (args, [] (const juce::var&) {});
}

// Lines of text: the first names the upload, the others are its pieces; a
// line "!begin" starts over and "!commit" commits early.
void uploadPieces (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    juce::StringArray lines;
    lines.addLines (textOf (data, size));
    call (s, "irBegin", {});
    for (int i = 1; i < lines.size(); ++i)
    {
        if (lines[i] == "!begin")
            call (s, "irBegin", {});
        else if (lines[i] == "!commit")
            call (s, "irCommit", { lines[0] });
        else
            call (s, "irChunk", { lines[i] });
    }
    call (s, "irCommit", { lines[0] });
    s.processAndCheck();
}

// The update endpoint's answer body, as the check reads it.
void readUpdateAnswer (const std::uint8_t* data, std::size_t size)
{
    const auto version = nuvar::update_answer::versionFrom (data, size);
    juce::ignoreUnused (nuvar::UpdateChecker::isNewerVersion (version, nuvar::UpdateChecker::ownVersion));
}

// The native functions that reach outside the program (a file dialog, the
// file manager, the web browser, the window system, the update endpoint) stay out.
bool isSafeToFuzz (const juce::String& name)
{
    return ! juce::StringArray { "browseIR", "revealIRFolder", "openAccountPage", "releaseKeyboardFocus", "setUpdateCheck" }
                 .contains (name);
}

// A function index, then the arguments as JSON (an array is the argument list).
void callNativeFunction (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    if (size < 1)
        return;
    const auto& function = s.functions[(size_t) data[0] % s.functions.size()];
    if (! isSafeToFuzz (function.name))
        return;
    const auto parsed = juce::JSON::parse (textOf (data + 1, size - 1));
    juce::Array<juce::var> args;
    if (auto* list = parsed.getArray())
        args = *list;
    else if (! parsed.isVoid())
        args.add (parsed);
    function.function (args, [] (const juce::var& answer) { juce::JSON::toString (answer); });
    s.processAndCheck();
}
} // namespace

const std::vector<Target>& targets()
{
    static const std::vector<Target> all {
        { "state", restoreState, InputForm::stateBlock },
        { "preset", readUserPreset, InputForm::xmlText },
        { "response", loadResponse, InputForm::bytes },
        { "upload", uploadPieces, InputForm::bytes },
        { "native", callNativeFunction, InputForm::bytes },
        { "update", readUpdateAnswer, InputForm::bytes },
    };
    return all;
}

const Target* findTarget (const juce::String& name)
{
    for (const auto& target : targets())
        if (name == target.name)
            return &target;
    return nullptr;
}

void shutdown()
{
    delete sharedInstance;
    sharedInstance = nullptr;
}

//==============================================================================
namespace
{
juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock savedState (HalcyneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String repeated (const juce::String& piece, int count)
{
    juce::String text;
    text.preallocateBytes (piece.getNumBytesAsUTF8() * (size_t) count);
    for (int i = 0; i < count; ++i)
        text << piece;
    return text;
}

// Variations of a parameter tree's XML text that lead a mutator towards what
// byte-level changes alone rarely build: a document type with an entity, a
// deep chain of elements, a slot holding something else, a very wide root.
std::vector<Seed> structuredVariations (const juce::String& prefix, const juce::String& xml)
{
    const auto declaration = xml.upToFirstOccurrenceOf ("<PARAMS", false, false);
    const auto body = xml.fromFirstOccurrenceOf ("<PARAMS", true, false);
    const auto close = body.lastIndexOf ("</PARAMS>");
    const auto inside = [&] (const juce::String& extra) { return body.substring (0, close) + extra + body.substring (close); };

    juce::String wide;
    for (int i = 0; i < 200; ++i)
        wide << " w" << i << "=\"" << i << "\"";

    return {
        { prefix + "entity", bytesOf (declaration + "<!DOCTYPE PARAMS [<!ENTITY name \"Init\">]>"
                                      + body.replaceFirstOccurrenceOf ("<PARAMS", "<PARAMS abPresetName=\"&name;\"")) },
        { prefix + "deep", bytesOf (declaration + inside (repeated ("<X>", 1000) + repeated ("</X>", 1000))) },
        { prefix + "foreign-slot", bytesOf (declaration + inside ("<abSlot1><FOO abPresetName=\"x\"><PARAM id=\"mix\" value=\"5\"/></FOO></abSlot1>")) },
        { prefix + "duplicates", bytesOf (declaration + inside ("<PARAM id=\"mix\" value=\"70\"/><PARAM id=\"unknown\" value=\"1\"/><JUNK/>")) },
        { prefix + "wide", bytesOf (declaration + body.replaceFirstOccurrenceOf ("<PARAMS", "<PARAMS" + wide)) },
    };
}

// Small documents written with repeats, and one with a document type whose
// single entity is used in an attribute. Mutating these, one raised count or
// one entity declared in terms of another makes a document tens of thousands
// of levels deep or a chain of entities, which no run of byte changes to a
// full saved state builds in the time of a short pass.
std::vector<Seed> smallStructures (const juce::String& prefix)
{
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    return {
        { prefix + "repeated-parameters",
          bytesOf (declaration + "<PARAMS abPresetName=\"x\">{4:<PARAM id=\"mix\" value=\"5\"/>}</PARAMS>") },
        { prefix + "repeated-levels",
          bytesOf (declaration + "<PARAMS>{10:<X>}<PARAM id=\"mix\" value=\"5\"/>{10:</X>}</PARAMS>") },
        { prefix + "entity-in-attribute",
          bytesOf (declaration + "<!DOCTYPE PARAMS [\n  <!ENTITY e0 \"0123456789abcdef\">\n]>\n"
                   + "<PARAMS abPresetName=\"&e0;\"><PARAM id=\"mix\" value=\"5\"/></PARAMS>") },
    };
}

juce::String xmlTextOfBlock (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::MemoryBlock blockOf (const juce::String& xml)
{
    return halcyne_test::stateEnvelope (xml.toStdString());
}

std::vector<Seed> stateSeeds()
{
    std::vector<Seed> seeds;
    HalcyneAudioProcessor processor;
    seeds.push_back ({ "default", savedState (processor) });
    processor.loadPreset ("Ambient Pad");
    processor.switchToSlot (1);
    processor.apvts.getParameter ("revEngine")->setValueNotifyingHost (1.0f);
    const auto withSlots = savedState (processor);
    seeds.push_back ({ "slots", withSlots });
    for (auto& variation : structuredVariations ("slots-", xmlTextOfBlock (withSlots)))
        seeds.push_back ({ variation.name, blockOf (variation.bytes.toString()) });
    const auto responses = halcyne_test::smallResponses();
    processor.loadImpulseResponseData (responses[0].bytes.getData(), responses[0].bytes.getSize(), responses[0].name);
    seeds.push_back ({ "with-response", savedState (processor) });
    for (auto& structure : smallStructures ("small-"))
        seeds.push_back ({ structure.name, blockOf (structure.bytes.toString()) });
    return seeds;
}

std::vector<Seed> presetSeeds()
{
    HalcyneAudioProcessor processor;
    processor.loadPreset ("Ambient Pad");
    processor.savePreset ("Seed");
    const auto file = nuvar::PresetManager::fileForPreset ("Seed");
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    file.deleteFile();
    std::vector<Seed> seeds { { "factory-copy", bytes } };
    for (auto& variation : structuredVariations ("factory-copy-", bytes.toString()))
        seeds.push_back (std::move (variation));
    for (auto& structure : smallStructures ("small-"))
        seeds.push_back (std::move (structure));
    return seeds;
}

std::vector<Seed> updateSeeds()
{
    std::vector<Seed> seeds;
    const char* answers[] = {
        R"({"version":"0.4.39"})",
        R"({"product":"Halcyne","version":"1.0.0-beta","notes":[{"a":[1,2,{"b":null}]}]})",
        R"({'version':'0.5', "x": "\u00e9\"[", "y": [true, false, 1e5, -0.5]})",
        R"([[[["0.5"]]]])",
    };
    for (int i = 0; i < (int) std::size (answers); ++i)
        seeds.push_back ({ "answer-" + juce::String (i), bytesOf (answers[i]) });
    return seeds;
}

std::vector<Seed> responseSeeds()
{
    std::vector<Seed> seeds;
    for (auto& response : halcyne_test::smallResponses())
        seeds.push_back ({ response.name, response.bytes });
    return seeds;
}

std::vector<Seed> uploadSeeds()
{
    std::vector<Seed> seeds;
    for (auto& response : halcyne_test::smallResponses())
    {
        // The page's pieces: standard Base64 in chunks.
        juce::MemoryOutputStream encoded;
        juce::Base64::convertToBase64 (encoded, response.bytes.getData(), response.bytes.getSize());
        const auto text = encoded.toString();
        juce::String lines = response.name;
        for (int start = 0; start < text.length(); start += 4096)
            lines << "\n" << text.substring (start, start + 4096);
        seeds.push_back ({ response.name, bytesOf (lines) });
    }
    return seeds;
}

std::vector<Seed> nativeSeeds()
{
    HalcyneAudioProcessor processor;
    juce::Component editor;
    std::unique_ptr<juce::FileChooser> chooser;
    const auto functions = nuvar::makeNativeFunctions (processor, editor, chooser);
    const juce::StringArray arguments { "[]", "[1]", "[\"Ambient Pad\"]", "[150]", "[true]", "[\"room.wav\"]" };
    std::vector<Seed> seeds;
    for (size_t i = 0; i < functions.size(); ++i)
        for (int a = 0; a < arguments.size(); ++a)
        {
            juce::MemoryBlock bytes;
            const auto index = (std::uint8_t) i;
            bytes.append (&index, 1);
            bytes.append (arguments[a].toRawUTF8(), arguments[a].getNumBytesAsUTF8());
            seeds.push_back ({ juce::String (functions[i].name) + "-" + juce::String (a), bytes });
        }
    return seeds;
}
} // namespace

std::vector<Seed> seedsFor (const juce::String& target)
{
    if (target == "state") return stateSeeds();
    if (target == "preset") return presetSeeds();
    if (target == "response") return responseSeeds();
    if (target == "upload") return uploadSeeds();
    if (target == "native") return nativeSeeds();
    if (target == "update") return updateSeeds();
    return {};
}

juce::String openFaultIn (const juce::String&, const std::uint8_t*, std::size_t)
{
    // Every fault found so far is mended; a new one is listed here, with its
    // reason, until it is.
    return {};
}
} // namespace halcyne_fuzz
