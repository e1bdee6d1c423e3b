#include "PluginEditor.h"

#include "NativeFunctions.h"
#include "PluginProcessor.h"
#include "WebResources.h"

#ifndef HALCYNE_WEBUI_DEV_ORIGIN
 #define HALCYNE_WEBUI_DEV_ORIGIN "http://halcyne-dev.local:5173"
#endif

namespace
{
constexpr juce::uint32 backgroundColour = 0xff17180f;
// How often the editor looks whether its window is on screen, and how many of
// those looks pass between reminders while it is not.
constexpr int windowCheckIntervalMs = 250;
constexpr int repeatHiddenEveryTicks = 8;

// The origin (scheme, host and port) of the development address, so a page
// served from a development server there may use the resource provider too.
juce::String developmentOrigin()
{
    const juce::URL address (HALCYNE_WEBUI_DEV_ORIGIN);
    auto origin = address.getScheme() + "://" + address.getDomain();
    if (address.getPort() > 0)
        origin << ":" << address.getPort();
    return origin;
}

template <typename Relay, size_t N>
std::vector<std::unique_ptr<Relay>> makeRelays (const std::array<std::string_view, N>& ids)
{
    std::vector<std::unique_ptr<Relay>> relays;
    for (auto id : ids)
        relays.push_back (std::make_unique<Relay> (nuvar::toString (id)));
    return relays;
}

juce::WebBrowserComponent::Options buildWebViewOptions (juce::Component& editor, HalcyneAudioProcessor& processor,
                                                        std::unique_ptr<juce::FileChooser>& fileChooser,
                                                        std::vector<std::unique_ptr<juce::WebSliderRelay>>& sliderRelays,
                                                        std::vector<std::unique_ptr<juce::WebComboBoxRelay>>& comboRelays,
                                                        std::vector<std::unique_ptr<juce::WebToggleButtonRelay>>& toggleRelays)
{
    // The page's background colour under the web content, from the window's first frame
    // (before the page has painted, the web view would show white).
    auto options = juce::WebBrowserComponent::Options()
                       .withNativeIntegrationEnabled()
                       .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                                    .withBackgroundColour (juce::Colour (backgroundColour)))
                       .withResourceProvider ([] (const juce::String& path) { return nuvar::serveWebResource (path); },
                                              developmentOrigin());
    for (auto& [name, function] : nuvar::makeNativeFunctions (processor, editor, fileChooser))
        options = options.withNativeFunction (name, std::move (function));
    for (auto& relay : sliderRelays)
        options = relay->buildOptions (options);
    for (auto& relay : comboRelays)
        options = relay->buildOptions (options);
    for (auto& relay : toggleRelays)
        options = relay->buildOptions (options);
    return options;
}

template <typename Attachment, typename Relay, size_t N>
void attach (juce::AudioProcessorValueTreeState& apvts, const std::array<std::string_view, N>& ids,
             std::vector<std::unique_ptr<Relay>>& relays, std::vector<std::unique_ptr<Attachment>>& attachments)
{
    for (size_t i = 0; i < relays.size(); ++i)
        if (auto* parameter = apvts.getParameter (nuvar::toString (ids[i])))
            attachments.push_back (std::make_unique<Attachment> (*parameter, *relays[i], nullptr));
}
} // namespace

HalcyneAudioProcessorEditor::HalcyneAudioProcessorEditor (HalcyneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      sliderRelays (makeRelays<juce::WebSliderRelay> (nuvar::sliderParameterIds)),
      comboRelays (makeRelays<juce::WebComboBoxRelay> (nuvar::comboParameterIds)),
      toggleRelays (makeRelays<juce::WebToggleButtonRelay> (nuvar::toggleParameterIds)),
      webView (buildWebViewOptions (*this, p, fileChooser, sliderRelays, comboRelays, toggleRelays))
{
    attach (p.apvts, nuvar::sliderParameterIds, sliderRelays, sliderAttachments);
    attach (p.apvts, nuvar::comboParameterIds, comboRelays, comboAttachments);
    attach (p.apvts, nuvar::toggleParameterIds, toggleRelays, toggleAttachments);

    processorRef.checkForUpdate();

    setWantsKeyboardFocus (false);
    webView.setWantsKeyboardFocus (false);
    addAndMakeVisible (webView);
    webView.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    const int percent = processorRef.uiScale.load();
    setSize (juce::roundToInt (nuvar::designWidth * percent / 100.0), juce::roundToInt (nuvar::designHeight * percent / 100.0));
    setResizable (true, true);
    setResizeLimits (nuvar::designWidth / 2, nuvar::designHeight / 2, nuvar::designWidth * 2, nuvar::designHeight * 2);
    if (auto* sizeConstrainer = getConstrainer())
        sizeConstrainer->setFixedAspectRatio ((double) nuvar::designWidth / (double) nuvar::designHeight);

    startTimer (windowCheckIntervalMs);
}

// The system's web view does not learn that the host hid or minimised the
// plug-in window (the page stays "visible" to it), so the editor tells the page,
// which then stops polling, drawing and playing its video until it is shown.
void HalcyneAudioProcessorEditor::timerCallback()
{
    tellPageWhetherShown();
}

void HalcyneAudioProcessorEditor::tellPageWhetherShown()
{
    const bool shown = isShowing();
    // While hidden the news is repeated now and then: a page that reloads
    // meanwhile starts out believing it is shown.
    ticksHidden = shown ? 0 : ticksHidden + 1;
    if (shown == pageToldShown && (shown || ticksHidden % repeatHiddenEveryTicks != 0))
        return;
    pageToldShown = shown;
    auto* state = new juce::DynamicObject();
    state->setProperty ("shown", shown);
    webView.emitEventIfBrowserIsVisible ("windowShown", juce::var (state));
}

void HalcyneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void HalcyneAudioProcessorEditor::resized()
{
    webView.setBounds (getLocalBounds());
    if (adjustingSize || getHeight() <= 0)
        return;

    // The height wins: the width follows the design aspect ratio.
    const int expectedWidth = juce::roundToInt (getHeight() / (double) nuvar::designHeight * nuvar::designWidth);
    if (std::abs (getWidth() - expectedWidth) >= 2)
    {
        const juce::ScopedValueSetter<bool> guard (adjustingSize, true);
        setSize (expectedWidth, getHeight());
    }
}
