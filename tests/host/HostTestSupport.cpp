/*
 * Shared helpers for the module integration tests: a fixed list of the built modules for
 * parameterised suites, loading and preparing a module in an in-process host, splitting a saved
 * component state into its processor block and then its parameter values, seeded noise, files in a
 * temporary folder, and runs of the console host program as a child process. A failed load is
 * recorded as a non-fatal test failure and comes back as a null pointer, which callers must check.
 */
#include "tests/host/HostTestSupport.h"

const std::vector<PluginModule>& allModules()
{
    // Built once on first call; the returned reference stays valid for the whole run, as the
    // parameterised suites need.
    static const std::vector<PluginModule> modules{
        { "CORVANE", "CrVn", CORVANE_BUNDLE },
        { "CORVANE (No ARA)", "CvNA", CORVANE_NO_ARA_BUNDLE },
    };
    return modules;
}

std::string moduleTestName (const ::testing::TestParamInfo<PluginModule>& info)
{
    // The code, not the name: gtest accepts only letters, digits and underscores in parameter
    // names, and the names hold spaces and parentheses.
    return info.param.code;
}

std::unique_ptr<HostedPlugin> loadModule (const PluginModule& module, double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (juce::File (module.bundle), sampleRate, blockSize, error);
    // Non-fatal, so the test goes on and receives null.
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

juce::MemoryBlock processorBlockOf (const juce::MemoryBlock& componentState)
{
    // Fewer than 9 bytes cannot hold the 4-byte tag, the 4-byte length and the closing byte, so an
    // empty block comes back.
    if (componentState.getSize() < 9)
        return {};

    const auto length =
        juce::ByteOrder::littleEndianInt (static_cast<const char*> (componentState.getData()) + 4);
    // Tag, length field, the length's bytes and the closing byte: a length of 100 gives 109 bytes,
    // cut to the state's size when it claims more.
    return { componentState.getData(), juce::jmin ((size_t) length + 9, componentState.getSize()) };
}

juce::StringPairArray parameterValuesOf (const juce::MemoryBlock& processorBlock)
{
    juce::StringPairArray values;
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (processorBlock.getData(), (int) processorBlock.getSize());

    // Unreadable XML yields an empty set; a repeated id keeps its last value.
    if (xml != nullptr)
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            values.set (child->getStringAttribute ("id"), child->getStringAttribute ("value"));

    return values;
}

std::unique_ptr<HostedPlugin>
preparedModule (const PluginModule& module, int ins, int outs, double sampleRate, int blockSize,
                const std::vector<std::pair<const char*, const char*>>& parameters)
{
    auto plugin = loadModule (module, sampleRate, blockSize);

    if (plugin == nullptr)
        return {};

    EXPECT_TRUE (plugin->setChannelLayout (ins, outs));

    // Failures are non-fatal and named by id; prepare comes last, once layout and parameters are
    // in place.
    for (const auto& [id, value] : parameters)
        EXPECT_TRUE (plugin->setParameter (id, value)) << id;

    plugin->prepare (sampleRate, blockSize);
    return plugin;
}

void Noise::fill (juce::AudioBuffer<float>& buffer, int channels)
{
    // Clearing first leaves channels past `channels` silent; the seeded generator continues from
    // call to call, so the same call order gives the same samples.
    buffer.clear();

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
}

juce::File TemporaryFolder::write (const juce::String& name, const juce::MemoryBlock& bytes) const
{
    const auto file = folder.getChildFile (name);
    // Deleting first makes the file hold only these bytes instead of appending to an earlier file
    // of the same name.
    file.deleteFile();
    file.create();
    file.appendData (bytes.getData(), bytes.getSize());
    return file;
}

HostRun runConsoleHost (const juce::StringArray& arguments, juce::int64 fileSizeLimit,
                        juce::int64 memoryLimit)
{
    juce::StringArray command;

    // prlimit goes in front only when a limit is asked for; otherwise the program starts directly.
    if (fileSizeLimit > 0 || memoryLimit > 0)
        command.add ("prlimit");

    if (fileSizeLimit > 0)
        command.add ("--fsize=" + juce::String (fileSizeLimit));

    if (memoryLimit > 0)
        command.add ("--as=" + juce::String (memoryLimit));

    command.add (CORVANE_HOST_PROGRAM);
    command.addArray (arguments);
    juce::ChildProcess host;

    if (!host.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cannot start " + command.joinIntoString (" ") };

    // Hang detection only: every run of the tests takes a few seconds at most.
    if (!host.waitForProcessToFinish (60000))
    {
        host.kill();
        return { -1, "still running after 60 s: " + command.joinIntoString (" ") };
    }

    return { (int) host.getExitCode(), host.readAllProcessOutput() };
}
