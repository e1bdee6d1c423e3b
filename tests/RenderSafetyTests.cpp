// The renderer never destroys what was there: refused outputs and state paths
// are left exactly as they were, hostile inputs get one line and exit code 2,
// and batches report each file.
#include "TestHelpers.h"

#include "Render/ProgressLine.h"
#include "Render/RenderFiles.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using halcyne_test::CommandResult;
const auto run = halcyne_test::runRenderCommand;

struct ProgramResult
{
    juce::uint32 exitCode;
    juce::String printed; // stdout and stderr together
};

ProgramResult runProgram (const juce::StringArray& args)
{
    juce::StringArray command { HALCYNE_RENDER_BINARY };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command))
        return { 255u, "cannot start the renderer" };
    const auto printed = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return { process.getExitCode(), printed };
}

// What a path is, as far as a refused write could change it.
std::string snapshot (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "missing";
    std::string text = "mode " + std::to_string (info.st_mode) + " inode " + std::to_string (info.st_ino);
    if (S_ISLNK (info.st_mode))
        text += " link to " + file.getLinkedTarget().getFullPathName().toStdString();
    else if (S_ISREG (info.st_mode))
        text += " bytes " + juce::String::toHexString ((juce::int64) file.loadFileAsString().hashCode64()).toStdString()
                + " size " + std::to_string (info.st_size);
    else if (S_ISDIR (info.st_mode))
        text += " entries " + std::to_string (file.getNumberOfChildFiles (juce::File::findFilesAndDirectories));
    return text;
}

void makeFifo (const juce::File& file)
{
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
}

void makeLink (const juce::File& link, const juce::String& target)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

// A WAV file whose header claims another sample rate.
void writeWavClaimingRate (const juce::File& file, juce::uint32 rate)
{
    halcyne_test::writeWav (file, halcyne_test::noise (2, 4800, 0.2f), 48000.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto format = text.find ("fmt ");
    ASSERT_NE (format, std::string::npos);
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (rate);
    std::memcpy (static_cast<char*> (bytes.getData()) + format + 12, &littleEndian, 4);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// The fixtures every refusal case is run among.
struct Scene
{
    Scene()
    {
        halcyne_test::writeWav (temp.file ("in.wav"), halcyne_test::noise (2, 4800, 0.2f, 3), 48000.0);
        halcyne_test::writeWav (temp.file ("sc.wav"), halcyne_test::noise (2, 4800, 0.2f, 4), 48000.0);
        halcyne_test::writeWav (temp.file ("ir.wav"), halcyne_test::noise (2, 2400, 0.2f, 5), 48000.0);
        temp.file ("state.bin").replaceWithText ("a state the user keeps");
        temp.file ("existing.wav").replaceWithText ("an older render the user keeps");
        temp.file ("song.flac").replaceWithText ("a FLAC file the user keeps");
        temp.file ("notaudio.wav").replaceWithText ("this is not audio");
        temp.file ("folder.wav").createDirectory();
        temp.file ("folder.wav").getChildFile ("inside.txt").replaceWithText ("kept");
        makeFifo (temp.file ("fifo.wav"));
        makeLink (temp.file ("null.wav"), "/dev/null");
        makeLink (temp.file ("soft.wav"), temp.file ("in.wav").getFullPathName());
        EXPECT_EQ (::link (temp.file ("in.wav").getFullPathName().toRawUTF8(), temp.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    }

    juce::String path (const char* name) const { return temp.file (name).getFullPathName(); }

    halcyne_test::TempFolder temp;
};
} // namespace

TEST (Renderer, RefusedOutputsAndStatePathsAreLeftUntouched)
{
    Scene scene;
    auto p = [&] (const char* name) { return scene.path (name); };
    struct Case
    {
        const char* what;
        std::vector<juce::String> args;
        const char* message;
    };
    const Case cases[] = {
        { "output is a folder", { p ("in.wav"), p ("folder.wav") }, "is a folder" },
        { "output is a FIFO", { p ("in.wav"), p ("fifo.wav") }, "not a regular file" },
        { "output is a device", { p ("in.wav"), p ("null.wav") }, "not a regular file" },
        { "output is the input", { p ("in.wav"), p ("in.wav") }, "--in-place" },
        { "output is a hard link to the input", { p ("in.wav"), p ("hard.wav") }, "--in-place" },
        { "output is a link to the input", { p ("in.wav"), p ("soft.wav") }, "--in-place" },
        { "output is the sidechain", { p ("in.wav"), p ("sc.wav"), "--sidechain", p ("sc.wav") }, "output is the sidechain file" },
        { "output is the response", { p ("in.wav"), p ("ir.wav"), "--ir", p ("ir.wav") }, "output is the impulse response file" },
        { "output of the demo is a FIFO", { "--demo", p ("fifo.wav") }, "not a regular file" },
        { "output in an unwritten format", { p ("in.wav"), p ("song.flac") }, "must end in .wav" },
        { "output without extension", { p ("in.wav"), p ("plain") }, "must end in .wav" },
        { "state over the input", { p ("in.wav"), p ("out.wav"), "--save-state", p ("in.wav") }, "--save-state names the input" },
        { "state over the output", { p ("in.wav"), p ("existing.wav"), "--save-state", p ("existing.wav") }, "--save-state names the output" },
        { "state over the sidechain", { p ("in.wav"), p ("out.wav"), "--sidechain", p ("sc.wav"), "--save-state", p ("sc.wav") }, "names the sidechain" },
        { "state to a FIFO", { "--save-state", p ("fifo.wav") }, "not a regular file" },
        { "state to a device", { "--save-state", p ("null.wav") }, "not a regular file" },
        { "state to a folder", { "--save-state", p ("folder.wav") }, "is a folder" },
        { "state after a failed render", { p ("notaudio.wav"), p ("out.wav"), "--save-state", p ("state.bin") }, "not readable audio" },
        { "state after a bad setting", { p ("in.wav"), p ("out.wav"), "--save-state", p ("new-state.bin"), "--set", "mix=abc" }, "not a number" },
        { "failed render over an older one", { p ("notaudio.wav"), p ("existing.wav") }, "not readable audio" },
        { "failed sidechain over an older one", { p ("in.wav"), p ("existing.wav"), "--sidechain", p ("notaudio.wav") }, "not readable audio" },
    };
    const char* watched[] = { "in.wav", "sc.wav", "ir.wav", "state.bin", "existing.wav", "song.flac", "folder.wav", "fifo.wav",
                              "null.wav", "soft.wav", "hard.wav", "out.wav", "new-state.bin", "plain" };

    for (const auto& c : cases)
    {
        std::map<std::string, std::string> before;
        for (const auto* name : watched)
            before[name] = snapshot (scene.temp.file (name));

        const auto result = run (c.args);
        EXPECT_EQ (result.exitCode, 2) << c.what;
        EXPECT_NE (result.err.find (c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << c.what << ": " << result.err;

        for (const auto* name : watched)
            EXPECT_EQ (snapshot (scene.temp.file (name)), before[name]) << c.what << ": " << name;
        EXPECT_EQ (scene.temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*.partial"), 0) << c.what;
    }
    struct stat info {};
    ASSERT_EQ (::stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));
}

TEST (Renderer, InPlaceReplacesTheInputOnlyWhenAskedAndLinksStayLinks)
{
    Scene scene;
    const auto input = scene.temp.file ("in.wav");
    const auto result = run ({ input.getFullPathName(), input.getFullPathName(), "--in-place", "--tail", "0.5", "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (halcyne_test::readAudio (input).getNumSamples(), 4800 + 24000) << "the render replaced the input";

    // Writing through a link renders into the file it names.
    const auto target = scene.temp.file ("target.wav");
    target.replaceWithText ("older");
    makeLink (scene.temp.file ("link.wav"), target.getFullPathName());
    const auto throughLink = run ({ scene.path ("sc.wav"), scene.path ("link.wav"), "--tail", "0", "--quiet" });
    ASSERT_EQ (throughLink.exitCode, 0) << throughLink.err;
    EXPECT_TRUE (scene.temp.file ("link.wav").isSymbolicLink());
    EXPECT_EQ (halcyne_test::readAudio (target).getNumSamples(), 4800);

    // The state is written after the render, beside it.
    const auto withState = run ({ scene.path ("sc.wav"), scene.path ("out.wav"), "--save-state", scene.path ("state.bin"), "--quiet" });
    ASSERT_EQ (withState.exitCode, 0) << withState.err;
    HalcyneAudioProcessor check;
    juce::MemoryBlock block;
    ASSERT_TRUE (scene.temp.file ("state.bin").loadFileAsData (block));
    EXPECT_TRUE (check.restoreState (block.getData(), (int) block.getSize()));
}

TEST (Renderer, HostileInputsGetOneLineAndExitCodeTwo)
{
    halcyne_test::TempFolder temp;
    auto p = [&] (const char* name) { return temp.file (name).getFullPathName(); };
    writeWavClaimingRate (temp.file ("max-int.wav"), 2147483647u);
    writeWavClaimingRate (temp.file ("200mhz.wav"), 200000000u);
    writeWavClaimingRate (temp.file ("1khz.wav"), 1000u);
    halcyne_test::writeWav (temp.file ("good.wav"), halcyne_test::noise (2, 4800, 0.2f), 48000.0);
    temp.file ("in-folder.wav").createDirectory();
    halcyne_test::writeWav (temp.file ("audio.xyz"), halcyne_test::noise (2, 480, 0.2f), 48000.0);
    temp.file ("garbage.wav").replaceWithText ("RIFF but not really");
    temp.file ("garbage.state").replaceWithText ("not a state");
    temp.file ("state-folder").createDirectory();
    makeFifo (temp.file ("state.fifo"));
    makeFifo (temp.file ("input.wav"));
    temp.file ("huge.state").replaceWithText ("");
    std::filesystem::resize_file (std::filesystem::path (p ("huge.state").toStdString()),
                                  (std::uintmax_t) nuvar::render::maximumStateFileBytes + 1);
    const auto out = p ("out.wav");

    struct Case
    {
        const char* what;
        std::vector<juce::String> args;
        const char* message;
    };
    const Case cases[] = {
        { "a rate of 2147483647 Hz", { p ("max-int.wav"), out }, "outside what the processor supports" },
        { "a rate of 200 MHz", { p ("200mhz.wav"), out }, "outside what the processor supports" },
        { "a rate of 1 kHz", { p ("1khz.wav"), out }, "outside what the processor supports" },
        { "a sidechain at 200 MHz", { p ("good.wav"), out, "--sidechain", p ("200mhz.wav") }, "outside what the processor supports" },
        { "state from /dev/zero", { p ("good.wav"), out, "--state", "/dev/zero" }, "state file is not a regular file" },
        { "state from a FIFO", { p ("good.wav"), out, "--state", p ("state.fifo") }, "state file is not a regular file" },
        { "state from a folder", { p ("good.wav"), out, "--state", p ("state-folder") }, "state file is not a regular file (it is a folder)" },
        { "oversized state", { p ("good.wav"), out, "--state", p ("huge.state") }, "state file is too large" },
        { "damaged state", { p ("good.wav"), out, "--state", p ("garbage.state") }, "not a saved Halcyne state" },
        { "response from /dev/zero", { p ("good.wav"), out, "--ir", "/dev/zero" }, "impulse response file is not a regular file" },
        { "input is a folder", { p ("in-folder.wav"), out }, "not readable audio (it is a folder)" },
        { "input has an unknown extension", { p ("audio.xyz"), out }, "not readable audio (unknown extension '.xyz'" },
        { "input is not WAV inside", { p ("garbage.wav"), out }, "not readable audio (its contents are not WAV audio)" },
        { "input is a device", { "/dev/zero", out }, "not readable audio (not a regular file" },
        { "input is a FIFO", { p ("input.wav"), out }, "not readable audio (not a regular file" },
    };
    for (const auto& c : cases)
    {
        const auto result = run (c.args);
        EXPECT_EQ (result.exitCode, 2) << c.what;
        EXPECT_NE (result.err.find (c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << c.what << ": " << result.err;
        EXPECT_FALSE (juce::File (out).exists()) << c.what;
    }

    // The processor's whole range renders.
    for (const double rate : { nuvar::render::minimumSampleRate, nuvar::render::maximumSampleRate })
    {
        halcyne_test::writeWav (temp.file ("edge.wav"), halcyne_test::noise (2, (int) (rate / 20), 0.2f), rate);
        const auto result = run ({ p ("edge.wav"), out, "--tail", "0.1", "--quiet" });
        EXPECT_EQ (result.exitCode, 0) << rate << ": " << result.err;
    }
}

TEST (Renderer, ABatchRendersTheGoodFilesAndReportsTheBadOnes)
{
    halcyne_test::TempFolder temp;
    for (int i = 0; i < 3; ++i)
        halcyne_test::writeWav (temp.file ("good" + juce::String (i) + ".wav"), halcyne_test::noise (2, 9600, 0.3f, 10 + i), 48000.0);
    temp.file ("bad.wav").replaceWithText ("not audio");
    const auto outFolder = temp.file ("rendered");
    ASSERT_TRUE (outFolder.createDirectory());
    auto p = [&] (const juce::String& name) { return temp.file (name).getFullPathName(); };

    const auto batch = runProgram ({ "--out-dir", outFolder.getFullPathName(), "--jobs", "2", "--set", "mix=60", "--tail", "0.25",
                                     p ("good0.wav"), p ("bad.wav"), p ("good1.wav"), p ("missing.wav"), p ("good2.wav") });
    EXPECT_EQ (batch.exitCode, 1u) << batch.printed;
    EXPECT_TRUE (batch.printed.contains ("failed " + p ("bad.wav") + ": input file is not readable audio")) << batch.printed;
    EXPECT_TRUE (batch.printed.contains ("failed " + p ("missing.wav") + ": input file not found")) << batch.printed;
    EXPECT_TRUE (batch.printed.contains ("5 files: 3 rendered, 2 failed")) << batch.printed;
    EXPECT_FALSE (outFolder.getChildFile ("bad.wav").exists());

    // Each good file is what a render of it alone gives.
    for (int i = 0; i < 3; ++i)
    {
        const auto name = "good" + juce::String (i) + ".wav";
        const auto alone = run ({ p (name), p ("alone.wav"), "--set", "mix=60", "--tail", "0.25", "--quiet" });
        ASSERT_EQ (alone.exitCode, 0) << alone.err;
        const auto a = halcyne_test::readAudio (temp.file ("alone.wav"));
        const auto b = halcyne_test::readAudio (outFolder.getChildFile (name));
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples()) << name;
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < a.getNumSamples(); ++s)
                ASSERT_EQ (a.getSample (ch, s), b.getSample (ch, s)) << name;
    }

    // All good: exit code 0. Two inputs of one name: the second is refused.
    ASSERT_TRUE (temp.file ("other").createDirectory());
    halcyne_test::writeWav (temp.file ("other/good0.wav"), halcyne_test::noise (1, 4800, 0.3f), 48000.0);
    const auto again = runProgram ({ "--out-dir", p ("other"), "--jobs", "1", p ("good1.wav"), p ("good2.wav") });
    EXPECT_EQ (again.exitCode, 0u) << again.printed;
    EXPECT_TRUE (again.printed.contains ("2 files: 2 rendered, 0 failed")) << again.printed;
    const auto clash = runProgram ({ "--out-dir", outFolder.getFullPathName(), p ("good0.wav"), p ("other/good0.wav") });
    EXPECT_EQ (clash.exitCode, 1u) << clash.printed;
    EXPECT_TRUE (clash.printed.contains ("another input of this batch is written to")) << clash.printed;

    // Rendering into the inputs' own folder would replace them: refused per file.
    const auto before = snapshot (temp.file ("good1.wav"));
    const auto overInputs = runProgram ({ "--out-dir", temp.folder.getFullPathName(), p ("good1.wav") });
    EXPECT_EQ (overInputs.exitCode, 1u) << overInputs.printed;
    EXPECT_TRUE (overInputs.printed.contains ("--in-place")) << overInputs.printed;
    EXPECT_EQ (snapshot (temp.file ("good1.wav")), before);

    // Command-line errors are reported once, before any file.
    const auto usage = runProgram ({ "--out-dir", p ("nowhere"), p ("good1.wav") });
    EXPECT_EQ (usage.exitCode, 2u) << usage.printed;
    EXPECT_TRUE (usage.printed.contains ("output folder does not exist")) << usage.printed;
    const auto badSetting = runProgram ({ "--out-dir", p ("other"), "--set", "mix=loud", p ("good1.wav"), p ("good2.wav") });
    EXPECT_EQ (badSetting.exitCode, 2u) << badSetting.printed;
    EXPECT_EQ (juce::StringArray::fromLines (badSetting.printed.trim()).size(), 1) << badSetting.printed;
}

TEST (Renderer, AnInterruptedRenderLeavesNothingBehind)
{
    halcyne_test::TempFolder temp;
    const auto out = temp.file ("demo.wav");
    // Started and ended by its own shell, by process id.
    const auto script = juce::String (HALCYNE_RENDER_BINARY).quoted() + " --demo " + out.getFullPathName().quoted()
                        + " --block 1 --tail 60 & pid=$!; sleep 2; kill -TERM $pid; wait $pid; echo \"status $?\"";
    juce::ChildProcess shell;
    ASSERT_TRUE (shell.start (juce::StringArray { "bash", "-c", script }));
    const auto printed = shell.readAllProcessOutput();
    ASSERT_TRUE (shell.waitForProcessToFinish (60000));
    EXPECT_TRUE (printed.contains ("status 143")) << "ended by the signal: " << printed;
    EXPECT_FALSE (out.exists());
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no partial file";
}

TEST (Renderer, ProgressLineShowsPercentSpeedAndTimeLeftOnlyAfterTwoSeconds)
{
    EXPECT_EQ (nuvar::render::ProgressLine::describe (0.42, 31.5, 75.0), " 42% [############..................] 31.5x real time, 1:15 left");

    double now = 100.0;
    std::ostringstream stream;
    {
        nuvar::render::ProgressLine line (stream, true, 48000.0, [&] { return now; });
        now = 101.0;
        line.update (48000 * 30, 48000 * 300);
        EXPECT_EQ (stream.str(), "") << "quiet for the first seconds";
        now = 103.0;
        line.update (48000 * 90, 48000 * 300);
        EXPECT_EQ (stream.str(), "\r 30% [#########.....................] 30.0x real time, 0:07 left");
    }
    EXPECT_TRUE (juce::String (stream.str()).endsWith ("\r")) << "the line is wiped at the end";

    std::ostringstream disabled;
    {
        nuvar::render::ProgressLine line (disabled, false, 48000.0, [&] { return now += 10.0; });
        line.update (1, 2);
    }
    EXPECT_EQ (disabled.str(), "");
}

TEST (Renderer, ProgressAppearsOnATerminalOnlyWithoutQuiet)
{
    // `script` gives the renderer a terminal; the line is asked for from the
    // start, so the render's length on this machine does not matter.
    halcyne_test::TempFolder temp;
    const auto out = temp.file ("demo.wav").getFullPathName();
    auto onTerminal = [&] (const juce::String& extra)
    {
        juce::ChildProcess process;
        const auto command = "HALCYNE_PROGRESS_AFTER_SECONDS=0 " + juce::String (HALCYNE_RENDER_BINARY).quoted() + " --demo "
                             + out.quoted() + " --block 1 --tail 10 " + extra;
        if (! process.start (juce::StringArray { "script", "-qec", command, "/dev/null" }))
            return juce::String ("cannot start script");
        const auto printed = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        return printed;
    };
    const auto shown = onTerminal ("");
    EXPECT_TRUE (shown.contains ("x real time,") && shown.contains (" left")) << shown;
    EXPECT_TRUE (shown.contains ("Wrote ")) << shown;
    const auto quiet = onTerminal ("--quiet");
    EXPECT_FALSE (quiet.contains (" left")) << quiet;
    EXPECT_TRUE (quiet.contains ("Wrote ")) << quiet;

    // Not a terminal: no progress either, even asked for from the start.
    setenv ("HALCYNE_PROGRESS_AFTER_SECONDS", "0", 1);
    const auto piped = runProgram ({ "--demo", out, "--block", "1", "--tail", "10" });
    unsetenv ("HALCYNE_PROGRESS_AFTER_SECONDS");
    EXPECT_EQ (piped.exitCode, 0u);
    EXPECT_FALSE (piped.printed.containsChar ('\r')) << piped.printed;
}
