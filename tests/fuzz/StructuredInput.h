#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// How a target's input is made: plain bytes, or XML text, bare (a preset
// file) or in a saved state's "VC2!" envelope. The XML targets read repeats
// in their text (RepeatExpansion.h), and the fuzzing program's mutator changes
// the structure of that text; both take the text out of an input and put it
// back the same way.
namespace halcyne_fuzz
{
enum class InputForm
{
    bytes,
    xmlText,
    stateBlock
};

// The XML text of an input: for a state block, what follows the envelope's
// eight bytes (the whole input when it has no envelope), without the
// terminating zero.
std::string xmlTextOf (InputForm form, const std::uint8_t* data, std::size_t size);

// An input of that form holding the text: for a state block, in a fresh
// envelope whose length is the text's.
juce::MemoryBlock inputHolding (InputForm form, const std::string& xml);

// The input the target reads when the input's XML text holds repeats: the
// text written out, in an input of the same form. Nothing for any other input,
// which the target reads exactly as it is.
std::optional<juce::MemoryBlock> withRepeatsWrittenOut (InputForm form, const std::uint8_t* data, std::size_t size);
} // namespace halcyne_fuzz
