#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nuvar
{
// Hands keyboard focus back to the host's window, so key presses meant for the
// host (its transport keys, its computer-keyboard notes) reach it again after
// the user clicked into the page.
void releaseKeyboardFocusToHost (juce::Component& component);
} // namespace nuvar
