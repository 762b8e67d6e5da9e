// corvane_block_time: how long the host's audio thread spends in a block that carries a parameter
// change, against the period it has, through the built module in real time. Blocks are paced like
// a live host's (one block per period); the changes that restart renderers (a model change, leaving
// either bypass, WIDE on and off) are made before chosen blocks, and the time of those blocks is
// printed beside the slowest plain block. Then a validator's parameter thread-safety test: blocks
// as fast as they go while another thread sets every parameter at random, with the time the audio
// thread spent in them.
//
//   corvane_block_time <bundle.vst3>

#include "tools/host/HostedPlugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

struct Change
{
    const char* name;
    const char* id; // "host_bypass" for the host's switch
    const char* value;
};

void apply (HostedPlugin& plugin, const Change& change)
{
    if (juce::String (change.id) == "host_bypass")
        plugin.getInstance().getBypassParameter()->setValueNotifyingHost (
            juce::String (change.value) == "1" ? 1.0f : 0.0f);
    else
        plugin.setParameter (change.id, change.value);
}

std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundle, sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "corvane_block_time: %s\n", error.toRawUTF8());
        return {};
    }

    plugin->setChannelLayout (1, 2);
    plugin->setParameter ("wide", "1"); // the WIDE pair is built by the preparation
    plugin->setParameter ("wide", "0");
    plugin->prepare (sampleRate, blockSize);
    return plugin;
}

int pacedChanges (const juce::File& bundle, double sampleRate, int blockSize)
{
    const std::vector<Change> changes{
        { "ELECTRIC DI -> UNIVERSAL", "mode", "1" },
        { "UNI A -> UNI B", "vocal_renderer", "1" },
        { "bypass on", "bypass", "1" },
        { "bypass off", "bypass", "0" },
        { "host bypass on", "host_bypass", "1" },
        { "host bypass off", "host_bypass", "0" },
        { "WIDE on", "wide", "1" },
        { "WIDE off", "wide", "0" },
        { "UNIVERSAL -> ELECTRIC DI", "mode", "0" },
    };

    auto plugin = load (bundle, sampleRate, blockSize);

    if (plugin == nullptr)
        return 1;

    const auto period = blockSize * 1000.0 / sampleRate;
    const auto blocksBetween = std::max (1, (int) std::lround (600.0 / period)); // 0.6 s apart
    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (3);
    std::vector<double> changeTimes;
    double slowestPlain = 0.0;
    auto deadline = Clock::now();

    for (size_t c = 0; c <= changes.size(); ++c)
    {
        for (int b = 0; b < blocksBetween; ++b)
        {
            const auto changing = b == 0 && c > 0;

            if (changing)
                apply (*plugin, changes[c - 1]);

            block.clear();

            for (int i = 0; i < blockSize; ++i)
                block.setSample (0, i, 0.5f * (random.nextFloat() - 0.5f));

            const auto start = Clock::now();
            plugin->process (block);
            const auto took = millisecondsBetween (start, Clock::now());

            if (changing)
                changeTimes.push_back (took);
            else if (c > 0 || b > 8)
                slowestPlain = std::max (slowestPlain, took);

            deadline += std::chrono::duration_cast<Clock::duration> (
                std::chrono::duration<double, std::milli> (period));
            std::this_thread::sleep_until (deadline);
        }
    }

    std::printf ("\n%.0f Hz, %d-sample blocks: a period of %.3f ms; the slowest plain block took %.3f ms\n",
                 sampleRate, blockSize, period, slowestPlain);
    std::printf ("%-28s %12s %12s\n", "block carrying", "ms", "x period");

    for (size_t c = 0; c < changes.size(); ++c)
        std::printf ("%-28s %12.3f %12.2f\n", changes[c].name, changeTimes[c], changeTimes[c] / period);

    return 0;
}

int parameterThreadSafety (const juce::File& bundle)
{
    constexpr int blocks = 20000;
    auto plugin = load (bundle, 44100.0, 512);

    if (plugin == nullptr)
        return 1;

    const char* const ids[]{ "mode", "variation",  "intensity", "timing", "width",
                             "wide", "wide_level", "wet_only",  "bypass", "vocal_renderer" };
    std::atomic<bool> done{ false };
    std::atomic<int> changes{ 0 };
    std::thread changer (
        [&]
        {
            juce::Random random (11);

            while (!done)
            {
                plugin->findParameter (ids[random.nextInt (10)])->setValueNotifyingHost (random.nextFloat());
                ++changes;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    juce::AudioBuffer<float> block (2, 512);
    juce::Random random (5);
    double slowest = 0.0;
    const auto start = Clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 512; ++i)
            block.setSample (0, i, 0.5f * (random.nextFloat() - 0.5f));

        const auto blockStart = Clock::now();
        plugin->process (block);
        slowest = std::max (slowest, millisecondsBetween (blockStart, Clock::now()));
    }

    const auto total = millisecondsBetween (start, Clock::now());
    done = true;
    changer.join();
    std::printf ("\nparameter thread safety: %d blocks of 512 at 44.1 kHz as fast as they go, while another "
                 "thread sets a random parameter to a random value every 0.2 ms (%d changes): %.2f s, "
                 "the slowest block %.3f ms\n",
                 blocks, changes.load(), total / 1000.0, slowest);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: corvane_block_time <bundle.vst3>\n");
        return 2;
    }

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    for (const auto& [rate, size] : { std::pair{ 48000.0, 512 }, std::pair{ 44100.0, 32 } })
        if (const auto result = pacedChanges (bundle, rate, size); result != 0)
            return result;

    return parameterThreadSafety (bundle);
}
