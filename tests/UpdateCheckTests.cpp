// The update check against a real HTTP server on 127.0.0.1 that each test
// starts and stops itself, and the version comparison on its own.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "UpdateAnswer.h"
#include "UpdateCheck.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One bound for every wait in these tests, long enough that only a hung check or server reaches
// it.
constexpr auto generousTimeout = std::chrono::seconds (30);

template <typename Condition>
bool waitUntil (Condition condition)
{
    // Returns true as soon as the condition holds and false once it still does not hold after
    // generousTimeout, polling every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + generousTimeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

// A small HTTP/1.1 server on a free port of 127.0.0.1. It records the method
// and target of every request, answers each with the configured status and
// body, and can hold its answers back until told to release them, which makes
// a check as slow as a test needs without any timing.
class LocalHttpServer
{
public:
    LocalHttpServer()
    {
        // Port 0 lets the system pick a free port; the accept thread starts only if listening
        // succeeded, which isListening reads back.
        if (listener.createListener (0, "127.0.0.1"))
            acceptor = std::thread ([this] { acceptConnections(); });
    }

    ~LocalHttpServer()
    {
        {
            // Stopping is set under the lock first, so held workers wake and leave, and the accept
            // loop can add no worker after this point.
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        // The wake-up goes out after the lock is released, so woken workers can take it at once.
        changed.notify_all();
        listener.close(); // wakes the blocked accept
        // The acceptor is joined before the workers so the worker list no longer grows while it is
        // walked.
        if (acceptor.joinable())
            acceptor.join();
        for (auto& worker : workers)
            worker.join();
    }

    // A joinable acceptor exists only when createListener succeeded in the constructor.
    bool isListening() const { return acceptor.joinable(); }

    // The port is the one the system bound, so a checker built with this base reaches this server
    // and no other.
    juce::String baseAddress() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/api"; }

    // The status and body answer every later request unless a streaming answer is set, which wins
    // while its piece is not empty.
    void setAnswer (int newStatus, std::string newBody)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        status = newStatus;
        body = std::move (newBody);
    }

    // Answers every later request with status 200, the given header lines and
    // `piece` sent again and again until `totalBytes` went out or the client
    // hung up: a body as large, as long or as deep as a test needs.
    void setStreamingAnswer (std::string headerLines, std::string piece, size_t totalBytes)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        streamHeaders = std::move (headerLines);
        streamPiece = std::move (piece);
        streamTotal = totalBytes;
    }

    // While holding, each worker records its request and then waits until releaseAnswers or
    // destruction before answering.
    void holdAnswers()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        holding = true;
    }

    // The flag changes under the lock and the waiters are woken after it, as in the destructor.
    void releaseAnswers()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            holding = false;
        }
        changed.notify_all();
    }

    // Counts every request since the server started, not since the call; false after
    // generousTimeout.
    bool waitForRequests (size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, generousTimeout, [&] { return requests.size() >= count; });
    }

    // Counts answers fully sent and closed, plain or streamed, since the server started.
    bool waitForAnswers (size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, generousTimeout, [&] { return answered >= count; });
    }

    struct Request
    {
        std::string method, target;
    };

    // A copy taken under the lock, so the caller can read it while workers go on appending.
    std::vector<Request> getRequests()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return requests;
    }

private:
    void acceptConnections()
    {
        for (;;)
        {
            // Blocks until a client connects; once the listener is closed it returns null, which
            // ends the loop.
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            // Checked under the lock so a worker is never added after the destructor set stopping
            // and began joining.
            const std::lock_guard<std::mutex> lock (mutex);
            if (client == nullptr || stopping)
                return;
            // Each connection gets its own thread owning the socket, so a held answer blocks only
            // that connection.
            workers.emplace_back ([this, c = std::move (client)] { serve (*c); });
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        std::string head;
        char buffer[1024];
        // Reads until the blank line that ends the headers, or about 16 KiB; any request body is
        // ignored.
        while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 16384)
        {
            // Waits up to 30 seconds for data; a timeout or error drops the connection unanswered.
            if (client.waitUntilReady (true, 30000) != 1)
                return;
            const int numRead = client.read (buffer, (int) sizeof (buffer), false);
            if (numRead <= 0)
                return;
            head.append (buffer, (size_t) numRead);
        }

        // "GET /api/version.php?product=Halcyne HTTP/1.1"
        const auto requestLine = head.substr (0, head.find ("\r\n"));
        // "GET /api/version.php?product=X HTTP/1.1" splits at its two spaces into method "GET" and
        // target "/api/version.php?product=X"; with no space the whole line is the method and the
        // target is empty.
        const auto firstSpace = requestLine.find (' ');
        const auto secondSpace = requestLine.find (' ', firstSpace + 1);
        Request request { requestLine.substr (0, firstSpace),
                          firstSpace == std::string::npos ? std::string()
                                                          : requestLine.substr (firstSpace + 1, secondSpace - firstSpace - 1) };

        std::string response;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // The request is recorded and announced before the wait, so waitForRequests succeeds
            // while the answer is still held.
            requests.push_back (std::move (request));
            changed.notify_all();
            changed.wait (lock, [this] { return ! holding || stopping; });
            if (stopping)
                return;

            // A non-empty stream piece takes precedence over the status and body set by setAnswer.
            if (! streamPiece.empty())
            {
                // No length goes out unless the test's header lines give one, and Connection:
                // close makes the socket closing mark the body's end.
                const auto streamHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + streamHeaders + "Connection: close\r\n\r\n";
                // Copies let the lock go during the send, so other calls and the destructor are
                // not blocked by a long body.
                const auto piece = streamPiece;
                const auto total = streamTotal;
                lock.unlock();
                streamBody (client, streamHead, piece, total);
                client.close();
                // The lock is taken again only to count the answer and wake waiters.
                lock.lock();
                ++answered;
                changed.notify_all();
                return;
            }

            // Any status other than 200 gets the reason text "Other"; Content-Length always
            // matches the body exactly.
            response = "HTTP/1.1 " + std::to_string (status) + (status == 200 ? " OK" : " Other") + "\r\n"
                       + "Content-Type: application/json\r\n"
                       + "Content-Length: " + std::to_string (body.size()) + "\r\n"
                       + "Connection: close\r\n\r\n" + body;
        }

        // Written outside the lock, like the streamed body.
        client.write (response.data(), (int) response.size());
        client.close();

        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++answered;
        }
        changed.notify_all();
    }

    // Sent without the pipe signal: the client hanging up ends the body.
    bool sendAll (juce::StreamingSocket& client, const char* data, size_t size)
    {
        while (size > 0)
        {
            // A partial send moves on through the buffer; zero or an error stops and reports
            // false.
            const auto sent = ::send (client.getRawSocketHandle(), data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= (size_t) sent;
        }
        return true;
    }

    // Sends the head, then the piece repeatedly; any failed send ends the body early.
    void streamBody (juce::StreamingSocket& client, const std::string& head, const std::string& piece, size_t total)
    {
        if (! sendAll (client, head.data(), head.size()))
            return;
        // The last piece is cut to fit: a total of 10 with a 4-byte piece sends 4, 4 and then 2
        // bytes.
        for (size_t sent = 0; sent < total; sent += piece.size())
        {
            {
                // Checked between pieces so the destructor need not wait for up to 128 MiB to go
                // out.
                const std::lock_guard<std::mutex> lock (mutex);
                if (stopping)
                    return;
            }
            if (! sendAll (client, piece.data(), std::min (piece.size(), total - sent)))
                return;
        }
    }

    juce::StreamingSocket listener;
    std::thread acceptor;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread> workers;
    std::vector<Request> requests;
    size_t answered = 0;
    int status = 200;
    // The default body names the same version as ownVersion, so a check against an unconfigured
    // server finds nothing newer.
    std::string body = R"({"version":"0.4.38"})";
    bool holding = false, stopping = false;
    std::string streamHeaders, streamPiece;
    size_t streamTotal = 0;
};

// Starts one check and waits for it to end.
::testing::AssertionResult runCheck (nuvar::UpdateChecker& checker)
{
    // checkForUpdate (true) returns false when no check was started, for instance while one is
    // already running.
    if (! checker.checkForUpdate (true))
        return ::testing::AssertionFailure() << "no check was started";
    if (! waitUntil ([&] { return ! checker.isRunning(); }))
        return ::testing::AssertionFailure() << "the check did not end";
    return ::testing::AssertionSuccess();
}

// A port that nothing listens on: bound once to find it free, then released.
int unusedPort()
{
    juce::StreamingSocket probe;
    if (! probe.createListener (0, "127.0.0.1"))
        return -1;
    // The port is read before closing; once closed nothing listens there, so a connection to it is
    // refused.
    const int port = probe.getBoundPort();
    probe.close();
    return port;
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    // Set once before the suite's tests in both spellings; the third argument overwrites any value
    // the environment already had.
    static void SetUpTestSuite()
    {
        // Requests to the local server must never go through a proxy.
        setenv ("no_proxy", "127.0.0.1,localhost", 1);
        setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    }

    // Every test in this fixture fails at once if the server could not listen.
    void SetUp() override { ASSERT_TRUE (server.isListening()); }

    LocalHttpServer server;
};
} // namespace

//==============================================================================
TEST (UpdateVersionCompare, FirstDifferingPositionDecides)
{
    struct Row
    {
        const char* latest;
        const char* own;
        bool newer;
    };

    // Versions split at dots and stop at the first "-", and each position counts as the number it
    // begins with: "0.4.39rc" has 39 at its third position and beats 38, while "0.4.38-rc.7" is
    // just 0.4.38 and so equal.
    const Row rows[] = {
        { "0.4.38", "0.4.38", false },
        { "0.4.39", "0.4.38", true },
        { "0.4.37", "0.4.38", false },
        { "0.5", "0.4.38", true },
        { "0.4", "0.4.38", false },        // a missing position counts as 0
        { "0.4.38.1", "0.4.38", true },
        { "0.4.38.0", "0.4.38", false },
        { "1", "0.4.38", true },
        { "0.10.0", "0.9.0", true },       // numbers, not text
        { "0.9.0", "0.10.0", false },
        { "1.0.0-beta", "0.4.38", true },
        { "0.4.38-hotfix", "0.4.38", false }, // the suffix does not count
        { "0.4.39-rc.7", "0.4.38", true },
        { "0.4.38-rc.7", "0.4.38", false },   // points after the "-" are not positions
        { "0.4.38.1", "0.4.38-dev.5", true },
        { "0.4.38", "0.4.38-dev", false },
        { "0.4.39rc", "0.4.38", true },    // the number a position starts with
        { "v1.0", "0.4.38", false },       // no leading number: 0
        { "0..39", "0.4.38", false },      // empty positions count, as 0
        { "0.4..", "0.4.38", false },
        { "", "0.4.38", false },
        { "0.4.38", "", true },
        { "99999999999999999999999", "0.4.38", true },
        { "2.0", "10.0", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (nuvar::UpdateChecker::isNewerVersion (row.latest, row.own), row.newer)
            << "latest \"" << row.latest << "\", own \"" << row.own << "\"";
}

TEST (UpdateChecker, StartsIdleWithEmptyResultAndAddressOfBaseAndProduct)
{
    // A checker built with no arguments uses its default base, product and own version.
    const nuvar::UpdateChecker checker;
    EXPECT_FALSE (checker.isRunning());
    EXPECT_TRUE (checker.getUpdateResult().isEmpty());
    EXPECT_EQ (checker.getRequestAddress(), juce::String ("https://veltrane.example/api/version.php?product=Halcyne"));
    EXPECT_STREQ (nuvar::UpdateChecker::ownVersion, "0.4.38");
    EXPECT_STREQ (nuvar::UpdateChecker::productName, "Halcyne");
}

//==============================================================================
TEST_F (UpdateCheckTest, ResultFollowsTheAnswersVersion)
{
    struct Row
    {
        const char* body;
        const char* expected;
    };

    // Only an object whose "version" string, trimmed, is newer than the own version gives a
    // result; arrays, bare strings, an unclosed object and an empty body all give an empty one.
    const Row rows[] = {
        { R"({"version":"0.4.38"})", "" },
        { R"({"version":"0.4.39"})", "0.4.39" },
        { R"({"version":"0.5"})", "0.5" },
        { R"({"version":"0.4.38.1"})", "0.4.38.1" },
        { R"({"version":"0.4.37"})", "" },
        { R"({"version":"1.0.0-beta"})", "1.0.0-beta" },
        { R"({"version":"0.4.38-hotfix"})", "" },
        { R"({"version":" 0.4.40 "})", "0.4.40" },
        { R"({"product":"Halcyne","version":"0.4.41","notes":[1,2]})", "0.4.41" },
        { R"({"product":"Halcyne"})", "" },
        { R"(["0.5"])", "" },
        { R"([{"version":"0.5"}])", "" },
        { R"("0.5")", "" },
        { "0.5", "" },
        { "version=0.5", "" },
        { R"({"version":"0.5")", "" },
        { "", "" },
    };

    // Each row makes two requests, so the server's total grows by two per row.
    size_t requestsSoFar = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.body);
        // A newer result first, so an empty one must be a fresh store.
        nuvar::UpdateChecker checker (server.baseAddress());
        server.setAnswer (200, R"({"version":"9.0"})");
        ASSERT_TRUE (runCheck (checker));
        ASSERT_EQ (checker.getUpdateResult(), juce::String ("9.0"));

        server.setAnswer (200, row.body);
        ASSERT_TRUE (runCheck (checker));
        EXPECT_EQ (checker.getUpdateResult(), juce::String (row.expected));
        requestsSoFar += 2;
        EXPECT_EQ (server.getRequests().size(), requestsSoFar);
    }
}

TEST_F (UpdateCheckTest, OnlyStatus200Counts)
{
    struct Row
    {
        int status;
        const char* expected;
    };

    // 201 and 203 are successful statuses too, yet only 200 yields the version.
    const Row rows[] = { { 200, "9.9.9" }, { 404, "" }, { 500, "" }, { 201, "" }, { 203, "" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.status);
        nuvar::UpdateChecker checker (server.baseAddress());
        server.setAnswer (row.status, R"({"version":"9.9.9"})");
        ASSERT_TRUE (runCheck (checker));
        EXPECT_EQ (checker.getUpdateResult(), juce::String (row.expected));
    }
}

TEST_F (UpdateCheckTest, RefusedConnectionEndsEmptyAndNotRunning)
{
    const int port = unusedPort();
    ASSERT_GT (port, 0);

    // Nothing answers on this port: the check must still end and clear its running state.
    nuvar::UpdateChecker checker ("http://127.0.0.1:" + juce::String (port) + "/api");
    ASSERT_TRUE (runCheck (checker));
    EXPECT_FALSE (checker.isRunning());
    EXPECT_TRUE (checker.getUpdateResult().isEmpty());

    // The flag really was cleared: the next check starts.
    EXPECT_TRUE (runCheck (checker));
}

TEST_F (UpdateCheckTest, SettingOffMakesNoRequest)
{
    server.setAnswer (200, R"({"version":"0.5"})");
    nuvar::UpdateChecker checker (server.baseAddress());

    // With the setting off the call returns false at once and starts nothing.
    EXPECT_FALSE (checker.checkForUpdate (false));
    EXPECT_FALSE (checker.isRunning());

    // An allowed check afterwards is the only request the server ever sees.
    ASSERT_TRUE (runCheck (checker));
    EXPECT_EQ (checker.getUpdateResult(), juce::String ("0.5"));
    EXPECT_EQ (server.getRequests().size(), 1u);
}

TEST_F (UpdateCheckTest, RequestPathAndQueryArriveExactly)
{
    struct Row
    {
        const char* product;
        const char* target;
    };

    // Escaped by path rules and sent as given: a space becomes %20, not "+",
    // and an apostrophe or brackets stay.
    const Row rows[] = {
        { "Halcyne", "/api/version.php?product=Halcyne" },
        { "Hal cyne's (x)", "/api/version.php?product=Hal%20cyne's%20(x)" },
        { "a&b=c", "/api/version.php?product=a%26b%3Dc" },
    };

    // Each row's checker makes exactly one request, so `index` is also the position of its request
    // in the server's list.
    size_t index = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.product);
        // This constructor takes the base, the product name and the own version.
        nuvar::UpdateChecker checker (server.baseAddress(), row.product, nuvar::UpdateChecker::ownVersion);
        ASSERT_TRUE (runCheck (checker));
        const auto requests = server.getRequests();
        ASSERT_EQ (requests.size(), index + 1);
        EXPECT_EQ (requests[index].method, "GET");
        EXPECT_EQ (requests[index].target, row.target);
        ++index;
    }
}

TEST_F (UpdateCheckTest, NoSecondCheckWhileOneRuns)
{
    server.setAnswer (200, R"({"version":"0.4.39"})");
    // Held so the first check stays in flight as long as the test needs, without relying on
    // timing.
    server.holdAnswers();
    nuvar::UpdateChecker checker (server.baseAddress());

    ASSERT_TRUE (checker.checkForUpdate (true));
    EXPECT_TRUE (checker.isRunning());
    // Waiting for the request proves the check reached the server before the second start is
    // tried.
    ASSERT_TRUE (server.waitForRequests (1));

    EXPECT_FALSE (checker.checkForUpdate (true));
    // Even a call with the setting off returns false while a check runs.
    EXPECT_FALSE (checker.checkForUpdate (false));
    EXPECT_TRUE (checker.isRunning());
    EXPECT_TRUE (checker.getUpdateResult().isEmpty()); // nothing stored before the answer

    server.releaseAnswers();
    ASSERT_TRUE (waitUntil ([&] { return ! checker.isRunning(); }));
    EXPECT_EQ (checker.getUpdateResult(), juce::String ("0.4.39"));
    EXPECT_EQ (server.getRequests().size(), 1u);

    // After it ended, the next one starts.
    ASSERT_TRUE (runCheck (checker));
    EXPECT_EQ (server.getRequests().size(), 2u);
}

TEST_F (UpdateCheckTest, CheckerDestroyedWhileItsCheckRunsIsHarmless)
{
    server.setAnswer (200, R"({"version":"0.4.39"})");
    server.holdAnswers();

    auto checker = std::make_unique<nuvar::UpdateChecker> (server.baseAddress());
    ASSERT_TRUE (checker->checkForUpdate (true));
    ASSERT_TRUE (server.waitForRequests (1));

    // The handle observes the state the checker shares with its running check without keeping it
    // alive; expired() becomes true once the last owner lets go.
    const auto sharedState = checker->watchSharedState();
    checker.reset();
    EXPECT_FALSE (sharedState.expired()); // the running check still holds it

    server.releaseAnswers();
    // The answer was sent, so the check's late write has happened or is about to.
    ASSERT_TRUE (server.waitForAnswers (1));
    // The late write lands in the shared state, which the check then lets go.
    EXPECT_TRUE (waitUntil ([&] { return sharedState.expired(); }));
}

TEST_F (UpdateCheckTest, LaterCheckReplacesAnEarlierResult)
{
    struct Row
    {
        int status;
        const char* body;
    };

    // Up to date, failed, not an object: each empties the earlier "0.5".
    const Row rows[] = {
        { 200, R"({"version":"0.4.38"})" },
        { 404, R"({"version":"0.6"})" },
        { 200, R"(["0.6"])" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.body);
        nuvar::UpdateChecker checker (server.baseAddress());
        server.setAnswer (200, R"({"version":"0.5"})");
        ASSERT_TRUE (runCheck (checker));
        ASSERT_EQ (checker.getUpdateResult(), juce::String ("0.5"));

        server.setAnswer (row.status, row.body);
        ASSERT_TRUE (runCheck (checker));
        EXPECT_TRUE (checker.getUpdateResult().isEmpty());
    }

    // And a newer answer replaces a newer one.
    nuvar::UpdateChecker checker (server.baseAddress());
    server.setAnswer (200, R"({"version":"0.5"})");
    ASSERT_TRUE (runCheck (checker));
    // Two newer answers in a row: the later one replaces the earlier.
    server.setAnswer (200, R"({"version":"0.6"})");
    ASSERT_TRUE (runCheck (checker));
    EXPECT_EQ (checker.getUpdateResult(), juce::String ("0.6"));
}

TEST_F (UpdateCheckTest, ProcessorDestroyedDuringASlowAnswerIsHarmless)
{
    server.setAnswer (200, R"({"version":"9.9.9"})");
    server.holdAnswers();

    auto processor = std::make_unique<HalcyneAudioProcessor>();
    // The processor's checks go to the local server instead of its default address.
    processor->setUpdateEndpoint (server.baseAddress());
    processor->checkForUpdate();
    ASSERT_TRUE (server.waitForRequests (1));
    EXPECT_TRUE (processor->isUpdateCheckRunning());
    processor->checkForUpdate(); // dropped: one check at a time
    // Destroyed while the only request is still held on the server.
    processor.reset();

    server.releaseAnswers();
    ASSERT_TRUE (server.waitForAnswers (1));
    juce::Thread::sleep (300); // the check's late write lands in its own state
    // The dropped second call never reached the server.
    EXPECT_EQ (server.getRequests().size(), 1u);
}

TEST_F (UpdateCheckTest, ProcessorCheckFollowsTheSetting)
{
    server.setAnswer (200, R"({"version":"0.4.40"})");
    HalcyneAudioProcessor processor;
    processor.setUpdateEndpoint (server.baseAddress());
    // With the setting off checkForUpdate starts nothing, so nothing runs right after it.
    processor.updateCheck = false;
    processor.checkForUpdate();
    EXPECT_FALSE (processor.isUpdateCheckRunning());

    processor.updateCheck = true;
    processor.checkForUpdate();
    // Waits for both the end of the check and a stored result.
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isUpdateCheckRunning() && processor.getUpdateResult().isNotEmpty(); }));
    EXPECT_EQ (processor.getUpdateResult(), "0.4.40");
}

namespace
{
using halcyne_test::peakResidentMegabytes;
} // namespace

// The answer comes from the network into a host's process: one too large, too
// deep, endless or claiming gigabytes ends the check with an empty result and
// little memory, and a new check can start right after it.
TEST_F (UpdateCheckTest, HostileAnswersEndTheCheckEmptyAndSmall)
{
    const std::string newer = R"({"version":"9.9.9"})";
    struct Row
    {
        const char* what;
        std::string headers, piece;
        size_t total; // 0: the piece once
    };
    // (size_t) 128 << 20 is 134,217,728 bytes, 128 MiB; the six-gigabyte row claims far more than
    // it ever sends.
    const Row rows[] = {
        { "sixty kilobytes of open brackets", "Content-Length: 61440\r\n", std::string (61440, '['), 61440 },
        { "the same without a length", "", std::string (61440, '['), 61440 },
        { "a version next to deep nesting", "", R"({"version":"9.9.9","x":[[[[[[[[[[0]]]]]]]]]]})", 0 },
        { "a version padded past the size limit", "", newer + std::string (5000, ' '), 0 },
        { "an endless body", "", std::string (65536, ' '), (size_t) 128 << 20 },
        { "a length header claiming six gigabytes", "Content-Length: 6000000000\r\n", newer + std::string (65536, ' '), (size_t) 128 << 20 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A newer result first, so an empty one must be a fresh store.
        nuvar::UpdateChecker checker (server.baseAddress());
        server.setAnswer (200, R"({"version":"9.0"})");
        ASSERT_TRUE (runCheck (checker));
        ASSERT_EQ (checker.getUpdateResult(), juce::String ("9.0"));

        // A total of 0 in the row means the piece once, so the piece's own size is passed.
        server.setStreamingAnswer (row.headers, row.piece, row.total > 0 ? row.total : row.piece.size());
        // The rise in peak resident size across the check must stay under 64 MB even when 128 MiB
        // are sent.
        const auto memoryBefore = peakResidentMegabytes();
        ASSERT_TRUE (runCheck (checker));
        EXPECT_TRUE (checker.getUpdateResult().isEmpty());
        EXPECT_LT (peakResidentMegabytes() - memoryBefore, 64.0);

        // An empty piece switches the server back to plain answers.
        server.setStreamingAnswer ({}, {}, 0);
        server.setAnswer (200, R"({"version":"0.4.39"})");
        ASSERT_TRUE (runCheck (checker)) << "a new check starts and ends";
        EXPECT_EQ (checker.getUpdateResult(), juce::String ("0.4.39"));
    }
}

TEST (UpdateAnswer, VersionOnlyFromSmallShallowObjects)
{
    struct Row
    {
        std::string body;
        const char* expected;
    };
    // The answer reader is stricter than the JSON reader: single quotes, any nesting, padding past
    // the size limit and huge bracket runs all give an empty version, while spaces around the
    // version are trimmed.
    const Row rows[] = {
        { R"({"version":" 0.4.40 "})", "0.4.40" },
        { R"({'version':'0.5'})", "" },
        { R"({"version":"0.5","notes":[[[[[[[[[[]]]]]]]]]]})", "" },
        { std::string (100000, '['), "" },
        { std::string (100000, '{'), "" },
        { R"({"version":"0.5"})" + std::string (5000, ' '), "" },
        { "", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (nuvar::update_answer::versionFrom (row.body.data(), row.body.size()), juce::String (row.expected))
            << row.body.substr (0, 60);
}
