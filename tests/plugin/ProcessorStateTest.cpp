#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float min, max, defaultValue;
    const char* label;
    juce::StringArray choices;
};

const std::vector<ExpectedParameter> expectedParameters{
    { "mode", "Mode", 0, 1, 0, "", { "ELECTRIC DI", "UNIVERSAL" } },
    { "variation",
      "Variation",
      0,
      6,
      0,
      "",
      { "DEFAULT", "VAR 1", "VAR 2", "VAR 3", "VAR 4", "VAR 5", "VAR 6" } },
    { "intensity", "Intensity", 0, 100, 100, "%", {} },
    { "timing", "Timing", -100, 100, 0, "%", {} },
    { "width", "Width", 0, 100, 100, "%", {} },
    { "wide", "Wide", 0, 1, 0, "", {} },
    { "wide_level", "Wide Level", 0, 100, 50, "%", {} },
    { "wet_only", "Wet Only", 0, 1, 0, "", {} },
    { "bypass", "Bypass", 0, 1, 0, "", {} },
    { "vocal_renderer", "Universal Renderer", 0, 1, 0, "", { "UNI A", "UNI B" } },
};

juce::MemoryBlock stateOf (MireDoublerAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

float plainValue (MireDoublerAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void setPlain (MireDoublerAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock frame (const juce::String& xml, int lengthAdjust = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8() + lengthAdjust);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return block;
}

std::vector<float> allValues (MireDoublerAudioProcessor& processor)
{
    std::vector<float> values;
    for (const auto& p : expectedParameters)
        values.push_back (plainValue (processor, p.id));
    return values;
}
} // namespace

TEST (ProcessorParameters, LayoutInHostOrder)
{
    MireDoublerAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), expected.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_EQ (ranged->getLabel(), expected.label);
        EXPECT_EQ (ranged->getNormalisableRange().start, expected.min);
        EXPECT_EQ (ranged->getNormalisableRange().end, expected.max);
        EXPECT_EQ (ranged->getNormalisableRange().skew, 1.0f);
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected.defaultValue);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            EXPECT_EQ (choice->choices, expected.choices);
        else if (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr)
            EXPECT_EQ (ranged->getNormalisableRange().interval, 1.0f);
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
    }
}

TEST (ProcessorState, FreshStateBytes)
{
    MireDoublerAudioProcessor processor;
    const auto block = stateOf (processor);
    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String xml (juce::CharPointer_UTF8 (bytes + 8), block.getSize() - 9);
    EXPECT_FALSE (xml.containsChar ('\n'));
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"));

    const auto parsed = juce::parseXML (xml);
    ASSERT_NE (parsed, nullptr);
    juce::StringArray ids;
    for (auto* child : parsed->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    EXPECT_EQ (ids, juce::StringArray ({ "bypass", "intensity", "mode", "timing", "variation",
                                         "vocal_renderer", "wet_only", "wide", "wide_level", "width" }));
    EXPECT_EQ (parsed->getChildByAttribute ("id", "intensity")->getStringAttribute ("value"), "100.0");
}

TEST (ProcessorState, RoundTripBetweenInstances)
{
    MireDoublerAudioProcessor source;
    setPlain (source, ParameterIDs::mode, 1);
    setPlain (source, ParameterIDs::variation, 4);
    setPlain (source, ParameterIDs::intensity, 37);
    setPlain (source, ParameterIDs::timing, -62);
    setPlain (source, ParameterIDs::width, 12);
    setPlain (source, ParameterIDs::wide, 1);
    setPlain (source, ParameterIDs::wideLevel, 81);
    setPlain (source, ParameterIDs::wetOnly, 1);
    setPlain (source, ParameterIDs::bypass, 1);
    setPlain (source, ParameterIDs::vocalRenderer, 1);
    const auto block = stateOf (source);

    MireDoublerAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (allValues (target), (std::vector<float>{ 1, 4, 37, -62, 12, 1, 81, 1, 1, 1 }));
}

TEST (ProcessorState, RestoreRules)
{
    const std::vector<float> defaults{ 0, 0, 100, 0, 100, 0, 50, 0, 0, 0 };
    const std::vector<float> edited{ 1, 2, 30, 40, 50, 1, 60, 1, 0, 1 };

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        std::vector<float> expected;
    };

    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
    const auto partial =
        header +
        "<PARAMETERS><PARAM id=\"intensity\" value=\"25.0\"/><PARAM id=\"mode\" value=\"1.0\"/></PARAMETERS>";
    const auto lowerCase = header + "<parameters><PARAM id=\"timing\" value=\"-20.0\"/></parameters>";
    const auto outOfRange =
        header + "<PARAMETERS><PARAM id=\"intensity\" value=\"250\"/><PARAM id=\"variation\" value=\"-3\"/>"
                 "<PARAM id=\"unknown\" value=\"7\"/></PARAMETERS>";
    const auto foreign = header + "<OTHERPLUGIN><PARAM id=\"intensity\" value=\"5.0\"/></OTHERPLUGIN>";

    std::vector<float> partialExpected = defaults;
    partialExpected[0] = 1;
    partialExpected[2] = 25;
    std::vector<float> lowerExpected = defaults;
    lowerExpected[3] = -20;
    std::vector<float> clampedExpected = defaults;
    clampedExpected[2] = 100;
    clampedExpected[1] = 0;

    std::vector<Case> cases{
        { "partial state: others go to their defaults", frame (partial), partialExpected },
        { "root tag in another letter case", frame (lowerCase), lowerExpected },
        { "values outside the ranges are clamped", frame (outOfRange), clampedExpected },
        { "length field larger than the data", frame (partial, 500), partialExpected },
        { "foreign root tag", frame (foreign), edited },
        { "length field zero", frame (partial, -(int) partial.getNumBytesAsUTF8()), edited },
        { "length field with the top bit set", frame (partial, (int) 0x80000000), edited },
        { "broken XML", frame (header + "<PARAMETERS><PARAM id="), edited },
        { "root start tag cut short", frame ("<PARAMETERS"), edited },
        { "root start tag cut short in an attribute", frame (header + "<PARAMETERS a=\"1\""), edited },
        { "length field cutting the root tag", frame (partial, -(int) partial.getNumBytesAsUTF8() + 45),
          edited },
        { "empty", juce::MemoryBlock(), edited },
        { "only the magic", juce::MemoryBlock ("VC2!", 4), edited },
        { "nine bytes of header", juce::MemoryBlock ("VC2!\x05\0\0\0\0", 9), edited },
        { "wrong magic", juce::MemoryBlock ("VC3!\x05\0\0\0<a/>\0", 13), edited },
    };

    // A state cut short before its last parameter restores nothing.
    MireDoublerAudioProcessor reference;
    const auto real = stateOf (reference);
    for (size_t cut : { (size_t) 3, (size_t) 8, (size_t) 20, real.getSize() / 2, real.getSize() - 30 })
        cases.push_back ({ "truncated real state", juce::MemoryBlock (real.getData(), cut), edited });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MireDoublerAudioProcessor processor;
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            setPlain (processor, expectedParameters[i].id, edited[i]);

        processor.setStateInformation (c.state.getData(), (int) c.state.getSize());
        EXPECT_EQ (allValues (processor), c.expected);
    }
}

TEST (ProcessorState, RandomBytesChangeNothing)
{
    std::mt19937 random (1234);
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::intensity, 42);
    const auto before = allValues (processor);

    for (int round = 0; round < 300; ++round)
    {
        std::vector<char> bytes ((size_t) (random() % 200));
        for (auto& b : bytes)
            b = (char) random();
        if (round % 2 == 0 && bytes.size() >= 4)
            std::copy_n ("VC2!", 4, bytes.begin()); // get past the magic check half of the time

        processor.setStateInformation (bytes.data(), (int) bytes.size());
        ASSERT_EQ (allValues (processor), before) << "round " << round;
    }
}

TEST (Processor, FixedAnswersAndLayouts)
{
    MireDoublerAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "CORVANE (No ARA)");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.5);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getPreparedSampleRate(), 44100.0);
    EXPECT_EQ (processor.getPreparedBlockSize(), 512);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };

    for (const auto& c :
         { Case{ Set::mono(), Set::mono(), true }, Case{ Set::mono(), Set::stereo(), true },
           Case{ Set::stereo(), Set::stereo(), true }, Case{ Set::stereo(), Set::mono(), false },
           Case{ Set::create5point1(), Set::stereo(), false },
           Case{ Set::stereo(), Set::create5point1(), false }, Case{ Set::disabled(), Set::stereo(), false },
           Case{ Set::mono(), Set::disabled(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));
}
