#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace nuvar
{
// The 72 host parameters, in host index order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace nuvar
