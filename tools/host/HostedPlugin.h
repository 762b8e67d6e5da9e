#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace Steinberg::Vst
{
class IComponent;
}

/**
    A VST3 plug-in loaded from a bundle through JUCE's VST3 hosting, as a DAW would load it: the
    host side of the project's console tools and integration tests.

    Threads: everything here runs on the calling thread, which must be JUCE's message thread
    (create a juce::ScopedJuceInitialiser_GUI first). Latency changes arrive through the message
    thread, so pumpMessages() runs it for a moment before the latency is read.
*/
class HostedPlugin final
{
public:
    /** Loads the first plug-in class of the bundle; returns null and fills error on failure. */
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double sampleRate, int blockSize,
                                               juce::String& error);

    ~HostedPlugin();

    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** Asks for a main-bus layout of the given channel counts (0 = the bus disabled). */
    bool setChannelLayout (int inputChannels, int outputChannels);

    /** Prepares processing: offline switches the host's VST3 process mode to offline. */
    void prepare (double sampleRate, int blockSize, bool offline = false);
    void release();

    /** Processes one block in place; the buffer holds max (inputs, outputs) channels. */
    void process (juce::AudioBuffer<float>& buffer);

    /** The VST3 process modes a host may run a block in. */
    enum class ProcessMode
    {
        realtime,
        prefetch,
        offline
    };

    /** A parameter value a host sends with a block, as a VST3 parameter change at its start:
        one of this instance's parameters and its normalised value, taken as it is. */
    struct ParameterChange
    {
        juce::AudioProcessorParameter* parameter;
        double normalisedValue;
    };

    /** Processes one block by calling the component's VST3 process directly, with the given
        process mode (JUCE's host layer only ever uses realtime and offline) and parameter changes.
        The buffer holds the input in its first input channels and receives the output. */
    void processDirect (juce::AudioBuffer<float>& buffer, ProcessMode mode,
                        const std::vector<ParameterChange>& changes = {});

    /** The parameter whose plug-in side ID (e.g. "intensity") is given, or null. */
    juce::AudioProcessorParameter* findParameter (const juce::String& parameterID) const;

    /** Sets a parameter from a text: a plain value ("37", "-100", "1") or a choice text ("VAR 2",
        "UNIVERSAL", "On"). Returns false when no such parameter exists or the text fits none of
        its values: a number must be written wholly in decimal and lie in the parameter's range
        (for a choice or switch, be the index of a value); it is never clamped. A text that
        converts to no finite value ("nan") is refused. */
    bool setParameter (const juce::String& parameterID, const juce::String& text);

    /** The same for a parameter at hand, of any processor. */
    static bool setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text);

    /** What setParameterFromText takes for a parameter, for messages ("a number from 0 to 100"). */
    static juce::String describeValues (const juce::AudioProcessorParameter& parameter);

    /** Runs the message thread for a while, so that notifications (latency) arrive. */
    static void pumpMessages (int milliseconds = 50);

    /** The latency the plug-in reports, after letting pending notifications arrive. */
    int getLatencySamples();

    /** The component's raw VST3 state, as a host stores it in its project. */
    juce::MemoryBlock getComponentState() const;
    bool setComponentState (const juce::MemoryBlock& state);

    /** The VST3 IComponent of the instance, for calls the JUCE host layer does not offer. */
    Steinberg::Vst::IComponent* getComponent() const noexcept;

private:
    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, juce::PluginDescription);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::MidiBuffer midi;
};
