/*
 * Answers the embedded browser's requests for the page's files. A request path loses its query,
 * "/" becomes index.html, and otherwise the part after the first slash is used. That part is tried
 * first as a file inside the development folder, when one is set and exists, and then by its last
 * segment against the names of the compiled-in files. Both sources go through makeResource, which
 * copies the bytes and picks a MIME type from the extension. serveWebResource is
 * serveWebResourceFrom with the build's folder, which is a default File unless
 * HALCYNE_WEBUI_DEV_ROOT is defined as a non-empty path.
 */
#include "WebResources.h"

#include "HalcyneWebUI.h"

#include <map>

#ifndef HALCYNE_WEBUI_DEV_ROOT
 // Left empty, webUiRoot gives a default File, which serveWebResourceFrom skips, so only the
 // compiled-in files are served.
 #define HALCYNE_WEBUI_DEV_ROOT ""
#endif

namespace nuvar
{
namespace
{
std::optional<juce::WebBrowserComponent::Resource> makeResource (const void* data, size_t size, const juce::String& extension)
{
    juce::WebBrowserComponent::Resource resource;
    const auto* bytes = static_cast<const std::byte*> (data);
    // The bytes are copied into the resource, so the source memory need not outlive it.
    resource.data.assign (bytes, bytes + size);
    resource.mimeType = mimeForExtension (extension);
    return resource;
}
} // namespace

const char* mimeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, const char*> table {
        { "html", "text/html" }, { "htm", "text/html" }, { "css", "text/css" }, { "js", "text/javascript" },
        { "png", "image/png" }, { "jpg", "image/jpeg" }, { "jpeg", "image/jpeg" }, { "svg", "image/svg+xml" },
        { "ttf", "font/ttf" }, { "woff", "font/woff" }, { "woff2", "font/woff2" }, { "mp4", "video/mp4" },
        { "json", "application/json" },
    };
    // The lookup is done in lower case, so "PNG" and "png" give the same type; an unlisted or
    // empty extension falls back to a generic binary type.
    const auto found = table.find (extension.toLowerCase());
    return found != table.end() ? found->second : "application/octet-stream";
}

juce::File webUiRoot()
{
    // The path is worked out once, on the first call; later calls only see whether that folder
    // exists now.
    static const juce::File root = juce::String (HALCYNE_WEBUI_DEV_ROOT).isNotEmpty() ? juce::File (HALCYNE_WEBUI_DEV_ROOT) : juce::File();
    return root;
}

std::optional<juce::WebBrowserComponent::Resource> serveWebResourceFrom (const juce::File& developmentFolder,
                                                                         const juce::String& requestPath)
{
    const auto path = requestPath.upToFirstOccurrenceOf ("?", false, false);
    // For "/style.css?v=2", path is "/style.css" and relative is "style.css"; a path with no slash
    // at all gives an empty relative path, which skips the folder.
    const auto relative = path == "/" ? juce::String ("index.html") : path.fromFirstOccurrenceOf ("/", false, false);

    // The development folder serves only files inside itself.
    if (developmentFolder != juce::File() && developmentFolder.isDirectory() && relative.isNotEmpty()
        && ! juce::File::isAbsolutePath (relative))
    {
        const auto file = developmentFolder.getChildFile (relative);
        juce::MemoryBlock bytes;
        // isAChildOf compares the resolved file with the folder, so a path such as "../x" that
        // leaves the folder is not served from it and falls through to the embedded files.
        if (file.existsAsFile() && file.isAChildOf (developmentFolder) && file.loadFileAsData (bytes))
            return makeResource (bytes.getData(), bytes.getSize(), file.getFileExtension().fromFirstOccurrenceOf (".", false, false));
    }

    // Only the last segment counts: "/img/logo.png" and "/logo.png" both look for "logo.png".
    const auto name = relative.fromLastOccurrenceOf ("/", false, false);
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (name != BinaryData::originalFilenames[i])
            continue;
        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size))
            return makeResource (data, (size_t) size, name.fromLastOccurrenceOf (".", false, false));
        // The name matched but no data came back, so the search stops here.
        break;
    }
    return std::nullopt;
}

std::optional<juce::WebBrowserComponent::Resource> serveWebResource (const juce::String& requestPath)
{
    return serveWebResourceFrom (webUiRoot(), requestPath);
}
} // namespace nuvar
