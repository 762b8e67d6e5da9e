// Bounces that repeat, through a real VST3 host: silence before the first sound only moves the
// double, and automation ramps render the same whatever the renderer threads' timing.

#include "tests/host/HostTestSupport.h"
#include "tests/support/ThreadStall.h"

#include <cmath>
#include <functional>

namespace
{
using Settings = std::vector<std::pair<const char*, const char*>>;
constexpr double sampleRate = 44100.0;

/** A plucked phrase: decaying noise bursts, the first at sample 0. */
juce::AudioBuffer<float> phrase (int length)
{
    juce::AudioBuffer<float> audio (1, length);
    juce::Random random (2024);
    audio.clear();

    for (int start = 0; start < length; start += 9000 + random.nextInt (4000))
        for (int i = 0; start + i < length && i < 6000; ++i)
            audio.setSample (0, start + i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 1500.0f));

    return audio;
}

/** What a render is told: its block size, how the host calls, what changes before each block
    (its index), and whether the renderer threads are held back now and then. */
struct Render
{
    int blockSize = 512;
    HostedPlugin::ProcessMode mode = HostedPlugin::ProcessMode::offline;
    std::function<void (HostedPlugin&, int)> beforeBlock = [] (HostedPlugin&, int) {};
    bool stallRenderers = false;
};

/** Renders the input and `tail` samples of silence after it in blocks ahead of time, through a
    fresh instance of the module (1 in, 2 out) prepared with the settings. With stallRenderers,
    before blocks chosen at random the renderer threads are held still over up to as many blocks
    as their output runs ahead (after they have caught up), as a loaded machine would hold them. */
juce::AudioBuffer<float> render (const PluginModule& module, const Settings& settings,
                                 const juce::AudioBuffer<float>& input, int tail, const Render& how)
{
    const auto n = how.blockSize;
    const auto total = (input.getNumSamples() + tail + n - 1) / n * n;
    juce::AudioBuffer<float> output (2, total);
    output.clear();

    auto plugin = loadModule (module, sampleRate, n);

    if (plugin == nullptr)
        return output;

    EXPECT_TRUE (plugin->setChannelLayout (1, 2));

    for (const auto& [id, value] : settings)
        EXPECT_TRUE (plugin->setParameter (id, value)) << id;

    const auto before = ThreadStall::allThreads();
    plugin->prepare (sampleRate, n);
    const auto renderers = ThreadStall::threadsStartedSince (before);
    EXPECT_FALSE (renderers.empty());

    // The output FIFO runs ahead by four blocks (at least 1024 samples), less the part of a chunk
    // that may wait for the rest.
    const auto blocksAhead = (std::max (4 * n, 1024) - 255) / n;
    juce::Random random (77);
    juce::AudioBuffer<float> block (2, n);
    std::unique_ptr<ThreadStall> stall;
    auto stallLeft = 0;

    for (int b = 0; b * n < total; ++b)
    {
        how.beforeBlock (*plugin, b);

        if (how.stallRenderers && stall == nullptr && b > 4 && random.nextInt (5) == 0)
        {
            EXPECT_TRUE (ThreadStall::waitUntilAllSleep (renderers));
            stall = std::make_unique<ThreadStall> (renderers);
            EXPECT_TRUE (stall->isHolding());
            stallLeft = 1 + random.nextInt (blocksAhead);
        }

        block.clear();
        const auto start = b * n;

        if (start < input.getNumSamples())
            block.copyFrom (0, 0, input, 0, start, std::min (n, input.getNumSamples() - start));

        plugin->processDirect (block, how.mode);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);

        if (stall != nullptr && --stallLeft == 0)
            stall.reset();
    }

    return output;
}

/** The first sample where two renders differ (-1 when none), and their relative RMS difference. */
std::pair<int, double> difference (const juce::AudioBuffer<float>& a, int offsetA,
                                   const juce::AudioBuffer<float>& b, int offsetB, int length)
{
    auto first = -1;
    double sum = 0.0, error = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const auto x = a.getSample (ch, offsetA + i), y = b.getSample (ch, offsetB + i);

            if (x != y && (first < 0 || i < first))
                first = i;

            sum += (double) x * x;
            error += ((double) x - y) * ((double) x - y);
        }

    return { first, std::sqrt (error / std::max (sum, 1.0e-30)) };
}

/** The longest latency of any model at 44.1 kHz and 512-sample blocks (UNI A). */
constexpr int longestLatency = 2048 + 14800;
} // namespace

class HostedBounce : public ::testing::TestWithParam<PluginModule>
{
};

TEST_P (HostedBounce, SilenceBeforeTheFirstSoundOnlyMovesTheDouble)
{
    // The same phrase, with N samples of digital silence put in front, renders the same double
    // sample for sample, N samples later, on every model and in WIDE mode; before it, silence. With
    // wet only the output is the double alone, which the engine renders in chunks: only when those
    // start at the first sound does the double not depend on N.
    struct Case
    {
        const char* name;
        Settings settings;
    };

    const std::vector<Case> cases{
        { "ELECTRIC DI", { { "variation", "VAR 2" } } },
        { "UNI A", { { "mode", "1" } } },
        { "UNI B", { { "mode", "1" }, { "vocal_renderer", "1" }, { "variation", "VAR 5" } } },
        { "WIDE", { { "wide", "1" }, { "wide_level", "100" } } },
    };

    const auto input = phrase (2 * 44100);
    const auto tail = longestLatency + 4096;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = c.settings;
        settings.push_back ({ "wet_only", "1" });
        const auto reference = render (GetParam(), settings, input, tail, {});
        const auto length = input.getNumSamples() + tail;
        EXPECT_GT (reference.getRMSLevel (0, 0, length), 0.02f);
        EXPECT_GT (reference.getRMSLevel (1, 0, length), 0.02f);

        for (const auto silence : { 1, 16, 255, 256, 257, 3 * 512 + 100 })
        {
            SCOPED_TRACE ("silence " + juce::String (silence));
            juce::AudioBuffer<float> later (1, silence + input.getNumSamples());
            later.clear();
            later.copyFrom (0, silence, input, 0, 0, input.getNumSamples());
            const auto shifted = render (GetParam(), settings, later, tail, {});

            EXPECT_EQ (shifted.getMagnitude (0, silence), 0.0f);
            const auto [first, relative] = difference (reference, 0, shifted, silence, length);
            EXPECT_EQ (first, -1) << "relative RMS difference " << relative;
        }
    }
}

TEST_P (HostedBounce, RampsRenderTheSameWhenTheRendererThreadsAreHeldBack)
{
    // Parameters ramped block by block, rendered ahead of time twice: once as fast as it goes, once
    // with the renderer threads held still now and then for a few blocks, so that they render
    // chunks long after the blocks that carried them. Each chunk must get its own block's values.
    struct Case
    {
        const char* name;
        Settings settings;
        int blockSize;
        std::function<void (HostedPlugin&, int)> beforeBlock;
    };

    /** A parameter that goes from `from` to `to` in whole steps over `blocks` blocks. */
    const auto ramp = [] (const char* id, int from, int to, int blocks)
    {
        return [=] (HostedPlugin& plugin, int b)
        {
            const auto value = from + (to - from) * std::min (b, blocks) / blocks;
            EXPECT_TRUE (plugin.setParameter (id, juce::String (value)));
        };
    };
    const auto both =
        [] (std::function<void (HostedPlugin&, int)> a, std::function<void (HostedPlugin&, int)> b)
    {
        return [=] (HostedPlugin& plugin, int block)
        {
            a (plugin, block);
            b (plugin, block);
        };
    };
    const auto everyFewBlocks = [] (const char* id, std::vector<const char*> values, int blocks)
    {
        return [=] (HostedPlugin& plugin, int b)
        { EXPECT_TRUE (plugin.setParameter (id, values[(size_t) (b / blocks) % values.size()])); };
    };

    const Settings uniA{ { "mode", "1" } }, uniB{ { "mode", "1" }, { "vocal_renderer", "1" } };
    const std::vector<Case> cases{
        { "ELECTRIC DI, timing -100 to 100",
          { { "variation", "VAR 1" } },
          512,
          ramp ("timing", -100, 100, 120) },
        { "UNI A, intensity 100 to 0", uniA, 512, ramp ("intensity", 100, 0, 120) },
        { "ELECTRIC DI, intensity 0 to 100", {}, 512, ramp ("intensity", 0, 100, 120) },
        { "ELECTRIC DI, width 0 to 100", {}, 512, ramp ("width", 0, 100, 120) },
        { "UNI B, wet only on and off", uniB, 512, everyFewBlocks ("wet_only", { "0", "1" }, 5) },
        { "UNI A, variations", uniA, 512, everyFewBlocks ("variation", { "VAR 1", "VAR 4", "DEFAULT" }, 9) },
        { "WIDE, wide level 0 to 100 and timing 100 to -100",
          { { "wide", "1" } },
          512,
          both (ramp ("wide_level", 0, 100, 120), ramp ("timing", 100, -100, 120)) },
        { "ELECTRIC DI, 32-sample blocks, timing -100 to 100", {}, 32, ramp ("timing", -100, 100, 1900) },
    };

    const auto input = phrase (44100 + 44100 / 2);

    for (const auto& c : cases)
    {
        for (const auto mode : { HostedPlugin::ProcessMode::offline, HostedPlugin::ProcessMode::prefetch })
        {
            SCOPED_TRACE (juce::String (c.name) +
                          (mode == HostedPlugin::ProcessMode::offline ? ", offline" : ", prefetch"));
            Render how{ c.blockSize, mode, c.beforeBlock, false };
            const auto steady = render (GetParam(), c.settings, input, longestLatency, how);
            how.stallRenderers = true;
            const auto heldBack = render (GetParam(), c.settings, input, longestLatency, how);

            const auto length = steady.getNumSamples();
            EXPECT_GT (steady.getRMSLevel (0, 0, length), 0.02f);
            const auto [first, relative] = difference (steady, 0, heldBack, 0, length);
            EXPECT_EQ (first, -1) << "relative RMS difference " << relative;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedBounce, ::testing::ValuesIn (allModules()), moduleTestName);
