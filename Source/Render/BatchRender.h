#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

namespace nuvar::render
{
struct BatchFile
{
    juce::File input, output;
};

struct BatchSettings
{
    juce::File renderer;          // the program run once per file
    juce::StringArray options;    // passed to every run, before its input and output
    int jobs = 1;                 // runs at the same time
};

// Where each input of a batch goes: DIR/<input's name>.wav.
std::vector<BatchFile> planBatch (const juce::StringArray& inputs, const juce::File& outputFolder);

// Renders every file, each in a renderer process of its own (so a file that
// brings its renderer down costs only that file), at most `jobs` at a time.
// Reports each file's result, then a summary of files, audio duration, wall
// time and speed. Returns 0 when every file was rendered, 1 otherwise.
int runBatch (const std::vector<BatchFile>& files, const BatchSettings& settings, std::ostream& out, std::ostream& err);
} // namespace nuvar::render
