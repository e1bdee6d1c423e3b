/*
 * Builds the table of named callables that the embedded page calls to read and change the
 * processor. Each entry takes the page's argument array and a completion. It checks or limits
 * whatever the page sends before that reaches the processor, then answers through the completion.
 * Many answers carry the fresh impulse-response description from irInfoFor, so the page can redraw
 * its list. A dropped response arrives over three calls in order: irBegin empties the buffer,
 * irChunk appends base64 pieces, and irCommit loads the whole. The handlers capture the processor,
 * the editor and the file-chooser slot by reference, so these must outlive the returned functions.
 */
#include "NativeFunctions.h"

#include "HostKeyboardFocus.h"
#include "PluginProcessor.h"
#include "PresetManager.h"
#include "ResponseFolder.h"

#include <cmath>

#ifndef HALCYNE_ACCOUNT_URL
 // A build may define its own account page address; without one, this default is opened.
 #define HALCYNE_ACCOUNT_URL "https://veltrane.example/account"
#endif

namespace nuvar
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

// The var takes a reference to the new object, which is freed when the last var holding it goes.
// When a key repeats, its later value wins.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        result->setProperty (key, value);
    return juce::var (result);
}

// Handlers that expect an argument skip their change when the page sent none, but they still
// complete, so the page's call always gets an answer.
bool hasArgument (const Args& args) { return ! args.isEmpty(); }

// A whole number from the page within [low, high]. The page may send any JSON
// number, and turning one outside int's range into an int is undefined, so
// the number is limited while it is still a double (not a number is `low`).
int wholeNumberWithin (const juce::var& value, int low, int high)
{
    // jlimit would pass a NaN through unchanged, which is why NaN is caught first. Examples for
    // [50, 200]: 1e12 becomes 200, -3.7 becomes 50, and 120.6 is cut to 120.
    const auto number = (double) value;
    if (std::isnan (number))
        return low;
    return (int) juce::jlimit ((double) low, (double) high, number);
}

// Standard (RFC 4648) base64, as the page's encoder writes it; false for
// anything that is not.
bool decodeStandardBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    // The stream writes over out from its start rather than appending to it, so each call decodes
    // into an empty result.
    juce::MemoryOutputStream stream (out, false);
    return juce::Base64::convertFromBase64 (stream, text);
}

// A byte offset from the page: a whole number from 0 up.
bool readOffset (const juce::var& value, juce::int64& offset)
{
    // Only numeric vars pass. A string or bool offset is refused even if it reads as a number.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return false;
    const auto number = (double) value;
    // A NaN fails the first comparison and is refused. The 9e15 bound keeps the value below 2^53,
    // where every whole double is exact and fits an int64. For example, 4096.0 passes, while
    // 4096.5 and -1 are refused.
    if (! (number >= 0.0 && number <= 9.0e15) || number != std::floor (number))
        return false;
    offset = (juce::int64) number;
    return true;
}

void resizeToScale (juce::Component& editor, int percent)
{
    // The size is scaled from the design size. For example, 150 percent gives 1830 by 1512.
    editor.setSize (juce::roundToInt (designWidth * percent / 100.0), juce::roundToInt (designHeight * percent / 100.0));
}

// The scale of the window as it is: a host may size the window itself (when it
// restores a session, or keeps a window larger than asked), and the zoom menu
// shows what the user sees. Without a window yet, the stored scale.
int shownScalePercent (const juce::Component& editor, const HalcyneAudioProcessor& p)
{
    // A height of zero or less means the window has no size yet.
    if (editor.getHeight() <= 0)
        return p.uiScale.load();
    // The scale is read from the height alone. For example, 756 pixels gives 75, and 3000 pixels
    // gives 298, which is limited to 200.
    return juce::jlimit (50, 200, juce::roundToInt (editor.getHeight() * 100.0 / designHeight));
}
} // namespace

// The folders are created first, so the listing and the reported folder path refer to a directory
// that exists. hasIR holds once the engine is ready or holds a response.
juce::var irInfoFor (HalcyneAudioProcessor& processor)
{
    PresetManager::ensureFoldersExist();
    const auto folder = PresetManager::getImpulseResponsesFolder();
    const auto available = listResponseFiles (folder);

    auto& engine = processor.getConvolution();
    return object ({ { "hasIR", engine.isReady() || engine.hasResponse() },
                     { "name", engine.getName() },
                     { "available", juce::var (available) },
                     { "folder", folder.getFullPathName() } });
}

std::vector<NamedNativeFunction> makeNativeFunctions (HalcyneAudioProcessor& processor, juce::Component& editor,
                                                      std::unique_ptr<juce::FileChooser>& fileChooser)
{
    auto& p = processor;
    std::vector<NamedNativeFunction> functions;

    // Three atomics are read, each loaded once, and sent as doubles.
    functions.push_back ({ "getMeters", [&p] (const Args&, Completion complete)
                           {
                               complete (object ({ { "trigger", (double) p.trigger.load() },
                                                   { "gain", (double) p.gain.load() },
                                                   { "wet", (double) p.wet.load() } }));
                           } });

    functions.push_back ({ "getAllParams", [&p] (const Args&, Completion complete)
                           {
                               // Builds one object keyed by parameter id. An id with no matching
                               // parameter is skipped, because getRawParameterValue gives null for
                               // it.
                               auto* result = new juce::DynamicObject();
                               auto add = [&] (std::string_view id, auto convert)
                               {
                                   if (auto* value = p.apvts.getRawParameterValue (toString (id)))
                                       result->setProperty (toString (id), convert (value->load()));
                               };
                               for (auto id : sliderParameterIds)
                                   add (id, [] (float v) { return juce::var ((double) v); });
                               for (auto id : comboParameterIds)
                                   add (id, [] (float v) { return juce::var (juce::roundToInt (v)); });
                               for (auto id : toggleParameterIds)
                                   add (id, [] (float v) { return juce::var (v >= 0.5f); });
                               complete (juce::var (result));
                           } });

    functions.push_back ({ "getIRInfo", [&p] (const Args&, Completion complete) { complete (irInfoFor (p)); } });

    functions.push_back ({ "getViewState", [&p, &editor] (const Args&, Completion complete)
                           {
                               complete (object ({ { "easyMode", p.easyMode.load() },
                                                   { "version", programVersion },
                                                   { "scalePercent", shownScalePercent (editor, p) },
                                                   { "designWidth", designWidth },
                                                   { "designHeight", designHeight },
                                                   { "sampleRate", p.sampleRate },
                                                   { "abSlot", p.abSlot },
                                                   { "updateCheck", p.updateCheck.load() },
                                                   { "update", p.getUpdateResult() } }));
                           } });

    functions.push_back ({ "setEditorScale", [&p, &editor] (const Args& args, Completion complete)
                           {
                               if (hasArgument (args))
                               {
                                   // A page value of 37 becomes 50, and 250 becomes 200. The scale
                                   // is stored before resizing, so it is kept even if the host
                                   // refuses the new size.
                                   const int percent = wholeNumberWithin (args[0], 50, 200);
                                   p.uiScale.store (percent);
                                   resizeToScale (editor, percent);
                               }
                               complete ({});
                           } });

    functions.push_back ({ "releaseKeyboardFocus", [&editor] (const Args&, Completion complete)
                           {
                               releaseKeyboardFocusToHost (editor);
                               complete ({});
                           } });

    functions.push_back ({ "openAccountPage", [] (const Args&, Completion complete)
                           {
                               juce::URL (HALCYNE_ACCOUNT_URL).launchInDefaultBrowser();
                               complete ({});
                           } });

    functions.push_back ({ "abSetSlot", [&p] (const Args& args, Completion complete)
                           {
                               // The page value is clamped to a slot: 5 gives 1, -2 gives 0, and
                               // 0.9 is cut to 0. The answer is the slot after the switch, or the
                               // current slot when no argument was given.
                               if (hasArgument (args))
                                   p.switchToSlot (wholeNumberWithin (args[0], 0, 1));
                               complete (p.abSlot);
                           } });

    functions.push_back ({ "setUpdateCheck", [&p] (const Args& args, Completion complete)
                           {
                               if (hasArgument (args))
                               {
                                   // Turning the check on also starts one at once. Turning it off
                                   // only stores the flag.
                                   p.updateCheck.store ((bool) args[0]);
                                   if ((bool) args[0])
                                       p.checkForUpdate();
                               }
                               complete (p.updateCheck.load());
                           } });

    functions.push_back ({ "setEasyMode", [&p] (const Args& args, Completion complete)
                           {
                               if (hasArgument (args))
                                   p.easyMode.store ((bool) args[0]);
                               complete ({});
                           } });

    functions.push_back ({ "browseIR", [&p, &fileChooser] (const Args&, Completion complete)
                           {
                               // The chooser lives in the editor's slot so it outlasts this call
                               // while the dialog is open. Replacing it drops any chooser already
                               // there.
                               fileChooser = std::make_unique<juce::FileChooser> (
                                   "Load impulse response", juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                   responseFilePatterns);
                               fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                                         [&p, complete = std::move (complete)] (const juce::FileChooser& chooser)
                                                         {
                                                             const auto file = chooser.getResult();
                                                             if (file.existsAsFile())
                                                                 p.loadImpulseResponseFile (file);
                                                             complete (irInfoFor (p));
                                                         });
                           } });

    functions.push_back ({ "clearIR", [&p] (const Args&, Completion complete)
                           {
                               p.clearImpulseResponse();
                               complete (irInfoFor (p));
                           } });

    functions.push_back ({ "loadIRByName", [&p] (const Args& args, Completion complete)
                           {
                               // Only files inside the impulse-response folder: a name
                               // with "../" steps or an absolute path is refused.
                               if (hasArgument (args))
                               {
                                   const auto folder = PresetManager::getImpulseResponsesFolder();
                                   const auto name = args[0].toString();
                                   const auto file = folder.getChildFile (name);
                                   // The absolute-path test and the child test are both needed:
                                   // getChildFile resolves "../" steps, so an escaping name ends
                                   // up outside the folder and fails isAChildOf.
                                   if (! juce::File::isAbsolutePath (name) && file.isAChildOf (folder) && file.existsAsFile())
                                       p.loadImpulseResponseFile (file);
                               }
                               complete (irInfoFor (p));
                           } });

    functions.push_back ({ "revealIRFolder", [] (const Args&, Completion complete)
                           {
                               PresetManager::ensureFoldersExist();
                               PresetManager::getImpulseResponsesFolder().revealToUser();
                               complete ({});
                           } });

    functions.push_back ({ "getPresets", [&p] (const Args&, Completion complete) { complete (p.getPresets()); } });
    // With no argument, the preset calls change nothing and answer with the preset list.
    functions.push_back ({ "loadPreset", [&p] (const Args& args, Completion complete)
                           { complete (hasArgument (args) ? p.loadPreset (args[0].toString()) : p.getPresets()); } });
    functions.push_back ({ "savePreset", [&p] (const Args& args, Completion complete)
                           { complete (hasArgument (args) ? p.savePreset (args[0].toString()) : p.getPresets()); } });
    functions.push_back ({ "deletePreset", [&p] (const Args& args, Completion complete)
                           { complete (hasArgument (args) ? p.deletePreset (args[0].toString()) : p.getPresets()); } });

    functions.push_back ({ "irBegin", [&p] (const Args&, Completion complete)
                           {
                               p.beginImpulseResponseUpload();
                               complete (true);
                           } });

    // A piece that cannot be decoded, or that does not start where the
    // upload so far ends (the optional second argument, its byte offset in
    // the file), refuses the upload as a whole: half a file never loads.
    functions.push_back ({ "irChunk", [&p] (const Args& args, Completion complete)
                           {
                               juce::MemoryBlock decoded;
                               // An offset of -1 means none was given; a void second argument
                               // counts the same. The append treats -1 as in place. For example,
                               // after three 1000-byte pieces, offset 3000 is accepted and 2000
                               // refuses the upload.
                               juce::int64 offset = -1;
                               if (! hasArgument (args) || ! decodeStandardBase64 (args[0].toString(), decoded)
                                   || (args.size() > 1 && ! args[1].isVoid() && ! readOffset (args[1], offset)))
                               {
                                   p.refuseImpulseResponseUpload();
                                   complete (false);
                                   return;
                               }
                               // The total upload is capped at maxUploadBytes. A piece that would
                               // pass the cap refuses the whole upload.
                               complete (p.appendImpulseResponseUpload (decoded, maxUploadBytes, offset));
                           } });

    functions.push_back ({ "irCommit", [&p] (const Args& args, Completion complete)
                           {
                               // The result of the commit is not sent back. After a refused or
                               // empty upload, the response already loaded keeps playing, and the
                               // description shows it.
                               const auto name = hasArgument (args) ? args[0].toString() : juce::String ("Dropped IR");
                               p.commitImpulseResponseUpload (name);
                               complete (irInfoFor (p));
                           } });
    return functions;
}
} // namespace nuvar
