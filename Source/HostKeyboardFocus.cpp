#include "HostKeyboardFocus.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
#elif JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

namespace nuvar
{
#if JUCE_MAC
// In HostKeyboardFocusMac.mm: makes the host's view that contains ours the
// first responder of its window.
void makeHostSuperviewFirstResponder (void* nsView);
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// The plug-in's window is embedded in the host's; focus goes to the host's
// top-level window, the child of the root window that contains ours.
void focusTopLevelX11Window (::Window embedded)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    ::Window current = embedded, root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int numChildren = 0;
    for (int depth = 0; depth < 64; ++depth)
    {
        if (XQueryTree (display, current, &root, &parent, &children, &numChildren) == 0)
            break;
        if (children != nullptr)
            XFree (children);
        if (parent == 0 || parent == root)
            break;
        current = parent;
    }
    if (current != embedded)
    {
        XSetInputFocus (display, current, RevertToParent, CurrentTime);
        XFlush (display);
    }
    XCloseDisplay (display);
}
#endif
} // namespace

void releaseKeyboardFocusToHost (juce::Component& component)
{
    component.giveAwayKeyboardFocus();

    auto* onDesktop = &component;
    while (onDesktop != nullptr && ! onDesktop->isOnDesktop())
        onDesktop = onDesktop->getParentComponent();
    if (onDesktop == nullptr)
        return;

    auto* peer = onDesktop->getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return;

#if JUCE_LINUX || JUCE_BSD
    focusTopLevelX11Window ((::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
#elif JUCE_MAC
    makeHostSuperviewFirstResponder (peer->getNativeHandle());
#elif JUCE_WINDOWS
    // Our window is a child of the host's: the host's top-level window takes the keys.
    if (auto root = GetAncestor (static_cast<HWND> (peer->getNativeHandle()), GA_ROOT))
        SetFocus (root);
#endif
}
} // namespace nuvar
