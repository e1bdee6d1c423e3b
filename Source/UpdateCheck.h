#pragma once

#include <juce_core/juce_core.h>

#include "Version.h"

#include <atomic>
#include <memory>

namespace nuvar
{
// Asks the maker's endpoint which version is current and keeps the newer
// version's number for the page to announce. Each check runs on a detached
// thread and fails silently; at most one runs at a time.
//
// Everything the check thread touches lives in a shared state that the thread
// holds on to, so a check still running when its owner is destroyed writes its
// late answer into that state only.
class UpdateChecker
{
public:
    static constexpr const char* productName = "Halcyne";
    static constexpr const char* ownVersion = programVersion;
    static constexpr const char* defaultEndpoint = "https://veltrane.example/api";
    static constexpr int connectionTimeoutMs = 15000;

    explicit UpdateChecker (const juce::String& endpointBaseAddress = defaultEndpoint,
                            const juce::String& product = productName,
                            juce::String version = ownVersion);

    // Starts a check unless the setting forbids it or one is running already
    // (a call during a check is dropped, not queued). Returns at once, true if
    // a check was started.
    bool checkForUpdate (bool settingAllowsIt);

    // The newer version found by the last finished check, or empty.
    juce::String getUpdateResult() const;

    bool isRunning() const noexcept;

    // The address a check asks: base + "/version.php?product=" + product.
    juce::String getRequestAddress() const { return requestAddress; }

    // True if `latest` is a higher version than `own`. Anything from the first
    // "-" on is ignored; the points split numbered positions compared from the
    // left, a missing or non-numeric position counting as 0.
    static bool isNewerVersion (const juce::String& latest, const juce::String& own);

    // Expires once no check holds the shared state any more; lets a caller
    // wait for a check to let go after its checker is gone.
    std::weak_ptr<const void> watchSharedState() const noexcept { return state; }

private:
    struct State
    {
        std::atomic<bool> running { false };
        juce::CriticalSection lock; // guards result
        juce::String result;
    };

    // The check itself, on its own thread.
    static void runCheck (State& shared, const juce::String& address, const juce::String& own);

    const juce::String requestAddress;
    const juce::String ownVersionText;
    std::shared_ptr<State> state = std::make_shared<State>();

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};
} // namespace nuvar
