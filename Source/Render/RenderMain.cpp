#include "Render/RenderSession.h"

#include <iostream>

int main (int argc, char* argv[])
{
    // The processor's parameter tree and timer need the message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // A batch runs this program once per file.
    return nuvar::render::runCommandLine (args, std::cout, std::cerr,
                                          juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}
