// Inputs that once found faults in the fuzzing targets (tests/fuzz/regressions/
// <target>/), and every target's starting inputs, replayed through the same
// functions the fuzzing program runs. A crash or a sanitizer report fails here.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#ifndef HALCYNE_FUZZ_CORPUS
 #error "HALCYNE_FUZZ_CORPUS names the folder of kept fuzzing inputs"
#endif

namespace
{
// Parameterised by a target name, which picks the fuzzing target through findTarget, the folder of
// kept inputs and the starting inputs.
class FuzzRegressions : public ::testing::TestWithParam<const char*>
{
public:
    // Runs once after the suite's last test, so halcyne_fuzz::shutdown comes after every target's
    // inputs have run.
    static void TearDownTestSuite() { halcyne_fuzz::shutdown(); }
};

void run (const halcyne_fuzz::Target& target, const juce::MemoryBlock& bytes)
{
    // Hands over the raw bytes and their count, the same form a fuzzing entry point receives.
    target.run (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
}
} // namespace

TEST_P (FuzzRegressions, KeptInputsRunCleanly)
{
    const auto* target = halcyne_fuzz::findTarget (GetParam());
    ASSERT_NE (target, nullptr);
    const auto folder = juce::File (HALCYNE_FUZZ_CORPUS).getChildFile (GetParam());
    // Not recursive: only files directly in the target's folder run. A missing or empty folder
    // runs nothing and passes.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto openFault = halcyne_fuzz::openFaultIn (GetParam(), static_cast<const std::uint8_t*> (bytes.getData()),
                                                          bytes.getSize());
        // A non-empty note from openFaultIn means the input is logged and skipped instead of run.
        if (openFault.isNotEmpty())
        {
            std::cout << "[ open     ] " << GetParam() << "/" << file.getFileName() << ": " << openFault << "\n";
            continue;
        }
        SCOPED_TRACE (file.getFullPathName().toStdString());
        run (*target, bytes);
    }
}

TEST_P (FuzzRegressions, StartingInputsRunCleanly)
{
    const auto* target = halcyne_fuzz::findTarget (GetParam());
    ASSERT_NE (target, nullptr);
    const auto seeds = halcyne_fuzz::seedsFor (GetParam());
    // An empty seed list fails the test, and the loop then runs nothing.
    EXPECT_FALSE (seeds.empty());
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.name.toStdString());
        run (*target, seed.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, FuzzRegressions, ::testing::Values ("state", "preset", "response", "upload", "native", "update"));
