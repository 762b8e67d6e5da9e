// The processor's renderers over its lifecycle: none after construction, the main renderer and the
// WIDE pair after preparation, none after release, parked side renderers freed once no block can
// hold them, and never more of them than that, whatever the message thread and the blocks do.

#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"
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

    // A block without preparation builds the main renderer with the defaults (44.1 kHz, 512).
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
    EXPECT_EQ (counts.retired, 0);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_TRUE (processor.getRendererCounts().sidePair);
    EXPECT_EQ (processor.getRendererCounts().sidePairSampleRate, 44100.0);
}

TEST (ProcessorRenderers, ReplacedSidePairsAreFreedOnceNoBlockHoldsThem)
{
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    processor.setNonRealtime (true); // offline: a block waits for its renderers
    const auto before = ThreadStall::allThreads();
    processor.prepareToPlay (44100.0, 512);
    processSilence (processor, 4);
    ASSERT_EQ (ThreadStall::threadsStartedSince (before).size(), 3u); // the main renderer and the pair

    for (int change = 0; change < 4; ++change)
    {
        SCOPED_TRACE ("change " + juce::String (change));

        // The renderers stand still, so a block on the audio thread waits inside the WIDE path,
        // holding the pair it read when it started.
        auto stall = std::make_unique<ThreadStall> (ThreadStall::threadsStartedSince (before));
        ASSERT_TRUE (stall->isHolding());
        std::atomic<bool> started{ false }, finished{ false };
        std::atomic<pid_t> audioThread{ 0 };
        std::thread audio (
            [&]
            {
                audioThread = ThreadStall::currentThread();
                started = true;
                processSilence (processor, 1, 8192);
                finished = true;
            });

        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        // A new kind: the next tick builds a pair for it and parks the held one.
        setPlain (processor, ParameterIDs::mode, (float) (change % 2 == 0 ? 1 : 0));
        runTimer();
        EXPECT_FALSE (finished);
        EXPECT_TRUE (processor.getRendererCounts().sidePair);
        EXPECT_EQ (processor.getRendererCounts().retired, 2);

        // Another new kind while the parked pair is still held: no further pair is built until it
        // has gone, however many ticks pass.
        setPlain (processor, ParameterIDs::vocalRenderer, (float) ((change / 2) % 2 == 0 ? 1 : 0));
        runTimer (100);
        EXPECT_EQ (processor.getRendererCounts().retired, 2);
        auto renderers = ThreadStall::threadsStartedSince (before);
        renderers.erase (std::remove (renderers.begin(), renderers.end(), audioThread.load()),
                         renderers.end());
        EXPECT_EQ (renderers.size(), 5u); // the main renderer, the new pair and the parked one

        // Once the block is over, the next tick frees the parked pair.
        stall.reset();
        audio.join();
        runTimer();
        EXPECT_EQ (processor.getRendererCounts().retired, 0);
        EXPECT_EQ (ThreadStall::threadsLeftSince (before, 3).size(), 3u);
    }
}

TEST (ProcessorRenderers, KindChangesWithoutBlocksKeepNoParkedPairs)
{
    // A host that stops calling process (or never starts) while the kind changes: with no block
    // under way a replaced pair is freed at once.
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    const auto before = ThreadStall::allThreads();
    processor.prepareToPlay (44100.0, 512);

    for (int change = 0; change < 30; ++change)
    {
        setPlain (processor, ParameterIDs::mode, (float) (change % 2 == 0 ? 1 : 0));
        setPlain (processor, ParameterIDs::vocalRenderer, (float) (change % 4 < 2 ? 1 : 0));
        runTimer (30);
        EXPECT_EQ (processor.getRendererCounts().retired, 0);
        EXPECT_LE (ThreadStall::threadsLeftSince (before, 3).size(), 3u);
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
        setPlain (processor, ParameterIDs::wide, 1.0f);
        setPlain (processor, ParameterIDs::mode, 1.0f);
        processor.prepareToPlay (768000.0, 512);
        ASSERT_EQ (processor.getRendererCounts().sidePairSampleRate, 768000.0);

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

        setPlain (processor, ParameterIDs::vocalRenderer, 1.0f); // UNI B: the tick builds a pair
        for (int i = 0; i < 200 && !called; ++i)
            runTimer (10);

        host.join();
        runTimer (100);
        EXPECT_EQ (processor.getRendererCounts().sidePairSampleRate, c.pairRateAfter);
        EXPECT_EQ (processor.getRendererCounts().retired, 0);
    }
}

TEST (ProcessorRenderers, BlocksParameterChangesAndTicksTogetherKeepTheRenderersBounded)
{
    // The audio thread processes (and sometimes the host bypasses) while the message thread
    // switches kind, variation, WIDE and bypass and its timer builds pairs: at most the main
    // renderer, the pair and one parked pair exist, and the output stays finite.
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

    runTimer();
    EXPECT_EQ (processor.getRendererCounts().retired, 0);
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
