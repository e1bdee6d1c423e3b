#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <ostream>

namespace nuvar::render
{
// One line on a terminal, redrawn in place: percent done, speed as a multiple
// of real time and the time left. Nothing is drawn for renders that end
// within the first couple of seconds, and the line is wiped when the render
// ends, so the report that follows starts on a clean line.
class ProgressLine
{
public:
    // `secondsNow` is a monotonic clock in seconds (tests give their own).
    ProgressLine (std::ostream& streamToUse, bool enabledToUse, double sampleRateToUse,
                  std::function<double()> secondsNow = {});
    ~ProgressLine();

    void update (juce::int64 samplesDone, juce::int64 samplesTotal);
    void finish();

    // The line's text, without the carriage return.
    static juce::String describe (double fractionDone, double speed, double secondsLeft);

private:
    std::ostream& stream;
    bool enabled;
    double sampleRate;
    std::function<double()> clock;
    double quietStart;
    double startTime = 0.0, lastDrawTime = 0.0;
    size_t drawnWidth = 0;
};
} // namespace nuvar::render
