/*
 * Draws a progress line that overwrites itself on a stream. Each update derives speed and time
 * left from the samples done and the elapsed clock time. Once a quiet start period has passed, it
 * redraws with a carriage return at most every quarter second. The widest line drawn so far is
 * remembered, so shorter lines are padded over longer ones and finish can blank it. finish also
 * disables further updates, and running it again from the destructor writes nothing more.
 */
#include "ProgressLine.h"

#include <chrono>
#include <cmath>

namespace nuvar::render
{
namespace
{
// A render that ends sooner than this shows no progress at all.
constexpr double quietStartSeconds = 2.0;

// HALCYNE_PROGRESS_AFTER_SECONDS moves that start, so a test can see the line on
// a render whose length does not depend on the machine's speed.
double quietStartFromEnvironment()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("HALCYNE_PROGRESS_AFTER_SECONDS", {}).trim();
    // Negative values are clamped to 0. Text that getDoubleValue cannot read also gives 0, so the
    // line may appear at once.
    return text.isEmpty() ? quietStartSeconds : juce::jmax (0.0, text.getDoubleValue());
}
constexpr double redrawSeconds = 0.25;

double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

juce::String clockText (double seconds)
{
    // Rounds to whole seconds first: 3725 s gives "1:02:05" and 65 s gives "1:05". Negative times
    // show as "0:00".
    const auto whole = (juce::int64) std::llround (juce::jmax (0.0, seconds));
    const auto hours = whole / 3600, minutes = (whole / 60) % 60, rest = whole % 60;
    juce::String text;
    if (hours > 0)
        text << hours << ":" << juce::String (minutes).paddedLeft ('0', 2);
    else
        text << minutes;
    return text << ":" << juce::String (rest).paddedLeft ('0', 2);
}
} // namespace

ProgressLine::ProgressLine (std::ostream& streamToUse, bool enabledToUse, double sampleRateToUse,
                            std::function<double()> secondsNow)
    : stream (streamToUse), enabled (enabledToUse), sampleRate (sampleRateToUse),
      clock (secondsNow ? std::move (secondsNow) : std::function<double()> (steadySeconds)),
      quietStart (quietStartFromEnvironment())
{
    // Read after the clock is set, so elapsed time counts from construction, not from the first
    // update.
    startTime = clock();
}

ProgressLine::~ProgressLine()
{
    finish();
}

juce::String ProgressLine::describe (double fractionDone, double speed, double secondsLeft)
{
    constexpr int barWidth = 30;
    const double fraction = juce::jlimit (0.0, 1.0, fractionDone);
    // Example: 0.5 done fills 15 of the 30 cells and prints " 50%". Fractions outside 0..1 are
    // clamped first.
    const int filled = (int) (fraction * barWidth);
    return juce::String ((int) (fraction * 100.0)).paddedLeft (' ', 3) + "% ["
           + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled) + "] "
           + juce::String (speed, 1) + "x real time, " + clockText (secondsLeft) + " left";
}

void ProgressLine::update (juce::int64 samplesDone, juce::int64 samplesTotal)
{
    // Updates after finish do nothing, since finish clears `enabled`.
    if (! enabled || samplesTotal <= 0)
        return;
    const double now = clock();
    const double elapsed = now - startTime;
    // The first draw after the quiet start is never throttled because drawnWidth is still 0; later
    // draws wait 0.25 s.
    if (elapsed < quietStart || (drawnWidth > 0 && now - lastDrawTime < redrawSeconds))
        return;
    lastDrawTime = now;

    const double audioDone = (double) samplesDone / sampleRate;
    const double speed = audioDone / juce::jmax (1.0e-9, elapsed);
    // Time left is the remaining audio seconds divided by the speed: 30 s of audio left at 2x
    // gives 15 s. A zero speed shows 0:00.
    const double secondsLeft = speed > 0.0 ? (double) (samplesTotal - samplesDone) / sampleRate / speed : 0.0;
    const auto text = describe ((double) samplesDone / (double) samplesTotal, speed, secondsLeft).toStdString();
    // Pad over a longer line drawn before.
    stream << "\r" << text << std::string (drawnWidth > text.size() ? drawnWidth - text.size() : 0, ' ') << std::flush;
    drawnWidth = juce::jmax (drawnWidth, text.size());
}

void ProgressLine::finish()
{
    if (drawnWidth > 0)
        stream << "\r" << std::string (drawnWidth, ' ') << "\r" << std::flush;
    drawnWidth = 0;
    enabled = false;
}
} // namespace nuvar::render
