#pragma once

#include <juce_core/juce_core.h>

// The update endpoint's answer, as the check reads it. It comes from the
// network into a host's process, so it is read within fixed limits and vetted
// before the framework's JSON reader sees it.
namespace nuvar::update_answer
{
// The longest a check reads its answer once connected: a version answer is a
// few dozen bytes, so anything slower is not one, and the check must end so
// that a later one can start. (The framework's network layer also gives up on
// a connection that stays below 100 bytes a second for the connection
// time-out, so a single read cannot stall for longer than that.)
constexpr double readTimeLimitMs = 20000.0;

// Reads the body into `body`; false when it is, or claims to be, larger than
// a version answer can be (a few kilobytes), or takes longer than the limit.
bool readBody (juce::InputStream& stream, juce::MemoryBlock& body);

// The trimmed "version" of a body, or empty when the body is not a JSON object
// of at most a few kilobytes and a few levels.
juce::String versionFrom (const void* data, size_t size);
} // namespace nuvar::update_answer
