/*
 * Keeps a file-wide count of live scopes. The first scope installs a handler that swallows every X
 * error. The last one restores the earlier handler, unless another handler has replaced ours in
 * the meantime. On other platforms both constructor and destructor do nothing.
 */
#include "XErrorHandlerScope.h"

#if defined(__linux__) || defined(__FreeBSD__)
#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }

int liveScopes = 0;
XErrorHandler handlerBefore = nullptr;
} // namespace

nuvar::XErrorHandlerScope::XErrorHandlerScope()
{
    if (liveScopes++ == 0)
        handlerBefore = XSetErrorHandler (ignoreXError);
}

nuvar::XErrorHandlerScope::~XErrorHandlerScope()
{
    if (--liveScopes > 0)
        return;
    const auto current = XSetErrorHandler (handlerBefore);
    if (current != ignoreXError)
        XSetErrorHandler (current); // someone else's handler arrived after ours: keep it
    handlerBefore = nullptr;
}
#else
nuvar::XErrorHandlerScope::XErrorHandlerScope() = default;
nuvar::XErrorHandlerScope::~XErrorHandlerScope() = default;
#endif
