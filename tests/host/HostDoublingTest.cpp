// Live doubling through a real VST3 host: reported latency, both bypasses, the double's
// alignment, mode and variation changes, WIDE, process modes, determinism and real-time pacing.

#include "tests/host/HostTestSupport.h"
#include "tests/support/StalledRun.h"
#include "tests/support/ThreadStall.h"
#include "tools/host/FileRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace
{
const PluginModule& noAraModule()
{
    return allModules()[1];
}

struct KindSettings
{
    const char* name;
    const char* mode;
    const char* renderer;
    int engineLatency441, engineLatency48;
};

const std::vector<KindSettings> kinds{
    { "ELECTRIC DI", "0", "0", 10648, 10730 },
    { "UNI A", "1", "0", 14800, 15248 },
    { "UNI B", "1", "1", 10364, 11280 },
};

/** The renderer's FIFO latency: four blocks within 1024 to 8192, and at least a whole block plus
    the 255 samples of input that may wait for a complete chunk. */
int fifoLatency (int blockSize)
{
    return std::max (std::clamp (4 * blockSize, 1024, 8192), blockSize + 255);
}

/** Runs `total` samples of input through the plug-in in blocks; returns input and output. */
struct Run
{
    juce::AudioBuffer<float> input, output;
};

template <typename Process>
Run runThrough (int ins, int outs, int blockSize, int minimumLength, Process&& process)
{
    const auto total = (minimumLength + blockSize - 1) / blockSize * blockSize;
    Run run{ juce::AudioBuffer<float> (ins, total), juce::AudioBuffer<float> (outs, total) };
    Noise noise;
    juce::AudioBuffer<float> block (std::max (ins, outs), blockSize);

    for (int start = 0; start < total; start += blockSize)
    {
        noise.fill (block, ins);
        for (int c = 0; c < ins; ++c)
            run.input.copyFrom (c, start, block, c, 0, blockSize);

        process (block);

        for (int c = 0; c < outs; ++c)
            run.output.copyFrom (c, start, block, c, 0, blockSize);
    }

    return run;
}

/** Output channel c equals input channel min (c, ins - 1) delayed by exactly `delay` samples. */
void expectExactDelay (const Run& run, int delay)
{
    const auto ins = run.input.getNumChannels();

    for (int c = 0; c < run.output.getNumChannels(); ++c)
        for (int i = 0; i < run.output.getNumSamples(); ++i)
        {
            const auto expected = i < delay ? 0.0f : run.input.getSample (std::min (c, ins - 1), i - delay);
            ASSERT_EQ (run.output.getSample (c, i), expected) << "channel " << c << " sample " << i;
        }
}

/** Lag of the largest cross-correlation of y against x in [minLag, maxLag], and the SNR of y
    against x shifted by that lag (over the samples where both exist). */
std::pair<int, double> bestLagAndSnr (const float* x, const float* y, int n, int minLag, int maxLag)
{
    auto best = minLag;
    auto bestValue = -1.0e300;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = std::max (lag, 0); i < n; ++i)
            sum += (double) x[i - lag] * y[i];

        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }

    double signal = 0.0, error = 0.0;
    for (int i = std::max (best, 0) + 4096; i < n; ++i)
    {
        signal += (double) x[i - best] * x[i - best];
        error += std::pow ((double) y[i] - x[i - best], 2.0);
    }

    return { best, 10.0 * std::log10 (signal / std::max (error, 1e-30)) };
}
} // namespace

class HostedDoubling : public ::testing::TestWithParam<PluginModule>
{
};

TEST (HostDoubling, ReportedLatencyPerKindRateAndBlockSize)
{
    for (const auto& kind : kinds)
        for (const auto rate : { 44100.0, 48000.0 })
            for (const auto blockSize : { 128, 512, 4096 })
            {
                SCOPED_TRACE (juce::String (kind.name) + " at " + juce::String (rate) + " Hz, " +
                              juce::String (blockSize));
                const auto plugin =
                    preparedModule (noAraModule(), 1, 2, rate, blockSize,
                                    { { "mode", kind.mode }, { "vocal_renderer", kind.renderer } });
                ASSERT_NE (plugin, nullptr);
                const auto engineLatency = rate == 44100.0 ? kind.engineLatency441 : kind.engineLatency48;
                EXPECT_EQ (plugin->getLatencySamples(), fifoLatency (blockSize) + engineLatency);
            }
}

TEST_P (HostedDoubling, BypassesOutputTheInputDelayedByTheReportedLatency)
{
    for (const auto& [ins, outs] : { std::pair{ 1, 2 }, std::pair{ 2, 2 }, std::pair{ 1, 1 } })
    {
        SCOPED_TRACE (juce::String (ins) + " -> " + juce::String (outs));

        // The plug-in's own bypass.
        const auto plugin = preparedModule (GetParam(), ins, outs, 44100.0, 512, { { "bypass", "1" } });
        ASSERT_NE (plugin, nullptr);
        const auto latency = plugin->getLatencySamples();
        EXPECT_EQ (latency, 2048 + 10648);
        expectExactDelay (runThrough (ins, outs, 512, latency + 8192, [&] (auto& b) { plugin->process (b); }),
                          latency);

        // The host's bypass, handled by the VST3 wrapper.
        const auto hosted = preparedModule (GetParam(), ins, outs, 44100.0, 512, {});
        ASSERT_NE (hosted, nullptr);
        hosted->getInstance().getBypassParameter()->setValueNotifyingHost (1.0f);
        expectExactDelay (runThrough (ins, outs, 512, latency + 8192, [&] (auto& b) { hosted->process (b); }),
                          latency);
    }
}

TEST_P (HostedDoubling, UniversalAtIntensityZeroIsTheInputDelayedByTheLatency)
{
    const auto plugin = preparedModule (GetParam(), 1, 2, 44100.0, 512,
                                        { { "mode", "1" }, { "intensity", "0" }, { "wet_only", "1" } });
    ASSERT_NE (plugin, nullptr);
    plugin->getInstance().setNonRealtime (true);
    const auto latency = plugin->getLatencySamples();
    ASSERT_EQ (latency, 2048 + 14800);

    const auto run = runThrough (1, 2, 512, latency + 44100, [&] (auto& b) { plugin->process (b); });

    for (int c = 0; c < 2; ++c)
    {
        const auto [lag, snr] = bestLagAndSnr (run.input.getReadPointer (0), run.output.getReadPointer (c),
                                               run.output.getNumSamples(), latency - 64, latency + 64);
        EXPECT_EQ (lag - latency, 0) << "channel " << c;
        EXPECT_GT (snr, 60.0) << "channel " << c;
    }
}

TEST_P (HostedDoubling, ModeChangeRebuildsAndReportsTheNewLatencyVariationKeepsIt)
{
    const auto plugin = preparedModule (GetParam(), 1, 2, 44100.0, 512, {});
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getLatencySamples(), 2048 + 10648);

    juce::AudioBuffer<float> block (2, 512);
    const auto step = [&] (const char* id, const char* value)
    {
        EXPECT_TRUE (plugin->setParameter (id, value));
        block.clear();
        plugin->process (block);
        return plugin->getLatencySamples();
    };

    EXPECT_EQ (step ("mode", "UNIVERSAL"), 2048 + 14800);
    EXPECT_EQ (step ("vocal_renderer", "UNI B"), 2048 + 10364);
    EXPECT_EQ (step ("variation", "VAR 4"), 2048 + 10364);
    EXPECT_EQ (step ("mode", "ELECTRIC DI"), 2048 + 10648);
    EXPECT_EQ (step ("variation", "DEFAULT"), 2048 + 10648);
}

TEST_P (HostedDoubling, WideMix)
{
    // Offline, every render of the same input is the same performance, so the WIDE mix can be
    // checked sample for sample against the single path: side A is DEFAULT's performance, side B
    // the selected variation's (VAR 1 while DEFAULT is selected), each as the single path renders it
    // wet only from a mono input.
    const auto latency = 2048 + 10648;
    const auto render =
        [&] (int ins, int outs, const std::vector<std::pair<const char*, const char*>>& parameters)
    {
        const auto plugin = preparedModule (GetParam(), ins, outs, 44100.0, 512, parameters);
        EXPECT_NE (plugin, nullptr);
        plugin->getInstance().setNonRealtime (true);
        EXPECT_EQ (plugin->getLatencySamples(), latency);
        return runThrough (ins, outs, 512, latency + 22050, [&] (auto& b) { plugin->process (b); });
    };

    const auto performanceOf = [&] (const char* variation) {
        return render (1, 1, { { "wet_only", "1" }, { "variation", variation } }).output;
    };

    const auto defaultPerformance = performanceOf ("DEFAULT");
    const auto var1 = performanceOf ("VAR 1");
    const auto var3 = performanceOf ("VAR 3");
    ASSERT_GT (defaultPerformance.getRMSLevel (0, latency, 22050), 0.05f);

    struct Case
    {
        const char* name;
        int ins, outs;
        std::vector<std::pair<const char*, const char*>> parameters;
        const juce::AudioBuffer<float>& sideB;
        float level, width;
        bool wetOnly;
    };

    const std::vector<Case> cases{
        { "width 100: A left, B right",
          1,
          2,
          { { "width", "100" }, { "wide_level", "100" }, { "wet_only", "1" } },
          var1,
          1.0f,
          1.0f,
          true },
        { "VAR 3 on side B",
          1,
          2,
          { { "variation", "VAR 3" }, { "wide_level", "100" }, { "wet_only", "1" } },
          var3,
          1.0f,
          1.0f,
          true },
        { "width 0: both centred",
          1,
          2,
          { { "width", "0" }, { "wide_level", "100" }, { "wet_only", "1" } },
          var1,
          1.0f,
          0.0f,
          true },
        { "width 30, level 50, with the dry signal",
          1,
          2,
          { { "width", "30" }, { "wide_level", "50" } },
          var1,
          0.5f,
          0.3f,
          false },
        { "mono out", 1, 1, { { "wide_level", "80" } }, var1, 0.8f, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto parameters = c.parameters;
        parameters.push_back ({ "wide", "1" });
        const auto run = render (c.ins, c.outs, parameters);
        const auto theta = (1.0f - c.width) * 0.7853982f;
        const auto cosine = std::cos (theta), sine = std::sin (theta);

        for (int i = 0; i < run.output.getNumSamples(); ++i)
        {
            const auto a = defaultPerformance.getSample (0, i);
            const auto b = c.sideB.getSample (0, i);
            const auto dry = c.wetOnly || i < latency ? 0.0f : run.input.getSample (0, i - latency);

            if (c.outs == 1)
            {
                ASSERT_EQ (run.output.getSample (0, i), ((b + a) * (c.level * 0.5f)) * 1.0f + dry) << i;
            }
            else
            {
                ASSERT_EQ (run.output.getSample (0, i), (b * sine + a * cosine) * c.level + dry) << i;
                ASSERT_EQ (run.output.getSample (1, i), (b * cosine + a * sine) * c.level + dry) << i;
            }
        }
    }

    // wide_level 0 leaves only the dry part: the average of the inputs, delayed, centred.
    {
        const auto plugin =
            preparedModule (GetParam(), 2, 2, 44100.0, 512, { { "wide", "1" }, { "wide_level", "0" } });
        ASSERT_NE (plugin, nullptr);
        plugin->getInstance().setNonRealtime (true);
        const auto run = runThrough (2, 2, 512, latency + 4096, [&] (auto& b) { plugin->process (b); });

        for (int i = latency; i < run.output.getNumSamples(); ++i)
        {
            const auto dry =
                0.5f * (run.input.getSample (0, i - latency) + run.input.getSample (1, i - latency));
            ASSERT_NEAR (run.output.getSample (0, i), dry, 1e-6f) << i;
            ASSERT_EQ (run.output.getSample (0, i), run.output.getSample (1, i)) << i;
        }
    }

    // wet only with wide_level 0: silence.
    {
        const auto plugin = preparedModule (GetParam(), 1, 2, 44100.0, 512,
                                            { { "wide", "1" }, { "wide_level", "0" }, { "wet_only", "1" } });
        ASSERT_NE (plugin, nullptr);
        const auto run = runThrough (1, 2, 512, 8192, [&] (auto& b) { plugin->process (b); });
        EXPECT_EQ (run.output.getMagnitude (0, run.output.getNumSamples()), 0.0f);
    }
}

TEST_P (HostedDoubling, PrefetchAndOfflineBlocksAreRenderedAheadOfTime)
{
    // Prefetch and offline blocks wait for the renderer: while its thread stands still for 300 ms,
    // such blocks are late but whole, the input delayed by exactly the latency. Realtime blocks do
    // not wait for long; they underrun. And in WIDE mode a change between realtime and
    // ahead-of-time rendering clears the dry line, so with wide_level 0 the block that sees the
    // change goes silent.
    struct Case
    {
        HostedPlugin::ProcessMode mode;
        bool aheadOfTime;
    };

    for (const auto& c : { Case{ HostedPlugin::ProcessMode::realtime, false },
                           Case{ HostedPlugin::ProcessMode::prefetch, true },
                           Case{ HostedPlugin::ProcessMode::offline, true } })
    {
        SCOPED_TRACE ((int) c.mode);

        {
            auto plugin = loadModule (GetParam());
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->setChannelLayout (1, 2));
            for (const auto* id : { "mode", "wet_only" })
                ASSERT_TRUE (plugin->setParameter (id, "1"));
            ASSERT_TRUE (plugin->setParameter ("intensity", "0"));

            const auto before = ThreadStall::allThreads();
            plugin->prepare (44100.0, 512);
            const auto renderers = ThreadStall::threadsStartedSince (before);
            ASSERT_EQ (renderers.size(), 1u);
            const auto latency = plugin->getLatencySamples();

            const auto total = latency + 16 * 512;
            juce::AudioBuffer<float> input (1, total), output (2, total);
            Noise noise;
            noise.fill (input, 1);
            std::atomic<bool> stalled{ false }, holding{ false };
            std::thread staller;

            for (int start = 0; start < total; start += 512)
            {
                const auto late = start >= latency;

                if (late && !staller.joinable())
                {
                    staller = std::thread (
                        [&]
                        {
                            const ThreadStall stall (renderers);
                            holding = stall.isHolding();
                            stalled = true;
                            std::this_thread::sleep_for (std::chrono::milliseconds (300));
                        });

                    while (!stalled)
                        std::this_thread::yield();
                }

                juce::AudioBuffer<float> block (2, 512);
                block.clear();
                block.copyFrom (0, 0, input, 0, start, 512);
                plugin->processDirect (block, late ? c.mode : HostedPlugin::ProcessMode::offline);
                output.copyFrom (0, start, block, 0, 0, 512);
            }

            staller.join();
            EXPECT_TRUE (holding);
            float worst = 0.0f;
            for (int i = latency; i < total; ++i)
                worst =
                    std::max (worst, std::abs (output.getSample (0, i) - input.getSample (0, i - latency)));

            if (c.aheadOfTime)
                EXPECT_LT (worst, 1.0e-3f);
            else
                EXPECT_GT (worst, 0.1f);
        }

        const auto plugin =
            preparedModule (GetParam(), 1, 2, 44100.0, 512, { { "wide", "1" }, { "wide_level", "0" } });
        ASSERT_NE (plugin, nullptr);
        const auto latency = plugin->getLatencySamples();
        juce::AudioBuffer<float> block (2, 512);

        for (int done = 0; done < latency + 1024; done += 512)
        {
            block.clear();
            juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 512);
            plugin->processDirect (block, HostedPlugin::ProcessMode::realtime);
        }

        ASSERT_EQ (block.getSample (0, 511), 1.0f);

        block.clear();
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 512);
        plugin->processDirect (block, c.mode);
        EXPECT_EQ (block.getSample (0, 511), c.aheadOfTime ? 0.0f : 1.0f);
    }
}

TEST_P (HostedDoubling, OfflineRenderingIsDeterministic)
{
    const auto directory = juce::File::createTempFile ("corvane-determinism");
    ASSERT_TRUE (directory.createDirectory());
    const auto input = directory.getChildFile ("input.wav");

    {
        // Twenty seconds of a plucked phrase made of noise bursts.
        juce::AudioBuffer<float> audio (1, 20 * 44100);
        juce::Random random (99);
        audio.clear();
        for (int note = 0; note < 80; ++note)
        {
            const auto start = note * 11025 + random.nextInt (2000);
            for (int i = 0; i < 6000 && start + i < audio.getNumSamples(); ++i)
                audio.setSample (0, start + i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 1500.0f));
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (input.createOutputStream().release(), 44100.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::MemoryBlock renders[2];

    for (int round = 0; round < 2; ++round)
    {
        const auto plugin = loadModule (GetParam());
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->setParameter ("variation", "VAR 2"));
        RenderOptions options;
        options.input = input;
        options.output = directory.getChildFile ("output" + juce::String (round) + ".wav");
        RenderReport report;
        juce::String error;
        ASSERT_TRUE (renderFile (*plugin, options, report, error)) << error;
        ASSERT_TRUE (options.output.loadFileAsData (renders[round]));
    }

    EXPECT_GT (renders[0].getSize(), 20u * 44100u * 8u);
    EXPECT_TRUE (renders[0] == renders[1]);
    directory.deleteRecursively();
}

TEST_P (HostedDoubling, PacedRealtimeBlocksNeverUnderrun)
{
    // Paced like a live host, UNI A at intensity 0 wet only (a pure delay) must deliver every sample
    // of the input delayed by exactly the reported latency: also with blocks as large as prepared
    // after one of another length, whose input the renderer cannot render before the next block.
    struct Case
    {
        int prepared;
        std::vector<int> pattern; // block lengths, repeated
        int oddBlockAt;           // index of a single 1000-sample block, or -1
    };

    for (const auto& c : { Case{ 8192, { 8192 }, 3 }, Case{ 8000, { 8000 }, 3 }, Case{ 8100, { 8100 }, -1 },
                           Case{ 128, { 128, 7 }, -1 } })
    {
        SCOPED_TRACE ("prepared " + juce::String (c.prepared));
        const auto before = ThreadStall::allThreads();
        const auto plugin = preparedModule (GetParam(), 1, 2, 44100.0, c.prepared,
                                            { { "mode", "1" }, { "intensity", "0" }, { "wet_only", "1" } });
        ASSERT_NE (plugin, nullptr);
        const auto renderers = ThreadStall::threadsStartedSince (before);
        const auto latency = plugin->getLatencySamples();
        ASSERT_EQ (latency, fifoLatency (c.prepared) + 14800);

        const auto total = latency + 2 * 44100;
        juce::AudioBuffer<float> input (1, total), output (2, total);
        Noise noise;
        noise.fill (input, 1);
        auto deadline = std::chrono::steady_clock::now();

        for (int start = 0, index = 0; start < total; ++index)
        {
            auto length = index == c.oddBlockAt ? 1000 : c.pattern[(size_t) index % c.pattern.size()];
            length = std::min (length, total - start);
            juce::AudioBuffer<float> block (2, length);
            block.clear();
            block.copyFrom (0, 0, input, 0, start, length);
            plugin->process (block);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, length);

            start += length;
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                std::chrono::duration<double> (length / 44100.0));
            std::this_thread::sleep_until (deadline);

            // A period is time enough for the renderer on an idle machine; on a busy one the host
            // waits for it here, as the period would have given it on an idle one (and from then on
            // keeps at least real-time pace).
            ASSERT_TRUE (ThreadStall::waitUntilAllSleep (renderers));
            deadline = std::max (deadline, std::chrono::steady_clock::now());
        }

        // Sample for sample within the engine's accuracy: an underrun's fade and silence would
        // stand out by the size of the signal.
        for (int ch = 0; ch < 2; ++ch)
        {
            float worst = 0.0f;
            int worstAt = 0;

            for (int i = 0; i < total; ++i)
            {
                const auto expected = i < latency ? 0.0f : input.getSample (0, i - latency);
                const auto error = std::abs (output.getSample (ch, i) - expected);

                if (error > worst)
                {
                    worst = error;
                    worstAt = i;
                }
            }

            EXPECT_LT (worst, 1.0e-3f) << "channel " << ch << " at " << worstAt;
        }
    }
}

TEST_P (HostedDoubling, AStalledRendererLosesOnlyTheDouble)
{
    // Two instances play the same noise in real time; the renderer threads of one stand still for a
    // while. It loses its double and nothing else: the latency-aligned dry signal (none with wet
    // only) stands in for what its renderers could not deliver, with fades on either side. Held
    // for longer than a renderer's input holds, the renderers start afresh: the dry signal goes on
    // until their new output is real, and the double then comes back gradually.
    for (const auto& c : StalledRun::processorCases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<HostedPlugin> plugins[2];
        StalledRun::Instance instances[2];

        for (int k = 0; k < 2; ++k)
        {
            plugins[k] = loadModule (GetParam(), 44100.0, 480);
            ASSERT_NE (plugins[k], nullptr);
            ASSERT_TRUE (plugins[k]->setChannelLayout (1, 2));
            ASSERT_TRUE (plugins[k]->setParameter ("wide", c.wide ? "1" : "0"));
            ASSERT_TRUE (plugins[k]->setParameter ("wet_only", c.wetOnly ? "1" : "0"));
            const auto before = ThreadStall::allThreads();
            plugins[k]->prepare (44100.0, 480);
            instances[k].rendererThreads = ThreadStall::threadsStartedSince (before);
            ASSERT_EQ (instances[k].rendererThreads.size(), c.wide ? 3u : 1u);
            instances[k].process = [&plugin = *plugins[k]] (juce::AudioBuffer<float>& block)
            { plugin.process (block); };
        }

        const StalledRun run (instances[0], instances[1], c.plan());
        const auto latency = plugins[1]->getLatencySamples();
        ASSERT_EQ (latency, fifoLatency (480) + kinds[0].engineLatency441);
        run.expectFor (c, latency, latency);
    }
}

TEST_P (HostedDoubling, NothingFromBeforeABypassIsHeardAfterIt)
{
    // Audible input, then a bypass (the host's or the plug-in's own) over silent input, then silent
    // input again: the output after the bypass is silence, with WIDE off and on. The renderers
    // still held the double of the audible input when the bypass began.
    struct Case
    {
        bool hostBypass, wide;
    };

    for (const auto& c :
         { Case{ true, false }, Case{ false, false }, Case{ true, true }, Case{ false, true } })
    {
        SCOPED_TRACE (juce::String (c.hostBypass ? "host" : "plug-in") + " bypass, WIDE " +
                      (c.wide ? "on" : "off"));
        const auto plugin = preparedModule (GetParam(), 1, 2, 44100.0, 512,
                                            { { "wide", c.wide ? "1" : "0" }, { "wide_level", "100" } });
        ASSERT_NE (plugin, nullptr);
        plugin->getInstance().setNonRealtime (true);
        const auto latency = plugin->getLatencySamples();

        const auto setBypass = [&] (bool on)
        {
            if (c.hostBypass)
                plugin->getInstance().getBypassParameter()->setValueNotifyingHost (on ? 1.0f : 0.0f);
            else
                ASSERT_TRUE (plugin->setParameter ("bypass", on ? "1" : "0"));
        };

        juce::AudioBuffer<float> block (2, 512);
        Noise noise;
        float audible = 0.0f;

        for (int done = 0; done < latency + 44100; done += 512)
        {
            noise.fill (block, 1);
            plugin->process (block);
            audible = std::max (audible, block.getMagnitude (0, 512));
        }

        ASSERT_GT (audible, 0.1f);
        setBypass (true);

        for (int done = 0; done < latency + 22050; done += 512)
        {
            block.clear();
            plugin->process (block);
        }

        setBypass (false);

        for (int done = 0; done < 2 * 44100; done += 512)
        {
            block.clear();
            plugin->process (block);
            ASSERT_EQ (block.getMagnitude (0, 512), 0.0f) << done << " samples after the bypass";
        }
    }
}

TEST_P (HostedDoubling, AVariationChosenDuringABypassReachesBothWideSides)
{
    // After either bypass the WIDE sides start afresh: side A DEFAULT's performance, side B that of
    // the variation chosen during the bypass, each exactly what the single path renders from the
    // same input faded in as a restarted side takes it (offline, every render of one input is the
    // same performance), once the sides are heard in full (they start while the dry line holds
    // signal: heard once their faded-in input has come through, over a fade of their own).
    const auto render = [&] (const char* variation, const juce::AudioBuffer<float>& input)
    {
        const auto plugin = preparedModule (GetParam(), 1, 1, 44100.0, 512,
                                            { { "wet_only", "1" }, { "variation", variation } });
        plugin->getInstance().setNonRealtime (true);
        juce::AudioBuffer<float> output (1, input.getNumSamples()), block (1, 512);

        for (int start = 0; start < input.getNumSamples(); start += 512)
        {
            block.copyFrom (0, 0, input, 0, start, 512);
            plugin->process (block);
            output.copyFrom (0, start, block, 0, 0, 512);
        }

        return output;
    };

    const auto latency = 2048 + 10648;
    const auto fadeLength = 882; // 20 ms
    juce::AudioBuffer<float> after (1, (latency + 22050) / 512 * 512);
    Noise noise;
    noise.fill (after, 1);

    // A side that starts afresh takes its first 20 ms of input faded in: so does the reference.
    auto fadedIn = after;
    for (int i = 0; i < fadeLength; ++i)
        fadedIn.setSample (0, i, fadedIn.getSample (0, i) * ((float) (i + 1) / (float) fadeLength));

    const auto sideA = render ("DEFAULT", fadedIn);
    const auto sideB = render ("VAR 4", fadedIn);

    for (const auto hostBypass : { true, false })
    {
        SCOPED_TRACE (hostBypass ? "host bypass" : "plug-in bypass");
        const auto plugin =
            preparedModule (GetParam(), 1, 2, 44100.0, 512,
                            { { "wide", "1" }, { "wide_level", "100" }, { "wet_only", "1" } });
        ASSERT_NE (plugin, nullptr);
        plugin->getInstance().setNonRealtime (true);
        ASSERT_EQ (plugin->getLatencySamples(), latency);

        const auto setBypass = [&] (bool on)
        {
            if (hostBypass)
                plugin->getInstance().getBypassParameter()->setValueNotifyingHost (on ? 1.0f : 0.0f);
            else
                ASSERT_TRUE (plugin->setParameter ("bypass", on ? "1" : "0"));
        };

        juce::AudioBuffer<float> block (2, 512);
        Noise before;

        for (int done = 0; done < 44100; done += 512)
        {
            before.fill (block, 1);
            plugin->process (block);
        }

        setBypass (true);
        for (int i = 0; i < 8; ++i)
        {
            before.fill (block, 1);
            plugin->process (block);
            if (i == 3)
            {
                ASSERT_TRUE (plugin->setParameter ("variation", "VAR 4"));
            }
        }
        setBypass (false);

        for (int start = 0; start < after.getNumSamples(); start += 512)
        {
            block.clear();
            block.copyFrom (0, 0, after, 0, start, 512);
            plugin->process (block);

            for (int i = 0; i < 512; ++i)
            {
                if (start + i < latency + 2 * fadeLength)
                    continue;

                ASSERT_EQ (block.getSample (0, i), sideA.getSample (0, start + i)) << start + i;
                ASSERT_EQ (block.getSample (1, i), sideB.getSample (0, start + i)) << start + i;
            }
        }

        EXPECT_GT (sideB.getRMSLevel (0, latency, after.getNumSamples() - latency), 0.05f);
    }
}

TEST_P (HostedDoubling, SampleRatesOutsideTheSupportedRangePassTheInputThrough)
{
    // Below 8 kHz and above 768 kHz no renderer is built, whatever the model and with WIDE on: the
    // input passes through undelayed, bypassed or not, and the latency is 0.
    for (const auto rate : { 1.0, 8.0, 17.0, 33.0, 1.0e9 })
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (juce::String (kind.name) + " at " + juce::String (rate) + " Hz");
            const auto plugin = loadModule (GetParam(), rate, 512);
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->setChannelLayout (1, 2));
            ASSERT_TRUE (plugin->setParameter ("mode", kind.mode));
            ASSERT_TRUE (plugin->setParameter ("vocal_renderer", kind.renderer));
            ASSERT_TRUE (plugin->setParameter ("wide", "1"));

            const auto before = ThreadStall::allThreads();
            plugin->prepare (rate, 512);
            EXPECT_EQ (plugin->getLatencySamples(), 0);

            for (const auto bypass : { "0", "1", "0" })
            {
                ASSERT_TRUE (plugin->setParameter ("bypass", bypass));
                expectExactDelay (runThrough (1, 2, 512, 4096, [&] (auto& b) { plugin->process (b); }), 0);
            }

            plugin->getInstance().getBypassParameter()->setValueNotifyingHost (1.0f);
            expectExactDelay (runThrough (1, 2, 512, 4096, [&] (auto& b) { plugin->process (b); }), 0);

            HostedPlugin::pumpMessages (60);
            EXPECT_TRUE (ThreadStall::threadsStartedSince (before).empty());
        }
}

TEST_P (HostedDoubling, EveryModelWorksAtBothEndsOfTheSupportedRange)
{
    // At 8 kHz and at 768 kHz each model at intensity 0 is the input delayed by the reported
    // latency: ELECTRIC DI as its dry mix at width 100, the universal models as their double.
    for (const auto rate : { 8000.0, 768000.0 })
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (juce::String (kind.name) + " at " + juce::String (rate) + " Hz");
            const auto electric = juce::String (kind.mode) == "0";
            const auto plugin = preparedModule (GetParam(), 1, 2, rate, 512,
                                                { { "mode", kind.mode },
                                                  { "vocal_renderer", kind.renderer },
                                                  { "intensity", "0" },
                                                  { "width", "100" },
                                                  { "wet_only", electric ? "0" : "1" } });
            ASSERT_NE (plugin, nullptr);
            plugin->getInstance().setNonRealtime (true);
            const auto latency = plugin->getLatencySamples();
            EXPECT_GT (latency, fifoLatency (512));

            const auto run = runThrough (1, 2, 512, latency + std::max ((int) (rate / 4), 16384),
                                         [&] (auto& b) { plugin->process (b); });

            for (int c = 0; c < 2; ++c)
            {
                const auto [lag, snr] =
                    bestLagAndSnr (run.input.getReadPointer (0), run.output.getReadPointer (c),
                                   run.output.getNumSamples(), latency - 64, latency + 64);
                EXPECT_EQ (lag, latency) << "channel " << c;
                EXPECT_GT (snr, 60.0) << "channel " << c;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedDoubling, ::testing::ValuesIn (allModules()), moduleTestName);

TEST (HostDoubling, KindChangesWithoutBlocksKeepThreadsAndMemoryFlat)
{
    // A host (or a validator) that processes no block while the kind changes a thousand times with
    // WIDE on: each change builds a new pair, and the one it replaces goes at once. Released, the
    // instance holds no renderer, however many timer ticks follow.
    const auto residentBytes = []
    {
        long pages = 0, resident = 0;
        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (statm);
        }
        return (double) resident * (double) sysconf (_SC_PAGESIZE);
    };

    const auto plugin = loadModule (noAraModule());
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setChannelLayout (1, 2));
    ASSERT_TRUE (plugin->setParameter ("wide", "1"));
    const auto before = ThreadStall::allThreads();
    plugin->prepare (44100.0, 512);

    const auto changeKind = [&] (int change)
    {
        EXPECT_TRUE (plugin->setParameter ("mode", change % 3 == 0 ? "0" : "1"));
        EXPECT_TRUE (plugin->setParameter ("vocal_renderer", change % 3 == 2 ? "1" : "0"));
        HostedPlugin::pumpMessages (22);
    };

    for (int change = 0; change < 30; ++change)
        changeKind (change);

    const auto residentAtStart = residentBytes();
    size_t most = 0;

    for (int change = 0; change < 1000; ++change)
    {
        changeKind (change);
        most = std::max (most, ThreadStall::threadsLeftSince (before, 3).size());
    }

    EXPECT_LE (most, 3u); // the main renderer and the pair
    EXPECT_LT (residentBytes() - residentAtStart, 64.0 * 1024 * 1024);

    plugin->release();
    HostedPlugin::pumpMessages (200);
    EXPECT_TRUE (ThreadStall::threadsLeftSince (before, 0).empty());
}
