#include "RepeatExpansion.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace halcyne_fuzz
{
namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }

// The length of the "{digits:" that starts at `at`, or 0 when none does.
std::size_t headerLength (std::string_view text, std::size_t at)
{
    if (text[at] != '{')
        return 0;
    std::size_t k = at + 1;
    while (k < text.size() && isDigit (text[k]) && (int) (k - at) <= maxRepeatCountDigits)
        ++k;
    const auto digits = k - at - 1;
    if (digits == 0 || (int) digits > maxRepeatCountDigits || k >= text.size() || text[k] != ':')
        return 0;
    return k + 1 - at;
}

struct Repeat
{
    std::size_t bodyStart = 0, close = 0;
    std::size_t count = 0;
};

// Every repeat, by the position of its "{". One pass: a "}" closes the
// innermost open repeat, so finding the repeats never takes quadratic time.
std::unordered_map<std::size_t, Repeat> findRepeats (std::string_view text)
{
    std::unordered_map<std::size_t, Repeat> repeats;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '}' && ! open.empty())
        {
            repeats[open.back()].close = i;
            open.pop_back();
            continue;
        }
        const auto header = headerLength (text, i);
        if (header == 0 || (int) open.size() >= maxRepeatNesting)
            continue;
        std::size_t count = 0;
        for (auto k = i + 1; k + 1 < i + header; ++k)
            count = count * 10 + (std::size_t) (text[k] - '0');
        open.push_back (i);
        repeats[i] = { i + header, 0, count };
        i += header - 1;
    }
    for (const auto unclosed : open)
        repeats.erase (unclosed);
    return repeats;
}

// The copies go in by doubling what is already there: a few large appends,
// not a small one per copy.
void appendCopies (std::string& out, const std::string& body, std::size_t copies)
{
    if (copies == 0)
        return;
    const auto start = out.size();
    out.reserve (start + copies * body.size());
    out += body;
    for (std::size_t written = 1; written < copies;)
    {
        const auto more = std::min (written, copies - written);
        out.append (out.data() + start, more * body.size());
        written += more;
    }
}

struct Expansion
{
    std::string_view text;
    std::unordered_map<std::size_t, Repeat> repeats;

    // Writes text[begin, end) out into `out`, which grows to at most `limit` bytes.
    void write (std::size_t begin, std::size_t end, std::string& out, std::size_t limit) const
    {
        auto plainStart = begin;
        const auto flushPlain = [&] (std::size_t upTo)
        {
            const auto room = limit - std::min (limit, out.size());
            out.append (text.substr (plainStart, std::min (upTo - plainStart, room)));
        };
        for (auto i = begin; i < end; ++i)
        {
            if (text[i] != '{')
                continue;
            const auto found = repeats.find (i);
            if (found == repeats.end())
                continue;
            flushPlain (i);
            const auto& repeat = found->second;
            if (repeat.count > 0 && out.size() < limit)
            {
                std::string body;
                write (repeat.bodyStart, repeat.close, body, limit - out.size());
                if (! body.empty())
                    appendCopies (out, body, std::min (repeat.count, (limit - out.size()) / body.size()));
            }
            i = repeat.close;
            plainStart = i + 1;
        }
        flushPlain (end);
    }
};
} // namespace

bool holdsRepeat (std::string_view text)
{
    return ! findRepeats (text).empty();
}

std::string expandRepeats (std::string_view text)
{
    const Expansion expansion { text, findRepeats (text) };
    std::string out;
    expansion.write (0, text.size(), out, maxExpandedBytes);
    return out;
}
} // namespace halcyne_fuzz
