// corvane_plugin_cost: what one plug-in instance costs a host. For each performer model, with
// and without WIDE, renders 30 s of a stereo guitar phrase (the example phrase, looped; the right
// channel 7 ms behind the left) at 44.1 kHz in 512-sample blocks offline through the built module
// and prints the CPU time (all threads of the process, so the renderer threads count) per second
// of audio, how many times real time the render ran on the wall clock (an offline render waits for
// its renderers, so this is what a bounce takes), and the resident memory one prepared instance
// adds.
//
//   corvane_plugin_cost <bundle.vst3>

#include "tools/host/ExamplePhrase.h"
#include "tools/host/HostedPlugin.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
double processCpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec +
           ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1e-6;
}

/** Resident set size of the process in MiB (from /proc). */
double residentMiB()
{
    std::ifstream status ("/proc/self/status");
    std::string key;

    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            double kib = 0.0;
            status >> kib;
            return kib / 1024.0;
        }

        status.ignore (4096, '\n');
    }

    return 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: corvane_plugin_cost <bundle.vst3>\n");
        return 2;
    }

    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int seconds = 30;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto phrase = makeExamplePhrase (sampleRate);
    const auto* source = phrase.getReadPointer (0);
    const auto phraseLength = phrase.getNumSamples();
    const auto rightDelay = (int) (0.007 * sampleRate);

    struct Kind
    {
        const char* name;
        const char* mode;
        const char* renderer;
    };

    std::printf ("%-12s %-5s %14s %14s %14s %14s\n", "model", "WIDE", "CPU % of core", "x real time",
                 "wall x rt", "memory MiB");

    for (const auto& kind :
         { Kind{ "ELECTRIC DI", "0", "0" }, Kind{ "UNI A", "1", "0" }, Kind{ "UNI B", "1", "1" } })
    {
        for (const auto* wide : { "0", "1" })
        {
            const auto memoryBefore = residentMiB();
            juce::String error;
            auto plugin = HostedPlugin::load (bundle, sampleRate, blockSize, error);

            if (plugin == nullptr)
            {
                std::fprintf (stderr, "corvane_plugin_cost: %s\n", error.toRawUTF8());
                return 1;
            }

            plugin->setChannelLayout (2, 2);
            plugin->setParameter ("mode", kind.mode);
            plugin->setParameter ("vocal_renderer", kind.renderer);
            plugin->setParameter ("wide", wide);
            plugin->prepare (sampleRate, blockSize, true);
            HostedPlugin::pumpMessages (100);

            juce::AudioBuffer<float> block (2, blockSize);
            const auto totalBlocks = seconds * (int) sampleRate / blockSize;
            const auto cpuBefore = processCpuSeconds();
            const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
            auto peakMemory = residentMiB();

            for (int b = 0; b < totalBlocks; ++b)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = b * blockSize + i;
                    block.setSample (0, i, source[t % phraseLength]);
                    block.setSample (1, i, source[(t + phraseLength - rightDelay) % phraseLength]);
                }

                plugin->process (block);

                if (b % 256 == 0)
                    peakMemory = std::max (peakMemory, residentMiB());
            }

            const auto cpu = processCpuSeconds() - cpuBefore;
            const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
            std::printf ("%-12s %-5s %14.2f %14.1f %14.1f %14.1f\n", kind.name, wide[0] == '1' ? "on" : "off",
                         100.0 * cpu / seconds, seconds / std::max (cpu, 1e-9),
                         seconds / std::max (wall, 1e-9), peakMemory - memoryBefore);
            plugin.reset();
        }
    }

    return 0;
}
