#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "XErrorHandlerScope.h"

class HalcyneAudioProcessor;

// The plug-in window: one web view showing the page, tied to the processor by
// 72 parameter relays and the page's native functions.
class HalcyneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer
{
public:
    explicit HalcyneAudioProcessorEditor (HalcyneAudioProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::WebBrowserComponent& getWebView() noexcept { return webView; }

private:
    void timerCallback() override;
    void tellPageWhetherShown();

    // First in, last out: covers everything the window does with the display.
    nuvar::XErrorHandlerScope xErrorHandlerScope;
    bool adjustingSize = false;
    HalcyneAudioProcessor& processorRef;

    // The relays outlive the web view that refers to them; the attachments go
    // before the relays; the web view, holding the native functions and their
    // references, goes first of all.
    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::WebBrowserComponent webView;
    bool pageToldShown = true;
    int ticksHidden = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyneAudioProcessorEditor)
};
