// The fuzzing program's changes to the structure of XML documents: each one
// does what it says on documents like the targets' starting inputs, and the
// same seed makes the same change.
#include <gtest/gtest.h>

#include "RepeatExpansion.h"
#include "XmlStructureMutator.h"

#include <string>

namespace
{
// Ten opening and ten closing levels written in the repeat form "{10:...}" that expandRepeats
// writes out in full.
const std::string levels = "<PARAMS>{10:<X>}<PARAM id=\"mix\" value=\"5\"/>{10:</X>}</PARAMS>";
// A document with a type declaration holding one entity, e0, which an attribute uses.
const std::string entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE PARAMS [\n  <!ENTITY e0 \"0123456789abcdef\">\n]>\n"
                           "<PARAMS abPresetName=\"&e0;\"><PARAM id=\"mix\" value=\"5\"/></PARAMS>";
// A document with no repeats and no type declaration: two elements inside one.
const std::string plain = "<PARAMS a=\"1\"><PARAM id=\"mix\" value=\"5\"/><PARAM id=\"dry\" value=\"1\"/></PARAMS>";

// Counts matches that may overlap, since each search resumes one character after the last match
// began; a piece that is never found gives 0.
std::size_t occurrences (const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (auto i = text.find (piece); i != std::string::npos; i = text.find (piece, i + 1))
        ++count;
    return count;
}
} // namespace

TEST (XmlStructureMutator, ARaisedCountWritesOutLonger)
{
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        std::minstd_rand random (seed);
        auto xml = levels;
        // Each seed must find the repeat and raise its count.
        ASSERT_TRUE (halcyne_fuzz::raiseRepeatCount (xml, random));
        EXPECT_GT (halcyne_fuzz::expandRepeats (xml).size(), halcyne_fuzz::expandRepeats (levels).size()) << xml;
    }
    std::minstd_rand random (1);
    auto withoutRepeats = plain;
    // With no repeat to raise, the call reports false and leaves the text as it was.
    EXPECT_FALSE (halcyne_fuzz::raiseRepeatCount (withoutRepeats, random));
    EXPECT_EQ (withoutRepeats, plain);
}

TEST (XmlStructureMutator, LevelsAroundAnElementOpenAndCloseInPairs)
{
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        std::minstd_rand random (seed);
        auto xml = plain;
        ASSERT_TRUE (halcyne_fuzz::wrapElementInLevels (xml, random));
        ASSERT_TRUE (halcyne_fuzz::holdsRepeat (xml)) << xml;
        const auto expanded = halcyne_fuzz::expandRepeats (xml);
        // Every "<" starts a tag; taking away closing tags "</" and self-closing ones ("/>")
        // leaves the tags that open and need a separate close.
        const auto opened = occurrences (expanded, "<") - occurrences (expanded, "</") - occurrences (expanded, "/>");
        EXPECT_EQ (opened, occurrences (expanded, "</")) << xml;
        // More than 1 opens: the plain document had only PARAMS, so at least one level was added
        // around an element.
        EXPECT_GT (opened, 1u) << xml;
    }
}

TEST (XmlStructureMutator, ARepeatedElementComesManyTimes)
{
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        std::minstd_rand random (seed);
        auto xml = plain;
        ASSERT_TRUE (halcyne_fuzz::repeatElement (xml, random));
        // "<PARAM" also matches "<PARAMS", alike on both sides, so the difference counts added
        // elements.
        EXPECT_GT (occurrences (halcyne_fuzz::expandRepeats (xml), "<PARAM"), occurrences (plain, "<PARAM")) << xml;
    }
}

TEST (XmlStructureMutator, AnEntityIsDeclaredInTermsOfTheOneThere)
{
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        std::minstd_rand random (seed);
        auto xml = entity;
        ASSERT_TRUE (halcyne_fuzz::addEntityReferencingAnother (xml, random));
        // The new entity e1 starts as two references to e0, sits inside the declaration before
        // "]>", and is used after it.
        EXPECT_NE (xml.find ("<!ENTITY e1 \"&e0;&e0;"), std::string::npos) << xml;
        EXPECT_LT (xml.find ("<!ENTITY e1"), xml.find ("]>")) << xml;
        EXPECT_NE (xml.find ("&e1;", xml.find ("]>")), std::string::npos) << xml;
    }
}

TEST (XmlStructureMutator, ADocumentWithoutATypeGetsOne)
{
    std::minstd_rand random (7);
    auto xml = plain;
    ASSERT_TRUE (halcyne_fuzz::addEntityReferencingAnother (xml, random));
    // rfind from 0 tests that the text begins with the new declaration, which brings its own e0
    // ahead of the root element.
    EXPECT_EQ (xml.rfind ("<!DOCTYPE PARAMS [<!ENTITY e0 \"0123456789abcdef\">]>\n<PARAMS", 0), 0u) << xml;
    // The entity is put to use through a new attribute that shares its name.
    EXPECT_NE (xml.find ("e0=\"&e0;\""), std::string::npos) << xml;
}

TEST (XmlStructureMutator, TheSameSeedMakesTheSameChange)
{
    for (const auto& start : { levels, entity, plain })
        for (unsigned seed = 1; seed <= 50; ++seed)
        {
            // Two generators with the same seed, so both calls must make the same choices.
            std::minstd_rand first (seed), second (seed);
            auto a = start, b = start;
            // Both the reported result and the changed text must match.
            EXPECT_EQ (halcyne_fuzz::mutateXmlStructure (a, first), halcyne_fuzz::mutateXmlStructure (b, second));
            EXPECT_EQ (a, b);
        }
}

TEST (XmlStructureMutator, TextWithoutElementsIsLeftAlone)
{
    std::minstd_rand random (3);
    std::string text = "no markup at all";
    // With no element to work on, the mutator reports false and changes nothing.
    EXPECT_FALSE (halcyne_fuzz::mutateXmlStructure (text, random));
    EXPECT_EQ (text, "no markup at all");
}
