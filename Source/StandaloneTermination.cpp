/*
 * Turns SIGTERM into a quit request on Linux and BSD: the handler writes one byte to a
 * non-blocking pipe, and the event loop's callback on the read end drains it and asks the
 * application to quit. Other platforms get a function that does nothing.
 */
#include "StandaloneTermination.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The signal handler may only write to a pipe; the message loop reads it.
int wakePipe[2] { -1, -1 };

void onTerminationSignal (int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
}

void quitApplication (int fd)
{
    char drained[16];
    // Reads until the non-blocking pipe is empty, so several signals lead to one wake-up and the
    // descriptor stops reporting readable.
    while (::read (fd, drained, sizeof (drained)) > 0)
    {
    }
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace

void nuvar::quitOnTerminationSignal()
{
    static bool installed = false;
    if (installed || ! juce::JUCEApplicationBase::isStandaloneApp())
        return;
    if (::pipe (wakePipe) != 0)
        return;
    // Set only after the pipe exists, so a failed pipe lets a later call try again.
    installed = true;
    for (const auto fd : wakePipe)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }
    juce::LinuxEventLoop::registerFdCallback (wakePipe[0], quitApplication);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
}
#else
void nuvar::quitOnTerminationSignal() {}
#endif
