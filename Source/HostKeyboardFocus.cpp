#include "HostKeyboardFocus.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
#endif

namespace nuvar
{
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
#else
    // Other platforms have no hand-back here yet (on macOS it would make the
    // host's containing view first responder); giving the focus away is all.
#endif
}
} // namespace nuvar
