// The repeats the XML fuzzing targets write out before reading: what counts
// as one, what stays plain text, and the bound on what they write.
#include <gtest/gtest.h>

#include "RepeatExpansion.h"

#include <string>

using halcyne_fuzz::expandRepeats;
using halcyne_fuzz::holdsRepeat;

// A repeat needs digits, then ":", then a body closed by a matching "}". An empty count, a
// non-digit count, a sign, eight digits or no close leave the text plain, and expandRepeats
// returns it unchanged.
TEST (RepeatExpansion, TextWithoutRepeatsIsItself)
{
    for (const std::string text : { "", "<PARAMS/>", "{", "}", "{}", "{12}", "{:x}", "{x:y}", "{1:never closed",
                                     "}{1:a", "{-1:a}", "{12345678:eight digits}", "a}b{c" })
    {
        EXPECT_FALSE (holdsRepeat (text)) << text;
        EXPECT_EQ (expandRepeats (text), text);
    }
}

TEST (RepeatExpansion, ARepeatIsItsBodyCountTimes)
{
    // Leading zeros count normally, so 0002 means 2. A count of zero removes the body.
    EXPECT_EQ (expandRepeats ("{3:ab}"), "ababab");
    EXPECT_EQ (expandRepeats ("<a>{2:<b/>}</a>"), "<a><b/><b/></a>");
    EXPECT_EQ (expandRepeats ("{0:gone}kept"), "kept");
    EXPECT_EQ (expandRepeats ("{1:once}"), "once");
    EXPECT_EQ (expandRepeats ("{0002:x}"), "xx");
}

TEST (RepeatExpansion, RepeatsNest)
{
    // The inner repeat expands inside each copy: x plus yyy, written twice.
    EXPECT_EQ (expandRepeats ("{2:x{3:y}}"), "xyyyxyyy");
    EXPECT_EQ (expandRepeats ("{2:{2:{2:a}}}"), "aaaaaaaa");
}

TEST (RepeatExpansion, UnmatchedBracesStayPlainText)
{
    // An extra "}" or an unclosed header stays as plain text around the expanded repeats.
    EXPECT_EQ (expandRepeats ("{2:a}}"), "aa}");
    EXPECT_EQ (expandRepeats ("{1:{2:a}"), "{1:aa");
    EXPECT_EQ (expandRepeats ("{2:{x}"), "{x{x");
}

TEST (RepeatExpansion, NestingPastTheLimitIsPlainText)
{
    std::string text;
    // This builds one more "{1:" header than maxRepeatNesting allows.
    for (int level = 0; level <= halcyne_fuzz::maxRepeatNesting; ++level)
        text += "{1:";
    text += "a";
    for (int level = 0; level <= halcyne_fuzz::maxRepeatNesting; ++level)
        text += "}";
    // The innermost header is plain, and so its brace closes the next one out.
    const auto expanded = expandRepeats (text);
    EXPECT_EQ (expanded, "{1:a}");
}

TEST (RepeatExpansion, WritingStopsAtTheBound)
{
    // Writing stops at maxExpandedBytes, partway through the count, and within 16 bytes of the
    // limit.
    const auto expanded = expandRepeats ("<PARAMS>{9999999:<X>}</PARAMS>");
    EXPECT_LE (expanded.size(), halcyne_fuzz::maxExpandedBytes);
    EXPECT_GT (expanded.size(), halcyne_fuzz::maxExpandedBytes - 16);
    EXPECT_EQ (expanded.substr (0, 14), "<PARAMS><X><X>");

    const auto nested = expandRepeats ("{9999999:{9999999:ab}c}");
    EXPECT_LE (nested.size(), halcyne_fuzz::maxExpandedBytes);

    // Empty bodies write nothing, whatever the count.
    EXPECT_EQ (expandRepeats ("{9999999:}{9999999:{0:x}}end"), "end");
}

TEST (RepeatExpansion, AShortTextStandsForThirtyThousandLevels)
{
    const auto expanded = expandRepeats ("<PARAMS>{30000:<X>}{30000:</X>}</PARAMS>");
    // "<PARAMS>" is 8 bytes, each "<X>" is 3, each "</X>" is 4 and "</PARAMS>" is 9: 8 + 90000 +
    // 120000 + 9 = 210017.
    EXPECT_EQ (expanded.size(), 8 + 30000 * 3 + 30000 * 4 + 9u);
    EXPECT_EQ (expanded.substr (0, 14), "<PARAMS><X><X>");
}
