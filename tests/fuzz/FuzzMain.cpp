// The fuzzing program: libFuzzer drives one target, chosen by HALCYNE_FUZZ_TARGET
// (state, preset, response, upload, native, update). HALCYNE_FUZZ_MAKE_SEEDS=<folder>
// writes the target's starting inputs there and ends.
#include "FuzzTargets.h"
#include "XmlStructureMutator.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace
{
const halcyne_fuzz::Target* target = nullptr;
juce::String targetName;
std::string home;

// Runs when libFuzzer ends normally (through exit(0); faults end the process
// without exit handlers), before any static destruction: the processor goes
// while the framework is up, and the process ends before static destruction
// could tear the framework's statics down in an order it does not expect.
void shutDown()
{
    halcyne_fuzz::shutdown();
    juce::File (juce::String (home)).deleteRecursively();
    std::_Exit (0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" std::size_t LLVMFuzzerMutate (std::uint8_t* data, std::size_t size, std::size_t maxSize);
extern "C" std::size_t LLVMFuzzerCustomMutator (std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The preset and impulse-response folders live in a scratch home.
    home = "/tmp/halcyne-fuzz-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        std::abort();
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);

    // The framework stays up until the process ends: libFuzzer leaves through
    // exit(), and static destruction would otherwise tear the framework's own
    // statics down before the framework itself.
    juce::initialiseJuce_GUI();

    targetName = juce::String (std::getenv ("HALCYNE_FUZZ_TARGET"));
    target = halcyne_fuzz::findTarget (targetName);
    if (target == nullptr)
    {
        std::fprintf (stderr, "Set HALCYNE_FUZZ_TARGET to one of:");
        for (const auto& t : halcyne_fuzz::targets())
            std::fprintf (stderr, " %s", t.name);
        std::fprintf (stderr, "\n");
        std::exit (2);
    }

    if (const char* folder = std::getenv ("HALCYNE_FUZZ_MAKE_SEEDS"))
    {
        const juce::File destination (folder);
        destination.createDirectory();
        for (const auto& seed : halcyne_fuzz::seedsFor (targetName))
            destination.getChildFile (seed.name).replaceWithData (seed.bytes.getData(), seed.bytes.getSize());
        std::exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Inputs that reach a fault with a fix on the way are not explored further.
    if (halcyne_fuzz::openFaultIn (targetName, data, size).isNotEmpty())
        return -1;
    target->run (data, size);
    // Registered after the first input, so it runs before any static object
    // that the framework made meanwhile is destroyed.
    static const bool exitHandled = std::atexit (shutDown) == 0;
    juce::ignoreUnused (exitHandled);
    return 0;
}

// For the XML targets, one mutation in four changes the document's structure
// (see XmlStructureMutator.h); every other one is libFuzzer's own. The choice
// follows from libFuzzer's seed, so a run with a set seed stays the same run.
// With a mutator of its own libFuzzer no longer grows input lengths slowly
// unless -len_control is given (scripts/sanitize.sh gives it).
extern "C" std::size_t LLVMFuzzerCustomMutator (std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    if (target->form != halcyne_fuzz::InputForm::bytes && random() % 4 == 0)
    {
        auto xml = halcyne_fuzz::xmlTextOf (target->form, data, size);
        if (halcyne_fuzz::mutateXmlStructure (xml, random))
        {
            const auto mutated = halcyne_fuzz::inputHolding (target->form, xml);
            if (mutated.getSize() <= maxSize)
            {
                std::memcpy (data, mutated.getData(), mutated.getSize());
                return mutated.getSize();
            }
        }
    }
    return LLVMFuzzerMutate (data, size, maxSize);
}
