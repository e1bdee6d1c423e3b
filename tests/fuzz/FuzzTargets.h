#pragma once

#include "StructuredInput.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The processor's untrusted inputs, each fed with arbitrary bytes. The fuzzing
// program runs them under the sanitizers; the test suite replays the inputs
// kept in tests/fuzz/regressions through the same functions.
namespace halcyne_fuzz
{
using Input = void (*) (const std::uint8_t* data, std::size_t size);

struct Target
{
    const char* name;
    Input run;
    InputForm form;
};

const std::vector<Target>& targets();
const Target* findTarget (const juce::String& name);

// Starting inputs for a target, made from real saved states, preset files and
// audio files.
struct Seed
{
    juce::String name;
    juce::MemoryBlock bytes;
};
std::vector<Seed> seedsFor (const juce::String& target);

// Inputs that hit a fault whose fix has not landed yet: the reason, or empty.
// Fuzzing skips them so it can look further; the replay lists them as open.
juce::String openFaultIn (const juce::String& target, const std::uint8_t* data, std::size_t size);

// Releases the shared processor (before the framework shuts down).
void shutdown();
} // namespace halcyne_fuzz
