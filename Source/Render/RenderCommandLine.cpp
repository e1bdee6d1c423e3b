/*
 * Implements the renderer's command line. parseOptions turns the arguments into Options, and
 * runCommandLine then prints help, runs a batch, or handles a single job. Every RenderError or
 * standard exception becomes one error line and exit code 2. A single job checks that its outputs
 * cannot clobber files it reads, then applies state, preset, impulse response and --set in that
 * order. It snapshots the state if asked, streams the input or demo audio through the processor
 * into a WAV sink, and writes the state only after the render succeeded. A batch validates the
 * settings once, then reruns the program per file with the options recorded while parsing.
 */
#include "BatchRender.h"
#include "DemoSong.h"
#include "PluginProcessor.h"
#include "PresetManager.h"
#include "ProgressLine.h"
#include "RenderFiles.h"
#include "RenderSession.h"

#include <chrono>
#include <cmath>
#include <unistd.h>

namespace nuvar::render
{
namespace
{
struct Options
{
    juce::File input, output, sidechain, impulseResponse, state, saveState, outputFolder;
    juce::String preset;
    juce::StringArray inputs;        // a batch's inputs
    juce::StringArray renderOptions; // what every file of a batch is rendered with
    bool demo = false;
    bool listParams = false;
    bool listPresets = false;
    bool help = false;
    bool quiet = false;
    bool inPlace = false;
    int blockSize = 512;
    int jobs = 0; // 0: one per core
    double bpm = 120.0;
    double tailSeconds = 2.0;
    juce::StringArray sets;

    // Batch mode is chosen by --out-dir alone; the positional arguments then all become inputs.
    bool isBatch() const { return outputFolder != juce::File(); }
};

const char* usageText()
{
    return "usage: halcyne-render IN.wav OUT.wav [options]\n"
           "       halcyne-render --out-dir DIR [--jobs N] [options] IN1.wav IN2.wav ...\n"
           "       halcyne-render --demo OUT.wav [options]\n"
           "       halcyne-render --list-params | --list-presets\n"
           "       halcyne-render --save-state STATE [--state/--preset/--ir/--set ...]\n"
           "options:\n"
           "  --set id=value     set a parameter (plain value; choice by index or label; switch 0/1/on/off)\n"
           "  --bpm N            host tempo (default 120)\n"
           "  --block N          block size in samples (default 512)\n"
           "  --sidechain FILE   sidechain input (mono or stereo, same sample rate)\n"
           "  --tail SECONDS     extra output after the input ends (default 2)\n"
           "  --preset NAME      load a factory or user preset first\n"
           "  --ir FILE          load an impulse response (selects the convolution engine\n"
           "                     unless --set revEngine= says otherwise)\n"
           "  --state FILE       start from a saved state block\n"
           "  --save-state FILE  write the resulting state block (after a render: once it succeeded)\n"
           "  --out-dir DIR      render every input to DIR under its own name (.wav)\n"
           "  --jobs N           files rendered at the same time in a batch (default: one per core)\n"
           "  --in-place         allow OUT to be IN (the input is replaced once the render succeeded)\n"
           "  --quiet            no progress line\n";
}

juce::File pathArgument (const juce::String& text)
{
    // Relative paths resolve against the current directory; absolute paths are kept.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

Options parseOptions (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // The lambdas share `i` with the loop. nextValue advances past the value it consumes, so
        // that value is not read again as an argument.
        auto nextValue = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw RenderError { "option " + arg + " needs a value" };
            return args[++i];
        };
        auto nextNumber = [&] (double minimum, double maximum) -> double
        {
            const auto text = nextValue();
            double value = 0.0;
            if (! parseNumber (text, value))
                throw RenderError { "'" + text + "' is not a number for " + arg };
            if (value < minimum || value > maximum)
                throw RenderError { "value " + text + " for " + arg + " is out of range (" + juce::String (minimum)
                                    + " to " + juce::String (maximum) + ")" };
            // Recorded as typed, so each per-file run of a batch parses the same value again.
            options.renderOptions.addArray ({ arg, text });
            return value;
        };
        auto nextPath = [&]() -> juce::File
        {
            const auto file = pathArgument (nextValue());
            // Recorded as a resolved full path, so the path names the same file in every run of a
            // batch.
            options.renderOptions.addArray ({ arg, file.getFullPathName() });
            return file;
        };
        auto nextWholeNumber = [&] (double minimum, double maximum) -> int
        {
            const double value = nextNumber (minimum, maximum);
            // For example, --block 256.5 passes the range check but fails here.
            if (value != std::floor (value))
                throw RenderError { arg + " needs a whole number" };
            return (int) value;
        };

        if (arg == "--demo")
            options.demo = true;
        else if (arg == "--list-params")
            options.listParams = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--preset")
        {
            options.preset = nextValue();
            options.renderOptions.addArray ({ arg, options.preset });
        }
        else if (arg == "--ir")
            options.impulseResponse = nextPath();
        else if (arg == "--state")
            options.state = nextPath();
        else if (arg == "--save-state")
            options.saveState = pathArgument (nextValue());
        else if (arg == "--out-dir")
            options.outputFolder = pathArgument (nextValue());
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--quiet" || arg == "-q")
            options.quiet = true;
        else if (arg == "--in-place")
        {
            options.inPlace = true;
            // Recorded so that each batch run may also write over its input.
            options.renderOptions.add (arg);
        }
        else if (arg == "--set")
        {
            options.sets.add (nextValue());
            options.renderOptions.addArray ({ arg, options.sets[options.sets.size() - 1] });
        }
        else if (arg == "--bpm")
            options.bpm = nextNumber (20.0, 999.0);
        else if (arg == "--block")
            options.blockSize = nextWholeNumber (1.0, 65536.0);
        else if (arg == "--jobs")
        {
            options.jobs = nextWholeNumber (1.0, 256.0);
            // nextNumber recorded --jobs and its value; both are removed again so the per-file
            // renderers do not receive them.
            options.renderOptions.removeRange (options.renderOptions.size() - 2, 2);
        }
        else if (arg == "--tail")
            options.tailSeconds = nextNumber (0.0, 600.0);
        else if (arg == "--sidechain")
            options.sidechain = nextPath();
        else if (arg.startsWith ("--"))
            throw RenderError { "unknown option " + arg };
        else
            positional.add (arg);
    }

    // Help and listings ignore positional arguments and skip every further check.
    if (options.help || options.listParams || options.listPresets)
        return options;

    if (options.isBatch())
    {
        if (options.demo || options.saveState != juce::File())
            throw RenderError { juce::String (options.demo ? "--demo" : "--save-state") + " renders one file, not a batch (--out-dir)" };
        if (positional.isEmpty())
            throw RenderError { "--out-dir needs at least one input file" };
        options.inputs = positional;
        return options;
    }
    // --save-state with neither an input nor --demo only writes the state built from the other
    // options.
    if (options.saveState != juce::File() && ! options.demo && positional.isEmpty())
        return options; // only write the state

    // --demo takes just the output; otherwise the first positional argument is the input and the
    // second the output.
    const int expected = options.demo ? 1 : 2;
    if (positional.size() != expected)
        throw RenderError { options.demo ? juce::String ("--demo takes one output file") : juce::String ("expected an input and an output file") };

    if (! options.demo)
        options.input = pathArgument (positional[0]);
    options.output = pathArgument (positional[expected - 1]);
    return options;
}

//==============================================================================
// Nothing the user has is overwritten by mistake: the output must be a WAV
// path that is not a device, FIFO or folder and not one of the files read;
// the state is written to a path that is none of them either.
void checkOutputPaths (const Options& options)
{
    // Without an output, as in a state-only run, only the state path is checked.
    if (options.output != juce::File())
    {
        const auto extension = options.output.getFileExtension().toLowerCase();
        if (extension != ".wav" && extension != ".wave")
            throw RenderError { "output file must end in .wav (the renderer writes 32-bit float WAV only"
                                + (extension.isEmpty() ? juce::String() : ", not " + extension) + "): " + options.output.getFullPathName() };
        requireWritablePath (options.output, "output");

        if (isSameFile (options.output, options.input) && ! options.inPlace)
            throw RenderError { "output is the input file (add --in-place to replace it): " + options.output.getFullPathName() };
        const std::pair<const juce::File*, const char*> readFiles[] = {
            { &options.sidechain, "sidechain" }, { &options.impulseResponse, "impulse response" }, { &options.state, "state" }
        };
        for (const auto& [file, what] : readFiles)
            if (isSameFile (options.output, *file))
                throw RenderError { juce::String ("output is the ") + what + " file: " + options.output.getFullPathName() };
    }

    if (options.saveState != juce::File())
    {
        requireWritablePath (options.saveState, "state");
        const std::pair<const juce::File*, const char*> otherFiles[] = {
            { &options.input, "input" }, { &options.sidechain, "sidechain" }, { &options.output, "output" },
            { &options.impulseResponse, "impulse response" }
        };
        for (const auto& [file, what] : otherFiles)
            if (isSameFile (options.saveState, *file))
                throw RenderError { juce::String ("--save-state names the ") + what + " file: " + options.saveState.getFullPathName() };
    }
}

// Settings in the order state, preset, impulse response, then --set.
void configureProcessor (HalcyneAudioProcessor& processor, const Options& options)
{
    if (options.state != juce::File())
    {
        // The state goes first, so the preset, impulse response and --set values apply on top of
        // it.
        const auto block = readStateFile (options.state);
        if (! processor.restoreState (block.getData(), (int) block.getSize()))
            throw RenderError { "not a saved Halcyne state: " + options.state.getFullPathName() };
    }

    if (options.preset.isNotEmpty())
    {
        // A preset is known when a user preset file under its sanitised name exists, or when a
        // factory entry has exactly that name. User entries in the listing are not consulted.
        bool known = nuvar::PresetManager::fileForPreset (options.preset).existsAsFile();
        const auto listing = processor.getPresets();
        for (const auto& entry : *listing["presets"].getArray())
            known = known || (entry["factory"] && entry["name"].toString() == options.preset);
        if (! known)
            throw RenderError { "unknown preset '" + options.preset + "' (halcyne-render --list-presets lists them)" };
        processor.loadPreset (options.preset);
        // Loading is confirmed by the name the processor reports afterwards.
        if (processor.currentPresetName != options.preset)
            throw RenderError { "preset '" + options.preset + "' could not be loaded" };
    }

    if (options.impulseResponse != juce::File())
    {
        requireRegularFile (options.impulseResponse, "impulse response");
        if (! processor.loadImpulseResponseFile (options.impulseResponse))
            throw RenderError { "impulse response file is not readable audio (it " + processor.getImpulseResponseRefusal() + "): "
                                + options.impulseResponse.getFullPathName() };
        bool engineChosen = false;
        for (const auto& assignment : options.sets)
            engineChosen = engineChosen || assignment.upToFirstOccurrenceOf ("=", false, false).trim() == "revEngine";
        if (! engineChosen)
            setParameterFromText (processor, "revEngine", "2");
    }

    for (const auto& assignment : options.sets)
    {
        // equals <= 0 rejects both a missing "=" (-1) and an empty id ("=5" gives 0). The value
        // after "=" may be empty and is passed untrimmed.
        const int equals = assignment.indexOfChar ('=');
        if (equals <= 0)
            throw RenderError { "--set needs id=value, not '" + assignment + "'" };
        const auto error = setParameterFromText (processor, assignment.substring (0, equals).trim(), assignment.substring (equals + 1));
        if (error.isNotEmpty())
            throw RenderError { error };
    }
}

double levelDb (double linear)
{
    // Clamps at -100 dB: 0.5 gives about -6.0, while 1e-6 would give -120 and is clamped to -100.
    return linear > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (linear)) : -100.0;
}

// Streams the input (or the demo) through the processor into the output file.
void renderToFile (HalcyneAudioProcessor& processor, const Options& options, std::ostream& out, std::ostream& err)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::AudioBuffer<float> demoAudio;
    std::unique_ptr<BlockSource> input;
    double sampleRate = demo::defaultSampleRate;
    juce::int64 inputLength = 0;
    if (options.demo)
    {
        demoAudio = demo::synthesise (sampleRate);
        inputLength = demoAudio.getNumSamples();
        input = std::make_unique<BufferSource> (demoAudio);
    }
    else
    {
        auto reader = openAudioFile (formats, options.input, "input");
        sampleRate = reader->sampleRate;
        inputLength = reader->lengthInSamples;
        input = std::make_unique<AudioFileSource> (std::move (reader), options.blockSize);
    }

    std::unique_ptr<BlockSource> sidechain;
    if (options.sidechain != juce::File())
    {
        auto reader = openAudioFile (formats, options.sidechain, "sidechain");
        // Rates within 0.5 Hz count as equal, so 44100 and 44100.2 are both accepted.
        if (std::abs (reader->sampleRate - sampleRate) > 0.5)
            throw RenderError { "sidechain sample rate (" + juce::String (reader->sampleRate) + " Hz) differs from the input's ("
                                + juce::String (sampleRate) + " Hz)" };
        sidechain = std::make_unique<AudioFileSource> (std::move (reader), options.blockSize);
    }

    StreamSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = options.blockSize;
    settings.bpm = options.bpm;
    settings.inputLength = inputLength;
    // The tail in samples: 2 s at 48 kHz is 96000.
    settings.tailSamples = (juce::int64) std::llround (options.tailSeconds * sampleRate);

    // The output has one or two channels; a six-channel input gives a stereo file.
    const int numChannels = juce::jlimit (1, 2, input->getNumChannels());
    WavFileSink sink (options.output, sampleRate, numChannels, options.blockSize);
    // Drawn only on a terminal and without --quiet, so batch children, which run with --quiet, and
    // redirected standard error get no progress line.
    ProgressLine progress (err, ! options.quiet && isatty (STDERR_FILENO) != 0, sampleRate);
    settings.progress = [&progress] (juce::int64 done, juce::int64 total) { progress.update (done, total); };

    const auto startTime = std::chrono::steady_clock::now();
    const bool kept = renderStream (processor, *input, sidechain.get(), sink, settings);
    // The line is wiped before any error or report, so they start on a clean line.
    progress.finish();
    if (! kept)
        throw RenderError { "cannot write output file (is the disk full?): " + options.output.getFullPathName() };
    // commit is reached only when renderStream returned true.
    sink.commit();
    const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();

    // The duration comes from what the sink wrote, tail included. The speed divides it by the wall
    // time of the render alone.
    const double seconds = (double) sink.getSamplesWritten() / sampleRate;
    // The "Wrote " prefix and the ": " after the path are what the batch runner's outcomeOf looks
    // for in each child's output.
    out << "Wrote " << options.output.getFullPathName() << ": "
        << juce::String (seconds, 2) << " s, " << juce::String (sampleRate, 0) << " Hz, "
        << numChannels << " ch, peak " << juce::String (levelDb (sink.getPeak()), 1) << " dBFS, RMS "
        << juce::String (levelDb (sink.getRms()), 1) << " dBFS, " << juce::String (seconds / juce::jmax (1.0e-9, wallSeconds), 1)
        << "x real time\n";
}

int runBatchOf (const Options& options, const juce::File& renderer, std::ostream& out, std::ostream& err)
{
    // A batch reruns this program once per file, so it needs the program's own file.
    if (renderer == juce::File() || ! renderer.existsAsFile())
        throw RenderError { "batches need the renderer program itself" };
    if (! options.outputFolder.isDirectory())
        throw RenderError { "output folder does not exist: " + options.outputFolder.getFullPathName() };
    {
        // Settings that every file would refuse are one command-line error, not a failure per file.
        HalcyneAudioProcessor processor;
        // A refused option throws here, before any process starts. The processor is destroyed at
        // the end of the block.
        configureProcessor (processor, options);
    }

    BatchSettings settings;
    settings.renderer = renderer;
    settings.options = options.renderOptions;
    // A jobs value of 0 means one job per CPU, and at least one.
    settings.jobs = options.jobs > 0 ? options.jobs : juce::jmax (1, juce::SystemStats::getNumCpus());
    return runBatch (planBatch (options.inputs, options.outputFolder), settings, out, err);
}

int runOne (const Options& options, std::ostream& out, std::ostream& err)
{
    HalcyneAudioProcessor processor;
    if (options.listParams)
    {
        out << describeParameters (processor);
        return 0;
    }
    if (options.listPresets)
    {
        const auto listing = processor.getPresets();
        for (const auto& entry : *listing["presets"].getArray())
            out << (entry["factory"] ? entry["category"].toString() : juce::String ("User")) << ": " << entry["name"].toString() << "\n";
        return 0;
    }

    // Paths are checked before any setting is applied, so a clobbering output fails before any
    // work is done.
    checkOutputPaths (options);
    configureProcessor (processor, options);

    // The state as set up, written only once everything asked for succeeded.
    juce::MemoryBlock stateBlock;
    if (options.saveState != juce::File())
        processor.getStateInformation (stateBlock);

    if (options.demo || options.input != juce::File())
        renderToFile (processor, options, out, err);

    if (options.saveState != juce::File())
    {
        // Reached only if the render, when there was one, did not throw.
        writeFileAtomically (options.saveState, stateBlock, "state");
        out << "Wrote state " << options.saveState.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, const juce::File& renderer)
{
    try
    {
        const auto options = parseOptions (args);
        if (options.help)
        {
            out << usageText();
            return 0;
        }
        if (options.isBatch())
            return runBatchOf (options, renderer, out, err);
        return runOne (options, out, err);
    }
    catch (const RenderError& error)
    {
        err << "halcyne-render: " << error.message << "\n";
        // Exit code 2 for command-line and render errors, distinct from a batch's 1 for failed
        // files.
        return 2;
    }
    catch (const std::exception& error)
    {
        // Out of memory or a framework failure: still one line, still no output.
        err << "halcyne-render: the render failed (" << error.what() << ")\n";
        return 2;
    }
}
} // namespace nuvar::render
