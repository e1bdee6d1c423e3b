#include "RenderSession.h"

#include "DemoSong.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace nuvar::render
{
juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds ((double) samplePosition / rate);
    info.setPpqPosition ((double) samplePosition / rate * bpm / 60.0);
    info.setIsPlaying (true);
    return info;
}

namespace
{
struct UsageError
{
    juce::String message;
};

bool parseNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return false;
    result = value;
    return true;
}

juce::String formatValue (float value)
{
    return juce::String (value, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::AudioChannelSet channelSetFor (int numChannels)
{
    return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

double levelDb (double linear)
{
    return linear > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (linear)) : -100.0;
}
} // namespace

//==============================================================================
juce::String setParameterFromText (HalcyneAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));
    if (parameter == nullptr)
        return "unknown parameter '" + id + "' (halcyne-render --list-params lists them)";

    float plainValue = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        double index = 0.0;
        int found = choice->choices.indexOf (text.trim(), true);
        if (found < 0 && parseNumber (text, index) && index == std::floor (index))
            found = (index >= 0.0 && index < choice->choices.size()) ? (int) index : -2;
        if (found < 0)
            return "'" + text + "' is not a choice of '" + id + "' (" + choice->choices.joinIntoString (", ")
                   + ", or an index from 0 to " + juce::String (choice->choices.size() - 1) + ")";
        plainValue = (float) found;
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto word = text.trim().toLowerCase();
        if (word == "1" || word == "on" || word == "true")
            plainValue = 1.0f;
        else if (word == "0" || word == "off" || word == "false")
            plainValue = 0.0f;
        else
            return "'" + text + "' is not a switch value for '" + id + "' (use 0, 1, on or off)";
    }
    else
    {
        double value = 0.0;
        if (! parseNumber (text, value))
            return "'" + text + "' is not a number for '" + id + "'";
        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end)
            return "value " + text.trim() + " for '" + id + "' is out of range (" + formatValue (range.start)
                   + " to " + formatValue (range.end) + ")";
        plainValue = (float) value;
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    return {};
}

juce::String describeParameters (HalcyneAudioProcessor& processor)
{
    juce::String text;
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        const float defaultPlain = parameter->convertFrom0to1 (parameter->getDefaultValue());
        juce::String line = parameter->getParameterID().paddedRight (' ', 16);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            line << "choice  " << choice->choices.joinIntoString ("|") << "  default "
                 << choice->choices[(int) defaultPlain] << " (" << (int) defaultPlain << ")";
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            line << "bool    off|on  default " << (defaultPlain > 0.5f ? "on" : "off");
        else
        {
            const auto& range = parameter->getNormalisableRange();
            line << "float   " << formatValue (range.start) << " to " << formatValue (range.end);
            if (parameter->getLabel().isNotEmpty())
                line << " " << parameter->getLabel();
            line << "  default " << formatValue (defaultPlain) << "  skew " << formatValue (range.skew);
        }
        text << line << "\n";
    }
    return text;
}

//==============================================================================
juce::AudioBuffer<float> renderThrough (HalcyneAudioProcessor& processor,
                                        const juce::AudioBuffer<float>& input,
                                        const RenderSettings& settings)
{
    const int numChannels = juce::jlimit (1, 2, input.getNumChannels());
    const int blockSize = juce::jmax (1, settings.blockSize);
    const int inputLength = input.getNumSamples();
    const int totalLength = inputLength + juce::jmax (0, settings.tailSamples);
    const auto* sidechain = settings.sidechain;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (numChannels));
    layout.inputBuses.add (sidechain != nullptr ? channelSetFor (juce::jlimit (1, 2, sidechain->getNumChannels()))
                                                : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (channelSetFor (numChannels));
    processor.setBusesLayout (layout);

    FixedTempoPlayHead playHead (settings.bpm, settings.sampleRate);
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (settings.sampleRate, blockSize);
    processor.syncImpulseResponseShapingToParameters();
    processor.prepareToPlay (settings.sampleRate, blockSize);
    if (processor.getConvolution().isReady())
        processor.waitForImpulseResponse (10000);

    const int bufferChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (bufferChannels, blockSize);
    juce::AudioBuffer<float> output (numChannels, totalLength);
    juce::MidiBuffer midi;

    auto copyIn = [] (juce::AudioBuffer<float>&& bus, const juce::AudioBuffer<float>& source, int start, int count)
    {
        bus.clear();
        const int available = juce::jlimit (0, count, source.getNumSamples() - start);
        for (int ch = 0; ch < bus.getNumChannels() && available > 0; ++ch)
            bus.copyFrom (ch, 0, source, juce::jmin (ch, source.getNumChannels() - 1), start, available);
    };

    for (int start = 0; start < totalLength; start += blockSize)
    {
        const int count = juce::jmin (blockSize, totalLength - start);
        block.setSize (bufferChannels, count, false, false, true);
        block.clear();
        copyIn (processor.getBusBuffer (block, true, 0), input, start, count);
        if (sidechain != nullptr && processor.getBusCount (true) > 1 && processor.getChannelCountOfBus (true, 1) > 0)
            copyIn (processor.getBusBuffer (block, true, 1), *sidechain, start, count);

        processor.processBlock (block, midi);
        playHead.advance (count);

        const auto outBus = processor.getBusBuffer (block, false, 0);
        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, outBus, ch, 0, count);

        if (settings.afterBlock)
            settings.afterBlock (start, count);
        if (settings.progress)
            settings.progress ((double) (start + count) / (double) totalLength);
    }

    processor.releaseResources();
    processor.setPlayHead (nullptr);
    return output;
}

//==============================================================================
namespace
{
struct Options
{
    juce::File input, output, sidechain, impulseResponse, state, saveState;
    juce::String preset;
    bool demo = false;
    bool listParams = false;
    bool listPresets = false;
    bool help = false;
    int blockSize = 512;
    double bpm = 120.0;
    double tailSeconds = 2.0;
    juce::StringArray sets;
};

const char* usageText()
{
    return "usage: halcyne-render IN.wav OUT.wav [options]\n"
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
           "  --save-state FILE  write the resulting state block\n";
}

Options parseOptions (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto nextValue = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw UsageError { "option " + arg + " needs a value" };
            return args[++i];
        };
        auto nextNumber = [&] (double minimum, double maximum) -> double
        {
            const auto text = nextValue();
            double value = 0.0;
            if (! parseNumber (text, value))
                throw UsageError { "'" + text + "' is not a number for " + arg };
            if (value < minimum || value > maximum)
                throw UsageError { "value " + text + " for " + arg + " is out of range (" + juce::String (minimum)
                                   + " to " + juce::String (maximum) + ")" };
            return value;
        };

        if (arg == "--demo")
            options.demo = true;
        else if (arg == "--list-params")
            options.listParams = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--preset")
            options.preset = nextValue();
        else if (arg == "--ir")
            options.impulseResponse = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
        else if (arg == "--state")
            options.state = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
        else if (arg == "--save-state")
            options.saveState = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--set")
            options.sets.add (nextValue());
        else if (arg == "--bpm")
            options.bpm = nextNumber (20.0, 999.0);
        else if (arg == "--block")
        {
            const double value = nextNumber (1.0, 65536.0);
            if (value != std::floor (value))
                throw UsageError { "--block needs a whole number of samples" };
            options.blockSize = (int) value;
        }
        else if (arg == "--tail")
            options.tailSeconds = nextNumber (0.0, 600.0);
        else if (arg == "--sidechain")
            options.sidechain = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
        else if (arg.startsWith ("--"))
            throw UsageError { "unknown option " + arg };
        else
            positional.add (arg);
    }

    if (options.help || options.listParams || options.listPresets)
        return options;
    if (options.saveState != juce::File() && ! options.demo && positional.isEmpty())
        return options; // only write the state

    const int expected = options.demo ? 1 : 2;
    if (positional.size() != expected)
        throw UsageError { options.demo ? juce::String ("--demo takes one output file") : juce::String ("expected an input and an output file") };

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (! options.demo)
        options.input = cwd.getChildFile (positional[0]);
    options.output = cwd.getChildFile (positional[expected - 1]);
    return options;
}

std::unique_ptr<juce::AudioFormatReader> openAudio (juce::AudioFormatManager& formats, const juce::File& file, const char* what)
{
    if (! file.existsAsFile())
        throw UsageError { juce::String (what) + " file not found: " + file.getFullPathName() };
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw UsageError { juce::String (what) + " file is not readable audio: " + file.getFullPathName() };
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw UsageError { juce::String (what) + " file must be mono or stereo, not " + juce::String (reader->numChannels)
                           + " channels: " + file.getFullPathName() };
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
        throw UsageError { juce::String (what) + " file is too long: " + file.getFullPathName() };
    return reader;
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

void writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& destination)
{
    const auto parent = destination.getParentDirectory();
    if (! parent.isDirectory())
        throw UsageError { "output folder does not exist: " + parent.getFullPathName() };

    // Write next to the destination, then move into place, so a failure never
    // leaves a partial file under the requested name.
    const auto temporary = parent.getNonexistentChildFile ("." + destination.getFileName() + ".partial", "", false);
    bool ok = false;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (temporary.createOutputStream());
        if (stream != nullptr)
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
            if (writer != nullptr)
            {
                stream.release(); // the writer owns the stream now
                ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
                writer.reset();
            }
        }
    }
    if (! ok || ! temporary.moveFileTo (destination))
    {
        temporary.deleteFile();
        throw UsageError { "cannot write output file: " + destination.getFullPathName() };
    }
}

class ProgressBar
{
public:
    explicit ProgressBar (bool enabledToUse) : enabled (enabledToUse) {}
    ~ProgressBar()
    {
        if (enabled && drawn)
            std::fprintf (stderr, "\r%60s\r", "");
    }

    void update (double fraction)
    {
        if (! enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn && now - lastDraw < std::chrono::milliseconds (100) && fraction < 1.0)
            return;
        lastDraw = now;
        drawn = true;
        const int width = 40;
        const int filled = (int) (fraction * width);
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '.').c_str(), (int) (fraction * 100.0));
        std::fflush (stderr);
    }

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDraw;
};
} // namespace

int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    try
    {
        const auto options = parseOptions (args);
        if (options.help)
        {
            out << usageText();
            return 0;
        }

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
                out << (entry["factory"] ? entry["category"].toString() : juce::String ("User")) << ": "
                    << entry["name"].toString() << "\n";
            return 0;
        }

        if (options.state != juce::File())
        {
            juce::MemoryBlock block;
            if (! options.state.existsAsFile() || ! options.state.loadFileAsData (block))
                throw UsageError { "state file not found: " + options.state.getFullPathName() };
            if (! processor.restoreState (block.getData(), (int) block.getSize()))
                throw UsageError { "not a saved Halcyne state: " + options.state.getFullPathName() };
        }

        if (options.preset.isNotEmpty())
        {
            bool known = nuvar::PresetManager::fileForPreset (options.preset).existsAsFile();
            const auto listing = processor.getPresets();
            for (const auto& entry : *listing["presets"].getArray())
                known = known || (entry["factory"] && entry["name"].toString() == options.preset);
            if (! known)
                throw UsageError { "unknown preset '" + options.preset + "' (halcyne-render --list-presets lists them)" };
            processor.loadPreset (options.preset);
            if (processor.currentPresetName != options.preset)
                throw UsageError { "preset '" + options.preset + "' could not be loaded" };
        }

        if (options.impulseResponse != juce::File())
        {
            if (! options.impulseResponse.existsAsFile())
                throw UsageError { "impulse response file not found: " + options.impulseResponse.getFullPathName() };
            if (! processor.loadImpulseResponseFile (options.impulseResponse))
                throw UsageError { "impulse response file is not readable audio: " + options.impulseResponse.getFullPathName() };
            bool engineChosen = false;
            for (const auto& assignment : options.sets)
                engineChosen = engineChosen || assignment.upToFirstOccurrenceOf ("=", false, false).trim() == "revEngine";
            if (! engineChosen)
                setParameterFromText (processor, "revEngine", "2");
        }

        for (const auto& assignment : options.sets)
        {
            const int equals = assignment.indexOfChar ('=');
            if (equals <= 0)
                throw UsageError { "--set needs id=value, not '" + assignment + "'" };
            const auto error = setParameterFromText (processor, assignment.substring (0, equals).trim(),
                                                     assignment.substring (equals + 1));
            if (error.isNotEmpty())
                throw UsageError { error };
        }

        if (options.saveState != juce::File())
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            if (! options.saveState.getParentDirectory().isDirectory() || ! options.saveState.replaceWithData (block.getData(), block.getSize()))
                throw UsageError { "cannot write state file: " + options.saveState.getFullPathName() };
            if (! options.demo && options.input == juce::File())
            {
                out << "Wrote state " << options.saveState.getFullPathName() << "\n";
                return 0;
            }
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        juce::AudioBuffer<float> input;
        double sampleRate = demo::defaultSampleRate;
        if (options.demo)
            input = demo::synthesise (sampleRate);
        else
        {
            auto reader = openAudio (formats, options.input, "input");
            sampleRate = reader->sampleRate;
            input = readAll (*reader);
        }

        juce::AudioBuffer<float> sidechain;
        if (options.sidechain != juce::File())
        {
            auto reader = openAudio (formats, options.sidechain, "sidechain");
            if (std::abs (reader->sampleRate - sampleRate) > 0.5)
                throw UsageError { "sidechain sample rate (" + juce::String (reader->sampleRate) + " Hz) differs from the input's ("
                                   + juce::String (sampleRate) + " Hz)" };
            sidechain = readAll (*reader);
        }

        RenderSettings settings;
        settings.sampleRate = sampleRate;
        settings.blockSize = options.blockSize;
        settings.bpm = options.bpm;
        settings.tailSamples = (int) std::lround (options.tailSeconds * sampleRate);
        settings.sidechain = options.sidechain != juce::File() ? &sidechain : nullptr;

        const double audioSeconds = (input.getNumSamples() + settings.tailSamples) / sampleRate;
        ProgressBar progressBar (isatty (STDERR_FILENO) != 0 && audioSeconds > 4.0);
        settings.progress = [&progressBar] (double fraction) { progressBar.update (fraction); };

        const auto startTime = std::chrono::steady_clock::now();
        const auto rendered = renderThrough (processor, input, settings);
        const double cpuSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();

        writeWav (rendered, sampleRate, options.output);

        double peak = 0.0, sumSquares = 0.0;
        for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
            {
                const double x = rendered.getSample (ch, i);
                peak = std::max (peak, std::abs (x));
                sumSquares += x * x;
            }
        const double rms = std::sqrt (sumSquares / juce::jmax (1, rendered.getNumChannels() * rendered.getNumSamples()));
        const double seconds = rendered.getNumSamples() / sampleRate;

        out << "Wrote " << options.output.getFullPathName() << ": "
            << juce::String (seconds, 2) << " s, " << juce::String (sampleRate, 0) << " Hz, "
            << rendered.getNumChannels() << " ch, peak " << juce::String (levelDb (peak), 1) << " dBFS, RMS "
            << juce::String (levelDb (rms), 1) << " dBFS, " << juce::String (seconds / juce::jmax (1.0e-9, cpuSeconds), 1)
            << "x real time\n";
        return 0;
    }
    catch (const UsageError& error)
    {
        err << "halcyne-render: " << error.message << "\n";
        return 2;
    }
}
} // namespace nuvar::render
