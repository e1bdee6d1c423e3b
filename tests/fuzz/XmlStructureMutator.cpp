/*
 * Edits an XML document in place, finding each place to change by light text scans rather than a
 * full parse. Each change picks one candidate at random and returns false when it finds none.
 * mutateXmlStructure tries the four changes in turn, starting from a random one. The repeats
 * written here use the "{N:body}" spelling that the expansion reads.
 */
#include "XmlStructureMutator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace halcyne_fuzz
{
namespace
{
using Position = std::size_t;
// Every scan's result for "not found", and elementEnd's for an element that never ends.
constexpr auto none = std::string::npos;

// Repeat counts stay within what the expansion reads as one.
constexpr std::size_t largestCount = 9'999'999;

bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool startsName (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool endsName (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Uniform in [0, count); every caller passes a nonzero count, because count - 1 would wrap at
// zero.
std::size_t pick (std::size_t count, std::minstd_rand& random)
{
    return std::uniform_int_distribution<std::size_t> (0, count - 1) (random);
}

// A count spread evenly over the orders of magnitude from `low` to `high`:
// as likely to be in the tens as in the tens of thousands.
std::size_t spreadCount (double low, double high, std::minstd_rand& random)
{
    // The exponent is uniform on a log scale: for low 2 and high 100,000 it lies in [0.301, 5],
    // and an exponent of 2.5 gives a count of 316.
    const auto exponent = std::uniform_real_distribution<double> (std::log10 (low), std::log10 (high)) (random);
    return (std::size_t) std::llround (std::pow (10.0, exponent));
}

// Just past the ">" of the tag that opens at `at`, past quoted values.
Position tagEnd (const std::string& xml, Position at)
{
    // Tracks the open quote, so that a ">" inside an attribute value does not end the tag; a tag
    // that never closes gives none.
    char quote = 0;
    for (auto i = at + 1; i < xml.size(); ++i)
    {
        const char c = xml[i];
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i + 1;
    }
    return none;
}

bool isStartTag (const std::string& xml, Position at)
{
    // A name-start character must follow, so "</", "<!" and "<?" are not start tags.
    return xml[at] == '<' && at + 1 < xml.size() && startsName (xml[at + 1]);
}

std::vector<Position> startTagsFrom (const std::string& xml, Position from)
{
    std::vector<Position> tags;
    // Only the characters after each "<" are checked, so a start tag inside a comment or CDATA
    // section counts as well.
    for (auto i = xml.find ('<', from); i != none; i = xml.find ('<', i + 1))
        if (isStartTag (xml, i))
            tags.push_back (i);
    return tags;
}

std::string tagName (const std::string& xml, Position at)
{
    // The name runs up to whitespace, "/" or ">", or to the end of the text.
    auto end = at + 1;
    while (end < xml.size() && ! endsName (xml[end]))
        ++end;
    return xml.substr (at + 1, end - at - 1);
}

// Just past the end tag of the element whose start tag opens at `at`.
Position elementEnd (const std::string& xml, Position at)
{
    const auto startEnd = tagEnd (xml, at);
    // The character before the ">" tells a self-closed tag: "<a/>" ends at its own tag end.
    if (startEnd == none || xml[startEnd - 2] == '/')
        return startEnd;
    int depth = 1;
    // Start tags that are not self-closed raise the depth. For "<a><b/></a>", "<b/>" leaves the
    // depth at 1 and "</a>" returns 11.
    for (auto i = xml.find ('<', startEnd); i != none; i = xml.find ('<', i))
    {
        const auto end = tagEnd (xml, i);
        if (end == none)
            return none;
        // Any end tag lowers the depth, whatever its name.
        if (xml[i + 1] == '/' && --depth == 0)
            return end;
        if (isStartTag (xml, i) && xml[end - 2] != '/')
            ++depth;
        i = end;
    }
    return none;
}

// Just past the document type declaration, or 0 when there is none.
Position doctypeEnd (const std::string& xml)
{
    const auto doctype = xml.find ("<!DOCTYPE");
    if (doctype == none)
        return 0;
    auto end = xml.find ('>', doctype);
    const auto subset = xml.find ('[', doctype);
    // A "[" before the first ">" opens an internal subset, whose own ">"s are skipped by looking
    // for the first ">" after the "]".
    if (subset != none && subset < end)
    {
        const auto subsetEnd = xml.find (']', subset);
        end = subsetEnd == none ? none : xml.find ('>', subsetEnd);
    }
    // An unterminated declaration runs to the end of the text, so no start tag is found after it.
    return end == none ? xml.size() : end + 1;
}

// The general entities the document type declares, in order.
std::vector<std::string> declaredEntities (const std::string& xml)
{
    std::vector<std::string> names;
    const std::string keyword = "<!ENTITY";
    for (auto i = xml.find (keyword); i != none; i = xml.find (keyword, i + 1))
    {
        auto start = i + keyword.size();
        while (start < xml.size() && xml[start] == ' ')
            ++start;
        auto end = start;
        // A parameter entity ("<!ENTITY % x") stops at the "%" with an empty name and is skipped.
        while (end < xml.size() && xml[end] != '%' && ! endsName (xml[end]) && xml[end] != '"')
            ++end;
        if (end > start)
            names.push_back (xml.substr (start, end - start));
    }
    return names;
}

// The declaration goes at the end of the internal subset, which is made when
// the document has none, and the document type itself when there is none.
bool declareEntity (std::string& xml, const std::string& declaration)
{
    const auto doctype = xml.find ("<!DOCTYPE");
    if (doctype == none)
    {
        // With no document type, a new one is named after the first start tag and goes just before
        // it; a text with no start tag is left unchanged.
        const auto tags = startTagsFrom (xml, 0);
        if (tags.empty())
            return false;
        xml.insert (tags.front(), "<!DOCTYPE " + tagName (xml, tags.front()) + " [" + declaration + "]>\n");
        return true;
    }
    const auto end = xml.find ('>', doctype);
    const auto subset = xml.find ('[', doctype);
    if (subset != none && subset < end)
    {
        const auto subsetEnd = xml.find (']', subset);
        if (subsetEnd == none)
            return false;
        // The declaration goes just before the "]" of the existing subset.
        xml.insert (subsetEnd, "\n" + declaration);
        return true;
    }
    if (end == none)
        return false;
    // Without a subset, " [declaration]" goes just before the document type's ">".
    xml.insert (end, " [" + declaration + "]");
    return true;
}
} // namespace

bool raiseRepeatCount (std::string& xml, std::minstd_rand& random)
{
    // Every "{digits:" counts, whether or not it is closed or nested, and with any number of
    // digits.
    std::vector<std::pair<Position, Position>> counts; // where each repeat's digits begin and end
    for (auto i = xml.find ('{'); i != none; i = xml.find ('{', i + 1))
    {
        auto end = i + 1;
        while (end < xml.size() && isDigit (xml[end]))
            ++end;
        if (end > i + 1 && end < xml.size() && xml[end] == ':')
            counts.emplace_back (i + 1, end);
    }
    if (counts.empty())
        return false;
    const auto [begin, end] = counts[pick (counts.size(), random)];
    const auto digits = xml.substr (begin, end - begin);
    // More than seven digits is treated as the largest count, so it is left alone. A zero becomes
    // 1, so that multiplying it still raises it. Seven digits always fit std::stoul.
    const auto count = digits.size() > 7 ? largestCount : std::max<std::size_t> (1, std::stoul (digits));
    if (count >= largestCount)
        return false;
    // Half the time the count is multiplied by 10, 100 or 1000 (5 becomes 50, 500 or 5000);
    // otherwise it is spread between count + 1 and the largest count. Both results are capped at
    // the largest count.
    const auto raised = std::min (largestCount, random() % 2 == 0 ? count * (std::size_t) std::pow (10, 1 + pick (3, random))
                                                                  : spreadCount ((double) count + 1, (double) largestCount, random));
    xml.replace (begin, end - begin, std::to_string (raised));
    return true;
}

// One element of the document, chosen at random: where its start tag begins
// and where the element ends (none when it does not end).
static std::optional<std::pair<std::size_t, std::size_t>> pickElement (const std::string& xml, std::minstd_rand& random)
{
    // The search starts past the document type, so markup inside its declarations is never picked.
    const auto tags = startTagsFrom (xml, doctypeEnd (xml));
    if (tags.empty())
        return std::nullopt;
    const auto at = tags[pick (tags.size(), random)];
    return std::make_pair (at, elementEnd (xml, at));
}

bool wrapElementInLevels (std::string& xml, std::minstd_rand& random)
{
    const auto element = pickElement (xml, random);
    if (! element)
        return false;
    const auto [at, end] = *element;
    const auto name = tagName (xml, at);
    // For "<a/>" and 3 levels this gives "{3:<a>}<a/>{3:</a>}", which expands to three "<a>"
    // around it and three "</a>" after it. An element that never ends gets only the opening
    // levels.
    const auto levels = std::to_string (spreadCount (2, 100'000, random));
    // The end is edited first, because an insertion there leaves the position of the start tag
    // unchanged.
    if (end != none)
        xml.insert (end, "{" + levels + ":</" + name + ">}");
    xml.insert (at, "{" + levels + ":<" + name + ">}");
    return true;
}

bool repeatElement (std::string& xml, std::minstd_rand& random)
{
    const auto element = pickElement (xml, random);
    // A repeat needs its closing "}", so an element that never ends is refused.
    if (! element || element->second == none)
        return false;
    const auto [at, end] = *element;
    xml.insert (end, "}");
    xml.insert (at, "{" + std::to_string (spreadCount (2, 10'000, random)) + ":");
    return true;
}

bool addEntityReferencingAnother (std::string& xml, std::minstd_rand& random)
{
    const auto names = declaredEntities (xml);
    std::string name;
    // The first of "e0", "e1", ... that is not already declared.
    for (int k = 0; name.empty() || std::find (names.begin(), names.end(), name) != names.end(); ++k)
        name = "e" + std::to_string (k);

    // With nothing declared, the value is 16 plain characters. Otherwise it is 2 to 16 references
    // to one declared entity, so each new link multiplies the expansion by that many.
    std::string value = "0123456789abcdef";
    if (! names.empty())
    {
        const auto reference = "&" + names[pick (names.size(), random)] + ";";
        value.clear();
        for (auto copies = 2 + pick (15, random); copies > 0; --copies)
            value += reference;
    }
    if (! declareEntity (xml, "<!ENTITY " + name + " \"" + value + "\">"))
        return false;

    // Mostly in place of a reference the document already makes, so a chain
    // of entities grows one link at a time.
    const auto body = doctypeEnd (xml);
    // Searched after the declaration was added, so the positions match the edited text; each
    // length covers the name plus "&" and ";".
    std::vector<std::pair<Position, std::size_t>> references;
    for (const auto& other : names)
        for (auto i = xml.find ("&" + other + ";", body); i != none; i = xml.find ("&" + other + ";", i + 1))
            references.emplace_back (i, other.size() + 2);
    // Three times in four a reference is replaced; otherwise, or when there is none, a new
    // attribute is used.
    if (! references.empty() && random() % 4 != 0)
    {
        const auto [at, length] = references[pick (references.size(), random)];
        xml.replace (at, length, "&" + name + ";");
        return true;
    }
    const auto tags = startTagsFrom (xml, body);
    if (tags.empty())
        return false;
    const auto at = tags[pick (tags.size(), random)];
    // The attribute goes right after the tag name: "<a x>" becomes "<a e0=\"&e0;\" x>".
    xml.insert (at + 1 + tagName (xml, at).size(), " " + name + "=\"&" + name + ";\"");
    return true;
}

bool mutateXmlStructure (std::string& xml, std::minstd_rand& random)
{
    using Mutation = bool (*) (std::string&, std::minstd_rand&);
    static constexpr std::array<Mutation, 4> mutations { raiseRepeatCount, wrapElementInLevels, repeatElement,
                                                         addEntityReferencingAnother };
    // The index wraps around, so each change is tried at most once per call.
    const auto first = pick (mutations.size(), random);
    for (std::size_t k = 0; k < mutations.size(); ++k)
        if (mutations[(first + k) % mutations.size()](xml, random))
            return true;
    return false;
}
} // namespace halcyne_fuzz
