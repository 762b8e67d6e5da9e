#include "plugin/AsyncRenderer.h"

#include "engine/RendererKind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using Renderer = MireDoublerAudioProcessor::AsyncRenderer;
constexpr double sampleRate = 44100.0;
constexpr auto uniA = (int) RendererKind::universalA;

/** A renderer whose engine passes the input through (UNI A, DEFAULT, intensity 0, wet only). */
std::unique_ptr<Renderer> makeRenderer (int blockSize, int channels = 1)
{
    auto renderer =
        std::make_unique<Renderer> (sampleRate, channels, channels, uniA, 0.0, blockSize, defaultSeed, 2);
    renderer->setWetOnly (true);
    renderer->setWidth (0.0f);
    return renderer;
}

juce::AudioBuffer<float> constantBlock (int samples, float value, int channels = 1)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

/** Waits, with a generous limit, until the renderer thread has filled its output FIFO to `frames`. */
bool waitForOutput (const Renderer& renderer, int frames)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (renderer.getOutputFramesReady() < frames)
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

bool allZero (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = start; i < start + count; ++i)
            if (buffer.getSample (c, i) != 0.0f)
                return false;
    return true;
}
} // namespace

TEST (AsyncRenderer, FifoLatencyFollowsTheBlockSize)
{
    struct Case
    {
        int blockSize, fifoLatency;
    };

    for (const auto& c : { Case{ 64, 1024 }, Case{ 128, 1024 }, Case{ 512, 2048 }, Case{ 1000, 4000 },
                           Case{ 4096, 8192 }, Case{ 16384, 8192 } })
    {
        const auto renderer = makeRenderer (c.blockSize);
        EXPECT_EQ (renderer->getFifoLatency(), c.fifoLatency) << "block size " << c.blockSize;
        EXPECT_EQ (renderer->latencySamples() - renderer->getFifoLatency(), 14800); // UNI A at 44.1 kHz
    }
}

TEST (AsyncRenderer, StartsWithItsLatencyOfSilenceThenDeliversEverySample)
{
    const auto renderer = makeRenderer (512);
    const auto latency = renderer->getFifoLatency();
    juce::AudioBuffer<float> output (1, 0);
    int rendered = 0;

    // Offline blocks of 500 samples of DC: the first `latency` samples out are silence, then the
    // engine's own (longer) delay; nothing is dropped.
    for (int block = 0; block < 12; ++block)
    {
        auto buffer = constantBlock (500, 1.0f);
        renderer->process (buffer, true);
        ASSERT_EQ (renderer->getDebt(), 0);

        if (rendered < latency)
        {
            EXPECT_TRUE (allZero (buffer, 0, std::min (500, latency - rendered))) << "block " << block;
        }

        rendered += 500;
    }
}

TEST (AsyncRenderer, OfflineCallsLongerThanTheFifoAreSplit)
{
    // 5000 samples at latency 2048: without splitting the call would wait for more than the
    // output FIFO ever holds and end in an underrun.
    const auto renderer = makeRenderer (512);
    ASSERT_EQ (renderer->getFifoLatency(), 2048);

    auto buffer = constantBlock (5000, 0.5f);
    renderer->process (buffer, true);
    EXPECT_EQ (renderer->getDebt(), 0);
    EXPECT_TRUE (allZero (buffer, 0, 2048));
}

TEST (AsyncRenderer, UnderrunFadesOutThenDropsTheLateSamples)
{
    const auto renderer = makeRenderer (256); // latency 1024, all of it primed
    ASSERT_EQ (renderer->getFifoLatency(), 1024);

    // The output FIFO holds 1024 frames and the renderer may not add any before they are read, so
    // a realtime call for 1064 gets exactly 1024: the last 64 of them faded, 40 owed.
    auto first = constantBlock (1064, 1.0f);
    renderer->process (first, false);
    EXPECT_EQ (renderer->getDebt(), 40);
    EXPECT_TRUE (allZero (first, 0, 1064));

    // Once the renderer has caught up, the owed samples are dropped first and the next complete
    // block fades in over 64 samples.
    ASSERT_TRUE (waitForOutput (*renderer, 1024));
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // not mistaken for a fast host

    auto second = constantBlock (512, 1.0f);
    renderer->process (second, false);
    EXPECT_EQ (renderer->getDebt(), 0);
}

TEST (AsyncRenderer, UnderrunFadeShape)
{
    // Drive the renderer into an underrun while the FIFO holds signal, not silence: fill it with
    // rendered DC first.
    const auto renderer = makeRenderer (256);
    const auto latency = renderer->getFifoLatency();
    const auto engineLatency = renderer->latencySamples() - latency;

    // Offline: feed DC until the output carries the DC (after both latencies).
    int fed = 0;
    while (fed < renderer->latencySamples() + 2048)
    {
        auto block = constantBlock (256, 1.0f);
        renderer->process (block, true);
        fed += 256;
    }
    ASSERT_GT (fed, engineLatency);

    ASSERT_TRUE (waitForOutput (*renderer, latency));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // Realtime call asking for 40 more than the FIFO holds.
    const auto held = renderer->getOutputFramesReady();
    auto buffer = constantBlock (held + 40, 1.0f);
    renderer->process (buffer, false);

    EXPECT_EQ (renderer->getDebt(), 40);
    const auto* data = buffer.getReadPointer (0);
    EXPECT_NEAR (data[held - 65], 1.0f, 1e-3f);
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR (data[held - 64 + j], 1.0f - (float) (j + 1) / 64.0f, 1e-3f) << j;
    EXPECT_EQ (data[held - 1], 0.0f);
    EXPECT_TRUE (allZero (buffer, held, 40));

    // The next complete block fades in.
    ASSERT_TRUE (waitForOutput (*renderer, latency));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    auto next = constantBlock (256, 1.0f);
    renderer->process (next, false);
    EXPECT_EQ (renderer->getDebt(), 0);
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR (next.getSample (0, j), (float) (j + 1) / 64.0f, 1e-3f) << j;
    EXPECT_NEAR (next.getSample (0, 100), 1.0f, 1e-3f);
}

TEST (AsyncRenderer, BlocksThatCannotPayTheirDebtAreSilentAndAddToIt)
{
    const auto renderer = makeRenderer (256);

    auto first = constantBlock (3000, 1.0f);
    renderer->process (first, false); // gets the 1024 primed frames, owes 1976
    EXPECT_EQ (renderer->getDebt(), 1976);

    // The renderer can produce at most 1024 frames ahead, so 952 stay owed after paying.
    ASSERT_TRUE (waitForOutput (*renderer, 1024));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    auto second = constantBlock (256, 1.0f);
    renderer->process (second, false);
    EXPECT_EQ (renderer->getDebt(), 952 + 256);
    EXPECT_TRUE (allZero (second, 0, 256));
}

TEST (AsyncRenderer, FasterThanRealtimeHostsAreWaitedFor)
{
    const auto renderer = makeRenderer (512);
    const auto callBackToBack = [&] (int calls)
    {
        for (int call = 0; call < calls; ++call)
        {
            auto block = constantBlock (512, 0.25f);
            renderer->process (block, false);
            ASSERT_EQ (renderer->getDebt(), 0) << "call " << call;
        }
    };

    // The first two 512-sample calls measure less than 16 ms of audio, so no verdict yet; calls
    // back to back then add up to far less than 35 % of the audio's duration. (Exactly when depends
    // on how the test thread is scheduled; that it comes, and is sticky, does not.)
    callBackToBack (1);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());
    callBackToBack (1);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());
    callBackToBack (40);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());

    // A pause longer than max (32 blocks, 500 ms) clears the verdict.
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    callBackToBack (1);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());

    // An offline call clears it too.
    callBackToBack (40);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());
    auto offline = constantBlock (512, 0.25f);
    renderer->process (offline, true);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());
}

TEST (AsyncRenderer, ResetStartsAfreshWithItsLatencyOfSilence)
{
    const auto renderer = makeRenderer (512);

    for (int block = 0; block < 60; ++block)
    {
        auto buffer = constantBlock (512, 1.0f);
        renderer->process (buffer, true);
    }

    EXPECT_TRUE (renderer->requestResetAndWait (2000));
    EXPECT_TRUE (renderer->isReady());
    EXPECT_EQ (renderer->getDebt(), 0);

    auto buffer = constantBlock (2048, 1.0f);
    renderer->process (buffer, true);
    EXPECT_TRUE (allZero (buffer, 0, 2048));
}

TEST (AsyncRenderer, SeedChangeKeepsTheStreamRunning)
{
    const auto renderer = makeRenderer (512);
    juce::AudioBuffer<float> block (1, 512);
    int total = 0, firstSignal = -1, silentRun = 0, longestSilentRun = 0;

    for (int call = 0; call < 200; ++call)
    {
        if (call == 100)
            renderer->setRequestedSeed (variationSeeds[3]);

        for (int i = 0; i < 512; ++i)
            block.setSample (0, i, std::sin ((float) (total + i) * 0.05f) * 0.5f);

        renderer->process (block, true);
        ASSERT_TRUE (renderer->isReady());

        // Once the double has started it never stops: a seed change empties nothing.
        for (int i = 0; i < 512; ++i)
        {
            const auto silent = std::abs (block.getSample (0, i)) < 1e-6f;

            if (firstSignal < 0 && !silent)
                firstSignal = total + i;

            silentRun = silent ? silentRun + 1 : 0;

            if (firstSignal >= 0)
                longestSilentRun = std::max (longestSilentRun, silentRun);
        }

        total += 512;
    }

    EXPECT_GE (firstSignal, renderer->getFifoLatency());
    EXPECT_LT (longestSilentRun, 8);
}

TEST (AsyncRenderer, ChannelMapping)
{
    // A mono-input renderer with two channels fills both outputs from channel 0; a three-channel
    // buffer gets the last channel repeated.
    auto renderer = std::make_unique<Renderer> (sampleRate, 2, 1, uniA, 0.0, 512, defaultSeed, 2);
    renderer->setWetOnly (true);
    juce::AudioBuffer<float> buffer (3, 512);

    for (int call = 0; call < 80; ++call)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, std::sin ((float) (call * 512 + i) * 0.03f));
        for (int i = 0; i < 512; ++i)
            buffer.setSample (1, i, 0.75f); // not an input channel: never read

        renderer->process (buffer, true);
    }

    for (int i = 0; i < 512; ++i)
    {
        EXPECT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
        EXPECT_EQ (buffer.getSample (2, i), buffer.getSample (1, i));
    }
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.3f);
}
