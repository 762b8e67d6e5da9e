// Parameters, state, layouts and processing of both modules through a real VST3 host.

#include "tests/host/HostTestSupport.h"

namespace
{
class HostedModule : public ::testing::TestWithParam<PluginModule>
{
};

struct ExpectedHostParameter
{
    const char* id;
    const char* name;
    const char* label;
    int steps;
    const char* defaultText;
};

// The VST3 wrapper publishes step counts for choices and switches only; the percentages reach
// the host as continuous values.
constexpr int continuous = 0x7fffffff;

const std::vector<ExpectedHostParameter> expectedParameters{
    { "mode", "Mode", "", 2, "ELECTRIC DI" },
    { "variation", "Variation", "", 7, "DEFAULT" },
    { "intensity", "Intensity", "%", continuous, "100" },
    { "timing", "Timing", "%", continuous, "0" },
    { "width", "Width", "%", continuous, "100" },
    { "wide", "Wide", "", 2, "Off" },
    { "wide_level", "Wide Level", "%", continuous, "50" },
    { "wet_only", "Wet Only", "", 2, "Off" },
    { "bypass", "Bypass", "", 2, "Off" },
    { "vocal_renderer", "Universal Renderer", "", 2, "UNI A" },
};

juce::AudioProcessorParameter* hostBypass (HostedPlugin& plugin)
{
    return plugin.getInstance().getBypassParameter();
}
} // namespace

TEST_P (HostedModule, ParameterListAsTheHostSeesIt)
{
    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getInstance().getParameters();

    // The ten of the plug-in in their order, then the wrapper's own host bypass.
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size() + 1);

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* parameter = parameters[(int) i];
        EXPECT_EQ (plugin->findParameter (expected.id), parameter);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), expected.label);
        EXPECT_EQ (parameter->getNumSteps(), expected.steps);
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 100), expected.defaultText);
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected.defaultText);
        EXPECT_TRUE (parameter->isAutomatable());
    }

    auto* bypass = hostBypass (*plugin);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, parameters.getLast());
    EXPECT_EQ (bypass->getName (100), "Bypass");
}

TEST_P (HostedModule, StateRoundTripWithHostBypass)
{
    const auto source = loadModule (GetParam());
    const auto target = loadModule (GetParam());
    ASSERT_TRUE (source != nullptr && target != nullptr);

    for (const auto& [id, text] :
         std::vector<std::pair<const char*, const char*>>{ { "mode", "UNIVERSAL" },
                                                           { "variation", "VAR 5" },
                                                           { "intensity", "37" },
                                                           { "timing", "-62" },
                                                           { "wide", "1" },
                                                           { "wide_level", "81" },
                                                           { "vocal_renderer", "UNI B" } })
        ASSERT_TRUE (source->setParameter (id, text)) << id;

    hostBypass (*source)->setValueNotifyingHost (1.0f);

    // The raw component state: the processor's block, then the wrapper's 60-byte tail.
    const auto raw = source->getComponentState();
    const auto block = processorBlockOf (raw);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (static_cast<const char*> (block.getData()), 4), "VC2!");
    ASSERT_EQ (raw.getSize(), block.getSize() + 60);

    const auto* tail = static_cast<const char*> (raw.getData()) + block.getSize();
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (tail), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (tail + 37), 29);
    EXPECT_EQ (juce::String (tail + 45, 15), "JUCEPrivateData");
    const auto privateData = juce::ValueTree::readFromData (tail + 8, 29);
    EXPECT_EQ (privateData.getType().toString(), "JUCEPrivateData");
    EXPECT_TRUE ((bool) privateData.getProperty ("Bypass"));

    const auto values = parameterValuesOf (block);
    EXPECT_EQ (values["mode"], "1.0");
    EXPECT_EQ (values["variation"], "5.0");
    EXPECT_EQ (values["intensity"], "37.0");
    EXPECT_EQ (values["timing"], "-62.0");
    EXPECT_EQ (values["wide_level"], "81.0");

    // The host stores the whole state in its project and gives it to a new instance.
    juce::MemoryBlock project;
    source->getInstance().getStateInformation (project);
    target->getInstance().setStateInformation (project.getData(), (int) project.getSize());
    HostedPlugin::pumpMessages();

    const auto restored = target->getComponentState();
    EXPECT_EQ (parameterValuesOf (processorBlockOf (restored)), values);
    EXPECT_EQ (hostBypass (*target)->getValue(), 1.0f);
    EXPECT_EQ (target->findParameter ("variation")->getCurrentValueAsText(), "VAR 5");
}

TEST_P (HostedModule, MalformedComponentStatesChangeNothing)
{
    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setParameter ("intensity", "42"));
    const auto before = parameterValuesOf (processorBlockOf (plugin->getComponentState()));

    const std::vector<std::pair<const char*, juce::MemoryBlock>> states{
        { "empty", {} },
        { "random bytes", juce::MemoryBlock ("\x13\x99\x01\xff\x00\x42 garbage", 16) },
        { "magic only", juce::MemoryBlock ("VC2!", 4) },
        { "huge length", juce::MemoryBlock ("VC2!\xff\xff\xff\x7f<PARAMETERS", 20) },
        { "foreign XML",
          []
          {
              juce::MemoryBlock m;
              juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHINGELSE"), m);
              return m;
          }() },
    };

    for (const auto& [name, state] : states)
    {
        SCOPED_TRACE (name);
        plugin->setComponentState (state);
        EXPECT_EQ (parameterValuesOf (processorBlockOf (plugin->getComponentState())), before);
    }
}

TEST_P (HostedModule, ChannelLayouts)
{
    struct Case
    {
        int inputs, outputs;
        bool accepted;
    };

    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);

    // A host may always deactivate the input bus itself (the VST3 wrapper then feeds the processor
    // silence), so "no input" is refused by the processor but never by the module.
    for (const auto& c : { Case{ 1, 1, true }, Case{ 1, 2, true }, Case{ 2, 2, true }, Case{ 2, 1, false },
                           Case{ 6, 2, false }, Case{ 2, 6, false }, Case{ 1, 6, false } })
        EXPECT_EQ (plugin->setChannelLayout (c.inputs, c.outputs), c.accepted)
            << c.inputs << " -> " << c.outputs;
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedModule, ::testing::ValuesIn (allModules()), moduleTestName);
