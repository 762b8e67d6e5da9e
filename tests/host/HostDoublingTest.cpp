// Live doubling through a real VST3 host: reported latency, both bypasses, the double's
// alignment, mode and variation changes, WIDE, process modes, determinism and real-time pacing.

#include "tests/host/HostTestSupport.h"
#include "tools/host/FileRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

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

int fifoLatency (int blockSize)
{
    return std::clamp (4 * blockSize, 1024, 8192);
}

/** A module instance with a layout and parameters set, prepared for realtime processing. */
std::unique_ptr<HostedPlugin>
preparedModule (const PluginModule& module, int ins, int outs, double sampleRate, int blockSize,
                const std::vector<std::pair<const char*, const char*>>& parameters)
{
    auto plugin = loadModule (module, sampleRate, blockSize);

    if (plugin == nullptr)
        return {};

    EXPECT_TRUE (plugin->setChannelLayout (ins, outs));

    for (const auto& [id, value] : parameters)
        EXPECT_TRUE (plugin->setParameter (id, value)) << id;

    plugin->prepare (sampleRate, blockSize);
    return plugin;
}

/** Deterministic noise in [-0.5, 0.5). */
struct Noise
{
    juce::Random random{ 4711 };

    void fill (juce::AudioBuffer<float>& buffer, int channels)
    {
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
    }
};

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
    // wide_level 0 leaves only the dry part: the average of the inputs, delayed, centred.
    {
        const auto plugin =
            preparedModule (GetParam(), 2, 2, 44100.0, 512, { { "wide", "1" }, { "wide_level", "0" } });
        ASSERT_NE (plugin, nullptr);
        plugin->getInstance().setNonRealtime (true);
        const auto latency = plugin->getLatencySamples();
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

    // Width 0: both sides centred, so left equals right; width 100: two different performances.
    for (const auto* width : { "0", "100" })
    {
        SCOPED_TRACE (juce::String ("width ") + width);
        const auto plugin = preparedModule (
            GetParam(), 1, 2, 44100.0, 512,
            { { "wide", "1" }, { "wide_level", "100" }, { "wet_only", "1" }, { "width", width } });
        ASSERT_NE (plugin, nullptr);
        plugin->getInstance().setNonRealtime (true);
        const auto latency = plugin->getLatencySamples();
        const auto run = runThrough (1, 2, 512, latency + 22050, [&] (auto& b) { plugin->process (b); });
        const auto tail = run.output.getNumSamples() - latency - 4096;
        const auto left = run.output.getRMSLevel (0, latency + 4096, tail);
        const auto right = run.output.getRMSLevel (1, latency + 4096, tail);
        EXPECT_GT (left, 0.05f);
        EXPECT_GT (right, 0.05f);

        double difference = 0.0;
        for (int i = latency + 4096; i < run.output.getNumSamples(); ++i)
            difference = std::max (
                difference, (double) std::abs (run.output.getSample (0, i) - run.output.getSample (1, i)));

        if (juce::String (width) == "0")
            EXPECT_EQ (difference, 0.0);
        else
            EXPECT_GT (difference, 0.05);
    }
}

TEST_P (HostedDoubling, PrefetchAndOfflineBlocksAreRenderedAheadOfTime)
{
    // In WIDE mode a change between realtime and ahead-of-time rendering clears the dry line, so
    // with wide_level 0 the block that sees the change goes silent; a realtime block does not.
    struct Case
    {
        HostedPlugin::ProcessMode mode;
        bool clearsTheDryLine;
    };

    for (const auto& c : { Case{ HostedPlugin::ProcessMode::realtime, false },
                           Case{ HostedPlugin::ProcessMode::prefetch, true },
                           Case{ HostedPlugin::ProcessMode::offline, true } })
    {
        SCOPED_TRACE ((int) c.mode);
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
        EXPECT_EQ (block.getSample (0, 511), c.clearsTheDryLine ? 0.0f : 1.0f);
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

TEST_P (HostedDoubling, RealtimePacingKeepsUp)
{
    // Paced like a live host at 128-sample blocks, UNI A at intensity 0 must deliver the input
    // delayed without a single underrun gap.
    const auto plugin = preparedModule (GetParam(), 1, 2, 44100.0, 128,
                                        { { "mode", "1" }, { "intensity", "0" }, { "wet_only", "1" } });
    ASSERT_NE (plugin, nullptr);
    const auto latency = plugin->getLatencySamples();
    const auto blockTime = std::chrono::duration<double> (128.0 / 44100.0);
    auto deadline = std::chrono::steady_clock::now();

    const auto run =
        runThrough (1, 2, 128, latency + 3 * 44100,
                    [&] (auto& b)
                    {
                        plugin->process (b);
                        deadline +=
                            std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
                        std::this_thread::sleep_until (deadline);
                    });

    const auto [lag, snr] = bestLagAndSnr (run.input.getReadPointer (0), run.output.getReadPointer (0),
                                           run.output.getNumSamples(), latency - 16, latency + 16);
    EXPECT_EQ (lag, latency);
    EXPECT_GT (snr, 60.0);
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedDoubling, ::testing::ValuesIn (allModules()), moduleTestName);
