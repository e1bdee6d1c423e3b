#include "UpdateCheck.h"

#include "UpdateAnswer.h"

#include <algorithm>

namespace nuvar
{
namespace
{
// The number a version position starts with, or 0. Saturates instead of
// overflowing, so an absurdly long number cannot wrap round to a small one.
juce::int64 leadingNumber (const juce::String& token)
{
    constexpr juce::int64 ceiling = 1000000000000000LL;
    juce::int64 value = 0;

    for (auto p = token.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
        value = std::min (ceiling, value * 10 + (juce::int64) (*p - '0'));

    return value;
}

juce::StringArray versionPositions (const juce::String& version)
{
    return juce::StringArray::fromTokens (version.upToFirstOccurrenceOf ("-", false, false), ".", "");
}

// The trimmed "version" of a 200 answer holding a JSON object; empty for any
// other outcome (no connection, another status, too large, too slow, not
// JSON, nested too deep, not an object).
juce::String fetchLatestVersion (const juce::String& address)
{
    // Taken whole: parsing would re-escape the product name by query rules.
    int status = 0;
    const auto stream = juce::URL::createWithoutParsing (address).createInputStream (
        juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
            .withConnectionTimeoutMs (UpdateChecker::connectionTimeoutMs)
            .withStatusCode (&status));

    if (stream == nullptr || status != 200)
        return {};

    juce::MemoryBlock body;
    if (! update_answer::readBody (*stream, body))
        return {};
    return update_answer::versionFrom (body.getData(), body.getSize());
}
} // namespace

UpdateChecker::UpdateChecker (const juce::String& endpointBaseAddress, const juce::String& product, juce::String version)
    : requestAddress (endpointBaseAddress + "/version.php?product=" + juce::URL::addEscapeChars (product, false)),
      ownVersionText (std::move (version))
{
}

bool UpdateChecker::checkForUpdate (bool settingAllowsIt)
{
    if (! settingAllowsIt || state->running.exchange (true))
        return false;

    // The thread gets its own reference to the state and its own copies of the
    // texts: it may outlive this object.
    if (juce::Thread::launch ([shared = state, address = requestAddress, own = ownVersionText]
                              { runCheck (*shared, address, own); }))
        return true;

    state->running.store (false);
    return false;
}

juce::String UpdateChecker::getUpdateResult() const
{
    const juce::ScopedLock sl (state->lock);
    return state->result;
}

bool UpdateChecker::isRunning() const noexcept
{
    return state->running.load();
}

bool UpdateChecker::isNewerVersion (const juce::String& latest, const juce::String& own)
{
    const auto a = versionPositions (latest);
    const auto b = versionPositions (own);

    for (int i = 0; i < std::max (a.size(), b.size()); ++i)
    {
        const auto x = leadingNumber (a[i]);
        const auto y = leadingNumber (b[i]);
        if (x != y)
            return x > y;
    }

    return false;
}

void UpdateChecker::runCheck (State& shared, const juce::String& address, const juce::String& own)
{
    // The network request happens outside the lock; only the store is guarded.
    const auto latest = fetchLatestVersion (address);
    {
        const juce::ScopedLock sl (shared.lock);
        shared.result = latest.isNotEmpty() && isNewerVersion (latest, own) ? latest : juce::String();
    }
    shared.running.store (false);
}
} // namespace nuvar
