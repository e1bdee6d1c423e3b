// The offline renderer: the demo, parameters from the command line, errors.
#include "TestHelpers.h"

#include "Render/DemoSong.h"

#include <sstream>

namespace
{
// Holds the exit code and the text written to stdout and stderr by one in-process run.
struct CommandResult
{
    int exitCode;
    std::string out, err;
};

// Runs the command line in this process with string streams, so tests can search what was printed
// without starting a program.
CommandResult run (std::initializer_list<juce::String> args)
{
    std::ostringstream out, err;
    const int code = nuvar::render::runCommandLine (juce::StringArray (args), out, err);
    return { code, out.str(), err.str() };
}
} // namespace

TEST (Renderer, DemoWritesSixteenSecondsPlusTailAsStereoFloatWav)
{
    halcyne_test::TempFolder temp;
    const auto output = temp.file ("demo.wav");
    const auto result = run ({ "--demo", output.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // On success, stdout names the written file after "Wrote ".
    EXPECT_NE (result.out.find ("Wrote " + output.getFullPathName().toStdString()), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("real time"), std::string::npos);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Both pointers are null when no registered format can read the file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // 18 s at 48000 Hz is 864000 frames: the 16 s demo plus the tail the renderer adds when no
    // --tail is given.
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) (18 * 48000));
}

TEST (Renderer, DemoHasKicksOnTheBeat)
{
    const auto demo = nuvar::demo::synthesise (48000.0);
    const auto onsets = nuvar::demo::kickOnsets (48000.0);
    ASSERT_EQ (onsets.size(), 16) << "one and three of each of the eight bars";
    // 16 s over eight bars is 2 s a bar and 0.5 s a beat, so beat three of bar one falls at 1 s,
    // which is 48000 samples.
    EXPECT_EQ (onsets[1], 48000);
    // Each kick is far louder in its first 50 ms than the 50 ms before it.
    for (int k = 1; k < onsets.size(); ++k)
        EXPECT_GT (halcyne_test::rms (demo, 0, onsets[k], 2400), 4.0 * halcyne_test::rms (demo, 0, onsets[k] - 2400, 2400));
    // A peak below 1.0 keeps the demo under full scale.
    EXPECT_LT (halcyne_test::peak (demo, 0), 1.0);
}

TEST (Renderer, RendersAFileWithSettingsTempoAndSidechain)
{
    halcyne_test::TempFolder temp;
    const auto input = temp.file ("in.wav");
    const auto sidechain = temp.file ("sc.wav");
    const auto output = temp.file ("out.wav");
    // The input is 1 s of mono at 24-bit, and the sidechain is half a second of stereo.
    halcyne_test::writeWav (input, halcyne_test::noise (1, 44100, 0.25f), 44100.0, 24);
    halcyne_test::writeWav (sidechain, halcyne_test::noise (2, 22050, 0.25f, 7), 44100.0);

    const auto result = run ({ input.getFullPathName(), output.getFullPathName(), "--set", "mix=25", "--set", "trigMode=Gate",
                               "--set", "revPreDiv=2", "--set", "dlyPingPong=on", "--set", "trigSource=Sidechain",
                               "--sidechain", sidechain.getFullPathName(), "--bpm", "90", "--block", "300", "--tail", "0.5" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    double rate = 0.0;
    const auto rendered = halcyne_test::readAudio (output, &rate);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (rendered.getNumChannels(), 1) << "output has the input's channel count";
    // The length follows the input, not the sidechain: 44100 samples of input plus 0.5 s of tail
    // (22050 samples).
    EXPECT_EQ (rendered.getNumSamples(), 44100 + 22050);
}

TEST (Renderer, SetParameterFromTextAcceptsUnitsLabelsIndicesAndSwitchWords)
{
    HalcyneAudioProcessor processor;
    // Reads the raw value in the parameter's own units. Choices read as their index and switches
    // read as 0 or 1.
    auto value = [&] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };
    struct Case { const char* id; const char* text; float expected; };
    // Texts may be numbers with surrounding spaces, choice labels in any case, choice indices, or
    // the words on and off for switches.
    const Case cases[] = {
        { "mix", "25", 25.0f }, { "trigThreshold", " -42.5 ", -42.5f }, { "revDecay", "20", 20.0f },
        { "trigMode", "Gate", 1.0f }, { "trigMode", "inverse", 2.0f }, { "trigMode", "0", 0.0f },
        { "routing", "Reverb > Delay", 1.0f }, { "dlyDivision", "1/4T", 9.0f },
        { "revFreeze", "on", 1.0f }, { "revFreeze", "0", 0.0f }, { "outOn", "off", 0.0f }, { "outOn", "1", 1.0f },
    };
    for (const auto& c : cases)
    {
        // An empty string is returned on success. The value is then checked within 1e-4.
        EXPECT_EQ (nuvar::render::setParameterFromText (processor, c.id, c.text), "") << c.id << "=" << c.text;
        EXPECT_NEAR (value (c.id), c.expected, 1.0e-4) << c.id << "=" << c.text;
    }
}

TEST (Renderer, ListParamsPrintsEveryParameterInHostOrder)
{
    const auto result = run ({ "--list-params" });
    ASSERT_EQ (result.exitCode, 0);
    // stdout is trimmed and split into lines, with one line per parameter.
    const auto lines = juce::StringArray::fromLines (juce::String (result.out).trim());
    ASSERT_EQ (lines.size(), 72);
    // Each line starts with the id, followed by its type, range with units, default, skew and the
    // choices joined by "|". The choice order Duck|Gate|Inverse matches the indices 0, 1 and 2
    // used above.
    EXPECT_TRUE (lines[0].startsWith ("trigOn ")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("bool")) << lines[0];
    EXPECT_TRUE (lines[8].startsWith ("trigThreshold")) << lines[8];
    EXPECT_TRUE (lines[8].contains ("-60 to 0 dB")) << lines[8];
    EXPECT_TRUE (lines[8].contains ("default -30")) << lines[8];
    EXPECT_TRUE (lines[10].startsWith ("trigAttack") && lines[10].contains ("skew 0.35")) << lines[10];
    EXPECT_TRUE (lines[6].contains ("Duck|Gate|Inverse")) << lines[6];
    EXPECT_TRUE (lines[71].startsWith ("detSolo")) << lines[71];
}

TEST (Renderer, BadArgumentsExitWithTwoAndWriteNothing)
{
    halcyne_test::TempFolder temp;
    const auto good = temp.file ("good.wav");
    // The fixtures are a readable stereo file, a text file with a .wav name, and a six-channel
    // file. The out and missing paths are never created.
    halcyne_test::writeWav (good, halcyne_test::noise (2, 4800, 0.1f), 48000.0);
    const auto notAudio = temp.file ("text.wav");
    notAudio.replaceWithText ("this is not audio");
    const auto sixChannels = temp.file ("six.wav");
    halcyne_test::writeWav (sixChannels, halcyne_test::noise (6, 480, 0.1f), 48000.0);
    const auto out = temp.file ("out.wav").getFullPathName();
    const auto missing = temp.file ("missing.wav").getFullPathName();
    const auto goodPath = good.getFullPathName();

    // Each case gives a description, the arguments, and text that must appear in stderr.
    struct Case { const char* what; std::vector<juce::String> args; const char* message; };
    const Case cases[] = {
        { "missing input", { missing, out }, "input file not found" },
        { "unreadable input", { notAudio.getFullPathName(), out }, "not readable audio" },
        { "too many channels", { sixChannels.getFullPathName(), out }, "mono or stereo" },
        { "unknown parameter", { goodPath, out, "--set", "roomSize=3" }, "unknown parameter 'roomSize'" },
        { "out of range", { goodPath, out, "--set", "mix=150" }, "out of range" },
        { "bad number", { goodPath, out, "--set", "mix=loud" }, "not a number" },
        { "bad choice", { goodPath, out, "--set", "trigMode=Squash" }, "not a choice" },
        { "choice index too big", { goodPath, out, "--set", "trigMode=3" }, "not a choice" },
        { "bad switch", { goodPath, out, "--set", "revFreeze=maybe" }, "not a switch value" },
        { "set without value", { goodPath, out, "--set", "mix" }, "id=value" },
        { "bad bpm", { goodPath, out, "--bpm", "fast" }, "not a number" },
        { "zero block", { goodPath, out, "--block", "0" }, "out of range" },
        { "negative tail", { goodPath, out, "--tail", "-1" }, "out of range" },
        { "unknown option", { goodPath, out, "--reverb" }, "unknown option" },
        { "no output", { goodPath }, "expected an input and an output" },
        { "missing sidechain", { goodPath, out, "--sidechain", missing }, "sidechain file not found" },
        { "output folder missing", { goodPath, temp.file ("nowhere/out.wav").getFullPathName() }, "output folder does not exist" },
    };
    for (const auto& c : cases)
    {
        std::ostringstream outStream, errStream;
        // The argument array is built from the vector, so the number of arguments varies by case.
        const int code = nuvar::render::runCommandLine (juce::StringArray (c.args.data(), (int) c.args.size()), outStream, errStream);
        EXPECT_EQ (code, 2) << c.what;
        const auto err = errStream.str();
        EXPECT_NE (err.find (c.message), std::string::npos) << c.what << ": " << err;
        // Exactly one newline means each error is reported as a single line.
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << c.what << ": one line on stderr";
        // Every case uses the same output path, and no case may create it.
        EXPECT_FALSE (juce::File (out).exists()) << c.what;
    }
    // Nothing but the fixtures in the folder: no partial files either.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 3);
    // The pattern ".*" matches only names starting with a dot, which the count above ignores as
    // hidden. None of these may be left behind.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (Renderer, BinaryRunsAsAProgram)
{
    halcyne_test::TempFolder temp;
    juce::ChildProcess process;
    const auto output = temp.file ("demo.wav");
    // HALCYNE_RENDER_BINARY is the path of the built renderer program, started here as a child
    // process.
    ASSERT_TRUE (process.start (juce::StringArray { HALCYNE_RENDER_BINARY, "--demo", output.getFullPathName(), "--tail", "0" }));
    // Reading all the output waits until the child closes its output. The wait that follows is
    // capped at 60 s.
    const auto text = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    EXPECT_EQ (process.getExitCode(), 0u) << text;
    EXPECT_TRUE (output.existsAsFile());

    juce::ChildProcess bad;
    ASSERT_TRUE (bad.start (juce::StringArray { HALCYNE_RENDER_BINARY, "--demo", output.getFullPathName(), "--set", "mix=abc" }));
    bad.readAllProcessOutput();
    ASSERT_TRUE (bad.waitForProcessToFinish (60000));
    // A bad --set value also exits with 2 when the program runs as a separate process.
    EXPECT_EQ (bad.getExitCode(), 2u);
}

TEST (Renderer, PresetsImpulseResponsesAndSavedStates)
{
    halcyne_test::TempFolder temp;
    const auto in = temp.file ("in.wav");
    halcyne_test::writeWav (in, halcyne_test::noise (2, 24000, 0.2f, 21), 48000.0);
    const auto room = temp.file ("room.wav");
    auto response = halcyne_test::noise (2, 9600, 0.5f, 22);
    // The multiplier exp(-6.9 i / 9600) falls to about 0.001 at the last sample, roughly 60 dB
    // down over 9600 samples (0.2 s at 48000 Hz).
    for (int i = 0; i < response.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            response.setSample (ch, i, response.getSample (ch, i) * std::exp (-6.9f * (float) i / 9600.0f));
    halcyne_test::writeWav (room, response, 48000.0);
    auto path = [&] (const char* name) { return temp.file (name).getFullPathName(); };

    auto presetRun = run ({ "--preset", "Gated Snare", "--demo", path ("gated.wav"), "--tail", "0" });
    EXPECT_EQ (presetRun.exitCode, 0) << presetRun.err;
    EXPECT_TRUE (temp.file ("gated.wav").existsAsFile());

    // Rendering with settings, a response and a saved state of them, then from
    // that state alone, gives the same samples.
    auto direct = run ({ in.getFullPathName(), path ("direct.wav"), "--ir", room.getFullPathName(), "--set", "mix=70",
                         "--set", "revSize=80", "--set", "irLength=40", "--set", "trigOn=off", "--save-state", path ("state.bin") });
    // This run renders with the response and settings and also writes them to state.bin.
    ASSERT_EQ (direct.exitCode, 0) << direct.err;
    // Only --state supplies the settings here. The samples must match the direct render exactly.
    auto fromState = run ({ in.getFullPathName(), path ("restored.wav"), "--state", path ("state.bin") });
    ASSERT_EQ (fromState.exitCode, 0) << fromState.err;
    const auto a = halcyne_test::readAudio (temp.file ("direct.wav"));
    const auto b = halcyne_test::readAudio (temp.file ("restored.wav"));
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << ":" << i;

    // The response is heard: the render differs from one without it.
    auto plain = run ({ in.getFullPathName(), path ("plain.wav"), "--set", "mix=70", "--set", "revEngine=Convolution",
                        "--set", "trigOn=off" });
    ASSERT_EQ (plain.exitCode, 0);
    const auto c = halcyne_test::readAudio (temp.file ("plain.wav"));
    // The difference is plain minus direct. Its rms on channel 0 from sample 2000 shows what the
    // loaded response changed.
    auto difference = c;
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, a, ch, 0, a.getNumSamples(), -1.0f);
    EXPECT_GT (halcyne_test::rms (difference, 0, 2000, 20000), 0.002) << "the convolution's wet signal";

    // A state file on its own, without rendering.
    auto stateOnly = run ({ "--save-state", path ("only.bin"), "--preset", "Metallic Chamber" });
    // With no input or output given, only the state file is written.
    EXPECT_EQ (stateOnly.exitCode, 0) << stateOnly.err;
    HalcyneAudioProcessor check;
    juce::MemoryBlock block;
    ASSERT_TRUE (temp.file ("only.bin").loadFileAsData (block));
    // restoreState returns false when the block is not a valid state. Metallic Chamber leaves
    // revEngine at choice index 1.
    ASSERT_TRUE (check.restoreState (block.getData(), (int) block.getSize()));
    EXPECT_EQ (check.apvts.getRawParameterValue ("revEngine")->load(), 1.0f);

    const auto listing = run ({ "--list-presets" });
    EXPECT_EQ (listing.exitCode, 0);
    // rfind from position 0 tests whether the listing starts with "Basics: Init".
    EXPECT_EQ (listing.out.rfind ("Basics: Init\n", 0), 0u) << listing.out.substr (0, 60);

    // Failed loads are errors, and no output is written.
    temp.file ("garbage.bin").replaceWithText ("not a state");
    // Each failing case also names x.wav as its output. The check below confirms that no case
    // writes it.
    struct Case { std::vector<juce::String> args; const char* message; };
    const Case failures[] = {
        { { "--preset", "No Such Preset", "--demo", path ("x.wav") }, "unknown preset" },
        { { "--ir", path ("missing.wav"), "--demo", path ("x.wav") }, "impulse response file not found" },
        { { "--ir", path ("garbage.bin"), "--demo", path ("x.wav") }, "not readable audio (it is in no audio format" },
        { { "--state", path ("garbage.bin"), "--demo", path ("x.wav") }, "not a saved Halcyne state" },
        { { "--state", path ("missing.bin"), "--demo", path ("x.wav") }, "state file not found" },
    };
    for (const auto& f : failures)
    {
        std::ostringstream out, err;
        // Every failed load exits with 2, the same as bad arguments.
        EXPECT_EQ (nuvar::render::runCommandLine (juce::StringArray (f.args.data(), (int) f.args.size()), out, err), 2) << f.message;
        EXPECT_NE (err.str().find (f.message), std::string::npos) << err.str();
        EXPECT_FALSE (temp.file ("x.wav").exists());
    }
}
