#pragma once

#include <juce_core/juce_core.h>

namespace nuvar
{
// The response files the page may choose from: every regular file below
// `folder` whose name matches one of the response patterns, as its path
// relative to `folder` (through the links it was reached by), sorted without
// regard to case.
//
// The folder is the user's, and links in it may lead anywhere: to the folder
// itself, to a parent, to a whole disk. Each real directory is read at most
// once, however many links lead to it, and the walk ends at a depth and an
// entry limit, so a loop never hangs the page and a link to a large folder
// costs a bounded moment. What the limits cut off is simply not listed.
juce::StringArray listResponseFiles (const juce::File& folder);

// The patterns of response file names, as the file dialog uses them too.
inline constexpr const char* responseFilePatterns = "*.wav;*.aif;*.aiff;*.flac";

// Subfolders deeper than this below the folder are not read: a library
// sorted by maker, room and microphone is four levels deep, far below it.
inline constexpr int maxResponseFolderDepth = 8;

// Directory entries read in all before the walk stops: some thousand
// responses is a large library, while reading this many entries takes a few
// milliseconds even when a link leads to a whole system folder.
inline constexpr int maxResponseFolderEntries = 20000;
} // namespace nuvar
