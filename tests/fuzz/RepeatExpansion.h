#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A short spelling of a large text for the fuzzing inputs of the XML targets:
// "{N:body}" stands for N copies of the body, and such repeats nest. Byte
// changes to a document alone take far longer than a short fuzzing run to
// grow thousands of levels of elements; a repeat's count grows a document by
// orders of magnitude with a single changed digit.
//
// A "{" that does not start a repeat ("{" digits ":"), or whose repeat is
// never closed by a "}", is plain text, as is a "}" that closes none; a text
// without repeats means itself byte for byte.
namespace halcyne_fuzz
{
// The expansion stops growing here: room for 87,000 nested elements (the
// framework's reader overflows its stack at 30,000), small next to the
// processor's own limits on its documents, and quick to write out, to a file
// too, for every input.
constexpr std::size_t maxExpandedBytes = 256 * 1024;
// Repeats nested deeper than this are plain text, so the expansion's own
// recursion stays shallow.
constexpr int maxRepeatNesting = 8;
// A longer count is plain text.
constexpr int maxRepeatCountDigits = 7;

bool holdsRepeat (std::string_view text);

// The text with every repeat written out. A copy that would pass
// maxExpandedBytes is left out, as is plain text past it.
std::string expandRepeats (std::string_view text);
} // namespace halcyne_fuzz
