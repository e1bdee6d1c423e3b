#pragma once

namespace nuvar
{
// While at least one of these lives, X errors are ignored instead of reaching
// Xlib's default handler, which ends the whole process. Inside a plug-in the
// framework installs no handler of its own, so an error caused by the editor
// (a window manager atom that does not exist, a window already gone) would end
// the host. The handler that was there before comes back when the last scope
// ends, unless someone else has replaced ours in the meantime.
// Message thread only.
class XErrorHandlerScope
{
public:
    XErrorHandlerScope();
    ~XErrorHandlerScope();

    XErrorHandlerScope (const XErrorHandlerScope&) = delete;
    XErrorHandlerScope& operator= (const XErrorHandlerScope&) = delete;
};
} // namespace nuvar
