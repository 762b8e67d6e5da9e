#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MireDoublerAudioProcessor;

/** The plug-in's editor. */
class MireDoublerAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit MireDoublerAudioProcessorEditor (MireDoublerAudioProcessor&);

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MireDoublerAudioProcessorEditor)
};
