// How the XML targets take the text out of an input and put it back: a state
// block keeps a valid envelope around its written-out repeats, and inputs
// without repeats are read as they are.
#include <gtest/gtest.h>

#include "StructuredInput.h"
#include "TestHelpers.h"

namespace
{
using halcyne_fuzz::InputForm;

// Raw byte views for the functions under test. Each pointer is valid only while its block or
// string lives.
const std::uint8_t* bytesOf (const juce::MemoryBlock& block) { return static_cast<const std::uint8_t*> (block.getData()); }
const std::uint8_t* bytesOf (const std::string& text) { return reinterpret_cast<const std::uint8_t*> (text.data()); }
} // namespace

TEST (StructuredInput, AStateBlockGetsAFreshEnvelopeAroundItsWrittenOutText)
{
    const auto block = halcyne_test::stateEnvelope ("<PARAMS>{3:<X/>}</PARAMS>");
    // {3:<X/>} must come back as three copies of <X/>, wrapped in a newly built envelope.
    const auto written = halcyne_fuzz::withRepeatsWrittenOut (InputForm::stateBlock, bytesOf (block), block.getSize());
    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (*written, halcyne_test::stateEnvelope ("<PARAMS><X/><X/><X/></PARAMS>"));
}

TEST (StructuredInput, StateTextWithoutAnEnvelopeGetsOne)
{
    const std::string text = "<PARAMS>{2:<X/>}</PARAMS>";
    // The input here is bare text, yet the stateBlock form still returns it inside an envelope.
    const auto written = halcyne_fuzz::withRepeatsWrittenOut (InputForm::stateBlock, bytesOf (text), text.size());
    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (*written, halcyne_test::stateEnvelope ("<PARAMS><X/><X/></PARAMS>"));
}

TEST (StructuredInput, AnEnvelopeWhoseLengthIsWrongIsMadeRight)
{
    auto block = halcyne_test::stateEnvelope ("<PARAMS>{2:<X/>}</PARAMS>");
    // Overwrites byte 4 of the envelope with 0xff. xmlTextOf must still return the enclosed text,
    // and inputHolding must rebuild an envelope equal to a fresh one.
    static_cast<std::uint8_t*> (block.getData())[4] = 0xff;
    const auto xml = halcyne_fuzz::xmlTextOf (InputForm::stateBlock, bytesOf (block), block.getSize());
    EXPECT_EQ (xml, "<PARAMS>{2:<X/>}</PARAMS>");
    EXPECT_EQ (halcyne_fuzz::inputHolding (InputForm::stateBlock, xml), halcyne_test::stateEnvelope (xml));
}

TEST (StructuredInput, APresetFileIsItsText)
{
    const std::string text = "<PARAMS>{2:<X/>}</PARAMS>";
    // In the xmlText form the result is the written-out text itself, with no envelope.
    const auto written = halcyne_fuzz::withRepeatsWrittenOut (InputForm::xmlText, bytesOf (text), text.size());
    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (written->toString(), "<PARAMS><X/><X/></PARAMS>");
}

TEST (StructuredInput, InputsWithoutRepeatsAreReadAsTheyAre)
{
    const std::string text = "<PARAMS a=\"{1}\"/>";
    // {1} has no colon and count, so there is nothing to write out. An empty result means the
    // input is read as it is.
    EXPECT_FALSE (halcyne_fuzz::withRepeatsWrittenOut (InputForm::xmlText, bytesOf (text), text.size()).has_value());
    EXPECT_FALSE (halcyne_fuzz::withRepeatsWrittenOut (InputForm::stateBlock, bytesOf (text), text.size()).has_value());
    const std::string bytes = "{2:x}";
    // The bytes form gives no result even for {2:x}.
    EXPECT_FALSE (halcyne_fuzz::withRepeatsWrittenOut (InputForm::bytes, bytesOf (bytes), bytes.size()).has_value());
}
