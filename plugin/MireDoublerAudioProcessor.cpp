#include "plugin/MireDoublerAudioProcessor.h"

#include "editor/MireDoublerAudioProcessorEditor.h"
#include "plugin/ParameterIDs.h"

#include <cmath>

#ifndef CORVANE_PRODUCT_NAME
#error "CORVANE_PRODUCT_NAME must name the module being built"
#endif

namespace
{
/** Plain defaults, used wherever a raw parameter value is missing; same order as ParameterIndex. */
constexpr std::array<float, 10> parameterDefaults{ 0.0f, 0.0f,  100.0f, 0.0f, 100.0f,
                                                   0.0f, 50.0f, 0.0f,   0.0f, 0.0f };

constexpr std::array<const char*, 10> parameterOrder{ ParameterIDs::mode,      ParameterIDs::variation,
                                                      ParameterIDs::intensity, ParameterIDs::timing,
                                                      ParameterIDs::width,     ParameterIDs::wide,
                                                      ParameterIDs::wideLevel, ParameterIDs::wetOnly,
                                                      ParameterIDs::bypass,    ParameterIDs::vocalRenderer };

juce::ParameterID makeID (const char* id)
{
    return { id, 1 };
}

std::unique_ptr<juce::AudioParameterFloat> makePercent (const char* id, const char* name, float min,
                                                        float max, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (
        makeID (id), name, juce::NormalisableRange<float>{ min, max, 1.0f }, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel ("%"));
}
} // namespace

//==============================================================================
MireDoublerAudioProcessor::MireDoublerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (parameterOrder[i]);

    startTimer (20);
}

MireDoublerAudioProcessor::~MireDoublerAudioProcessor()
{
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout MireDoublerAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        makeID (ParameterIDs::mode), "Mode", juce::StringArray{ "ELECTRIC DI", "UNIVERSAL" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        makeID (ParameterIDs::variation), "Variation",
        juce::StringArray{ "DEFAULT", "VAR 1", "VAR 2", "VAR 3", "VAR 4", "VAR 5", "VAR 6" }, 0));
    layout.add (makePercent (ParameterIDs::intensity, "Intensity", 0.0f, 100.0f, 100.0f));
    layout.add (makePercent (ParameterIDs::timing, "Timing", -100.0f, 100.0f, 0.0f));
    layout.add (makePercent (ParameterIDs::width, "Width", 0.0f, 100.0f, 100.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (makeID (ParameterIDs::wide), "Wide", false));
    layout.add (makePercent (ParameterIDs::wideLevel, "Wide Level", 0.0f, 100.0f, 50.0f));
    layout.add (
        std::make_unique<juce::AudioParameterBool> (makeID (ParameterIDs::wetOnly), "Wet Only", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (makeID (ParameterIDs::bypass), "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (makeID (ParameterIDs::vocalRenderer),
                                                              "Universal Renderer",
                                                              juce::StringArray{ "UNI A", "UNI B" }, 0));

    return layout;
}

float MireDoublerAudioProcessor::readParameter (ParameterIndex index) const noexcept
{
    const auto* value = rawValues[(size_t) index];
    return value != nullptr ? value->load (std::memory_order_relaxed) : parameterDefaults[(size_t) index];
}

//==============================================================================
const juce::String MireDoublerAudioProcessor::getName() const
{
    return CORVANE_PRODUCT_NAME;
}

void MireDoublerAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
}

void MireDoublerAudioProcessor::releaseResources() {}

bool MireDoublerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    return (input == mono && (output == mono || output == stereo)) || (input == stereo && output == stereo);
}

//==============================================================================
void MireDoublerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Until the renderers are in place the input passes through, widened onto every output.
    const auto ins = std::max (getTotalNumInputChannels(), 1);

    for (int c = ins; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, buffer, ins - 1, 0, buffer.getNumSamples());
}

void MireDoublerAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer,
                                                      juce::MidiBuffer& midi)
{
    processBlock (buffer, midi);
}

void MireDoublerAudioProcessor::timerCallback() {}

//==============================================================================
juce::AudioProcessorEditor* MireDoublerAudioProcessor::createEditor()
{
    return new MireDoublerAudioProcessorEditor (*this);
}

//==============================================================================
void MireDoublerAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

bool MireDoublerAudioProcessor::isCutShort (const void* data, int sizeInBytes)
{
    // JUCE's parser accepts a root start tag cut short at the end of the text ("<PARAMETERS"),
    // which would reset every parameter to its default; a complete document ends with '>'.
    if (data == nullptr || sizeInBytes <= 8)
        return true;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto text = juce::String::fromUTF8 (bytes + 8, juce::jlimit (0, sizeInBytes - 8, length));
    return !text.trimEnd().endsWithChar ('>');
}

void MireDoublerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = isCutShort (data, sizeInBytes) ? nullptr : getXmlFromBinary (data, sizeInBytes);

    // Older hosts and hand-edited projects may have changed the letter case of the root tag.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MireDoublerAudioProcessor();
}
