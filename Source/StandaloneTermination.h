#pragma once

namespace nuvar
{
// In the standalone application, a termination signal (SIGTERM, as sent by a
// session manager or `kill`) asks the application to quit the way closing its
// window does: the state is saved, the editor and its web view close and end
// their helper processes, and the program exits normally. Call on the message
// thread; later calls do nothing. Elsewhere (inside a host) it does nothing.
void quitOnTerminationSignal();
} // namespace nuvar
