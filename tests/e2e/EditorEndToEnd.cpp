// End to end in a real window: the editor shows the page from the resource
// provider in the system's web view, the page builds its controls without a
// script error and finds the plug-in behind it, a native function called from
// the page answers, and dials moved on the page (a pointer drag and a typed
// value, through the page's own control code) change the processor's
// parameters. Run under a (virtual) X display; leaves a screenshot in the
// output folder.
//   halcyne-e2e OUTPUT_FOLDER
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <iostream>

namespace
{
class EndToEnd final : public juce::JUCEApplicationBase, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "halcyne-e2e"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { finish (false, "quit requested"); }
    void unhandledException (const std::exception*, const juce::String&, int) override { finish (false, "exception"); }

    void initialise (const juce::String& commandLine) override
    {
        outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.unquoted().trim());
        outputFolder.createDirectory();

        processor = std::make_unique<HalcyneAudioProcessor>();
        processor->setUpdateEndpoint ("http://127.0.0.1:9/api"); // never the network
        processor->updateCheck = false;
        editor.reset (dynamic_cast<HalcyneAudioProcessorEditor*> (processor->createEditor()));
        if (editor == nullptr)
            return finish (false, "no editor");

        window = std::make_unique<juce::DocumentWindow> ("HALCYNE", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        startTime = juce::Time::getMillisecondCounter();
        startTimer (100);
    }

    void shutdown() override
    {
        stopTimer();
        if (window != nullptr)
            window->clearContentComponent();
        editor.reset();
        window.reset();
        processor.reset();
    }

private:
    enum class Step { waitForPage, inspectPage, waitForInspection, askNative, waitForNative, dragDial, waitForDrag,
                      typeIntoDial, waitForTyped, checkErrors, waitForErrors, screenshot, sizing, done };

    void evaluate (const juce::String& script, std::function<void (const juce::var&)> onResult)
    {
        pending = true;
        editor->getWebView().evaluateJavascript (script, [this, onResult] (juce::WebBrowserComponent::EvaluationResult result)
        {
            pending = false;
            if (auto* value = result.getResult())
                onResult (*value);
            else
                onResult ({});
        });
    }

    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounter() - startTime > 90000)
            return finish (false, "timed out at step " + juce::String ((int) step));
        if (pending)
            return;

        switch (step)
        {
            case Step::waitForPage:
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
                    if (view["version"].toString() != "0.4.38" || (int) view["designWidth"] != 1220)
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
                    step = Step::screenshot;
                });
                break;

            case Step::screenshot:
            {
                const auto shot = outputFolder.getChildFile ("editor-window.png");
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
        for (const auto& c : { Case { 100, 1220, 1008 }, Case { 50, 610, 504 }, Case { 200, 2440, 2016 }, Case { 87, 1061, 877 } })
        {
            processor->uiScale = c.scale;
            std::unique_ptr<juce::AudioProcessorEditor> other (processor->createEditor());
            if (other->getWidth() != c.width || other->getHeight() != c.height)
                return "scale " + juce::String (c.scale) + " opened at " + other->getBounds().toString();
            auto* constrainer = other->getConstrainer();
            if (other->getWantsKeyboardFocus() || ! other->isResizable() || constrainer == nullptr
                || std::abs (constrainer->getFixedAspectRatio() - 1220.0 / 1008.0) > 1.0e-9
                || constrainer->getMinimumWidth() != 610 || constrainer->getMaximumHeight() != 2016)
                return "resize rules not set at scale " + juce::String (c.scale);
        }
        processor->uiScale = 100;

        struct Resize { int width, height, expectedWidth; };
        for (const auto& r : { Resize { 1000, 1008, 1220 }, Resize { 1221, 1008, 1221 }, Resize { 1500, 504, 610 } })
        {
            editor->setSize (r.width, r.height);
            if (editor->getWidth() != r.expectedWidth || editor->getWebView().getBounds() != editor->getLocalBounds())
                return "host size " + juce::String (r.width) + " x " + juce::String (r.height) + " became " + editor->getBounds().toString();
        }
        if (processor->uiScale.load() != 100)
            return "host resizing changed the stored scale";
        return {};
    }

    void report (const juce::String& line) { std::cout << "halcyne-e2e: " << line << std::endl; }

    void finish (bool passed, const juce::String& message)
    {
        stopTimer();
        report (message);
        std::cout << (passed ? "1 passed, 0 failed" : "0 passed, 1 failed") << std::endl;
        setApplicationReturnValue (passed ? 0 : 1);
        quit();
    }

    juce::File outputFolder;
    std::unique_ptr<HalcyneAudioProcessor> processor;
    std::unique_ptr<HalcyneAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    Step step = Step::waitForPage;
    bool pending = false;
    juce::uint32 startTime = 0;
};
} // namespace

// The plug-in's compile settings forbid START_JUCE_APPLICATION; this is what it does.
int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new EndToEnd(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
