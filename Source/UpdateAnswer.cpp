#include "UpdateAnswer.h"

#include "UntrustedText.h"

namespace nuvar::update_answer
{
bool readBody (juce::InputStream& stream, juce::MemoryBlock& body)
{
    // A length header that claims too much is refused before anything is read.
    if (stream.getTotalLength() > (juce::int64) untrusted::maxJsonBytes)
        return false;

    // Small pieces, so the limits are looked at often.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readTimeLimitMs;
    char piece[256];
    while (! stream.isExhausted())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        const int count = stream.read (piece, (int) sizeof (piece));
        if (count <= 0)
            break;
        body.append (piece, (size_t) count);
        if (body.getSize() > untrusted::maxJsonBytes)
            return false;
    }
    return true;
}

juce::String versionFrom (const void* data, size_t size)
{
    // Vetted before the framework's JSON reader, which recurses once per level.
    const auto answer = untrusted::parseJson (data, size);
    if (! answer.isObject())
        return {};
    return answer.getProperty ("version", {}).toString().trim();
}
} // namespace nuvar::update_answer
