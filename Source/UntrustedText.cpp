#include "UntrustedText.h"

#include <cstring>
#include <string_view>

namespace nuvar::untrusted
{
namespace
{
using Text = std::string_view;
constexpr auto notFound = Text::npos;

bool startsWith (Text text, size_t at, Text token) { return text.substr (at, token.size()) == token; }

// The framework's whitespace within a tag, in ASCII.
bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isNameCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
}

bool startsWithIgnoringCase (Text text, size_t at, Text token)
{
    if (at + token.size() > text.size())
        return false;
    for (size_t k = 0; k < token.size(); ++k)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[at + k]) != (juce::juce_wchar) token[k])
            return false;
    return true;
}

// The length of the reference that starts at the "&" at `at`, or 0 when it is
// not one of the five predefined entities (which the framework reads in any
// case) or a character reference to a Unicode scalar value. Every other
// reference names an entity of a document type, which we never write.
size_t referenceLength (Text text, size_t at)
{
    for (const Text name : { Text ("amp;"), Text ("quot;"), Text ("apos;"), Text ("lt;"), Text ("gt;") })
        if (startsWithIgnoringCase (text, at + 1, name))
            return 1 + name.size();

    if (! startsWith (text, at + 1, "#"))
        return 0;
    size_t k = at + 2;
    const bool hex = k < text.size() && (text[k] == 'x' || text[k] == 'X');
    if (hex)
        ++k;
    const int maxDigits = hex ? 6 : 7; // enough for 0x10ffff, the last code point
    juce::uint32 code = 0;
    int digits = 0;
    for (; k < text.size() && text[k] != ';'; ++k)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[k])
                              : (text[k] >= '0' && text[k] <= '9' ? text[k] - '0' : -1);
        if (digit < 0 || ++digits > maxDigits)
            return 0;
        code = code * (hex ? 16u : 10u) + (juce::uint32) digit;
    }
    if (k >= text.size() || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return k + 1 - at;
}

// The counts one pass over a document gathers, and why it stopped if it did.
struct XmlScan
{
    explicit XmlScan (Text textToScan) : text (textToScan) {}

    Text text;
    size_t position = 0;
    int depth = 0;
    int elements = 0;
    juce::String refusal;

    bool refuse (const juce::String& why)
    {
        refusal = why;
        return false;
    }

    // Moves past the next `terminator`, or refuses when there is none.
    bool skipPast (Text terminator, size_t from, const char* what)
    {
        const auto end = text.find (terminator, from);
        if (end == notFound)
            return refuse (juce::String ("an unclosed ") + what);
        position = end + terminator.size();
        return true;
    }

    bool skipReference()
    {
        const auto length = referenceLength (text, position);
        if (length == 0)
            return refuse ("a reference to an entity that is not predefined");
        position += length;
        return true;
    }

    // Comments and processing instructions, which the framework skips both
    // between elements and between attributes.
    bool skipCommentOrInstruction (bool& skipped)
    {
        skipped = true;
        if (startsWith (text, position, "<!--"))
            return skipPast ("-->", position + 4, "comment");
        if (startsWith (text, position, "<?"))
            return skipPast ("?>", position + 2, "processing instruction");
        skipped = false;
        return true;
    }

    // A quoted attribute value, from its opening quote.
    bool skipAttributeValue()
    {
        const char quote = text[position++];
        while (position < text.size() && text[position] != quote)
        {
            if (text[position] == '&')
            {
                if (! skipReference())
                    return false;
            }
            else
            {
                ++position;
            }
        }
        if (position >= text.size())
            return refuse ("an unclosed attribute value");
        ++position;
        return true;
    }

    // Whitespace, comments and processing instructions: what the framework
    // skips between a tag's name, its attributes and their "=".
    bool skipSpaceInTag()
    {
        while (position < text.size())
        {
            bool skipped = false;
            if (! skipCommentOrInstruction (skipped))
                return false;
            if (skipped)
                continue;
            if (! isSpace (text[position]))
                break;
            ++position;
        }
        return true;
    }

    // The framework's names: ASCII letters and digits and "_-:.". It takes some
    // other letters too, which our documents never use.
    bool skipName()
    {
        const auto start = position;
        while (position < text.size() && isNameCharacter (text[position]))
            ++position;
        return position > start;
    }

    // An element's tag, from just after its "<" to just after its ">" or "/>":
    // a name, then attributes, each a name, "=" and a quoted value. Anything
    // else is refused: the framework stops reading a tag where it finds
    // something else and reads the rest as the element's content, so a quote
    // there would start a value for this scan but not for the framework, and
    // elements this scan took for a value would be read.
    bool scanTag()
    {
        if (++elements > maxXmlElements)
            return refuse ("more than " + juce::String (maxXmlElements) + " elements");
        if (++depth > maxXmlDepth)
            return refuse ("nested deeper than " + juce::String (maxXmlDepth) + " levels");

        if (! skipSpaceInTag())
            return false;
        if (! skipName())
            return refuse ("a tag without a name");

        int attributes = 0;
        for (;;)
        {
            if (! skipSpaceInTag())
                return false;
            if (position >= text.size())
                return refuse ("an unclosed tag");
            if (startsWith (text, position, "/>"))
            {
                --depth;
                position += 2;
                return true;
            }
            if (text[position] == '>')
            {
                ++position;
                return true;
            }
            if (! skipName())
                return refuse ("a tag holding something other than attributes");
            if (! skipSpaceInTag())
                return false;
            if (position >= text.size() || text[position] != '=')
                return refuse ("an attribute without a value");
            ++position;
            if (! skipSpaceInTag())
                return false;
            if (position >= text.size() || (text[position] != '"' && text[position] != '\''))
                return refuse ("an attribute value without quotes");
            if (++attributes > maxXmlAttributesPerElement)
                return refuse ("an element with more than " + juce::String (maxXmlAttributesPerElement) + " attributes");
            if (! skipAttributeValue())
                return false;
        }
    }

    bool scanMarkup()
    {
        bool skipped = false;
        if (! skipCommentOrInstruction (skipped))
            return false;
        if (skipped)
            return true;
        if (startsWith (text, position, "<![CDATA["))
            return skipPast ("]]>", position + 9, "character data section");
        if (startsWith (text, position, "<!"))
            return refuse ("a document type or other markup declaration");
        if (startsWith (text, position, "</"))
        {
            if (--depth < 0)
                return refuse ("a closing tag without its element");
            return skipPast (">", position + 2, "closing tag");
        }
        ++position;
        return scanTag();
    }

    bool run()
    {
        while (position < text.size())
        {
            const char c = text[position];
            if (c == '<')
            {
                if (! scanMarkup())
                    return false;
            }
            else if (c == '&')
            {
                if (! skipReference())
                    return false;
            }
            else
            {
                ++position;
            }
        }
        return true;
    }
};

// Text without a UTF-8 byte-order mark (some editors add one).
Text withoutByteOrderMark (const void* data, size_t size)
{
    Text text (static_cast<const char*> (data), size);
    if (startsWith (text, 0, "\xef\xbb\xbf"))
        text.remove_prefix (3);
    return text;
}

// The checks XML and JSON text share: size, encoding, no zero bytes (the
// framework's strings would end there).
juce::String whyTextIsRefused (Text text, size_t maxBytes)
{
    if (text.empty())
        return "empty";
    if (text.size() > maxBytes)
        return "larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
    if (text.find ('\0') != notFound)
        return "a zero byte";
    if (! isWellFormedUtf8 (text.data(), text.size()))
        return "not UTF-8";
    return {};
}
} // namespace

bool isWellFormedUtf8 (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t length = 0;
        juce::uint8 low = 0x80, high = 0xbf; // the allowed range of the first continuation
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;
        i += length;
    }
    return true;
}

juce::String whyXmlIsRefused (const void* data, size_t size)
{
    if (data == nullptr)
        return "empty";
    // Checked before the mark comes off, so the limit holds for the bytes as given.
    if (size > maxXmlBytes)
        return "larger than " + juce::String ((juce::int64) maxXmlBytes) + " bytes";
    const auto text = withoutByteOrderMark (data, size);
    if (auto why = whyTextIsRefused (text, maxXmlBytes); why.isNotEmpty())
        return why;
    XmlScan scan (text);
    scan.run();
    return scan.refusal;
}

std::unique_ptr<juce::XmlElement> parseXml (const void* data, size_t size)
{
    if (whyXmlIsRefused (data, size).isNotEmpty())
        return {};
    const auto text = withoutByteOrderMark (data, size);
    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

juce::String whyJsonIsRefused (const void* data, size_t size)
{
    if (data == nullptr)
        return "empty";
    const Text text (static_cast<const char*> (data), size);
    if (auto why = whyTextIsRefused (text, maxJsonBytes); why.isNotEmpty())
        return why;

    // The framework's reader takes strings in single quotes as well.
    int depth = 0;
    char quote = 0; // the quote of the string we are in, or 0
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonDepth)
                return "nested deeper than " + juce::String (maxJsonDepth) + " levels";
        }
        else if ((c == ']' || c == '}') && --depth < 0)
            return "a closing bracket without its opening one";
    }
    return {};
}

juce::var parseJson (const void* data, size_t size)
{
    if (whyJsonIsRefused (data, size).isNotEmpty())
        return {};
    juce::var result;
    if (juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size), result).failed())
        return {};
    return result;
}
} // namespace nuvar::untrusted
