#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace nuvar
{
// MIME type for a file extension (without the dot, any case).
const char* mimeForExtension (const juce::String& extension);

// The page's files: first the development folder (when it exists), then the
// files compiled into the program. A request path is "/" or "/name" with an
// optional query; the embedded files are found by their last path segment.
std::optional<juce::WebBrowserComponent::Resource> serveWebResource (const juce::String& requestPath);
std::optional<juce::WebBrowserComponent::Resource> serveWebResourceFrom (const juce::File& developmentFolder,
                                                                         const juce::String& requestPath);

// The development folder of this build (may not exist).
juce::File webUiRoot();
} // namespace nuvar
