// GoogleTest entry point: a temporary HOME so no test touches the real user's
// folders, and the JUCE message manager that the processor's tree and timer need.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    std::string homeTemplate = "/tmp/halcyne-test-home-XXXXXX";
    if (mkdtemp (homeTemplate.data()) == nullptr)
        return 1;
    setenv ("HOME", homeTemplate.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (homeTemplate + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (homeTemplate + "/.local/share").c_str(), 1);
    setenv ("XDG_DOCUMENTS_DIR", (homeTemplate + "/Documents").c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (juce::String (homeTemplate)).deleteRecursively();
    return result;
}
