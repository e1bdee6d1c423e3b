// The processor's impulse-response operations: loading, the page's upload in
// pieces, and the response's part of a saved state.
#include "PluginProcessor.h"

#include "PresetManager.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{
const juce::Identifier irNameId ("irName"), irPathId ("irPath"), irDataId ("irData");

// Files up to this size travel inside a saved project as their bytes; larger
// ones by their path.
constexpr juce::int64 maxEmbeddedBytes = nuvar::ConvolutionReverb::maxKeptFileBytes;

// The framework's base-64 form of the embedded response: the byte count in
// decimal, a dot, then six bits a character. The count is checked before the
// framework sizes its buffer by it: a damaged count must not ask for
// exabytes, nor for more than the text can hold.
bool decodeEmbeddedResponse (const juce::String& text, juce::MemoryBlock& bytes)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 12)
        return false;
    const auto countText = text.substring (0, dot);
    if (! countText.containsOnly ("0123456789"))
        return false;
    const auto count = countText.getLargeIntValue();
    const auto capacity = (juce::int64) (text.length() - dot - 1) * 6 / 8;
    if (count <= 0 || count > capacity)
        return false;
    return bytes.fromBase64Encoding (text);
}

bool holdsSameBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (path, error) || std::filesystem::file_size (path, error) != bytes.getSize() || error)
        return false;
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return false;
    juce::HeapBlock<char> buffer (65536);
    for (size_t done = 0; done < bytes.getSize();)
    {
        const auto wanted = (int) std::min<size_t> (65536, bytes.getSize() - done);
        if (stream.read (buffer.get(), wanted) != wanted || std::memcmp (buffer.get(), static_cast<const char*> (bytes.getData()) + done, (size_t) wanted) != 0)
            return false;
        done += (size_t) wanted;
    }
    return true;
}

// Writes a file that did not exist, never replacing one that another writer
// made meanwhile: the bytes go to a hidden scratch file first, which is then
// linked under the name (a link fails where a file of that name exists).
enum class NewFile { written, nameTaken, failed };
NewFile writeNewFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto scratch = file.getSiblingFile ("." + file.getFileName() + ".partial-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (! scratch.replaceWithData (bytes.getData(), bytes.getSize()))
    {
        scratch.deleteFile();
        return NewFile::failed;
    }
    std::error_code error;
    const std::filesystem::path from (scratch.getFullPathName().toStdString()), to (file.getFullPathName().toStdString());
    std::filesystem::create_hard_link (from, to, error);
    if (error && error != std::errc::file_exists)
    {
        // A file system without links: a rename, after a last look.
        if (std::filesystem::exists (to))
            error = std::make_error_code (std::errc::file_exists);
        else
        {
            error.clear();
            std::filesystem::rename (from, to, error);
        }
    }
    scratch.deleteFile();
    if (! error)
        return NewFile::written;
    return error == std::errc::file_exists ? NewFile::nameTaken : NewFile::failed;
}

// Keeps a dropped response that is too large to travel inside a saved project
// as a file in the impulse-response folder, where the project's path finds it
// again (and presets find it by name): under its own name, or under the name
// numbered " (2)", " (3)"... when a different file has it. A file there that
// already holds the same bytes is used as it is. Nothing when the folder
// cannot take it.
juce::File keepInResponseFolder (const juce::MemoryBlock& bytes, const juce::String& name)
{
    nuvar::PresetManager::ensureFoldersExist();
    const auto folder = nuvar::PresetManager::getImpulseResponsesFolder();
    if (! folder.isDirectory())
        return {};
    // The name comes from the page: no folders, no hidden or special names.
    auto legal = juce::File::createLegalFileName (name).trim();
    while (legal.startsWithChar ('.'))
        legal = legal.substring (1).trimStart();
    if (legal.isEmpty())
        legal = "Dropped IR";
    const auto extension = legal.contains (".") ? legal.fromLastOccurrenceOf (".", true, false) : juce::String();
    const auto stem = legal.dropLastCharacters (extension.length());

    // No real folder holds a thousand copies of one name; the search must end.
    constexpr int maxNumbered = 1000;
    for (int number = 1; number <= maxNumbered; ++number)
    {
        const auto candidate = folder.getChildFile (number == 1 ? legal : stem + " (" + juce::String (number) + ")" + extension);
        if (candidate.exists() || candidate.isSymbolicLink())
        {
            if (holdsSameBytes (candidate, bytes))
                return candidate;
            continue;
        }
        const auto result = writeNewFile (candidate, bytes);
        if (result == NewFile::written)
            return candidate;
        if (result == NewFile::failed)
            return {};
    }
    return {};
}
} // namespace

//==============================================================================
bool HalcyneAudioProcessor::loadImpulseResponseFile (const juce::File& file)
{
    if (! convolutionReverb.loadFromFile (file))
        return false;
    unheardResponse = {};
    lastIrSize = -1.0f;
    return true;
}

bool HalcyneAudioProcessor::loadImpulseResponseData (const void* data, size_t numBytes, const juce::String& name)
{
    if (! convolutionReverb.loadFromMemory (data, numBytes, name))
        return false;
    unheardResponse = {};
    lastIrSize = -1.0f;
    return true;
}

void HalcyneAudioProcessor::clearImpulseResponse()
{
    convolutionReverb.clear();
    unheardResponse = {};
}

//==============================================================================
void HalcyneAudioProcessor::beginImpulseResponseUpload()
{
    irUploadBuffer.reset();
    irUploadRefused = false;
}

bool HalcyneAudioProcessor::appendImpulseResponseUpload (const juce::MemoryBlock& piece, size_t maxBytes, juce::int64 offset)
{
    if (irUploadRefused)
        return false;
    // A piece that does not continue the upload (lost, repeated or out of
    // order) would load a scrambled response or one with a hole.
    const bool outOfPlace = offset >= 0 && offset != (juce::int64) irUploadBuffer.getSize();
    if (outOfPlace || irUploadBuffer.getSize() + piece.getSize() > maxBytes)
    {
        refuseImpulseResponseUpload();
        return false;
    }
    irUploadBuffer.append (piece.getData(), piece.getSize());
    return true;
}

void HalcyneAudioProcessor::refuseImpulseResponseUpload()
{
    irUploadBuffer.reset();
    irUploadRefused = true;
}

bool HalcyneAudioProcessor::commitImpulseResponseUpload (const juce::String& name)
{
    const bool refused = std::exchange (irUploadRefused, false);
    juce::MemoryBlock bytes;
    bytes.swapWith (irUploadBuffer);
    if (refused || bytes.isEmpty() || ! loadImpulseResponseData (bytes.getData(), bytes.getSize(), name))
        return false;
    if ((juce::int64) bytes.getSize() > maxEmbeddedBytes)
    {
        // Where the folder cannot take it, the engine keeps the bytes and the
        // saved project embeds them whatever their size.
        const auto kept = keepInResponseFolder (bytes, name);
        if (kept != juce::File())
            convolutionReverb.rememberFile (kept);
    }
    return true;
}

//==============================================================================
void HalcyneAudioProcessor::writeImpulseResponseInto (juce::ValueTree& state) const
{
    if (convolutionReverb.hasResponse())
    {
        const auto path = convolutionReverb.getPath();
        const auto& bytes = convolutionReverb.getData();
        state.setProperty (irNameId, convolutionReverb.getName(), nullptr);
        state.setProperty (irPathId, path, nullptr);
        // Larger files come back by their path; bytes that no path finds are
        // embedded whatever their size, so nothing the user gave is lost.
        if (bytes.getSize() > 0 && ((juce::int64) bytes.getSize() <= maxEmbeddedBytes || path.isEmpty()))
            state.setProperty (irDataId, bytes.toBase64Encoding(), nullptr);
    }
    else if (! unheardResponse.isEmpty())
    {
        state.setProperty (irNameId, unheardResponse.name, nullptr);
        state.setProperty (irPathId, unheardResponse.path, nullptr);
        if (unheardResponse.data.isNotEmpty())
            state.setProperty (irDataId, unheardResponse.data, nullptr);
    }
}

void HalcyneAudioProcessor::restoreImpulseResponse (const juce::String& name, const juce::String& path, const juce::String& data)
{
    if (data.isNotEmpty())
    {
        // Embedded bytes come first; their path is then not tried.
        juce::MemoryBlock bytes;
        if (decodeEmbeddedResponse (data, bytes) && loadImpulseResponseData (bytes.getData(), bytes.getSize(), name))
        {
            if (path.isNotEmpty())
                convolutionReverb.setPath (path);
            return;
        }
    }
    else if (path.isNotEmpty())
    {
        if (juce::File::isAbsolutePath (path) && loadImpulseResponseFile (juce::File (path)))
            return;
    }
    else
    {
        return; // the block names no response: the one loaded stays
    }

    // Named, but not playable here. The one that plays on is what a save
    // describes; with nothing loaded, the project's own is kept for it.
    if (! convolutionReverb.hasResponse())
        unheardResponse = { name, path, data };
}
