// The vetting of outside text in front of the framework's XML and JSON
// readers: what passes, what is refused and why, at the edges of each limit.
#include <gtest/gtest.h>

#include "UntrustedText.h"

#include <string>

namespace
{
// Concatenates `count` copies of `piece`; a count of zero or less gives an empty string.
std::string repeated (const std::string& piece, int count)
{
    std::string text;
    text.reserve (piece.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// `levels` elements, each inside the one before.
std::string nested (int levels)
{
    // The depth is exactly `levels`: nested (3) gives "<a><a><a></a></a></a>".
    return repeated ("<a>", levels) + repeated ("</a>", levels);
}

// Names run a0, a1, ... so each is distinct and only the count can cause a refusal; withAttributes
// (2) gives <PARAMS a0="1" a1="1"/>.
std::string withAttributes (int count)
{
    std::string text = "<PARAMS";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text + "/>";
}

std::string siblings (int count)
{
    // The root plus count - 1 children makes `count` elements in all: siblings (3) is a PARAMS
    // root around two PARAM elements, so the depth stays at two however many there are.
    return "<PARAMS>" + repeated ("<PARAM id=\"mix\" value=\"1\"/>", count - 1) + "</PARAMS>";
}

// A non-empty reason means refused; the length is passed on its own so an embedded zero byte stays
// part of the text.
bool refusedXml (const std::string& text) { return nuvar::untrusted::whyXmlIsRefused (text.data(), text.size()).isNotEmpty(); }
bool refusedJson (const std::string& text) { return nuvar::untrusted::whyJsonIsRefused (text.data(), text.size()).isNotEmpty(); }
} // namespace

TEST (UntrustedXml, OnlyWhatOurWriterCouldHaveWrittenPasses)
{
    using nuvar::untrusted::maxXmlAttributesPerElement;
    using nuvar::untrusted::maxXmlDepth;
    using nuvar::untrusted::maxXmlElements;
    struct Case { const char* what; std::string text; bool refused; };
    // Each row pairs a text with whether it must be refused; the zero-byte row builds its string
    // with an explicit length of 16, because a plain literal would end at the zero and the byte
    // would never reach the check.
    const Case cases[] = {
        { "a saved state's shape", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMS uiMode=\"easy\"><PARAM id=\"mix\" value=\"5\"/></PARAMS>", false },
        { "a byte-order mark", "\xef\xbb\xbf<PARAMS/>", false },
        { "predefined and character references", "<PARAMS n=\"&amp;&lt;&gt;&quot;&apos;&AMP;&#65;&#x42;&#x10FFFF;\">&amp;</PARAMS>", false },
        { "comments, instructions and character data", "<PARAMS <!-- c --> a=\"1\"><?x y?><!-- > --><![CDATA[<b>]]></PARAMS>", false },
        { "quotes of both kinds holding the other and markup", "<PARAMS a='\"<b>' b=\"'/>\"/>", false },
        { "a document type", "<!DOCTYPE PARAMS><PARAMS/>", true },
        { "nested entities (the expansion bomb)",
          "<?xml version=\"1.0\"?><!DOCTYPE PARAMS [<!ENTITY e0 \"0123456789abcdef\"><!ENTITY e1 \"&e0;&e0;&e0;\">]><PARAMS y=\"&e1;\"/>", true },
        { "an external entity", "<!DOCTYPE PARAMS SYSTEM \"file:///etc/passwd\"><PARAMS a=\"&x;\"/>", true },
        { "a declaration after the root's start", "<PARAMS><!ENTITY e \"x\"></PARAMS>", true },
        { "a reference to an entity never declared", "<PARAMS a=\"&e0;\"/>", true },
        { "such a reference in text", "<PARAMS>&e0;</PARAMS>", true },
        { "an ampersand on its own", "<PARAMS a=\"R&B\"/>", true },
        { "a reference to code point zero", "<PARAMS a=\"&#0;\"/>", true },
        { "a reference to a surrogate", "<PARAMS a=\"&#xD800;\"/>", true },
        { "a reference past the last code point", "<PARAMS a=\"&#x110000;\"/>", true },
        { "a reference without digits", "<PARAMS a=\"&#;\"/>", true },
        { "an unclosed comment", "<PARAMS><!-- </PARAMS>", true },
        { "an unclosed attribute value", "<PARAMS a=\"1/>", true },
        { "a closing tag before any element", "</PARAMS><PARAMS/>", true },
        { "a zero byte", std::string ("<PARAMS a=\"1\0\"/>", 16), true },
        { "text that is not UTF-8", "<PARAMS a=\"\xff\"/>", true },
        { "nothing", "", true },
        { "as deep as allowed", nested (maxXmlDepth), false },
        { "one level deeper", nested (maxXmlDepth + 1), true },
        { "thirty thousand levels", nested (30000), true },
        { "deep in self-closed siblings is not deep", "<a>" + repeated ("<b/>", 100) + "</a>", false },
        { "spaces around a tag's parts", "< PARAMS\ta = \"1\"\n b='2' ><PARAM id=\"mix\" /></PARAMS >", false },
        // The framework stops reading a tag at anything but an attribute and
        // reads the rest as content: a quote there would hide what follows
        // from this scan but not from the framework.
        { "a quote in a value that ends it early, hiding levels",
          "<PARAMS><PARAM id=\"x value=\"1\"/>" + nested (maxXmlDepth + 1) + "<PARAM id=\"y\"/>\"</PARAMS>", true },
        { "a bare word in a tag", "<PARAMS x/>", true },
        { "an attribute without quotes", "<PARAMS a=1/>", true },
        { "a slash that does not end the tag", "<PARAMS / >", true },
        { "a tag without a name", "<PARAMS>< /></PARAMS>", true },
        { "a letter past ASCII in a name", "<PARAMS\xc3\xa9 a=\"1\"/>", true },
        { "as many attributes as allowed", withAttributes (maxXmlAttributesPerElement), false },
        { "one attribute more", withAttributes (maxXmlAttributesPerElement + 1), true },
        { "as many elements as allowed", siblings (maxXmlElements), false },
        { "one element more", siblings (maxXmlElements + 1), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (refusedXml (c.text), c.refused) << c.what << ": " << nuvar::untrusted::whyXmlIsRefused (c.text.data(), c.text.size());
}

TEST (UntrustedXml, SizeLimitHoldsForTheBytesAsGiven)
{
    const auto limit = nuvar::untrusted::maxXmlBytes;
    std::string text = "<PARAMS a=\"";
    // The prefix "<PARAMS a=\"" is 11 bytes and the closing quote, slash and bracket are 3, so the
    // run of x fills the text to exactly the limit.
    text += std::string (limit - text.size() - 3, 'x') + "\"/>";
    ASSERT_EQ (text.size(), limit);
    EXPECT_FALSE (refusedXml (text));
    // Position 11 is just inside the opening quote, so one more x keeps the text well formed and
    // only its size crosses the limit.
    text.insert (11, "x");
    EXPECT_TRUE (refusedXml (text));
}

TEST (UntrustedXml, RefusedTextParsesToNothing)
{
    const std::string bomb = "<!DOCTYPE PARAMS [<!ENTITY e0 \"x\"><!ENTITY e1 \"&e0;&e0;\">]><PARAMS y=\"&e1;\"/>";
    // Refused text yields a null pointer rather than a partly parsed tree.
    EXPECT_EQ (nuvar::untrusted::parseXml (bomb.data(), bomb.size()), nullptr);
    // Traced: the byte-order mark is skipped, &lt; becomes "<" and &#x42; becomes "B", so the
    // attribute reads "<1B".
    const std::string good = "\xef\xbb\xbf<PARAMS a=\"&lt;1&#x42;\"/>";
    const auto xml = nuvar::untrusted::parseXml (good.data(), good.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("a"), "<1B");
}

TEST (UntrustedJson, SizeDepthAndEncoding)
{
    const auto maxDepth = nuvar::untrusted::maxJsonDepth;
    struct Case { const char* what; std::string text; bool refused; };
    // The bracket rows test the depth count at its edge and that brackets inside strings are not
    // counted, also after an escaped quote; the padding row exceeds maxJsonBytes by the length of
    // the short object in front.
    const Case cases[] = {
        { "a version answer", "{\"version\":\"0.4.39\"}", false },
        { "as deep as allowed", repeated ("[", maxDepth) + repeated ("]", maxDepth), false },
        { "one level deeper", repeated ("[", maxDepth + 1) + repeated ("]", maxDepth + 1), true },
        { "sixty thousand open brackets", repeated ("[", 60000), true },
        { "brackets inside strings do not nest", "{\"v\":\"" + repeated ("[", 100) + "\"}", false },
        { "escaped quotes do not end a string", "{\"v\":\"\\\"" + repeated ("[", 100) + "\"}", false },
        // The framework's reader takes single-quoted strings: a double quote
        // inside one must not hide the nesting that follows.
        { "a double quote inside a single-quoted string", "{\"a\":'\"',\"b\":" + repeated ("[", maxDepth + 1) + "0" + repeated ("]", maxDepth + 1) + ",\"c\":\"\"}", true },
        { "a closing bracket first", "]{}", true },
        { "a few kilobytes of padding", "{\"version\":\"9.9.9\"}" + std::string (nuvar::untrusted::maxJsonBytes, ' '), true },
        { "text that is not UTF-8", "{\"version\":\"\xc0\xaf\"}", true },
        { "nothing", "", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (refusedJson (c.text), c.refused) << c.what;

    const std::string deep = repeated ("[", 60000);
    // Refused text parses to a void value, not to a partial array.
    EXPECT_TRUE (nuvar::untrusted::parseJson (deep.data(), deep.size()).isVoid());
    const std::string answer = "{\"version\":\" 1.2.3 \"}";
    // parseJson keeps the spaces inside the string value exactly as sent.
    EXPECT_EQ (nuvar::untrusted::parseJson (answer.data(), answer.size()).getProperty ("version", {}).toString(), " 1.2.3 ");

    // An integer longer than 64 bits reads as the nearest double, not as a
    // wrapped-around integer.
    const std::string longIntegers = "[12345678901234567890123,-98765432109876543210]";
    const auto numbers = nuvar::untrusted::parseJson (longIntegers.data(), longIntegers.size());
    ASSERT_TRUE (numbers.isArray());
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so each value compares with the
    // double nearest to the long literal.
    EXPECT_DOUBLE_EQ ((double) numbers[0], 1.2345678901234567890123e22);
    EXPECT_DOUBLE_EQ ((double) numbers[1], -9.8765432109876543210e19);
}
