#pragma once

#include "editor/MireDoublerLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class MireDoublerAudioProcessor;

/**
    The plug-in's editor: four knobs and eight buttons on a 1000 x 600 design space that scales
    uniformly into the window, the status texts and values painted around them, the variation menu
    and the dark/light skin switch.

    The editor never listens to the processor: knobs and switches write through their attachments,
    the algorithm and variation buttons write as explicit change gestures, and a 50 ms timer polls
    the parameters for what no attachment drives.

    Thread: message thread.
*/
class MireDoublerAudioProcessorEditor final
    : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    explicit MireDoublerAudioProcessorEditor (MireDoublerAudioProcessor&);
    ~MireDoublerAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Every 50 ms: the one-time resizable set-up, then the controls that no attachment drives. */
    void timerCallback() override;

    //==============================================================================
    /** Size of the design space that is scaled into the editor. */
    static constexpr int designWidth = 1000;
    static constexpr int designHeight = 600;

    /** Text of the input pill for a number of input channels. */
    static juce::String inputPillText (int numInputChannels);

    /** Text of the status pill for a latency at a sample rate, in milliseconds. */
    static juce::String latencyText (int latencySamples, double sampleRate);

    /** Value text of the timing knob for a rounded value from -100 to 100. */
    static juce::String timingValueText (int timing);

    /** The variation menu for the selected variation; item IDs are variation numbers + 1. */
    static juce::PopupMenu createVariationMenu (int selectedVariation, bool wideOn);

private:
    void setUpKnob (juce::Slider&);
    void applySkin();

    void setAlgorithm (int kind);
    int currentAlgorithm() const;
    int currentVariation() const;
    void setVariation (int number);
    void followWideSwitch();
    void showVariationMenu();
    void closeVariationMenu();

    /** One complete change gesture on a parameter, if the tree has it. */
    void writeParameter (const char* parameterID, float normalisedValue);

#if CORVANE_WITH_ARA
    /** While bound to ARA: makes the host's window (the parent and the native window) follow the
        editor's size. */
    void mirrorSizeToHost();

    /** The timer's step while bound to ARA: pushes the settings to the document and, once, lets
        the host size the editor freely. */
    void followARABinding();
#endif

    //==============================================================================
    MireDoublerAudioProcessor& audioProcessor;
    MireDoublerLookAndFeel editorLookAndFeel;

    juce::Slider intensitySlider, timingSlider, widthSlider, wideLevelSlider;

    juce::TextButton electricButton{ "ELECTRIC DI" };
    juce::TextButton uniAButton{ "UNI A" };
    juce::TextButton uniBButton{ "UNI B" };
    juce::TextButton wideButton{ "ON" };
    juce::TextButton wetOnlyButton{ "WET ONLY" };
    juce::TextButton bypassButton{ "BYPASS" };
    juce::TextButton variationButton{ "DEFAULT" };
    juce::TextButton skinButton{ "LIGHT" };

    bool lightSkin = false;

    // A plug-in window gets no tooltip window from its host: without this one, the buttons'
    // tooltips would never show. A child of the editor, drawn with its look-and-feel.
    juce::TooltipWindow tooltipWindow{ this };

    // Declared after the controls: destroyed before them.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> intensityAttachment, timingAttachment, widthAttachment,
        wideLevelAttachment;
    std::unique_ptr<ButtonAttachment> wideAttachment, wetOnlyAttachment, bypassAttachment;

    /** -1 undecided, 0 resizable with limits and aspect ratio, 1 bound to ARA (follows the host). */
    int layoutMode = -1;
    /** Timer calls counted before the resizable set-up. */
    int timerTicks = 0;
    /** Re-entrancy guard while the host window is made to follow the editor's size. */
    bool syncingHostSize = false;
    /** Whether the variation menu of this editor is open. */
    bool variationMenuShowing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MireDoublerAudioProcessorEditor)
};
