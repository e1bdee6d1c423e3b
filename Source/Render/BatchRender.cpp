/*
 * Renders a batch of audio files by launching one renderer process per file, up to a job limit,
 * and polling until each has ended. Each process's printed output is turned into a success or a
 * failure. runBatch owns the loop: it starts processes while slots are free, refuses a second
 * input bound for an output already taken, and reports each file as it finishes. At the end it
 * totals rendered files and audio length into one summary line and maps the result to an exit
 * code.
 */
#include "BatchRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace nuvar::render
{
namespace
{
// How long the loop sleeps between checks of the running processes; it bounds how late a finished
// file is noticed.
constexpr auto pollInterval = std::chrono::milliseconds (20);

struct Outcome
{
    bool rendered = false;
    juce::String message;     // the renderer's error, or its report
    double audioSeconds = 0.0;
};

struct RunningFile
{
    size_t index = 0;
    std::unique_ptr<juce::ChildProcess> process;
};

// Reads the rendered file's header for its length. An unreadable file or a zero sample rate gives
// 0, which only lowers the summary's audio total.
double audioSecondsOf (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr && reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
}

// The renderer writes "Wrote ..." when it succeeded and "halcyne-render: ..."
// on failure; a run that printed neither ended without finishing (killed or
// crashed: the exit code of a process ended by a signal does not say so).
Outcome outcomeOf (const juce::String& printed, const BatchFile& file)
{
    Outcome outcome;
    for (const auto& line : juce::StringArray::fromLines (printed))
    {
        if (line.startsWith ("halcyne-render: "))
            outcome.message = line.fromFirstOccurrenceOf ("halcyne-render: ", false, false);
        else if (line.startsWith ("Wrote ") && outcome.message.isEmpty())
        {
            outcome.rendered = true;
            // The report is the text after the first ": ", which is what the single-file renderer
            // prints after the output path: duration, rate, channels, levels and speed.
            outcome.message = line.fromFirstOccurrenceOf (": ", false, false);
        }
    }
    if (! outcome.rendered && outcome.message.isEmpty())
        outcome.message = "the renderer stopped without finishing";
    if (outcome.rendered)
        outcome.audioSeconds = audioSecondsOf (file.output);
    return outcome;
}

std::unique_ptr<juce::ChildProcess> startRender (const BatchSettings& settings, const BatchFile& file)
{
    // The command is the renderer, then the batch's shared options, then --quiet so that no
    // progress line mixes into the captured output, then the input and output paths.
    juce::StringArray command { settings.renderer.getFullPathName() };
    command.addArray (settings.options);
    command.addArray ({ "--quiet", file.input.getFullPathName(), file.output.getFullPathName() });
    auto process = std::make_unique<juce::ChildProcess>();
    // Both streams are captured because the success line goes to standard output and the failure
    // line to standard error. A start failure returns null, and that file fails without running.
    if (! process->start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return nullptr;
    return process;
}

juce::String durationText (double seconds)
{
    // Rounds to tenths before splitting, so 59.96 s becomes 600 tenths: minutes 1, rest 0.0 padded
    // to "00.0", giving "1:00.0" rather than "0:60.0". Likewise 75.3 s gives "1:15.3".
    const auto tenths = (juce::int64) std::llround (seconds * 10.0);
    const auto minutes = tenths / 600;
    const auto rest = (double) (tenths % 600) / 10.0;
    return juce::String (minutes) + ":" + juce::String (rest, 1).paddedLeft ('0', 4);
}

void report (const BatchFile& file, const Outcome& outcome, std::ostream& out, std::ostream& err)
{
    if (outcome.rendered)
        out << "ok     " << file.input.getFullPathName() << " -> " << file.output.getFullPathName() << ": " << outcome.message << "\n";
    else
        err << "halcyne-render: failed " << file.input.getFullPathName() << ": " << outcome.message << "\n";
}
} // namespace

std::vector<BatchFile> planBatch (const juce::StringArray& inputs, const juce::File& outputFolder)
{
    std::vector<BatchFile> files;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& input : inputs)
    {
        const auto file = cwd.getChildFile (input);
        files.push_back ({ file, outputFolder.getChildFile (file.getFileNameWithoutExtension() + ".wav") });
    }
    return files;
}

int runBatch (const std::vector<BatchFile>& files, const BatchSettings& settings, std::ostream& out, std::ostream& err)
{
    const auto startTime = std::chrono::steady_clock::now();
    // Indexed like `files`, so the summary totals results in input order, whatever order the
    // processes finish in.
    std::vector<Outcome> outcomes (files.size());
    std::vector<RunningFile> running;
    std::set<juce::String> outputsTaken;
    size_t next = 0, finished = 0;

    // Records and reports a file at once, so results print in completion order. `finished` counts
    // every file, failed ones included, and ends the outer loop.
    auto finish = [&] (size_t index, Outcome outcome)
    {
        outcomes[index] = std::move (outcome);
        report (files[index], outcomes[index], out, err);
        ++finished;
    };

    while (finished < files.size())
    {
        // A jobs value below 1 is treated as 1. A file that is refused or cannot start finishes
        // inside this loop and frees its slot at once, so further files are tried in the same
        // pass.
        while (running.size() < (size_t) juce::jmax (1, settings.jobs) && next < files.size())
        {
            const auto index = next++;
            // Two inputs with the same name (from different folders) would
            // write one output: the second is refused rather than overwrite the first.
            if (! outputsTaken.insert (files[index].output.getFullPathName()).second)
            {
                finish (index, { false, "another input of this batch is written to " + files[index].output.getFullPathName(), 0.0 });
                continue;
            }
            auto process = startRender (settings, files[index]);
            if (process == nullptr)
                finish (index, { false, "cannot start the renderer " + settings.renderer.getFullPathName(), 0.0 });
            else
                running.push_back ({ index, std::move (process) });
        }

        for (auto it = running.begin(); it != running.end();)
        {
            if (it->process->isRunning())
            {
                ++it;
                continue;
            }
            // The output is read only once the process has stopped running.
            const auto printed = it->process->readAllProcessOutput();
            finish (it->index, outcomeOf (printed, files[it->index]));
            // erase returns the next element, so the iterator is not advanced separately here.
            it = running.erase (it);
        }
        // Sleeps on every pass, including the last one, before `finished` is checked again.
        std::this_thread::sleep_for (pollInterval);
    }

    int rendered = 0;
    double audioSeconds = 0.0;
    for (const auto& outcome : outcomes)
    {
        rendered += outcome.rendered ? 1 : 0;
        audioSeconds += outcome.audioSeconds;
    }
    const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
    // Counts every file not rendered: refused duplicates, processes that would not start, and
    // renderer failures.
    const int failed = (int) files.size() - rendered;
    // The speed is audio time over wall time, with a 1e-9 s floor on the divisor; for example, 120
    // s of audio in 30 s prints "4.0x real time".
    out << files.size() << (files.size() == 1 ? " file: " : " files: ") << rendered << " rendered, " << failed << " failed; "
        << durationText (audioSeconds) << " of audio in " << durationText (wallSeconds) << " ("
        << juce::String (audioSeconds / juce::jmax (1.0e-9, wallSeconds), 1) << "x real time, " << juce::jmax (1, settings.jobs)
        << (settings.jobs == 1 ? " job)\n" : " jobs)\n");
    // Exit code 1 when any file failed. runCommandLine returns 2 for errors found before the batch
    // started.
    return failed == 0 ? 0 : 1;
}
} // namespace nuvar::render
