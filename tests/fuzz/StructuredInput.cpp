/*
 * Moves a fuzzing input's XML text in and out of its input form, so that the repeats in the text
 * can be written out before a target reads it. xmlTextOf takes the text out, inputHolding puts
 * text back in the same form, and withRepeatsWrittenOut chains the two around expandRepeats. Plain
 * byte inputs, and texts without a repeat, give nothing.
 */
#include "StructuredInput.h"

#include "RepeatExpansion.h"
#include "TestHelpers.h"

#include <algorithm>
#include <iterator>

namespace halcyne_fuzz
{
namespace
{
constexpr std::uint8_t stateMagic[] = { 'V', 'C', '2', '!' };
constexpr std::size_t envelopeBytes = 8;
} // namespace

std::string xmlTextOf (InputForm form, const std::uint8_t* data, std::size_t size)
{
    std::string text (reinterpret_cast<const char*> (data), size);
    if (form != InputForm::stateBlock)
        return text;
    // The envelope is dropped only when the input is at least eight bytes long and opens with the
    // magic; otherwise the whole input is taken as text.
    if (size >= envelopeBytes && std::equal (std::begin (stateMagic), std::end (stateMagic), data))
        text.erase (0, envelopeBytes);
    if (! text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

juce::MemoryBlock inputHolding (InputForm form, const std::string& xml)
{
    if (form == InputForm::stateBlock)
        return halcyne_test::stateEnvelope (xml);
    return { xml.data(), xml.size() };
}

std::optional<juce::MemoryBlock> withRepeatsWrittenOut (InputForm form, const std::uint8_t* data, std::size_t size)
{
    if (form == InputForm::bytes)
        return std::nullopt;
    const auto xml = xmlTextOf (form, data, size);
    if (! holdsRepeat (xml))
        return std::nullopt;
    return inputHolding (form, expandRepeats (xml));
}
} // namespace halcyne_fuzz
