// The processor's renderers over its lifecycle: none after construction, the main renderer and the
// WIDE pair after preparation, none after release, never more of them than that whatever the
// message thread and the blocks do, and none built or stopped by a realtime block; and what is heard
// while a renderer stands still.

#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"
#include "tests/support/StalledRun.h"
#include "tests/support/ThreadStall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
void setPlain (MireDoublerAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void runTimer (int milliseconds = 60)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void processSilence (MireDoublerAudioProcessor& processor, int blocks = 1, int samples = 512)
{
    juce::AudioBuffer<float> buffer (2, samples);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}
} // namespace

TEST (ProcessorRenderers, NoneUntilPreparedOrProcessed)
{
    MireDoublerAudioProcessor processor;
    runTimer();
    const auto counts = processor.getRendererCounts();
    EXPECT_FALSE (counts.main);
    EXPECT_FALSE (counts.sidePair);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // A realtime block without preparation asks for the main renderer; the timer builds it with
    // the defaults (44.1 kHz, 512), and the next block takes it.
    processSilence (processor);
    EXPECT_FALSE (processor.getRendererCounts().main);
    runTimer();
    processSilence (processor);
    EXPECT_TRUE (processor.getRendererCounts().main);
    EXPECT_EQ (processor.getLatencySamples(), 2048 + 10648);
}

TEST (ProcessorRenderers, PrepareWithWideBuildsThePairAtOnceReleaseFreesEverything)
{
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    processor.prepareToPlay (48000.0, 256);

    auto counts = processor.getRendererCounts();
    EXPECT_TRUE (counts.main);
    EXPECT_TRUE (counts.sidePair);
    EXPECT_EQ (counts.sidePairSampleRate, 48000.0);
    EXPECT_EQ (processor.getLatencySamples(), 1024 + 10730);

    // Released, the instance holds nothing, and the timer builds nothing until it is prepared again.
    processor.releaseResources();
    runTimer (100);
    counts = processor.getRendererCounts();
    EXPECT_FALSE (counts.main);
    EXPECT_FALSE (counts.sidePair);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_TRUE (processor.getRendererCounts().sidePair);
    EXPECT_EQ (processor.getRendererCounts().sidePairSampleRate, 44100.0);
}

TEST (ProcessorRenderers, RealtimeBlocksNeverStartOrStopAThread)
{
    // Realtime blocks that change the kind, leave either bypass or switch WIDE: the renderers change
    // their engines on their own threads, and no block starts, stops or joins a thread. The message
    // thread stands still meanwhile, so every thread that comes or goes does so in a block.
    struct Change
    {
        const char* name;
        std::function<void (MireDoublerAudioProcessor&, bool& hostBypass)> apply;
    };

    const std::vector<Change> changes{
        { "UNIVERSAL", [] (auto& p, bool&) { setPlain (p, ParameterIDs::mode, 1.0f); } },
        { "UNI B", [] (auto& p, bool&) { setPlain (p, ParameterIDs::vocalRenderer, 1.0f); } },
        { "bypass on", [] (auto& p, bool&) { setPlain (p, ParameterIDs::bypass, 1.0f); } },
        { "bypass off", [] (auto& p, bool&) { setPlain (p, ParameterIDs::bypass, 0.0f); } },
        { "WIDE off", [] (auto& p, bool&) { setPlain (p, ParameterIDs::wide, 0.0f); } },
        { "ELECTRIC DI", [] (auto& p, bool&) { setPlain (p, ParameterIDs::mode, 0.0f); } },
        { "host bypass on", [] (auto&, bool& host) { host = true; } },
        { "host bypass off", [] (auto&, bool& host) { host = false; } },
        { "WIDE on", [] (auto& p, bool&) { setPlain (p, ParameterIDs::wide, 1.0f); } },
        { "UNI A",
          [] (auto& p, bool&)
          {
              setPlain (p, ParameterIDs::mode, 1.0f);
              setPlain (p, ParameterIDs::vocalRenderer, 0.0f);
          } },
        { "variation", [] (auto& p, bool&) { setPlain (p, ParameterIDs::variation, 4.0f); } },
    };

    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f); // the pair is built by the preparation
    processor.prepareToPlay (44100.0, 256);
    std::vector<std::string> failures;

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (7);
            auto hostBypass = false;

            for (int round = 0; round < 3; ++round)
            {
                for (const auto& change : changes)
                {
                    change.apply (processor, hostBypass);

                    for (int block = 0; block < 40; ++block)
                    {
                        for (int i = 0; i < 256; ++i)
                            buffer.setSample (0, i, random.nextFloat() - 0.5f);

                        const auto before = ThreadStall::allThreads();

                        if (hostBypass)
                            processor.processBlockBypassed (buffer, midi);
                        else
                            processor.processBlock (buffer, midi);

                        const auto after = ThreadStall::allThreads();

                        if (before != after)
                            failures.push_back (std::string (change.name) + ", block " +
                                                std::to_string (block));
                    }
                }
            }
        });

    audio.join();
    EXPECT_TRUE (failures.empty()) << failures.size()
                                   << " blocks started or stopped a thread, the first after "
                                   << (failures.empty() ? std::string() : failures.front());
}

TEST (ProcessorRenderers, KindChangesBuildNoRenderers)
{
    // A kind change switches the engines inside the running renderers, with or without blocks:
    // the timer builds nothing for it, however often it ticks.
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    processor.prepareToPlay (44100.0, 512);
    const auto before = ThreadStall::allThreads();

    for (int change = 0; change < 12; ++change)
    {
        setPlain (processor, ParameterIDs::mode, (float) (change % 2 == 0 ? 1 : 0));
        setPlain (processor, ParameterIDs::vocalRenderer, (float) (change % 4 < 2 ? 1 : 0));
        runTimer (30);

        if (change % 3 == 0)
            processSilence (processor, 4);

        EXPECT_EQ (ThreadStall::allThreads(), before) << "change " << change;
    }
}

TEST (ProcessorRenderers, AMissingMainRendererComesFromTheTimerOrAnOfflineBlock)
{
    // After a release, a host that processes without preparing: a realtime block builds nothing and
    // plays the dry signal; the timer builds the renderer and the next block takes it. An offline
    // block builds it on the spot.
    for (const auto offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "realtime");
        MireDoublerAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);
        processor.releaseResources();
        processor.setNonRealtime (offline);
        ASSERT_FALSE (processor.getRendererCounts().main);

        const auto before = ThreadStall::allThreads();
        processSilence (processor);
        EXPECT_EQ (processor.getRendererCounts().main, offline);
        EXPECT_EQ (ThreadStall::threadsStartedSince (before).size(), offline ? 1u : 0u);

        runTimer();
        processSilence (processor);
        EXPECT_TRUE (processor.getRendererCounts().main);
        EXPECT_EQ (ThreadStall::threadsStartedSince (before).size(), 1u);
    }
}

TEST (ProcessorRenderers, APairBuiltForAnEarlierPreparationIsNeverPublished)
{
    // A timer tick builds a pair for the sample rate it read; when the host prepares the instance
    // again, or releases it, before the tick publishes, the pair belongs to no preparation and must
    // not be published. UNI B at 768 kHz makes the build long enough to come in between.
    struct Case
    {
        const char* name;
        std::function<void (MireDoublerAudioProcessor&)> hostCall;
        double pairRateAfter;
    };

    const std::vector<Case> cases{
        { "prepared again at an unsupported rate", [] (auto& p) { p.prepareToPlay (1.0e9, 512); }, 0.0 },
        { "released", [] (auto& p) { p.releaseResources(); }, 0.0 },
        { "prepared again at 48 kHz", [] (auto& p) { p.prepareToPlay (48000.0, 512); }, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MireDoublerAudioProcessor processor;
        setPlain (processor, ParameterIDs::mode, 1.0f);
        setPlain (processor, ParameterIDs::vocalRenderer, 1.0f);
        processor.prepareToPlay (768000.0, 512);
        ASSERT_FALSE (processor.getRendererCounts().sidePair);

        // The host's set-up thread waits for the tick's first new renderer thread, then calls.
        const auto before = ThreadStall::allThreads();
        std::atomic<bool> called{ false };
        std::thread host (
            [&]
            {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
                while (ThreadStall::threadsStartedSince (before).empty() &&
                       std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for (std::chrono::microseconds (50));

                c.hostCall (processor);
                called = true;
            });

        setPlain (processor, ParameterIDs::wide, 1.0f); // the tick builds a UNI B pair
        for (int i = 0; i < 200 && !called; ++i)
            runTimer (10);

        host.join();
        runTimer (100);
        EXPECT_EQ (processor.getRendererCounts().sidePairSampleRate, c.pairRateAfter);
    }
}

TEST (ProcessorRenderers, BlocksParameterChangesAndTicksTogetherKeepTheRenderersBounded)
{
    // The audio thread processes (and sometimes the host bypasses) while the message thread
    // switches kind, variation, WIDE and bypass and its timer builds the pair: at most the main
    // renderer, the pair and a pair under construction exist (a block that the host sends faster
    // than real time builds a missing pair itself, and the one of the timer and the block that
    // publishes second throws its own away), and the output stays finite.
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    const auto before = ThreadStall::allThreads();
    processor.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop{ false }, hostBypass{ false }, allFinite{ true };
    std::atomic<pid_t> audioThread{ 0 };
    std::thread audio (
        [&]
        {
            audioThread = ThreadStall::currentThread();
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (1);

            while (!stop)
            {
                buffer.clear();
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (0, i, random.nextFloat() - 0.5f);

                if (hostBypass)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)))
                            allFinite = false;

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    size_t most = 0;

    for (int step = 0; step < 60; ++step)
    {
        switch (step % 6)
        {
            case 0:
                setPlain (processor, ParameterIDs::mode, (float) ((step / 6) % 2));
                break;
            case 1:
                setPlain (processor, ParameterIDs::variation, (float) (step % 7));
                break;
            case 2:
                setPlain (processor, ParameterIDs::bypass, (float) ((step / 6) % 2));
                break;
            case 3:
                hostBypass = !hostBypass;
                break;
            case 4:
                setPlain (processor, ParameterIDs::vocalRenderer, (float) ((step / 12) % 2));
                break;
            default:
                setPlain (processor, ParameterIDs::wide, (float) ((step / 18 + 1) % 2));
                break;
        }

        runTimer (25);
        // The audio thread is one of the threads started since.
        most = std::max (most, ThreadStall::threadsLeftSince (before, 6).size() - (audioThread != 0 ? 1 : 0));
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (allFinite);
    EXPECT_LE (most, 5u);
}

TEST (ProcessorRenderers, DestructionStopsRunningRenderers)
{
    auto processor = std::make_unique<MireDoublerAudioProcessor>();
    setPlain (*processor, ParameterIDs::wide, 1.0f);
    const auto before = ThreadStall::allThreads();
    processor->prepareToPlay (44100.0, 512);

    std::thread audio ([&] { processSilence (*processor, 20); });
    audio.join();
    EXPECT_EQ (ThreadStall::threadsStartedSince (before).size(), 3u);

    // Every renderer thread is stopped and gone before the processor is.
    processor.reset();
    EXPECT_TRUE (ThreadStall::threadsLeftSince (before, 0).empty());
}

TEST (ProcessorRenderers, AStalledRendererLosesOnlyTheDouble)
{
    // A live host plays on while the renderer threads of one instance stand still; a second instance
    // with the same settings plays the same noise undisturbed. The held instance loses its double
    // and nothing else: the latency-aligned dry signal (none with wet only) stands in for what its
    // renderers could not deliver, with fades on either side. Held for longer than a renderer's
    // input holds, the renderers start afresh: the dry signal goes on until their new output is
    // real, and the double then comes back gradually.
    for (const auto& c : StalledRun::processorCases)
    {
        SCOPED_TRACE (c.name);
        MireDoublerAudioProcessor processors[2];
        StalledRun::Instance instances[2];

        for (int k = 0; k < 2; ++k)
        {
            setPlain (processors[k], ParameterIDs::wide, c.wide ? 1.0f : 0.0f);
            setPlain (processors[k], ParameterIDs::wetOnly, c.wetOnly ? 1.0f : 0.0f);
            const auto before = ThreadStall::allThreads();
            processors[k].prepareToPlay (44100.0, 480);
            instances[k].rendererThreads = ThreadStall::threadsStartedSince (before);
            instances[k].process = [&processor = processors[k]] (juce::AudioBuffer<float>& block)
            {
                juce::MidiBuffer midi;
                processor.processBlock (block, midi);
            };
        }

        const StalledRun run (instances[0], instances[1], c.plan());
        const auto latency = processors[1].getLatencySamples();
        run.expectFor (c, latency, latency);
    }
}
