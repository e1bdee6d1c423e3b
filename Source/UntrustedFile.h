#pragma once

#include <juce_core/juce_core.h>

// Reading a file that a user or another program may have put anywhere (a
// preset in the presets folder, a state file named on a command line): only
// a regular file is read, and never more than the caller's limit. A link to a
// device reads for ever, a pipe blocks until someone writes to it, and a size
// taken before reading can change while the file is read.
namespace nuvar::untrusted
{
// The file's bytes, or false when it is not a regular file (after following
// links), is empty, or holds more than maxBytes.
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);
} // namespace nuvar::untrusted
