#pragma once

#include "tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

#include <string>

/** One of the two built plug-in modules, as the integration tests see it. */
struct PluginModule
{
    std::string name;   // the plug-in name the module publishes
    std::string code;   // the plug-in code
    std::string bundle; // path of the .vst3 bundle
};

/** Both modules; the tests run once for each. */
const std::vector<PluginModule>& allModules();

/** Prints a module's name as the test name suffix. */
std::string moduleTestName (const ::testing::TestParamInfo<PluginModule>& info);

/** Loads a module in a fresh host instance; fails the test when it cannot. */
std::unique_ptr<HostedPlugin> loadModule (const PluginModule& module, double sampleRate = 44100.0,
                                          int blockSize = 512);

/** The processor's own state block inside a component state: "VC2!", length, XML, 0. */
juce::MemoryBlock processorBlockOf (const juce::MemoryBlock& componentState);

/** The plain parameter values ("id" -> "value") of the XML in a processor block. */
juce::StringPairArray parameterValuesOf (const juce::MemoryBlock& processorBlock);

/** A module instance with a layout and parameters set (plain values or choice texts), prepared
    for realtime processing. */
std::unique_ptr<HostedPlugin>
preparedModule (const PluginModule& module, int ins, int outs, double sampleRate, int blockSize,
                const std::vector<std::pair<const char*, const char*>>& parameters);

/** Deterministic noise in [-0.5, 0.5). */
struct Noise
{
    juce::Random random{ 4711 };

    /** Clears the buffer and fills its first `channels` channels. */
    void fill (juce::AudioBuffer<float>& buffer, int channels);
};

/** A temporary folder, removed with its files at the end of the test. */
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    /** Writes a file of the given bytes into the folder. */
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const;

    juce::File folder = juce::File::createTempFile ("corvane-host");
};

/** What a run of the corvane_host program gave: its exit code and its output (both streams). */
struct HostRun
{
    int exitCode;
    juce::String output;
};

/** Runs the built corvane_host with the arguments. With fileSizeLimit above 0, the program runs
    under that limit for every file it writes (RLIMIT_FSIZE, set by prlimit before the program
    starts), so a write beyond it fails as on a full disk; with memoryLimit above 0, under that
    limit of its address space (RLIMIT_AS), so an allocation beyond it fails. A run that has not
    finished after a minute is ended and reported with exit code -1. */
HostRun runConsoleHost (const juce::StringArray& arguments, juce::int64 fileSizeLimit = 0,
                        juce::int64 memoryLimit = 0);

inline void PrintTo (const PluginModule& module, std::ostream* os)
{
    *os << module.name;
}
