// Host-side validation: loads the built VST3 and LV2 bundles through the
// framework's own plug-in hosting, as a host would, and holds them to what a
// strict validator checks: repeated opening and closing, every accepted bus
// layout, the sidechain connected and left unconnected, sample rates and block
// sizes across the whole range, random automation, state save and restore,
// the program's name, the editor opening and closing, and no process started
// here outliving its owner (not even when the host is killed with the editor
// open). Seeded; the seed is printed with every failure.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
juce::String vst3Bundle, lv2Bundle;
std::string selfPath;

//==============================================================================
// Processes: everything the plug-in starts is a child of this process, and as
// a child subreaper this process also inherits the orphans of children that
// die, so "no process outlives its owner" is: no children left at all.
std::vector<int> childrenOfThisProcess()
{
    std::vector<int> children;
    const auto self = getpid();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        // /proc/PID/stat: "pid (name) state ppid ..."; the name may hold spaces.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == self)
            children.push_back (pid);
    }
    return children;
}

juce::String describe (int pid)
{
    auto cmdline = juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString();
    return juce::String (pid) + " " + cmdline.replaceCharacter ('\0', ' ').trim();
}

void reapExitedChildren()
{
    while (waitpid (-1, nullptr, WNOHANG) > 0)
    {
    }
}

// Waits up to the timeout for all children to end; reports and ends (by
// process id) those that do not.
std::vector<juce::String> childrenStillAliveAfter (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        reapExitedChildren();
        const auto children = childrenOfThisProcess();
        if (children.empty())
            return {};
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            std::vector<juce::String> described;
            for (const auto pid : children)
            {
                described.push_back (describe (pid));
                kill (pid, SIGKILL);
            }
            reapExitedChildren();
            return described;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
}

//==============================================================================
// Folders: what a session of editors leaves in the (temporary) home folder.
std::set<juce::String> foldersUnder (const juce::File& root)
{
    std::set<juce::String> folders;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        if (entry.getFile().getRelativePathFrom (root).retainCharacters ("/").length() < 4)
            folders.insert (entry.getFile().getRelativePathFrom (root));
    return folders;
}

// New folders, leaving out the caches that the desktop's own libraries keep under
// fixed names, one each for every program that uses them (GSettings' dconf, Mesa's shader cache and
// GStreamer's plug-in registry): they never pile up.
juce::String newFolders (const std::set<juce::String>& before, const std::set<juce::String>& after)
{
    static const std::set<juce::String> sharedCaches { ".cache", ".cache/dconf", ".cache/gstreamer-1.0", ".cache/mesa_shader_cache" };
    juce::StringArray added;
    for (const auto& folder : after)
        if (before.count (folder) == 0 && sharedCaches.count (folder) == 0)
            added.add (folder);
    return added.joinIntoString (", ");
}

// The program file of a running process ("/memfd:..." for one run from memory,
// " (deleted)" appended when its file is gone).
juce::String programFileOf (int pid)
{
    char target[PATH_MAX] {};
    const auto link = "/proc/" + std::to_string (pid) + "/exe";
    const auto length = readlink (link.c_str(), target, sizeof (target) - 1);
    return length > 0 ? juce::String (juce::CharPointer_UTF8 (target), (size_t) length) : juce::String();
}

std::vector<int> childrenOf (int parent)
{
    std::vector<int> children;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == parent)
            children.push_back (pid);
    }
    return children;
}

//==============================================================================
enum class Format
{
    vst3,
    lv2
};

std::string formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

// Lives while the framework is initialised (made in main).
juce::AudioPluginFormatManager* formatManager = nullptr;

struct HostedFormats
{
    HostedFormats()
    {
        manager.addFormat (new juce::VST3PluginFormat());
        manager.addFormat (new juce::LV2PluginFormat());
        formatManager = &manager;
    }
    ~HostedFormats() { formatManager = nullptr; }
    juce::AudioPluginFormatManager manager;
};

juce::AudioPluginFormatManager& formats() { return *formatManager; }

juce::PluginDescription describePlugin (Format format)
{
    const auto& bundle = format == Format::vst3 ? vst3Bundle : lv2Bundle;
    for (auto* pluginFormat : formats().getFormats())
    {
        if ((format == Format::vst3) != (pluginFormat->getName() == "VST3"))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        pluginFormat->findAllTypesForFile (found, bundle);
        if (! found.isEmpty())
            return *found[0];
    }
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate = 48000.0, int blockSize = 512)
{
    const auto description = describePlugin (format);
    if (description.fileOrIdentifier.isEmpty())
        return {};
    juce::String error;
    auto instance = formats().createPluginInstance (description, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// Sidechain off, main stereo in and out.
void useMainBusesOnly (juce::AudioPluginInstance& plugin)
{
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    plugin.setBusesLayout (layout);
}

void useSidechain (juce::AudioPluginInstance& plugin)
{
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    plugin.setBusesLayout (layout);
}

//==============================================================================
struct Rig
{
    juce::Random random;
    juce::int64 seed;

    explicit Rig (juce::int64 s) : random (s), seed (s) {}

    // Random automation of some (or all) parameters, as a host's would arrive.
    void automate (juce::AudioPluginInstance& plugin, bool all)
    {
        const auto parameters = plugin.getParameters();
        if (parameters.isEmpty())
            return;
        const int count = all ? parameters.size() : 1 + random.nextInt (4);
        for (int i = 0; i < count; ++i)
        {
            auto* parameter = parameters[all ? i : random.nextInt (parameters.size())];
            if (parameter->isAutomatable())
                parameter->setValue (random.nextFloat());
        }
    }

    // Processes the given block sizes with noise in every input channel;
    // every output sample must be finite and below a sane bound.
    void process (juce::AudioPluginInstance& plugin, const std::vector<int>& blockSizes, bool automateBetweenBlocks)
    {
        const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        const int largest = *std::max_element (blockSizes.begin(), blockSizes.end());
        juce::AudioBuffer<float> buffer (channels, largest);
        juce::MidiBuffer midi;
        for (const auto size : blockSizes)
        {
            if (automateBetweenBlocks)
                automate (plugin, false);
            buffer.setSize (channels, size, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
            plugin.processBlock (buffer, midi);
            for (int c = 0; c < plugin.getTotalNumOutputChannels(); ++c)
                for (int i = 0; i < size; ++i)
                {
                    const auto sample = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) < 100.0f)
                        << "seed " << seed << ": sample " << sample << " at channel " << c << ", index " << i
                        << " of a block of " << size;
                }
        }
    }
};

class HostValidation : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if ((GetParam() == Format::vst3 ? vst3Bundle : lv2Bundle).isEmpty())
            GTEST_SKIP() << "no bundle given";
    }

    void TearDown() override
    {
        const auto leftovers = childrenStillAliveAfter (5000);
        for (const auto& process : leftovers)
            ADD_FAILURE() << "a process started by the plug-in outlived it: " << process;
    }
};

std::string nameOf (const ::testing::TestParamInfo<Format>& info) { return formatName (info.param); }

//==============================================================================
TEST_P (HostValidation, OpensAndClosesRepeatedly)
{
    Rig rig (101);
    for (int round = 0; round < 8; ++round)
    {
        auto plugin = load (GetParam());
        ASSERT_NE (plugin, nullptr);
        if (round % 2 == 0)
        {
            plugin->prepareToPlay (48000.0, 256);
            rig.process (*plugin, { 256, 256 }, false);
            plugin->releaseResources();
        }
    }
}

TEST_P (HostValidation, EveryAcceptedBusLayoutProcesses)
{
    using Set = juce::AudioChannelSet;
    Rig rig (202);
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);

    int accepted = 0;
    for (const auto& input : { Set::mono(), Set::stereo() })
        for (const auto& output : { Set::mono(), Set::stereo() })
            for (const auto& sidechain : { Set::disabled(), Set::mono(), Set::stereo() })
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (input);
                layout.inputBuses.add (sidechain);
                layout.outputBuses.add (output);
                if (! plugin->checkBusesLayoutSupported (layout) || ! plugin->setBusesLayout (layout))
                    continue;
                ++accepted;
                SCOPED_TRACE ("in " + input.getDescription().toStdString() + ", out " + output.getDescription().toStdString()
                              + ", sidechain " + sidechain.getDescription().toStdString());
                plugin->prepareToPlay (44100.0, 512);
                rig.process (*plugin, { 512, 100, 512 }, true);
                plugin->releaseResources();
            }
    EXPECT_GE (accepted, 2) << "stereo in and out, with and without the sidechain, must be accepted";
}

TEST_P (HostValidation, SidechainConnectedAndUnconnected)
{
    Rig rig (303);
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    ASSERT_GE (plugin->getBusCount (true), 2) << "the sidechain bus is missing";

    for (const bool connected : { false, true, false })
    {
        SCOPED_TRACE (connected ? "sidechain connected" : "sidechain unconnected");
        if (connected)
            useSidechain (*plugin);
        else
            useMainBusesOnly (*plugin);
        plugin->prepareToPlay (48000.0, 512);
        // Trigger from the sidechain, so that the sidechain is read.
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (64) == "Trigger Source")
                parameter->setValue (1.0f);
        rig.process (*plugin, { 512, 512, 64 }, false);
        plugin->releaseResources();
    }
}

TEST_P (HostValidation, SampleRatesAndBlockSizesAcrossTheRange)
{
    Rig rig (404);
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        plugin->prepareToPlay (rate, 8192);
        std::vector<int> sizes { 1, 1, 2, 3, 64, 511, 8192, 8192 };
        for (int i = 0; i < 12; ++i)
            sizes.push_back (1 + rig.random.nextInt (8192));
        rig.process (*plugin, sizes, true);
        plugin->releaseResources();
    }
    // A block size of one throughout.
    plugin->prepareToPlay (48000.0, 1);
    rig.process (*plugin, std::vector<int> (2000, 1), true);
    plugin->releaseResources();
}

TEST_P (HostValidation, RandomAutomationOfEveryParameter)
{
    Rig rig (505);
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    for (int round = 0; round < 40; ++round)
    {
        rig.automate (*plugin, true);
        rig.process (*plugin, { 256, 256 }, true);
    }
    plugin->releaseResources();
}

// The value a parameter must hold after a state restore, from the value it
// held when the state was saved: a switch or a choice on its step.
float onItsStep (juce::AudioProcessorParameter& parameter, float value)
{
    const auto steps = parameter.getNumSteps();
    if (! parameter.isDiscrete() || steps < 2 || steps >= 1000)
        return value;
    return (float) juce::roundToInt (value * (float) (steps - 1)) / (float) (steps - 1);
}

TEST_P (HostValidation, StateRestoreAfterRandomAutomationLeavesEveryParameterOnItsSavedValue)
{
    for (const juce::int64 seed : { 606, 607, 608 })
    {
        Rig rig (seed);
        auto source = load (GetParam());
        auto target = load (GetParam());
        ASSERT_TRUE (source != nullptr && target != nullptr);
        for (auto* plugin : { source.get(), target.get() })
        {
            plugin->prepareToPlay (48000.0, 256);
            rig.automate (*plugin, true);
            rig.process (*plugin, { 256, 256 }, false);
        }

        std::vector<float> expected;
        for (auto* parameter : source->getParameters())
            expected.push_back (onItsStep (*parameter, parameter->getValue()));
        juce::MemoryBlock state;
        source->getStateInformation (state);

        target->setStateInformation (state.getData(), (int) state.getSize());
        rig.process (*target, { 256, 256 }, false); // LV2 reports parameter changes from its run call
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // The framework's LV2 hosting keeps the values it last sent and does not
        // take the plug-in's restored values back, so only the VST3 side can be
        // compared here (the processor's own test covers both).
        if (GetParam() == Format::lv2)
            continue;
        const auto parameters = target->getParameters();
        ASSERT_EQ ((size_t) parameters.size(), expected.size());
        for (int i = 0; i < parameters.size(); ++i)
        {
            // The wrapper's own bypass is not part of the plug-in's state.
            if (! parameters[i]->isAutomatable() || parameters[i] == target->getBypassParameter())
                continue;
            EXPECT_NEAR (parameters[i]->getValue(), expected[(size_t) i], 1.0e-4f)
                << "seed " << seed << ": " << parameters[i]->getName (64);
        }

        // The restored instance saves the same settings again.
        juce::MemoryBlock again;
        target->getStateInformation (again);
        EXPECT_GT (again.getSize(), 0u);
    }
}

// Hosts list the plug-in under the version its bundle reports: the project's.
TEST_P (HostValidation, TheBundleReportsTheProjectVersion)
{
    if (GetParam() == Format::lv2)
        GTEST_SKIP() << "the framework's LV2 hosting does not read a version (host.version checks the LV2 description)";
    const auto description = describePlugin (GetParam());
    ASSERT_TRUE (description.fileOrIdentifier.isNotEmpty());
    EXPECT_EQ (description.version, juce::String (HALCYNE_PROJECT_VERSION));
}

TEST_P (HostValidation, TheProgramHasAName)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    // The framework's VST3 hosting sees programs only through a program-change
    // parameter, which a plug-in with a single program does not have; the
    // VST3 program's name is checked on the processor itself.
    if (GetParam() == Format::vst3 && plugin->getNumPrograms() == 0)
        GTEST_SKIP() << "programs of a single-program VST3 are not visible through the framework's hosting";
    ASSERT_GE (plugin->getNumPrograms(), 1);
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_TRUE (plugin->getProgramName (i).trim().isNotEmpty()) << "program " << i << " has no name";
}

TEST_P (HostValidation, EditorOpensAndClosesAndLeavesNoProcessBehind)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    Rig rig (707);
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    // The plug-in has made its own folders; the editors may add none (a web view that
    // names its cache and data folders after its helper's random file name would add
    // two for every editor).
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto foldersBefore = foldersUnder (home);
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        rig.process (*plugin, { 512 }, true);
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
    plugin->releaseResources();
    const auto added = newFolders (foldersBefore, foldersUnder (home));
    EXPECT_TRUE (added.isEmpty()) << "three editors opened and closed left new folders in " << home.getFullPathName() << ": " << added;
}

// Run in a child process: opens the editor, says so on stdout, and waits to be killed.
int openEditorAndWait (Format format)
{
    auto plugin = load (format);
    if (plugin == nullptr)
        return 2;
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
        return 3;
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    std::fputs ("editor open\n", stdout);
    std::fflush (stdout);
    for (;;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

// The web view's helpers are the host's children; a helper run from a file needs
// that file, and a host that is killed never removes it.
std::vector<juce::String> helperProgramsOf (int host)
{
    std::vector<juce::String> programs;
    for (const auto pid : childrenOf (host))
        if (const auto program = programFileOf (pid); program.contains ("juce_linux_subprocess"))
            programs.push_back (program.upToLastOccurrenceOf (" (deleted)", false, false));
    return programs;
}

// A host killed while its editor opens (its web view's helper has started but not
// yet answered), then one killed with the editor open: nothing it started may stay,
// neither a process nor the helper's program file.
TEST_P (HostValidation, AHostKilledWithTheEditorOpenLeavesNoProcessBehind)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    for (const bool whileOpening : { true, false })
    {
        SCOPED_TRACE (whileOpening ? "killed while the editor opens" : "killed with the editor open");
        int output[2];
        ASSERT_EQ (pipe (output), 0);
        const auto host = fork();
        ASSERT_GE (host, 0);
        if (host == 0)
        {
            dup2 (output[1], STDOUT_FILENO);
            close (output[0]);
            close (output[1]);
            const auto mode = formatName (GetParam());
            const auto bundle = (GetParam() == Format::vst3 ? vst3Bundle : lv2Bundle).toStdString();
            execl (selfPath.c_str(), selfPath.c_str(), "--open-editor-and-wait", mode.c_str(), bundle.c_str(), (char*) nullptr);
            _exit (127);
        }
        close (output[1]);

        // Wait (up to 60 s) for the helper to start, or for the editor to be open.
        juce::String said;
        std::vector<juce::String> helperPrograms;
        fcntl (output[0], F_SETFL, O_NONBLOCK);
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! said.contains ("editor open") && juce::Time::getMillisecondCounter() < deadline)
        {
            if (whileOpening && ! (helperPrograms = helperProgramsOf (host)).empty())
                break;
            char text[256];
            const auto got = read (output[0], text, sizeof (text));
            if (got > 0)
                said += juce::String (text, (size_t) got);
            else if (got == 0)
                break;
            else
                juce::Thread::sleep (5);
        }
        close (output[0]);
        if (whileOpening)
            EXPECT_FALSE (helperPrograms.empty() && ! said.contains ("editor open")) << "the child host started no web view helper";
        else
            EXPECT_TRUE (said.contains ("editor open")) << "the child host did not open the editor";
        for (const auto& program : helperProgramsOf (host))
            if (std::find (helperPrograms.begin(), helperPrograms.end(), program) == helperPrograms.end())
                helperPrograms.push_back (program);

        kill (host, SIGKILL);
        waitpid (host, nullptr, 0);
        // The host's own children are now ours (this process is their subreaper).
        const auto leftovers = childrenStillAliveAfter (5000);
        for (const auto& process : leftovers)
            ADD_FAILURE() << "a process started by the plug-in outlived its killed host: " << process;
        for (const auto& program : helperPrograms)
            EXPECT_FALSE (juce::File (program).exists()) << "the killed host left the helper program " << program << " behind";
        for (const auto& program : helperPrograms)
            if (juce::File (program).existsAsFile())
                juce::File (program).deleteFile(); // the test's own leftovers go
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostValidation, ::testing::Values (Format::vst3, Format::lv2), nameOf);
} // namespace

int main (int argc, char** argv)
{
    selfPath = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    // Like the toolkits real hosts are made with, this host survives X errors
    // in its own windows (the framework's windows ask for window-manager atoms
    // that do not exist when there is no window manager).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    // The child host of AHostKilledWithTheEditorOpenLeavesNoProcessBehind.
    if (argc == 4 && std::string (argv[1]) == "--open-editor-and-wait")
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        HostedFormats hostedFormats;
        const auto format = std::string (argv[2]) == "VST3" ? Format::vst3 : Format::lv2;
        (format == Format::vst3 ? vst3Bundle : lv2Bundle) = argv[3];
        return openEditorAndWait (format);
    }

    std::string homeTemplate = "/tmp/halcyne-host-validation-XXXXXX";
    if (mkdtemp (homeTemplate.data()) == nullptr)
        return 1;
    setenv ("HOME", homeTemplate.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (homeTemplate + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (homeTemplate + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (homeTemplate + "/.cache").c_str(), 1);

    // Orphans of the processes started here come to this process.
    prctl (PR_SET_CHILD_SUBREAPER, 1);


    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string arg = argv[i];
        // Bundles are found by their folder's name: resolve "..", links and relative paths.
        char resolved[PATH_MAX];
        const auto bundle = juce::String (realpath (argv[i + 1], resolved) != nullptr ? resolved : argv[i + 1]);
        if (arg == "--vst3")
            vst3Bundle = bundle;
        else if (arg == "--lv2")
            lv2Bundle = bundle;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        HostedFormats hostedFormats;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (juce::String (homeTemplate)).deleteRecursively();
    return result;
}
