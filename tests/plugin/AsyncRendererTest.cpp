#include "plugin/AsyncRenderer.h"

#include "engine/RendererKind.h"
#include "tests/support/ThreadStall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using Renderer = MireDoublerAudioProcessor::AsyncRenderer;
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 44100.0;
constexpr auto electricDI = (int) RendererKind::electricDI;
constexpr auto uniA = (int) RendererKind::universalA;

/** The threads of this process now, to tell the renderer threads started later. */
std::vector<pid_t> threadsBefore;

void noteThreads()
{
    threadsBefore = ThreadStall::allThreads();
}

/** Every thread started since the last renderer was made: that renderer's. */
std::vector<pid_t> rendererThreads()
{
    return ThreadStall::threadsStartedSince (threadsBefore);
}

/** A renderer whose engine passes the input through (UNI A, DEFAULT, intensity 0, wet only). */
std::unique_ptr<Renderer> makeRenderer (int blockSize, int channels = 1)
{
    noteThreads();
    auto renderer =
        std::make_unique<Renderer> (sampleRate, channels, channels, uniA, 0.0, blockSize, defaultSeed, 2);
    renderer->setWetOnly (true);
    renderer->setWidth (0.0f);
    return renderer;
}

/** A mono renderer whose output is exactly its input delayed by latencySamples(): ELECTRIC DI at
    intensity 0 mixes nothing but its latency-aligned dry signal. */
std::unique_ptr<Renderer> makeDelayRenderer (double rate, int blockSize)
{
    noteThreads();
    return std::make_unique<Renderer> (rate, 1, 1, electricDI, 0.0, blockSize, defaultSeed, 2);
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
    const auto limit = Clock::now() + std::chrono::seconds (10);

    while (renderer.getOutputFramesReady() < frames)
    {
        if (Clock::now() > limit)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** Feeds a mono renderer block by block with noise, as its owner would: a block that finds the
    renderer not ready is not fed and comes out silent. Keeps what went in, what came out, and how
    much of each sample the renderer said it delivered. */
struct Stream
{
    Renderer& renderer;
    std::vector<float> input, output, delivered;
    int freshStarts = 0; // calls that found the renderer too far behind
    juce::Random random{ 4711 };

    Renderer::Delivery process (int n, bool offline)
    {
        juce::AudioBuffer<float> block (1, n);
        std::vector<float> gains ((size_t) n, -1.0f);
        auto delivery = Renderer::Delivery::startingAfresh;

        for (int i = 0; i < n; ++i)
            block.setSample (0, i, random.nextFloat() - 0.5f);

        input.insert (input.end(), block.getReadPointer (0), block.getReadPointer (0) + n);

        if (renderer.isReady())
        {
            delivery = renderer.process (block, offline, gains.data());
            freshStarts += delivery == Renderer::Delivery::startingAfresh ? 1 : 0;
        }
        else
        {
            block.clear();
            std::fill (gains.begin(), gains.end(), 0.0f);
        }

        if (delivery == Renderer::Delivery::whole)
            std::fill (gains.begin(), gains.end(), 1.0f);

        output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        delivered.insert (delivered.end(), gains.begin(), gains.end());
        return delivery;
    }

    int size() const { return (int) output.size(); }

    /** The output from sample `from` on equals the input delayed by exactly `delay`, sample for
        sample, with silence before the first delayed input sample. */
    void expectDelayedInput (int delay, int from = 0) const
    {
        for (int k = from; k < size(); ++k)
            ASSERT_EQ (output[(size_t) k], k < delay ? 0.0f : input[(size_t) (k - delay)]) << "sample " << k;
    }
};

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** The host's time as the test moves it, so that the renderer's pace and wait limits apply where
    the test puts them however busy the machine is. A wait advances it by perSleep (it really waits
    up to a millisecond each time, so the renderer gets on). */
struct TestClock final : Renderer::Clock
{
    double now = 10000.0;
    double perSleep = 0.0;

    double nowMs() override { return now; }
    void sleepMs (int) override
    {
        now += perSleep;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    void waitMs (juce::WaitableEvent& signal, int) override
    {
        now += perSleep;
        signal.wait (1.0);
    }
};

/** Waits, with a generous limit, until the renderer thread has done all it has been given (and any
    reset asked for): as real time gives it between a host's calls on an idle machine. */
bool waitForRenderer()
{
    return ThreadStall::waitUntilAllSleep (rendererThreads(), 60.0);
}
} // namespace

TEST (AsyncRenderer, FifoLatencyFollowsTheBlockSize)
{
    // Four blocks, at least 1024 and at most 8192; above 7937 the largest block plus the part of a
    // chunk that may wait in the input FIFO.
    struct Case
    {
        int blockSize, fifoLatency;
    };

    for (const auto& c :
         { Case{ 64, 1024 }, Case{ 128, 1024 }, Case{ 512, 2048 }, Case{ 1000, 4000 }, Case{ 4096, 8192 },
           Case{ 7937, 8192 }, Case{ 7938, 8193 }, Case{ 8000, 8255 }, Case{ 8192, 8447 },
           Case{ 16384, 16639 }, Case{ 0, 1024 }, Case{ -5, 1024 }, Case{ 1 << 30, 65536 } })
    {
        EXPECT_EQ (Renderer::fifoLatencyFor (c.blockSize), c.fifoLatency) << "block size " << c.blockSize;

        if (c.blockSize <= 16384)
        {
            const auto renderer = makeRenderer (c.blockSize);
            EXPECT_EQ (renderer->getFifoLatency(), c.fifoLatency) << "block size " << c.blockSize;
            EXPECT_EQ (renderer->latencySamples() - renderer->getFifoLatency(), 14800); // UNI A at 44.1 kHz
        }
    }
}

TEST (AsyncRenderer, OutputIsTheInputDelayedByExactlyItsLatency)
{
    // Offline blocks of any length, split or not: the first latencySamples out are silence, then
    // every input sample in order, none dropped or repeated.
    struct Case
    {
        int blockSize, callLength;
    };

    for (const auto& c : { Case{ 512, 500 }, Case{ 512, 5000 }, Case{ 128, 7 }, Case{ 4096, 4096 } })
    {
        SCOPED_TRACE (juce::String (c.blockSize) + " / " + juce::String (c.callLength));
        const auto renderer = makeDelayRenderer (sampleRate, c.blockSize);
        Stream stream{ *renderer };

        while (stream.size() < renderer->latencySamples() + 6000)
        {
            stream.process (c.callLength, true);
            ASSERT_EQ (renderer->getDebt(), 0);
        }

        stream.expectDelayedInput (renderer->latencySamples());
    }
}

TEST (AsyncRenderer, UnderrunFadesOutOwesTheRestAndStaysAligned)
{
    const auto renderer = makeDelayRenderer (sampleRate, 256); // FIFO latency 1024
    const auto latency = renderer->latencySamples();
    ASSERT_EQ (renderer->getFifoLatency(), 1024);
    Stream stream{ *renderer };

    // Offline until the output carries the input; then the output FIFO holds exactly 1024 frames.
    while (stream.size() < latency + 2048)
        stream.process (256, true);

    ASSERT_TRUE (waitForOutput (*renderer, 1024));
    const auto start = stream.size();

    {
        const ThreadStall stall (rendererThreads());
        ASSERT_TRUE (stall.isHolding());

        // A realtime call for 1064 gets the 1024 frames there are, the last 64 faded out, and owes
        // the other 40.
        EXPECT_EQ (stream.process (1064, false), Renderer::Delivery::partial);
        EXPECT_EQ (renderer->getDebt(), 40);

        // Nothing arrives to pay the debt with: a silent block, owed as a whole.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        EXPECT_EQ (stream.process (512, false), Renderer::Delivery::partial);
        EXPECT_EQ (renderer->getDebt(), 40 + 512);
    }

    // The renderer catches up with the 1576 samples of input (six whole chunks).
    ASSERT_TRUE (waitForOutput (*renderer, 1536));
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // not mistaken for a fast host

    // A call without samples changes nothing: the debt stays, and so does the pending fade-in.
    stream.process (0, false);
    EXPECT_EQ (renderer->getDebt(), 40 + 512);

    // The first complete block fades in, from the sample that belongs there.
    EXPECT_EQ (stream.process (256, false), Renderer::Delivery::partial);
    EXPECT_EQ (renderer->getDebt(), 0);

    while (stream.size() < start + 8192)
        stream.process (256, true);

    std::vector<float> gain ((size_t) stream.size(), 1.0f);
    for (int j = 0; j < 64; ++j)
        gain[(size_t) (start + 960 + j)] = 1.0f - (float) (j + 1) / 64.0f;
    for (int k = start + 1024; k < start + 1576; ++k)
        gain[(size_t) k] = 0.0f;
    for (int j = 0; j < 64; ++j)
        gain[(size_t) (start + 1576 + j)] = (float) (j + 1) / 64.0f;

    // The owner is told the same gains, so that it can make up what is missing.
    for (int k = 0; k < stream.size(); ++k)
    {
        const auto expected = k < latency ? 0.0f : stream.input[(size_t) (k - latency)] * gain[(size_t) k];
        ASSERT_EQ (stream.output[(size_t) k], expected) << "sample " << k - start << " from the underrun";
        ASSERT_EQ (stream.delivered[(size_t) k], gain[(size_t) k])
            << "sample " << k - start << " from the underrun";
    }
}

TEST (AsyncRenderer, LongerStallsThanTheInputFifoHoldsRecoverByThemselves)
{
    // A host goes on calling in real time while the renderer thread stands still for longer than
    // its input FIFO holds. Input is lost, so the renderer starts afresh once it runs again, asked by
    // nobody; afterwards the output is the input delayed by the same latency as before. The host's
    // time is the test's clock, a block's duration per call.
    struct Case
    {
        double rate;
        int blockSize, stallMs;
    };

    for (const auto& c : { Case{ 384000.0, 2048, 1000 }, Case{ 44100.0, 512, 1500 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz");
        TestClock clock;
        clock.perSleep = 1.0;
        const auto renderer = makeDelayRenderer (c.rate, c.blockSize);
        renderer->setClock (clock);
        const auto latency = renderer->latencySamples();
        ASSERT_GT (c.stallMs / 1000.0 * c.rate, (double) renderer->getFifoCapacity());
        Stream stream{ *renderer };
        const auto blockMs = HostPace::durationMs (c.blockSize, c.rate);

        // Real-time calls, each after the renderer has done what it was given, as on an idle machine.
        const auto play = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                ASSERT_TRUE (waitForRenderer());
                clock.now += blockMs;
                stream.process (c.blockSize, false);
            }
        };

        play (8);

        {
            const ThreadStall stall (rendererThreads());
            ASSERT_TRUE (stall.isHolding());

            for (double held = 0.0; held < c.stallMs; held += blockMs)
            {
                clock.now += blockMs;
                stream.process (c.blockSize, false);
            }

            EXPECT_FALSE (renderer->isReady()) << "the input lost while it stood still";
        }

        // It starts afresh by itself while the host goes on calling: once it has done all there is
        // to do, it is ready.
        for (int b = 0; b < 8 && !renderer->isReady(); ++b)
        {
            clock.now += blockMs;
            stream.process (c.blockSize, false);
            ASSERT_TRUE (waitForRenderer());
        }

        ASSERT_TRUE (renderer->isReady());

        // The owner was told, so that it hears the renderer again only from its new output.
        EXPECT_GE (stream.freshStarts, 1);

        EXPECT_EQ (renderer->latencySamples(), latency);
        play (latency / c.blockSize + 4);

        // Offline blocks to check (after one that may still fade in from an underrun of the
        // realtime blocks).
        stream.process (c.blockSize, true);
        const auto checkFrom = stream.size();
        while (stream.size() < checkFrom + 4 * c.blockSize)
            stream.process (c.blockSize, true);

        stream.expectDelayedInput (latency, checkFrom);
        EXPECT_GT (std::abs (stream.output.back()) + std::abs (stream.output[(size_t) checkFrom]), 0.0f);
    }
}

TEST (AsyncRenderer, HostsThatRunTheirDevicePeriodAsSubBlocksNeverWaitLong)
{
    // A 1024-sample device period (23 ms) as 16 calls of 64 back to back, then the wait for the
    // device. While the renderer thread stands still for 200 ms, no call, and no period as a whole,
    // may wait for it longer than one period; underruns are the price, as for any realtime host.
    // Prepared for the whole period, such a host is not taken for a fast one. The host's time is
    // the test's clock: a wait for the renderer takes as long on it as it asks for.
    const auto periodMs = HostPace::durationMs (1024, sampleRate);

    for (const auto prepared : { 1024, 64 })
    {
        SCOPED_TRACE ("prepared for " + juce::String (prepared));
        TestClock clock;
        clock.perSleep = 1.0;
        const auto renderer = makeRenderer (prepared);
        renderer->setClock (clock);
        juce::AudioBuffer<float> block (1, 64);
        auto deadline = clock.now;
        double longestCall = 0.0, longestPeriod = 0.0;
        bool everFast = false, stalled = false;
        std::unique_ptr<ThreadStall> stall;

        for (int p = 0; p < 60; ++p)
        {
            if (p == 20)
            {
                stall = std::make_unique<ThreadStall> (rendererThreads());
                stalled = stall->isHolding();
            }

            if (p == 20 + (int) std::ceil (200.0 / periodMs))
                stall.reset();

            // Between periods an idle machine gives the renderer the time to catch up.
            if (stall == nullptr)
                ASSERT_TRUE (waitForRenderer());

            const auto periodStart = clock.now;

            for (int call = 0; call < 16; ++call)
            {
                block.clear();
                const auto callStart = clock.now;
                renderer->process (block, false);
                longestCall = std::max (longestCall, clock.now - callStart);
                everFast = everFast || renderer->isTreatedAsFasterThanRealtime();
            }

            longestPeriod = std::max (longestPeriod, clock.now - periodStart);
            deadline += periodMs;
            clock.now = std::max (clock.now, deadline);
        }

        EXPECT_TRUE (stalled);
        EXPECT_LE (longestCall, periodMs);
        EXPECT_LE (longestPeriod, periodMs);

        if (prepared == 1024)
        {
            EXPECT_FALSE (everFast);
        }
    }
}

TEST (AsyncRenderer, FasterThanRealtimeHostsAreWaitedFor)
{
    // The host's pace is read from a clock the test moves, so that the verdicts come where the
    // rules put them however busy the machine is. A wait for the renderer advances that clock only
    // where the test says (it really waits up to a millisecond each time, so the renderer gets on).
    const auto blockMs = 512 * 1000.0 / sampleRate; // 11.6 ms
    TestClock clock;
    const auto renderer = makeRenderer (512);
    renderer->setClock (clock);

    const auto call = [&] (int calls, double gapMs)
    {
        for (int c = 0; c < calls; ++c)
        {
            // A call that will not wait finds the renderer caught up, as real time gives it on an
            // idle machine (a waiting call keeps it just in time): the test waits for that, however
            // long it takes on a busy machine.
            if (gapMs >= blockMs || !renderer->isTreatedAsFasterThanRealtime())
                ASSERT_TRUE (waitForOutput (*renderer, renderer->getFifoLatency()));

            clock.now += gapMs;
            auto block = constantBlock (512, 0.25f);
            renderer->process (block, false);
            ASSERT_EQ (renderer->getDebt(), 0) << "call " << c;
        }
    };

    // Calls 1 ms apart add up to far less than 35 % of the audio's duration, but a verdict needs
    // two blocks of audio: the first two calls measure less.
    call (1, 1.0);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());
    call (1, 1.0);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());
    call (2, 1.0);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());
    call (40, 1.0);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());

    // A pause longer than max (32 blocks, 500 ms) clears the verdict.
    call (1, 600.0);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());

    // An offline call clears it too.
    call (40, 1.0);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());
    auto offline = constantBlock (512, 0.25f);
    renderer->process (offline, true);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());

    // So does a host that comes back to real-time pace: calls a block apart, judged over a window
    // of two blocks' audio.
    call (40, 1.0);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());
    call (1, blockMs);
    EXPECT_TRUE (renderer->isTreatedAsFasterThanRealtime());
    call (2, blockMs);
    EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());

    // A renderer that cannot keep up within about one block ends the verdict: the call gives up
    // after 20 ms of waiting (here more than a block) with an underrun instead of holding the host
    // for seconds.
    call (1, 600.0);
    call (40, 1.0);
    ASSERT_TRUE (renderer->isTreatedAsFasterThanRealtime());
    {
        const ThreadStall stall (rendererThreads());
        ASSERT_TRUE (stall.isHolding());
        clock.perSleep = 1.0;
        auto block = constantBlock (512, 0.25f);
        const auto start = clock.now;

        for (int c = 0; c < 8; ++c)
            renderer->process (block, false);

        EXPECT_LT (clock.now - start, 150.0);
        EXPECT_FALSE (renderer->isTreatedAsFasterThanRealtime());
        EXPECT_GT (renderer->getDebt(), 0);
    }
}

TEST (AsyncRenderer, ResetStartsAfreshWithItsLatencyOfSilence)
{
    const auto renderer = makeDelayRenderer (sampleRate, 512);
    Stream before{ *renderer };

    while (before.size() < renderer->latencySamples() + 4096)
        before.process (512, true);

    // An underrun just before (its fade-in still to come) and an input fade asked for: neither
    // outlives the reset.
    {
        const ThreadStall stall (rendererThreads());
        ASSERT_TRUE (stall.isHolding());

        // The output FIFO holds less than one such block.
        for (int call = 0; call < 4 && renderer->getDebt() == 0; ++call)
            before.process (4096, false);

        ASSERT_GT (renderer->getDebt(), 0);
    }

    renderer->fadeInNextInput();
    EXPECT_TRUE (renderer->requestResetAndWait (2000));
    EXPECT_TRUE (renderer->isReady());
    EXPECT_EQ (renderer->getDebt(), 0);

    // Nothing from before the reset comes out after it.
    Stream after{ *renderer };
    while (after.size() < renderer->latencySamples() + 4096)
        after.process (512, true);

    after.expectDelayedInput (renderer->latencySamples());
}

TEST (AsyncRenderer, OverlappingResetsMakeItReadyOnlyOnceTheLastIsDone)
{
    // A second reset asked for while the renderer carries out the first: ready must wait for the
    // second, or the renderer would empty the FIFOs under a block that has started using them. UNI B
    // at 768 kHz builds a large engine, so a reset takes long enough to ask again meanwhile.
    noteThreads();
    Renderer renderer (768000.0, 1, 1, (int) RendererKind::universalB, 0.0, 512, defaultSeed, 2);
    renderer.setWetOnly (true);

    // How long a reset takes here, once the allocator is warm.
    double resetMs = 1.0e9;
    for (int i = 0; i < 8; ++i)
    {
        const auto start = Clock::now();
        ASSERT_TRUE (renderer.requestResetAndWait (5000));
        resetMs = std::min (resetMs, millisecondsSince (start));
    }

    for (int trial = 0; trial < 10; ++trial)
    {
        SCOPED_TRACE ("trial " + juce::String (trial));
        renderer.requestReset();
        std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (resetMs / 3.0));
        renderer.requestReset();

        const auto limit = Clock::now() + std::chrono::seconds (10);
        while (!renderer.isReady() && Clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        ASSERT_TRUE (renderer.isReady());

        // From here the FIFOs belong to the audio thread as much as to the renderer: the primed
        // silence stays as it is until a block takes it.
        for (const auto start = Clock::now(); millisecondsSince (start) < 2.0 * resetMs;)
        {
            ASSERT_TRUE (renderer.isReady());
            ASSERT_EQ (renderer.getOutputFramesReady(), renderer.getFifoLatency());
        }
    }

    // And a block right after the last reset is delivered whole, aligned to the latency.
    juce::AudioBuffer<float> block (1, 512);
    for (int i = 0; i < 4; ++i)
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.5f, 512);
        renderer.process (block, true);
        EXPECT_EQ (renderer.getDebt(), 0);
        EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    }
}

TEST (AsyncRenderer, RendererThreadFlushesDenormals)
{
    // The engine's dry mix multiplies every sample; with denormals flushed, a denormal input comes
    // out as 0 while the smallest normal numbers pass unchanged.
    for (const auto value : { 1.0e-40f, std::numeric_limits<float>::min() })
    {
        const auto renderer = makeDelayRenderer (sampleRate, 512);
        const auto latency = renderer->latencySamples();
        auto block = constantBlock (512, value);
        float last = -1.0f;

        for (int done = 0; done < latency + 2048; done += 512)
        {
            juce::FloatVectorOperations::fill (block.getWritePointer (0), value, 512);
            renderer->process (block, true);
            last = block.getSample (0, 511);
        }

        EXPECT_EQ (last, std::fpclassify (value) == FP_SUBNORMAL ? 0.0f : value);
    }
}

TEST (AsyncRenderer, SampleRatesOutsideTheSupportedRangeRunNoEngine)
{
    struct Case
    {
        double rate;
        bool supported;
    };

    for (const auto& c :
         { Case{ 8000.0, true }, Case{ 768000.0, true }, Case{ 44100.0, true }, Case{ 7999.0, false },
           Case{ 768001.0, false }, Case{ 1.0, false }, Case{ 8.0, false }, Case{ 17.0, false },
           Case{ 33.0, false }, Case{ 0.0, false }, Case{ -44100.0, false }, Case{ 1.0e9, false },
           Case{ std::numeric_limits<double>::quiet_NaN(), false },
           Case{ std::numeric_limits<double>::infinity(), false } })
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (Renderer::supportsSampleRate (c.rate), c.supported);

        if (c.supported)
            continue;

        // Built anyway, a renderer at such a rate runs no engine: its latency is its FIFO's and it
        // delivers silence.
        Renderer renderer (c.rate, 2, 1, (int) RendererKind::universalB, 1.0, 512, defaultSeed, 2);
        EXPECT_EQ (renderer.latencySamples(), 2048);
        juce::AudioBuffer<float> block (2, 512);

        for (int i = 0; i < 8; ++i)
        {
            juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.5f, 512);
            renderer.process (block, true);
            EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
        }
    }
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

TEST (AsyncRenderer, AfterAResetThePerformanceStartsAtTheFirstSound)
{
    // A renderer that has played and been reset renders a phrase after any amount of digital
    // silence as a new renderer renders the phrase alone, sample for sample, later by the silence.
    // The double (ELECTRIC DI, VAR 2, wet only) depends on where the engine's chunks start.
    const auto makeDouble = []
    {
        noteThreads();
        auto renderer =
            std::make_unique<Renderer> (sampleRate, 1, 1, electricDI, 1.0, 512, variationSeeds[2], 2);
        renderer->setWetOnly (true);
        return renderer;
    };

    juce::AudioBuffer<float> phrase (1, 3 * 44100);
    juce::Random random (31);
    phrase.clear();
    for (int start = 0; start < phrase.getNumSamples(); start += 11025)
        for (int i = 0; i < 6000; ++i)
            phrase.setSample (0, start + i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 1500.0f));

    /** Feeds `silence` zeros and then the phrase in calls of `callLength`; returns the output. */
    const auto play = [&] (Renderer& renderer, int silence, int callLength)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> block (1, callLength);

        for (int start = 0; start < silence + phrase.getNumSamples() + renderer.latencySamples();
             start += callLength)
        {
            for (int i = 0; i < callLength; ++i)
            {
                const auto k = start + i - silence;
                block.setSample (0, i, k >= 0 && k < phrase.getNumSamples() ? phrase.getSample (0, k) : 0.0f);
            }

            renderer.process (block, true);
            output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + callLength);
        }

        return output;
    };

    const auto reference = play (*makeDouble(), 0, 512);
    ASSERT_GT (*std::max_element (reference.begin(), reference.end()), 0.05f);

    struct Case
    {
        int silence, callLength;
    };

    for (const auto& c : { Case{ 1, 512 }, Case{ 200, 64 }, Case{ 256, 100 }, Case{ 5000, 512 } })
    {
        SCOPED_TRACE (juce::String (c.silence) + " samples of silence, calls of " +
                      juce::String (c.callLength));
        const auto renderer = makeDouble();
        Stream before{ *renderer };
        while (before.size() < 10000)
            before.process (333, true);

        ASSERT_TRUE (renderer->requestResetAndWait (2000));
        const auto output = play (*renderer, c.silence, c.callLength);

        for (int k = 0; k < c.silence; ++k)
            ASSERT_EQ (output[(size_t) k], 0.0f) << "sample " << k;

        for (size_t k = 0; k < reference.size(); ++k)
            ASSERT_EQ (output[k + (size_t) c.silence], reference[k]) << "sample " << k;
    }
}

TEST (AsyncRenderer, SettingsChangedInEveryTinyBlockWhileTheRendererStandsStillLoseNothing)
{
    // A thousand one-sample calls, each with other settings, while the renderer thread stands
    // still: the output FIFO's primed silence serves them, and what was queued with them is no
    // reason to start afresh. ELECTRIC DI at intensity 0 is a pure delay whatever its timing, so
    // the output is the input delayed by exactly the latency, none of it lost.
    const auto renderer = makeDelayRenderer (sampleRate, 256); // FIFO latency 1024
    Stream stream{ *renderer };

    while (stream.size() < 4096)
        stream.process (256, true);

    ASSERT_TRUE (ThreadStall::waitUntilAllSleep (rendererThreads()));

    {
        const ThreadStall stall (rendererThreads());
        ASSERT_TRUE (stall.isHolding());

        for (int call = 0; call < 1000; ++call)
        {
            renderer->setTiming ((float) (call % 201 - 100) / 100.0f);
            stream.process (1, true);
            ASSERT_TRUE (renderer->isReady()) << "call " << call;
        }
    }

    while (stream.size() < renderer->latencySamples() + 8192)
        stream.process (256, true);

    stream.expectDelayedInput (renderer->latencySamples());
}
