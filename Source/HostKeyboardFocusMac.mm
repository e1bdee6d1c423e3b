#import <AppKit/AppKit.h>

namespace nuvar
{
void makeHostSuperviewFirstResponder (void* nsView);

void makeHostSuperviewFirstResponder (void* nsView)
{
    NSView* view = (__bridge NSView*) nsView;
    NSView* hostView = [view superview];
    if (hostView != nil && [hostView window] != nil)
        [[hostView window] makeFirstResponder: hostView];
}
} // namespace nuvar
