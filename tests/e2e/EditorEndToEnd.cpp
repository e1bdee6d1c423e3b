// End to end in a real window: the editor shows the page from the resource
// provider in the system's web view, the page builds its controls without a
// script error and finds the plug-in behind it, a native function called from
// the page answers, and dials moved on the page (a pointer drag and a typed
// value, through the page's own control code) change the processor's
// parameters. Then the assembled page: the easy view, the advanced view with
// its six panels, a preset chosen on the page, A/B switching, an upload
// through the page's own functions, and meters moving while audio with
// transients runs. Run under a (virtual) X display; leaves screenshots in the
// output folder.
//   halcyne-e2e OUTPUT_FOLDER [--idle-cpu SECONDS]
// --idle-cpu also measures the web view processes' CPU while the advanced view
// is shown and audio runs (a benchmark figure, printed, never a failure).
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <iostream>
#include <map>

#if JUCE_LINUX
 #include <csignal>
 #include <unistd.h>
#endif

namespace
{
// The processes of the machine as /proc shows them at one moment: parent, CPU
// time and resident memory, to measure what the web view's processes (the
// framework's helper and the engine's web and network processes, all
// descended from this one) cost.
struct ProcessSnapshot
{
    // One process: parent pid, CPU time in clock ticks (user plus system), proportional set size
    // in KiB and its name.
    struct Entry
    {
        int parent = 0;
        double ticks = 0.0;
        juce::int64 residentKiB = 0;
        juce::String name;
    };
    // Keyed by pid.
    std::map<int, Entry> processes;

    static ProcessSnapshot take()
    {
        ProcessSnapshot snapshot;
#if JUCE_LINUX
        // Directories in /proc whose names are not numbers give 0 and are skipped.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const int pid = entry.getFile().getFileName().getIntValue();
            if (pid <= 0)
                continue;
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            // The fields are split after the last ")" because a name may itself hold spaces or
            // brackets.
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
            if (fields.size() <= 13) // (empty) state ppid ... utime(12) stime(13) after the name
                continue;
            // The name is what lies between the first "(" and the last ")".
            Entry process { fields[2].getIntValue(), fields[12].getDoubleValue() + fields[13].getDoubleValue(), 0,
                            stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) };
            // Proportional set size: shared libraries and memory counted once across the processes.
            for (const auto& line : juce::StringArray::fromLines (entry.getFile().getChildFile ("smaps_rollup").loadFileAsString()))
                if (line.startsWith ("Pss:"))
                    process.residentKiB = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            // A process that ended between the listing and the read leaves an empty stat file and
            // is skipped by the field count above.
            snapshot.processes[pid] = process;
        }
#endif
        return snapshot;
    }

    // Walks each process's chain of parents until pid 1 or a parent this snapshot lacks; the
    // ancestor itself is never in the result, since each chain starts at a parent.
    std::vector<int> descendantsOf (int ancestor) const
    {
        std::vector<int> found;
        for (const auto& [pid, process] : processes)
            for (int parent = process.parent; parent > 1 && processes.count (parent) > 0; parent = processes.at (parent).parent)
                if (parent == ancestor)
                {
                    found.push_back (pid);
                    break;
                }
        return found;
    }

    // CPU ticks a process spent since an earlier snapshot (all of them if it is new).
    double ticksSince (const ProcessSnapshot& earlier, int pid) const
    {
        const auto now = processes.find (pid);
        if (now == processes.end())
            return 0.0;
        const auto before = earlier.processes.find (pid);
        // A process absent from the earlier snapshot counts every tick it has.
        return now->second.ticks - (before != earlier.processes.end() ? before->second.ticks : 0.0);
    }

    // An unknown pid gives 0 KiB and an empty name.
    juce::int64 residentKiB (int pid) const { return processes.count (pid) > 0 ? processes.at (pid).residentKiB : 0; }
    juce::String name (int pid) const { return processes.count (pid) > 0 ? processes.at (pid).name : juce::String(); }
};

// Runs the whole test as a chain of steps on a 100 ms timer: each tick feeds audio, then moves on
// at most one step, ending through finish() with pass or fail.
class EndToEnd final : public juce::JUCEApplicationBase, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "halcyne-e2e"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    // A quit request or an exception ends the run as a failure.
    void systemRequestedQuit() override { finish (false, "quit requested"); }
    void unhandledException (const std::exception*, const juce::String&, int) override { finish (false, "exception"); }

    void initialise (const juce::String& commandLine) override
    {
        auto args = juce::StringArray::fromTokens (commandLine, true);
        args.removeEmptyStrings();
        // "--idle-cpu N" is taken out of the arguments, so args[0] is the output folder either
        // way; a missing or non-numeric N gives 0, which leaves measurement off.
        if (const auto at = args.indexOf ("--idle-cpu"); at >= 0)
        {
            idleCpuSeconds = args[at + 1].getIntValue();
            args.removeRange (at, 2);
        }
        outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (args[0].unquoted().trim());
        outputFolder.createDirectory();

        processor = std::make_unique<HalcyneAudioProcessor>();
        // The processor is prepared before its editor exists.
        processor->prepareToPlay (sampleRate, blockSize);
        processor->setUpdateEndpoint ("http://127.0.0.1:9/api"); // never the network
        // Turns the check off as well as pointing it at the local address.
        processor->updateCheck = false;
        // A created editor of another type casts to null and ends the run.
        editor.reset (dynamic_cast<HalcyneAudioProcessorEditor*> (processor->createEditor()));
        if (editor == nullptr)
            return finish (false, "no editor");

        window = std::make_unique<juce::DocumentWindow> ("HALCYNE", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        // The window does not own the editor: the unique pointer does, and shutdown() takes it out
        // of the window before destroying it.
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        // The start of the overall time limit checked on every tick.
        startTime = juce::Time::getMillisecondCounter();
        // Each tick also runs 0.1 s of audio, so audio keeps pace with the timer.
        startTimer (100);
    }

    void shutdown() override
    {
        // The timer stops first so no step runs during teardown; the editor goes before the
        // processor it was created from.
        stopTimer();
        if (window != nullptr)
            window->clearContentComponent();
        editor.reset();
        window.reset();
        processor.reset();
    }

private:
    // The steps in the order they run; killWebProcess and waitForRecovery run twice, once for the
    // web process and once for the helper.
    enum class Step { waitForPage, inspectPage, waitForInspection, askNative, waitForNative, dragDial, waitForDrag,
                      typeIntoDial, waitForTyped, checkErrors, waitForErrors, pageChecks, killWebProcess, waitForRecovery, screenshot, sizing, done };

    void evaluate (const juce::String& script, std::function<void (const juce::var&)> onResult)
    {
        // While a script is out, timerCallback returns early, so at most one evaluation is in
        // flight.
        pending = true;
        editor->getWebView().evaluateJavascript (script, [this, onResult] (juce::WebBrowserComponent::EvaluationResult result)
        {
            pending = false;
            // A failed evaluation still calls back, with a void value that the steps read as "not
            // yet".
            if (auto* value = result.getResult())
                onResult (*value);
            else
                onResult ({});
        });
    }

    void timerCallback() override
    {
        // 240 s, plus the seconds given to the CPU measurement.
        if (juce::Time::getMillisecondCounter() - startTime > 240000 + 1000u * (juce::uint32) idleCpuSeconds)
            return finish (false, "timed out at step " + juce::String ((int) step));
        // Audio runs on every tick, even while a script is out, so the processor's meters keep
        // moving.
        runAudio();
        if (pending)
            return;

        switch (step)
        {
            case Step::waitForPage:
                // Polled every tick until the page marks itself ready.
                evaluate ("document.body.dataset.ready === 'true' ? 'ready' : 'loading'", [this] (const juce::var& v)
                {
                    if (v.toString() == "ready")
                    {
                        report ("the page loaded from the resource provider");
                        step = Step::inspectPage;
                    }
                });
                break;

            case Step::inspectPage:
                // The script returns 'asked' at once and leaves its answer in window.__e2e when
                // the import finishes; the next step polls that value until it is no longer null.
                evaluate ("window.__e2e = null;"
                          "import('./ui.js').then(ui => { window.__e2e = JSON.stringify({"
                          "  bridge: ui.bridge !== null,"
                          "  knobs: document.querySelectorAll('#stage .knob').length,"
                          "  dials: ['mix', 'revDecay'].every(id => document.querySelector(`.knob[data-param=\"${id}\"]`)),"
                          "  font: getComputedStyle(document.body).fontSize,"
                          "  stage: document.getElementById('stage').style.transform,"
                          "  errors: ui.scriptErrors }); }); 'asked'",
                          [this] (const juce::var&) { step = Step::waitForInspection; });
                break;

            case Step::waitForInspection:
                evaluate ("window.__e2e", [this] (const juce::var& v)
                {
                    const auto text = v.toString();
                    // Null means the answer has not arrived; the same step asks again next tick.
                    if (text.isEmpty() || text == "null")
                        return;
                    const auto page = juce::JSON::parse (text);
                    if (! (bool) page["bridge"] || (int) page["knobs"] < 4 || ! (bool) page["dials"]
                        || page["font"].toString() != "12px"
                        || page["stage"].toString() != "scale(1)" || page["errors"].size() != 0)
                        return finish (false, "the page did not come up as expected: " + text);
                    report ("the page shows its stage at scale 1 with its controls, found the plug-in, no script errors: " + text);
                    step = Step::askNative;
                });
                break;

            case Step::askNative:
                evaluate ("window.__e2e = null;"
                          "import('./juce/index.js').then(J => J.getNativeFunction('getViewState')())"
                          ".then(v => { window.__e2e = JSON.stringify(v); }); 'asked'",
                          [this] (const juce::var&) { step = Step::waitForNative; });
                break;

            case Step::waitForNative:
                evaluate ("window.__e2e", [this] (const juce::var& v)
                {
                    const auto text = v.toString();
                    if (text.isEmpty() || text == "null")
                        return;
                    const auto view = juce::JSON::parse (text);
                    // 1220 is the design width that checkSizing also expects at 100 %.
                    if (view["version"].toString() != HALCYNE_PROJECT_VERSION || (int) view["designWidth"] != 1220)
                        return finish (false, "unexpected getViewState answer: " + text);
                    report ("getViewState answered through the interop library: " + text);
                    step = Step::dragDial;
                });
                break;

            case Step::dragDial:
                // A pointer drag of 50 px upwards on the mix dial: 50 % becomes 80 %.
                evaluate ("(() => {"
                          "  const dial = document.querySelector('.knob[data-param=\"mix\"] .knob-dial');"
                          "  const r = dial.getBoundingClientRect();"
                          "  const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                          "  const fire = (type, dy, buttons) => dial.dispatchEvent(new PointerEvent(type, { bubbles: true,"
                          "    cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons,"
                          "    clientX: x, clientY: y - dy }));"
                          "  fire('pointerdown', 0, 1); fire('pointermove', 20, 1); fire('pointermove', 50, 1); fire('pointerup', 50, 0);"
                          "  return 'dragged'; })()",
                          [this] (const juce::var&) { step = Step::waitForDrag; });
                break;

            case Step::waitForDrag:
                // Polled every tick; there is no limit of its own, only the overall one.
                if (std::abs (processor->apvts.getRawParameterValue ("mix")->load() - 80.0f) < 0.01f)
                {
                    report ("dragging the page's mix dial up by 50 px set the processor's mix to 80 %");
                    step = Step::typeIntoDial;
                }
                break;

            case Step::typeIntoDial:
                // A typed value on a skewed dial: the page sends the knob position.
                evaluate ("(() => {"
                          "  const knob = document.querySelector('.knob[data-param=\"revDecay\"]');"
                          "  knob.querySelector('.knob-readout').click();"
                          "  const field = knob.querySelector('.knob-input');"
                          "  field.value = '5 s';"
                          "  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));"
                          "  return 'typed'; })()",
                          [this] (const juce::var&) { step = Step::waitForTyped; });
                break;

            case Step::waitForTyped:
                if (std::abs (processor->apvts.getRawParameterValue ("revDecay")->load() - 5.0f) < 0.001f)
                {
                    report ("typing 5 s into the page's decay dial set the processor's decay to 5 s");
                    step = Step::checkErrors;
                }
                break;

            case Step::checkErrors:
                evaluate ("window.__e2e = null; import('./ui.js').then(ui => { window.__e2e = JSON.stringify(ui.scriptErrors); }); 'asked'",
                          [this] (const juce::var&) { step = Step::waitForErrors; });
                break;

            case Step::waitForErrors:
                evaluate ("window.__e2e", [this] (const juce::var& v)
                {
                    const auto text = v.toString();
                    if (text.isEmpty() || text == "null")
                        return;
                    if (text != "[]")
                        return finish (false, "script errors on the page: " + text);
                    report ("no script errors after the gestures");
                    step = Step::pageChecks;
                });
                break;

            case Step::pageChecks:
                runPageChecks();
                break;

            case Step::killWebProcess:
                killWebProcess();
                break;

            case Step::waitForRecovery:
                waitForRecovery();
                break;

            case Step::screenshot:
            {
                const auto shot = outputFolder.getChildFile ("editor-window.png");
                // Runs the external import command on the whole root window; if it cannot start,
                // no file appears and the report says so without failing.
                juce::ChildProcess import;
                if (import.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }))
                    import.waitForProcessToFinish (20000);
                report (shot.existsAsFile() ? "screenshot: " + shot.getFullPathName() : juce::String ("no screenshot taken"));
                step = Step::sizing;
                break;
            }

            case Step::sizing:
            {
                const auto problem = checkSizing();
                if (problem.isNotEmpty())
                    return finish (false, problem);
                report ("the window opens at its scale and keeps the design aspect ratio");
                step = Step::done;
                // finish() stops the timer, so Step::done is only reached as a resting state.
                finish (true, "all steps passed");
                break;
            }

            case Step::done:
                break;
        }
    }

    // Opening sizes for a few scales, and the height winning over the width.
    juce::String checkSizing()
    {
        struct Case { int scale, width, height; };
        // Expected sizes are the design size 1220 x 1008 times the scale, rounded: 87 % gives
        // 1061.4 x 876.96, so 1061 x 877.
        for (const auto& c : { Case { 100, 1220, 1008 }, Case { 50, 610, 504 }, Case { 200, 2440, 2016 }, Case { 87, 1061, 877 } })
        {
            processor->uiScale = c.scale;
            // A second editor on the same processor, destroyed at the end of each pass through the
            // loop.
            std::unique_ptr<juce::AudioProcessorEditor> other (processor->createEditor());
            if (other->getWidth() != c.width || other->getHeight() != c.height)
                return "scale " + juce::String (c.scale) + " opened at " + other->getBounds().toString();
            auto* constrainer = other->getConstrainer();
            // The editor must not take keyboard focus and must hold the design ratio, with 610 (50
            // %) the smallest width and 2016 (200 %) the largest height.
            if (other->getWantsKeyboardFocus() || ! other->isResizable() || constrainer == nullptr
                || std::abs (constrainer->getFixedAspectRatio() - 1220.0 / 1008.0) > 1.0e-9
                || constrainer->getMinimumWidth() != 610 || constrainer->getMaximumHeight() != 2016)
                return "resize rules not set at scale " + juce::String (c.scale);
        }
        // Puts the scale back for the editor in the window.
        processor->uiScale = 100;

        struct Resize { int width, height, expectedWidth; };
        // A host asking 1000 x 1008 gets 1220 wide and one asking 1500 x 504 gets 610: the width
        // follows the height at the design ratio; 1221 x 1008 keeps its width.
        for (const auto& r : { Resize { 1000, 1008, 1220 }, Resize { 1221, 1008, 1221 }, Resize { 1500, 504, 610 } })
        {
            editor->setSize (r.width, r.height);
            // The web view must fill the editor after each resize.
            if (editor->getWidth() != r.expectedWidth || editor->getWebView().getBounds() != editor->getLocalBounds())
                return "host size " + juce::String (r.width) + " x " + juce::String (r.height) + " became " + editor->getBounds().toString();
        }
        // Resizing by the host must leave the stored scale alone.
        if (processor->uiScale.load() != 100)
            return "host resizing changed the stored scale";
        return {};
    }

    // ---- A web process that dies ---------------------------------------------
    // The engine's web process (the one that runs the page) is a descendant of
    // this process: the web view's helper starts it. Killing it stands in for a
    // crash; the page must come back by itself, answering, within seconds, and
    // the killed process must not stay behind as a zombie.
    static std::map<int, std::pair<int, juce::String>> processTable() // pid -> (parent, name)
    {
        std::map<int, std::pair<int, juce::String>> table;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const int pid = entry.getFile().getFileName().getIntValue();
            if (pid <= 0)
                continue;
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            // Trimmed here, so the state is fields[0] and the parent fields[1], one less than in
            // ProcessSnapshot's split.
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
            if (fields.size() > 2)
                table[pid] = { fields[1].getIntValue(),
                               stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) };
        }
        return table;
    }

    static int descendantNamed (const juce::String& prefix)
    {
#if JUCE_LINUX
        // Returns the first pid, in pid order, whose name starts with the prefix and whose parent
        // chain reaches this process; 0 if there is none or off Linux.
        auto table = processTable();
        const int self = (int) getpid();
        for (const auto& [pid, info] : table)
        {
            if (! info.second.startsWith (prefix))
                continue;
            for (int parent = info.first; parent > 1 && table.count (parent) > 0; parent = table[parent].first)
                if (parent == self)
                    return pid;
        }
#else
        juce::ignoreUnused (prefix);
#endif
        return 0;
    }

    static bool isZombie (int pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        // A process gone entirely has no stat file, an empty string, and counts as no zombie.
        return stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    }

    // The web view's helper: a child of this program, started from this program's own file
    // (so it carries this program's name).
    static int helperChild()
    {
#if JUCE_LINUX
        const int self = (int) getpid();
        auto table = processTable();
        // A direct child whose name equals this program's own name.
        for (const auto& [pid, info] : table)
            if (info.first == self && table.count (self) > 0 && info.second == table[self].second)
                return pid;
#endif
        return 0;
    }

    // First the engine's web process, then the web view's helper itself.
    void killWebProcess()
    {
#if JUCE_LINUX
        // The first call finds killedWebProcess still 0 and goes for the web process; the call
        // after its recovery goes for the helper.
        killingHelper = killedWebProcess != 0;
        killedWebProcess = killingHelper ? helperChild()
                                         : descendantNamed ("WebKitWebProces"); // the kernel keeps 15 characters of a name
        // Without a target the run fails.
        if (killedWebProcess <= 0)
            return finish (false, juce::String (killingHelper ? "no web view helper found among this program's children"
                                                              : "no web process found among this program's descendants"));
        // A mark on the page that only the page as it is now carries: a page loaded again has none.
        evaluate ("window.__e2eBeforeCrash = true; 'marked'", [this] (const juce::var&)
        {
            // The kill comes inside the callback, so the mark is on the page before the process
            // dies.
            kill (killedWebProcess, SIGKILL);
            killedAt = juce::Time::getMillisecondCounter();
            report ("killed the " + juce::String (killingHelper ? "web view's helper " : "web process ") + juce::String (killedWebProcess));
            step = Step::waitForRecovery;
        });
#else
        step = Step::screenshot;
#endif
    }

    void waitForRecovery()
    {
        // A new web process is quick to start; a new helper starts the toolkit and the
        // browser engine from scratch, which takes longer on a busy machine.
        const auto elapsed = juce::Time::getMillisecondCounter() - killedAt;
        // The helper gets 30 s and the web process 15 s to come back.
        const auto limit = killingHelper ? 30000u : 15000u;
        if (elapsed > limit)
            return finish (false, "the page did not come back within " + juce::String (limit / 1000) + " s of its "
                                      + juce::String (killingHelper ? "helper" : "web process") + " being killed");
        // Only a page that is ready and lacks the mark counts as reloaded; it then starts a
        // getViewState call and answers 'reloaded'.
        evaluate ("(document.body.dataset.ready === 'true' && window.__e2eBeforeCrash === undefined) ?"
                  " (window.__e2e = null, import('./juce/index.js').then(J => J.getNativeFunction('getViewState')())"
                  "   .then(v => { window.__e2e = JSON.stringify(v); }), 'reloaded') : 'waiting'",
                  [this, elapsed] (const juce::var& v)
        {
            if (v.toString() != "reloaded")
                return;
            // The outer callback has already cleared pending, so this nested evaluation can go out
            // at once; a null answer here means the outer script runs again next tick and asks
            // again.
            evaluate ("window.__e2e", [this, elapsed] (const juce::var& answer)
            {
                const auto text = answer.toString();
                if (text.isEmpty() || text == "null")
                    return;
                if (versionIn (text) != HALCYNE_PROJECT_VERSION)
                    return finish (false, "the page came back but getViewState answered " + text);
                // The killed process must have been reaped, not left as a zombie.
                if (isZombie (killedWebProcess))
                    return finish (false, "the killed process " + juce::String (killedWebProcess) + " stayed behind as a zombie");
                report (juce::String (killingHelper ? "the helper" : "the web process") + " was killed; the page loaded again and answered getViewState "
                        + juce::String (elapsed / 1000.0, 1) + " s later, with a new "
                        + (killingHelper ? "helper " + juce::String (helperChild()) : "web process " + juce::String (descendantNamed ("WebKitWebProces")))
                        + " and nothing left of the old one");
                // After the web process comes the helper; after the helper, the screenshot.
                step = killingHelper ? Step::screenshot : Step::killWebProcess;
            });
        });
    }

    static juce::String versionIn (const juce::String& text) { return juce::JSON::parse (text)["version"].toString(); }

    // The pid killed in the current round; nonzero after the first kill, which is how the second
    // round picks the helper.
    int killedWebProcess = 0;
    bool killingHelper = false;
    juce::uint32 killedAt = 0;

    // ---- The assembled page -------------------------------------------------
    // Each check runs an async script on the page, reads back its answer as
    // JSON and judges it; "wait" runs the script again on a later tick.
    enum class Verdict { pass, wait, fail };
    // beforeAsk runs just before its script is sent and afterPass after a pass verdict; both
    // default to doing nothing.
    struct PageCheck
    {
        juce::String name, script;
        std::function<Verdict (const juce::var& answer, juce::String& problem)> judge;
        std::function<void()> beforeAsk = [] {}, afterPass = [] {};
    };

    void ask (const juce::String& body)
    {
        // The body runs as an async function; its result lands in window.__e2e as { ok }
        // (undefined made null) or as { error } with the stack, so a thrown error is reported
        // instead of leaving the value null.
        evaluate ("window.__e2e = null; Promise.resolve().then(async () => { " + body + " })"
                  ".then(v => { window.__e2e = JSON.stringify({ ok: v === undefined ? null : v }); },"
                  " e => { window.__e2e = JSON.stringify({ error: String(e && e.stack || e) }); }); 'asked'",
                  [] (const juce::var&) {});
    }

    void runPageChecks()
    {
        // Built on the first call, when the editor and processor exist.
        if (pageChecks.empty())
            pageChecks = makePageChecks();
        // All checks passed: the web process is killed next.
        if (pageCheck >= pageChecks.size())
        {
            step = Step::killWebProcess;
            return;
        }
        // The first tick of each check sends its script; later ticks read the answer.
        if (! asked)
        {
            asked = true;
            pageChecks[pageCheck].beforeAsk();
            ask (pageChecks[pageCheck].script);
            return;
        }
        // While CPU is measured the page is not asked how it is going: each
        // question is a round trip through the web view that would count.
        if (juce::Time::getMillisecondCounterHiRes() < quietUntil)
            return;
        evaluate ("window.__e2e", [this] (const juce::var& v)
        {
            const auto text = v.toString();
            // Null until the async script has finished.
            if (text.isEmpty() || text == "null")
                return;
            auto& check = pageChecks[pageCheck];
            const auto result = juce::JSON::parse (text);
            if (result.hasProperty ("error"))
                return finish (false, check.name + ": the script failed: " + result["error"].toString());
            juce::String problem;
            const auto verdict = check.judge (result["ok"], problem);
            if (verdict == Verdict::fail)
                return finish (false, check.name + ": " + problem + " (the page answered " + text + ")");
            // Cleared for both pass and wait, so a wait verdict sends the whole script again next
            // tick.
            asked = false;
            if (verdict == Verdict::wait)
                return;
            report (check.name);
            check.afterPass();
            ++pageCheck;
        });
    }

    float param (const char* id) const { return processor->apvts.getRawParameterValue (id)->load(); }
    static bool near (double a, double b, double tolerance) { return std::abs (a - b) <= tolerance; }

    std::vector<PageCheck> makePageChecks()
    {
        std::vector<PageCheck> checks;
        // Put in front of each script: a sleep helper and the page's own module.
        const juce::String sleep = "const sleep = (ms) => new Promise((r) => setTimeout(r, ms)); const ui = await import('./ui.js');";

        checks.push_back ({ "the page starts in the easy view: four big dials and a scope",
            sleep + "await sleep(300); return { easy: document.body.classList.contains('easy-mode'),"
                    " dials: [...document.querySelectorAll('#easy .knob.big .knob-label')].map((e) => e.textContent).join('|'),"
                    " scope: document.querySelector('#easy canvas.scope').clientWidth,"
                    " grid: document.getElementById('grid').offsetWidth, errors: ui.scriptErrors.length };",
            [] (const juce::var& a, juce::String& problem)
            {
                problem = "not the easy view";
                // A grid of width 0 means the advanced grid is not laid out in the easy view.
                return (bool) a["easy"] && a["dials"].toString() == "Reverb|Delay|Duck|Wet Level" && (int) a["scope"] > 100
                               && (int) a["grid"] == 0 && (int) a["errors"] == 0 ? Verdict::pass : Verdict::fail;
            },
            [] {}, [this] { screenshot ("halcyne-easy-100.png"); } });

        checks.push_back ({ "the Advanced button shows all six panels and tells the processor",
            sleep + "[...document.querySelectorAll('.view-switch .seg-btn')].find((b) => b.textContent === 'Advanced').click();"
                    " await sleep(600); return [...document.querySelectorAll('#grid > .panel')]"
                    ".filter((p) => p.offsetWidth > 100 && p.offsetHeight > 50).map((p) => p.dataset.panel).join('|');",
            [this] (const juce::var& a, juce::String& problem)
            {
                problem = "panels shown: " + a.toString() + ", processor easy mode " + juce::String ((int) processor->easyMode.load());
                // Both the panels shown on the page and the processor's easy mode must agree.
                return a.toString() == "trigger|reverb|shimmer|delay|wet-eq|output" && ! processor->easyMode.load() ? Verdict::pass : Verdict::fail;
            } });

        // The system's web view must really decode the screen's video: playing
        // and moving in the advanced view, resting in the easy view.
        checks.push_back ({ "the video screen plays in the advanced view and rests in the easy view",
            sleep + "const v = document.querySelector('.video-screen video'); const t0 = v.currentTime; await sleep(700);"
                    " const advanced = { playing: !v.paused, moved: v.currentTime > t0, ready: v.readyState, error: v.error ? v.error.code : 0,"
                    " blob: v.src.startsWith('blob:'), loop: v.loop, width: v.videoWidth };"
                    " if (!advanced.playing || !advanced.moved || advanced.ready < 2) return { advanced };"
                    " ui.applyMode(true); await sleep(200); const easyPaused = v.paused; ui.applyMode(false); await sleep(300);"
                    " return { advanced, easyPaused, again: !v.paused };",
            [] (const juce::var& a, juce::String& problem)
            {
                const auto& adv = a["advanced"];
                problem = "the video does not play (error code " + adv["error"].toString() + ", ready state " + adv["ready"].toString() + ")";
                // An error code fails at once; not yet playing or moving is a wait, and the check
                // runs again.
                if ((int) adv["error"] != 0)
                    return Verdict::fail;
                if (! ((bool) adv["playing"] && (bool) adv["moved"] && (int) adv["ready"] >= 2))
                    return Verdict::wait;
                problem = "not paused in the easy view, or not looping from a blob";
                // 192 is the width the video must decode to.
                return (bool) adv["blob"] && (bool) adv["loop"] && (int) adv["width"] == 192 && (bool) a["easyPaused"] && (bool) a["again"]
                           ? Verdict::pass : Verdict::fail;
            },
            [] {}, [this] { screenshot ("halcyne-advanced-100.png"); } });

        // Only when --idle-cpu was given; starting the measurement in beforeAsk also sets the
        // quiet time, so no polling of the page counts toward the figure.
        if (idleCpuSeconds > 0)
            checks.push_back ({ "idle CPU of the web view processes measured",
                // Also counts the meter readings that reached the scope: on a busy machine
                // the answers come late and fewer readings cost less, so the figure is
                // read together with their rate.
                sleep + "const scope = ui.meterScope(); const push = scope.push; let readings = 0;"
                        " scope.push = (...reading) => { readings++; return push(...reading); };"
                        " await sleep(" + juce::String (idleCpuSeconds * 1000) + "); scope.push = push; return readings;",
                [this] (const juce::var& a, juce::String&) { reportIdleCpu ("idle with the advanced view shown and audio running", (int) a); return Verdict::pass; },
                [this] { startCpuMeasurement(); } });

        // The same with the editor's window hidden (a host hides or minimises
        // the plug-in window): the page is not seen, so it neither polls nor draws.
        if (idleCpuSeconds > 0)
            checks.push_back ({ "CPU of the web view processes measured with the window hidden",
                sleep + "const scope = ui.meterScope(); const push = scope.push; let readings = 0;"
                        " scope.push = (...reading) => { readings++; return push(...reading); };"
                        " await sleep(" + juce::String (idleCpuSeconds * 1000) + "); scope.push = push;"
                        " return { readings, hidden: document.hidden, videoPaused: document.querySelector('.video-screen video').paused };",
                [this] (const juce::var& a, juce::String&)
                {
                    reportIdleCpu ("with the window hidden (document hidden: " + a["hidden"].toString() + ", video paused: "
                                       + a["videoPaused"].toString() + ")", (int) a["readings"]);
                    // Shows the window again before the checks that follow.
                    window->setVisible (true);
                    return Verdict::pass;
                },
                [this] { window->setVisible (false); startCpuMeasurement(); } });

        checks.push_back ({ "a preset chosen on the page sets the processor's parameters and the dials follow",
            sleep + "await ui.choosePreset('Vocal Duck Plate'); await sleep(300);"
                    " return { preset: document.querySelector('.preset-display').textContent, mix: ui.values.mix,"
                    " decay: document.querySelector('.reverb-dials .knob[data-param=\"revDecay\"] .knob-readout').textContent,"
                    " depth: [...document.querySelectorAll('.knob[data-param=\"trigDepth\"] .knob-readout')].map((e) => e.textContent).join('|') };",
            [this] (const juce::var& a, juce::String& problem)
            {
                problem = "processor mix " + juce::String (param ("mix")) + ", decay " + juce::String (param ("revDecay"))
                          + ", depth " + juce::String (param ("trigDepth")) + ", preset " + processor->currentPresetName;
                // Both the processor's parameters and the page's readouts must agree; two
                // trigDepth dials on the page give "75%|75%".
                return near (param ("mix"), 62.0, 0.01) && near (param ("revDecay"), 2.2, 0.001) && near (param ("trigDepth"), 75.0, 0.01)
                               && processor->currentPresetName == "Vocal Duck Plate" && a["preset"].toString() == "Vocal Duck Plate"
                               && near ((double) a["mix"], 62.0, 0.01) && a["decay"].toString() == "2.20 s" && a["depth"].toString() == "75%|75%"
                           ? Verdict::pass : Verdict::fail;
            } });

        checks.push_back ({ "A/B on the page: B turns the page blue, A restores its values",
            sleep + "const [a, b] = document.querySelectorAll('.ab-btn'); b.click(); await sleep(500);"
                    " const onB = document.documentElement.classList.contains('slot-b');"
                    " const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().toLowerCase();"
                    " ui.setValue('mix', 20); await sleep(300); const mixOnB = (await ui.bridge.getAllParams()).mix;"
                    " a.click(); await sleep(500);"
                    " return { onB, accent, mixOnB, onBAfter: document.documentElement.classList.contains('slot-b'), mix: ui.values.mix,"
                    " readout: document.querySelector('.panel[data-panel=\"output\"] .knob[data-param=\"mix\"] .knob-readout').textContent };",
            [this] (const juce::var& a, juce::String& problem)
            {
                problem = "processor slot " + juce::String (processor->abSlot) + ", mix " + juce::String (param ("mix"));
                // B set mix to 20; returning to A must bring back 62 from the preset, on the page
                // and in the processor.
                return (bool) a["onB"] && a["accent"].toString() == "#b5d4e3" && near ((double) a["mixOnB"], 20.0, 0.01)
                               && ! (bool) a["onBAfter"] && near ((double) a["mix"], 62.0, 0.01) && a["readout"].toString() == "62%"
                               && processor->abSlot == 0 && near (param ("mix"), 62.0, 0.01)
                           ? Verdict::pass : Verdict::fail;
            } });

        // The script writes a 3 s, 48 kHz, stereo, 16-bit WAV: 48000 · 3 · 2 · 2 = 576000 data
        // bytes after a 44-byte header, filled with seeded noise decaying over 0.4 s.
        checks.push_back ({ "an upload through the page's own functions loads an impulse response into the engine",
            sleep + "ui.setValue('revEngine', 2);"
                    " const rate = 48000, frames = rate * 3, channels = 2, size = frames * channels * 2;"
                    " const bytes = new Uint8Array(44 + size); const d = new DataView(bytes.buffer);"
                    " const text = (o, s) => [...s].forEach((c, i) => { bytes[o + i] = c.charCodeAt(0); });"
                    " text(0, 'RIFF'); d.setUint32(4, 36 + size, true); text(8, 'WAVE'); text(12, 'fmt ');"
                    " d.setUint32(16, 16, true); d.setUint16(20, 1, true); d.setUint16(22, channels, true); d.setUint32(24, rate, true);"
                    " d.setUint32(28, rate * channels * 2, true); d.setUint16(32, channels * 2, true); d.setUint16(34, 16, true);"
                    " text(36, 'data'); d.setUint32(40, size, true); let seed = 1;"
                    " for (let i = 0; i < frames * channels; i++) { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;"
                    "   d.setInt16(44 + 2 * i, Math.round((seed / 2147483648 - 1) * Math.exp(-i / channels / (rate * 0.4)) * 20000), true); }"
                    " const info = await ui.uploadBytes(ui.bridge, 'e2e-room.wav', bytes); ui.applyIRInfo(info);"
                    " return { bytes: bytes.length, hasIR: info.hasIR, name: info.name,"
                    " warning: !document.querySelector('.engine-warning').hidden,"
                    " selected: document.querySelector('.ir-select').selectedOptions[0].textContent };",
            [this] (const juce::var& a, juce::String& problem)
            {
                auto& convolution = processor->getConvolution();
                problem = "engine response " + juce::String ((int) convolution.hasResponse()) + " named " + convolution.getName();
                // 576044 is the header plus the data; 3 s at 48 kHz gives 144000 frames, more than
                // the 100000 required.
                return (int) a["bytes"] == 576044 && (bool) a["hasIR"] && a["name"].toString() == "e2e-room.wav" && ! (bool) a["warning"]
                               && a["selected"].toString() == "e2e-room.wav  (outside folder)"
                               && convolution.hasResponse() && convolution.getName() == "e2e-room.wav"
                               && convolution.getRawResponse().getNumSamples() > 100000
                           ? Verdict::pass : Verdict::fail;
            } });

        checks.push_back ({ "the meters move on the page while audio with transients runs",
            sleep + "await sleep(1200); const points = ui.meterScope().history.points;"
                    " return { n: points.length, level: Math.max(0, ...points.map((p) => p[0])), gain: Math.min(1, ...points.map((p) => p[1])) };",
            [] (const juce::var& a, juce::String& problem)
            {
                problem = "the scope's readings did not show the transients";
                // Wait rather than fail: the check runs again until the readings show the bursts,
                // whose peaks reach 0.8.
                return (int) a["n"] >= 10 && (double) a["level"] > 0.6 && (double) a["gain"] < 0.8 ? Verdict::pass : Verdict::wait;
            } });

        // The zoom menu, down from 100 % to its smallest step, up to its largest and back:
        // every step gives the window its own size, smaller as well as larger, and the
        // view state then reports the scale the window has.
        checks.push_back ({ "every step of the zoom menu, down and up, gives the window its size",
            sleep + "const select = document.querySelector('.zoom-select'); const rows = [];"
                    " for (const step of [90, 80, 70, 80, 90, 100, 110, 120, 110, 100]) {"
                    "   select.value = String(step); select.dispatchEvent(new Event('change', { bubbles: true }));"
                    // The window's new size reaches the page with the next resize event: wait for it (a busy machine may take a while).
                    "   const w = Math.round(1220 * step / 100), h = Math.round(1008 * step / 100);"
                    "   for (let t = 0; t < 40 && (window.innerWidth !== w || window.innerHeight !== h); t++) await sleep(100);"
                    "   rows.push({ step, width: window.innerWidth, height: window.innerHeight,"
                    "               shown: (await ui.bridge.getViewState()).scalePercent, menu: Number(select.value) }); }"
                    " return rows;",
            [this] (const juce::var& a, juce::String& problem)
            {
                if (! a.isArray() || a.size() != 10)
                {
                    problem = "no table";
                    return Verdict::fail;
                }
                juce::String table = "zoom step | window (page) | editor | reported scale\n";
                bool good = true;
                for (const auto& row : *a.getArray())
                {
                    const int zoom = row["step"];
                    // For example 70 % gives 854 x 705.6, rounded to 854 x 706.
                    const int width = juce::roundToInt (1220 * zoom / 100.0), height = juce::roundToInt (1008 * zoom / 100.0);
                    table << "  " << zoom << " % | " << (int) row["width"] << " x " << (int) row["height"] << " | "
                          << width << " x " << height << " expected | " << (int) row["shown"] << "\n";
                    good = good && (int) row["width"] == width && (int) row["height"] == height
                           && (int) row["shown"] == zoom && (int) row["menu"] == zoom;
                }
                report (table.trimEnd());
                problem = "a step did not give its size (the table above)";
                // The last step is 100 %, so the editor and the stored scale must be back at their
                // starting values.
                return good && editor->getWidth() == 1220 && editor->getHeight() == 1008 && processor->uiScale.load() == 100
                           ? Verdict::pass : Verdict::fail;
            } });

        checks.push_back ({ "no script errors on the page after all of it",
            sleep + "return ui.scriptErrors;",
            [] (const juce::var& a, juce::String& problem)
            {
                problem = "script errors";
                // The list of errors must exist and be empty.
                return a.isArray() && a.size() == 0 ? Verdict::pass : Verdict::fail;
            } });
        return checks;
    }

    // A window-sized picture of the screen under the editor.
    void screenshot (const juce::String& name)
    {
        const auto shot = outputFolder.getChildFile (name);
        const auto area = editor->getScreenBounds();
        juce::ChildProcess import;
        // Crops the root window to the editor's area on screen.
        if (import.start (juce::StringArray { "import", "-window", "root", "-crop",
                                              juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                                  + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                              "+repage", shot.getFullPathName() }))
            import.waitForProcessToFinish (20000);
        report (shot.existsAsFile() ? "screenshot: " + shot.getFullPathName() : "no screenshot " + name);
    }

    // Audio as a host would play it, a timer tick's worth at a time: a short
    // noise burst every 250 ms over silence.
    void runAudio()
    {
        // 4800 samples per tick in blocks of 480 makes 10 blocks, matching the 100 ms timer.
        const int blocks = (int) (sampleRate * 0.1) / blockSize;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++audioSample)
            {
                // Position in a 12000-sample (250 ms) cycle: a burst of noise peaking at 0.8
                // decays as exp(-n / 200) over its first 960 samples (20 ms), then silence.
                const auto position = audioSample % (juce::int64) (sampleRate / 4);
                const float envelope = position < 960 ? std::exp (-(float) position / 200.0f) : 0.0f;
                const float sample = envelope * 0.8f * (random.nextFloat() * 2.0f - 1.0f);
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }
            processor->processBlock (buffer, midi);
        }
    }

    void startCpuMeasurement()
    {
        cpuStart = ProcessSnapshot::take();
        cpuStartTime = juce::Time::getMillisecondCounterHiRes();
        // Measurement ends after the given seconds; 100 ms more before the page is asked again.
        quietUntil = cpuStartTime + 1000.0 * idleCpuSeconds + 100.0;
    }

    void reportIdleCpu (const juce::String& situation, int meterReadings)
    {
#if JUCE_LINUX
        const auto finish = ProcessSnapshot::take();
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - cpuStartTime) / 1000.0;
        // Ticks over clock ticks per second over elapsed seconds, times 100, is a percentage of
        // one core.
        const auto percentOf = [&] (int pid) { return finish.ticksSince (cpuStart, pid) / (double) sysconf (_SC_CLK_TCK) / seconds * 100.0; };
        const int self = (int) getpid();
        double percent = 0.0;
        juce::int64 residentKiB = 0;
        juce::StringArray perProcess;
        for (const auto pid : finish.descendantsOf (self))
        {
            percent += percentOf (pid);
            residentKiB += finish.residentKiB (pid);
            perProcess.add ("  " + finish.name (pid) + ": " + juce::String (percentOf (pid), 2) + " % of one core, "
                            + juce::String (finish.residentKiB (pid) / 1024) + " MiB resident (proportional)");
        }
        // percent / 100 · seconds · 1000 ms, over the readings: 5 % over 10 s with 500 readings
        // gives 1 ms of CPU each.
        const auto perReading = meterReadings > 0 ? percent * 10.0 * seconds / meterReadings : 0.0; // ms of CPU
        const auto line = "web view processes, " + situation + ": "
                          + juce::String (percent, 2) + " % of one core over " + juce::String (seconds, 1) + " s ("
                          + juce::String (meterReadings) + " meter readings, " + juce::String (meterReadings / seconds, 1)
                          + " a second, " + juce::String (perReading, 2) + " ms of CPU each), "
                          + juce::String (residentKiB / 1024) + " MiB resident (proportional set size)";
        perProcess.add ("  the plug-in's own process (audio and message thread, not in the figure): "
                        + juce::String (percentOf (self), 2) + " % of one core");
        report (line);
        // Appended, so both measurements end up in the one file.
        outputFolder.getChildFile ("idle-cpu.txt").appendText (line + "\n" + perProcess.joinIntoString ("\n") + "\n");
#else
        juce::ignoreUnused (situation, meterReadings);
#endif
    }

    // Built lazily by runPageChecks; pageCheck is the index of the one running and asked whether
    // its script has gone out.
    std::vector<PageCheck> pageChecks;
    size_t pageCheck = 0;
    bool asked = false;
    int idleCpuSeconds = 0;
    ProcessSnapshot cpuStart;
    double cpuStartTime = 0.0, quietUntil = 0.0;
    static constexpr double sampleRate = 48000.0;
    // 10 ms blocks at 48 kHz.
    static constexpr int blockSize = 480;
    juce::int64 audioSample = 0;
    // A fixed seed, so the audio's noise is the same on every run.
    juce::Random random { 7 };

    void report (const juce::String& line) { std::cout << "halcyne-e2e: " << line << std::endl; }

    void finish (bool passed, const juce::String& message)
    {
        // Stopping the timer first keeps any later step from running after the verdict.
        stopTimer();
        report (message);
        std::cout << (passed ? "1 passed, 0 failed" : "0 passed, 1 failed") << std::endl;
        // Exit code 0 for pass, 1 for fail.
        setApplicationReturnValue (passed ? 0 : 1);
        quit();
    }

    juce::File outputFolder;
    std::unique_ptr<HalcyneAudioProcessor> processor;
    std::unique_ptr<HalcyneAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    // The step a tick will run; pending is set while a script's answer is awaited.
    Step step = Step::waitForPage;
    bool pending = false;
    juce::uint32 startTime = 0;
};
} // namespace

// The plug-in's compile settings forbid START_JUCE_APPLICATION; this is what it does.
int main (int argc, char* argv[])
{
    // Sets the factory the framework's main uses to make the application object, then hands it the
    // arguments.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new EndToEnd(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
