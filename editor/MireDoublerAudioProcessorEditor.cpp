#include "editor/MireDoublerAudioProcessorEditor.h"

#include "plugin/MireDoublerAudioProcessor.h"

MireDoublerAudioProcessorEditor::MireDoublerAudioProcessorEditor (MireDoublerAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setSize (1000, 600);
}

void MireDoublerAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
