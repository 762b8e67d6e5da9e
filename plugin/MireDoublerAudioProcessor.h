#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/**
    The plug-in: the audio processor that the VST3 wrapper creates for the host.

    Threads: constructed and destroyed on the thread the host creates the component on;
    prepareToPlay/releaseResources on the host's set-up thread; processBlock and
    processBlockBypassed on the host's audio thread; timerCallback, state and editor on the message
    thread.
*/
class MireDoublerAudioProcessor final
    : public juce::AudioProcessor
    , private juce::Timer
{
public:
    MireDoublerAudioProcessor();
    ~MireDoublerAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.5; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The ten host parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The parameter tree; the editor attaches to it. */
    juce::AudioProcessorValueTreeState parameters;

    /** Sample rate and maximum block size of the last prepareToPlay (44100 and 512 before). */
    double getPreparedSampleRate() const noexcept { return preparedSampleRate; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

private:
    enum ParameterIndex
    {
        modeIndex,
        variationIndex,
        intensityIndex,
        timingIndex,
        widthIndex,
        wideIndex,
        wideLevelIndex,
        wetOnlyIndex,
        bypassIndex,
        vocalRendererIndex,
        numParameters
    };

    void timerCallback() override;

    /** True when a state's XML text stops before its root element is complete. */
    static bool isCutShort (const void* data, int sizeInBytes);

    /** Current plain value of a parameter, or its default when the tree has no such value. */
    float readParameter (ParameterIndex index) const noexcept;

    // Raw parameter values, fetched once at construction; read once per block on the audio thread.
    std::array<std::atomic<float>*, numParameters> rawValues{};

    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 512;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MireDoublerAudioProcessor)
};
