// Parameters automated while the plug-in plays, through a real VST3 host: no change makes a step
// larger than the signal's own or goes beyond the signals it blends, the dry signal never stops and
// the double comes back, an offline render with WIDE switched on midway is whole and repeatable
// without the message thread, bad input never reaches the output, and realtime blocks never start
// or stop a thread.

#include "tests/host/HostTestSupport.h"
#include "tests/support/MixRange.h"
#include "tests/support/ThreadStall.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace
{
using Settings = std::vector<std::pair<const char*, const char*>>;

/** A parameter change: a plug-in parameter set from its text, or the host's bypass switch. */
struct Change
{
    const char* id; // "host_bypass" for the host's switch
    const char* value;

    void applyTo (HostedPlugin& plugin) const
    {
        if (juce::String (id) == "host_bypass")
            plugin.getInstance().getBypassParameter()->setValueNotifyingHost (
                juce::String (value) == "1" ? 1.0f : 0.0f);
        else
            EXPECT_TRUE (plugin.setParameter (id, value)) << id;
    }
};

constexpr int blockSize = 512;
constexpr double sampleRate = 44100.0;
constexpr int fadeLength = 882; // 20 ms

/** The renderers' FIFO latency at 512-sample blocks: a setting of the engine is heard that much
    after the block that brings it. */
constexpr int fifoLatency = 2048;

/** The largest latency of any model at 44.1 kHz and 512-sample blocks (UNI A). */
constexpr int longestLatency = fifoLatency + 14800;

/** Renders `total` samples (a whole number of blocks) offline; `input` fills a block of the input at a sample
    position; `beforeBlock` may change parameters before the block that starts there. */
juce::AudioBuffer<float> renderOffline (HostedPlugin& plugin, int ins, int outs, int total,
                                        const std::function<void (juce::AudioBuffer<float>&, int)>& input,
                                        const std::function<void (int)>& beforeBlock)
{
    jassert (total % blockSize == 0);
    plugin.getInstance().setNonRealtime (true);
    juce::AudioBuffer<float> output (outs, total), block (std::max (ins, outs), blockSize);

    for (int start = 0; start < total; start += blockSize)
    {
        beforeBlock (start);
        block.clear();
        input (block, start);
        plugin.process (block);

        for (int ch = 0; ch < outs; ++ch)
            output.copyFrom (ch, start, block, ch, 0, blockSize);
    }

    return output;
}

/** A steady 220 Hz tone at half scale on the first `channels` channels, each a quarter turn after
    the one before: one of two channels is always far from 0. */
void fillTone (juce::AudioBuffer<float>& block, int channels, int start)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i,
                             0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 *
                                                          (double) (start + i) / sampleRate +
                                                      0.5 * juce::MathConstants<double>::pi * ch));
}

/** The largest change from one sample to the next, over every channel, from `from` on. */
float largestStep (const juce::AudioBuffer<float>& audio, int from)
{
    float largest = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max (from, 1); i < audio.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (audio.getSample (ch, i) - audio.getSample (ch, i - 1)));

    return largest;
}

/** How much of the output within [from, to) the dry signal does not explain: the RMS over every
    channel of what is left once the dry signal, at the gain that fits that channel best, is taken
    away. The double, wherever and however it is placed; 0 for the dry signal alone. */
float levelBesideTheDry (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& dry,
                         int from, int to)
{
    double left = 0.0;

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        double outputEnergy = 0.0, dryEnergy = 0.0, product = 0.0;

        for (int i = from; i < to; ++i)
        {
            const double o = output.getSample (ch, i), d = dry.getSample (ch, i);
            outputEnergy += o * o;
            dryEnergy += d * d;
            product += o * d;
        }

        left += outputEnergy - (dryEnergy > 0.0 ? product * product / dryEnergy : 0.0);
    }

    return (float) std::sqrt (std::max (left, 0.0) / (output.getNumChannels() * (to - from)));
}

/** The longest run of exact zeros on any channel within [from, to), and where it starts. */
std::pair<int, int> longestSilence (const juce::AudioBuffer<float>& audio, int from, int to)
{
    std::pair<int, int> longest{ 0, -1 };

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        int run = 0;

        for (int i = from; i < to; ++i)
        {
            run = audio.getSample (ch, i) == 0.0f ? run + 1 : 0;

            if (run > longest.first)
                longest = { run, i - run + 1 };
        }
    }

    return longest;
}
} // namespace

class HostedAutomation : public ::testing::TestWithParam<PluginModule>
{
};

TEST_P (HostedAutomation, NoParameterChangeStepsTheOutput)
{
    // A steady tone, a parameter changed at a block edge: from one sample to the next the output
    // never moves by more than it does with the parameters held, before the change or after it.
    // Where it is known what the change blends, every sample while it takes effect lies between
    // the signals blended: never beyond either, as a glide or crossfade that overshoots would be.
    enum class Blend
    {
        settings, // a glide from what the old settings give to what the new ones give
        dry,      // a crossfade from what the old settings give to the latency-aligned dry signal
                  // that stands in while renderers start afresh (at either latency)
        unknown   // the double itself moves (a new intensity moves its timing)
    };

    struct Case
    {
        const char* name;
        int ins, outs;
        Settings settings;
        Change change;
        Blend blend;
        std::optional<Change> then = std::nullopt; // changed too, eight blocks later
    };

    const Settings uniA{ { "mode", "1" } }, uniB{ { "mode", "1" }, { "vocal_renderer", "1" } };
    const auto with = [] (Settings settings, std::initializer_list<std::pair<const char*, const char*>> more)
    {
        settings.insert (settings.end(), more);
        return settings;
    };

    const std::vector<Case> cases{
        { "ELECTRIC DI, width 0 to 100", 1, 2, { { "width", "0" } }, { "width", "100" }, Blend::settings },
        { "UNI A, width 0 to 100",
          1,
          2,
          with (uniA, { { "width", "0" } }),
          { "width", "100" },
          Blend::settings },
        { "UNI B, stereo, width 100 to 0", 2, 2, uniB, { "width", "0" }, Blend::settings },
        { "ELECTRIC DI, intensity 100 to 40", 1, 2, {}, { "intensity", "40" }, Blend::unknown },
        { "UNI A, wet only on", 1, 2, uniA, { "wet_only", "1" }, Blend::settings },
        { "ELECTRIC DI, WIDE on", 1, 2, {}, { "wide", "1" }, Blend::dry },
        { "UNI B, WIDE off", 1, 2, with (uniB, { { "wide", "1" } }), { "wide", "0" }, Blend::dry },
        { "UNI A, WIDE, width 100 to 0",
          1,
          2,
          with (uniA, { { "wide", "1" } }),
          { "width", "0" },
          Blend::settings },
        { "ELECTRIC DI, WIDE, level 0 to 100",
          1,
          2,
          { { "wide", "1" }, { "wide_level", "0" } },
          { "wide_level", "100" },
          Blend::settings },
        { "UNI A, bypass on", 1, 2, uniA, { "bypass", "1" }, Blend::dry },
        { "ELECTRIC DI, bypass off", 1, 2, { { "bypass", "1" } }, { "bypass", "0" }, Blend::dry },
        { "UNI B, host bypass on", 1, 1, uniB, { "host_bypass", "1" }, Blend::dry },
        { "UNI A, WIDE, host bypass off",
          1,
          2,
          with (uniA, { { "wide", "1" } }),
          { "host_bypass", "0" },
          Blend::dry },
        { "ELECTRIC DI to UNIVERSAL", 1, 2, {}, { "mode", "1" }, Blend::dry },
        { "UNI A to UNI B", 1, 2, uniA, { "vocal_renderer", "1" }, Blend::dry },
        { "UNI B to UNI A, stereo, then wet only on while the dry signal stands in",
          2,
          2,
          uniB,
          { "vocal_renderer", "0" },
          Blend::dry,
          Change{ "wet_only", "1" } },
    };

    const auto changeAt = 43 * blockSize; // past the first latency and half a second of tone
    const auto thenAt = changeAt + 8 * blockSize;
    const auto total = (changeAt + 2 * longestLatency + 4 * fadeLength + 8192) / blockSize * blockSize;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto render = [&] (const Settings& settings, bool changing, std::optional<Change> atStart)
        {
            auto plugin = preparedModule (GetParam(), c.ins, c.outs, sampleRate, blockSize, settings);
            EXPECT_NE (plugin, nullptr);

            if (atStart)
                atStart->applyTo (*plugin);

            return renderOffline (
                *plugin, c.ins, c.outs, total,
                [&] (auto& block, int start) { fillTone (block, c.ins, start); },
                [&] (int start)
                {
                    if (changing && start == changeAt)
                        c.change.applyTo (*plugin);

                    if (changing && c.then && start == thenAt)
                        c.then->applyTo (*plugin);
                });
        };

        const auto isHostBypass = juce::String (c.change.id) == "host_bypass";
        const auto hostBypassFirst = isHostBypass && juce::String (c.change.value) == "0";
        const std::optional<Change> hostBypassOn =
            hostBypassFirst ? std::optional<Change> (Change{ "host_bypass", "1" }) : std::nullopt;

        auto heldAfter = c.settings;

        if (!isHostBypass)
            heldAfter.push_back ({ c.change.id, c.change.value });

        if (c.then)
            heldAfter.push_back ({ c.then->id, c.then->value });

        const auto before = render (c.settings, false, hostBypassOn);
        const auto after =
            render (heldAfter, false,
                    isHostBypass && !hostBypassFirst ? std::optional<Change> (c.change) : std::nullopt);
        const auto changed = render (c.settings, true, hostBypassOn);

        const auto from = longestLatency + 4096;
        const auto own = std::max (largestStep (before, from), largestStep (after, from));
        ASSERT_GT (own, 0.005f);
        EXPECT_LE (largestStep (changed, from), 1.25f * own) << "the signal's own largest step: " << own;

        if (c.blend == Blend::unknown)
            continue;

        std::vector<const juce::AudioBuffer<float>*> blended{ &before, &after };
        juce::AudioBuffer<float> dryBefore, dryAfter;

        if (c.blend == Blend::dry)
        {
            // The dry signal at the latency of the old settings and of the new ones.
            dryBefore = render (with (c.settings, { { "bypass", "1" } }), false, std::nullopt);
            dryAfter = render (with (heldAfter, { { "bypass", "1" } }), false, std::nullopt);
            blended = { &before, &dryBefore, &dryAfter };
        }

        const auto outside =
            firstFrameOutsideMix (changed, blended, changeAt, changeAt + fifoLatency + 2 * fadeLength);
        EXPECT_EQ (outside, -1) << "beyond the signals blended, " << outside - changeAt
                                << " samples after the change";
    }
}

TEST_P (HostedAutomation, TheDrySignalNeverStopsAndTheDoubleComesBack)
{
    // Noise plays throughout while a parameter changes: wherever the dry signal is part of the
    // output it never stops, not even for the latency of a renderer that starts afresh. With wet only
    // the output may be silent until the double arrives. Then the double is there to stay: the
    // output holds more than the latency-aligned dry signal explains.
    struct Case
    {
        const char* name;
        Settings settings;
        Change change;
        bool wetOnly;
    };

    const std::vector<Case> cases{
        { "ELECTRIC DI to UNIVERSAL", {}, { "mode", "1" }, false },
        { "UNI A to UNI B, wet only", { { "mode", "1" } }, { "vocal_renderer", "1" }, true },
        { "bypass off", { { "bypass", "1" } }, { "bypass", "0" }, false },
        { "bypass off, wet only", { { "bypass", "1" } }, { "bypass", "0" }, true },
        { "host bypass off", {}, { "host_bypass", "0" }, false },
        { "WIDE on, wet only", {}, { "wide", "1" }, true },
        { "WIDE off", { { "wide", "1" }, { "mode", "1" } }, { "wide", "0" }, false },
        { "WIDE off, wet only", { { "wide", "1" } }, { "wide", "0" }, true },
        { "WIDE, UNI A to ELECTRIC DI, wet only",
          { { "wide", "1" }, { "mode", "1" } },
          { "mode", "0" },
          true },
    };

    const auto changeAt = 43 * blockSize;
    const auto total = (changeAt + 2 * longestLatency + 4 * fadeLength + 22050) / blockSize * blockSize;
    // Offline, every restart is done before its block: the double is back by then.
    const auto backBy = changeAt + fadeLength + longestLatency + 2 * fadeLength + blockSize;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = c.settings;
        settings.push_back ({ "wet_only", c.wetOnly ? "1" : "0" });
        settings.push_back ({ "wide_level", "100" });
        const auto plugin = preparedModule (GetParam(), 1, 2, sampleRate, blockSize, settings);
        ASSERT_NE (plugin, nullptr);

        if (juce::String (c.change.id) == "host_bypass")
            Change{ "host_bypass", "1" }.applyTo (*plugin);

        Noise noise;
        const auto output = renderOffline (
            *plugin, 1, 2, total, [&] (auto& block, int) { noise.fill (block, 1); },
            [&] (int start)
            {
                if (start == changeAt)
                    c.change.applyTo (*plugin);
            });

        const auto [silence, at] = longestSilence (output, c.wetOnly ? backBy : longestLatency, total);
        EXPECT_LE (silence, 8) << "silent from sample " << at << " (the change at " << changeAt << ")";

        // The same noise with the plug-in's bypass on and the settings after the change: the dry
        // signal at the latency the output has then.
        if (juce::String (c.change.id) != "host_bypass")
            settings.push_back ({ c.change.id, c.change.value });

        settings.push_back ({ "bypass", "1" });
        const auto dryPlugin = preparedModule (GetParam(), 1, 2, sampleRate, blockSize, settings);
        ASSERT_NE (dryPlugin, nullptr);
        Noise sameNoise;
        const auto dry = renderOffline (
            *dryPlugin, 1, 2, total, [&] (auto& block, int) { sameNoise.fill (block, 1); }, [] (int) {});

        EXPECT_GT (levelBesideTheDry (output, dry, backBy, total), 0.1f);
    }
}

TEST_P (HostedAutomation, AnOfflineRenderWithWideSwitchedOnIsWholeAndRepeatable)
{
    // A bounce that switches WIDE on midway, in a host that never runs its message thread meanwhile:
    // the block that needs the WIDE pair builds it, so the double is there a latency later, and two
    // renders are the same sample for sample.
    const auto switchAt = 86 * blockSize;
    const auto total = switchAt + 3 * 44100 / blockSize * blockSize;
    juce::AudioBuffer<float> renders[2];

    for (auto& render : renders)
    {
        const auto plugin =
            preparedModule (GetParam(), 1, 2, sampleRate, blockSize,
                            { { "wet_only", "1" }, { "wide_level", "100" }, { "variation", "VAR 2" } });
        ASSERT_NE (plugin, nullptr);
        Noise noise;
        render = renderOffline (
            *plugin, 1, 2, total, [&] (auto& block, int) { noise.fill (block, 1); },
            [&] (int start)
            {
                if (start == switchAt)
                    Change{ "wide", "1" }.applyTo (*plugin);
            });
    }

    const auto backBy = switchAt + longestLatency + 2 * fadeLength + blockSize;
    const auto [silence, at] = longestSilence (renders[0], backBy, total);
    EXPECT_LE (silence, 8) << "silent from sample " << at;

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT (renders[0].getRMSLevel (ch, backBy, total - backBy), 0.05f);

        for (int i = 0; i < total; ++i)
            ASSERT_EQ (renders[0].getSample (ch, i), renders[1].getSample (ch, i))
                << "channel " << ch << " at " << i;
    }
}

TEST_P (HostedAutomation, NonFiniteOrHugeInputNeverReachesTheOutput)
{
    // Bad blocks from upstream, on every road: the output stays finite and within what the engines
    // and the dry path take in (60 dB over full scale), and plain input afterwards comes out plain.
    const auto inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<const char*, float>> badValues{ { "NaN",
                                                                  std::numeric_limits<float>::quiet_NaN() },
                                                                { "+Inf", inf },
                                                                { "-Inf", -inf },
                                                                { "1e30", 1.0e30f } };

    struct Case
    {
        const char* name;
        int ins;
        Settings settings;
    };

    const std::vector<Case> cases{
        { "ELECTRIC DI", 1, {} },
        { "UNI B, stereo", 2, { { "mode", "1" }, { "vocal_renderer", "1" } } },
        { "WIDE", 1, { { "wide", "1" }, { "wide_level", "100" } } },
        { "WIDE, stereo, UNI A", 2, { { "wide", "1" }, { "mode", "1" } } },
        { "bypass", 2, { { "bypass", "1" } } },
    };

    for (const auto& c : cases)
    {
        for (const auto& [badName, bad] : badValues)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + badName);
            const auto plugin = preparedModule (GetParam(), c.ins, 2, sampleRate, blockSize, c.settings);
            ASSERT_NE (plugin, nullptr);
            Noise noise;
            const auto total = (3 * longestLatency) / blockSize * blockSize;
            const auto output = renderOffline (
                *plugin, c.ins, 2, total,
                [&] (auto& block, int start)
                {
                    noise.fill (block, c.ins);

                    if (start == 20 * blockSize)
                        for (int ch = 0; ch < c.ins; ++ch)
                            for (int i = 0; i < blockSize; i += 3)
                                block.setSample (ch, i, bad);
                },
                [] (int) {});

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < total; ++i)
                    ASSERT_TRUE (std::isfinite (output.getSample (ch, i)) &&
                                 std::abs (output.getSample (ch, i)) <= 4000.0f)
                        << "channel " << ch << " at " << i << ": " << output.getSample (ch, i);

            EXPECT_LT (output.getMagnitude (total - 4096, 4096), 4.0f);
        }
    }
}

TEST_P (HostedAutomation, RealtimeBlocksStartOrStopNoThreadWhileParametersChange)
{
    // Realtime blocks on the host's audio thread while another thread changes every parameter at
    // random, as a validator's parameter thread-safety test does: no block starts, stops or joins a
    // thread (the renderers change their engines on their own threads), and the output stays finite.
    const auto plugin = preparedModule (GetParam(), 1, 2, sampleRate, 256, { { "wide", "1" } });
    ASSERT_NE (plugin, nullptr);
    const char* const ids[]{ "mode", "variation",  "intensity", "timing", "width",
                             "wide", "wide_level", "wet_only",  "bypass", "vocal_renderer" };

    std::atomic<bool> stop{ false };
    std::thread changer (
        [&]
        {
            juce::Random random (17);

            while (!stop)
            {
                auto* parameter = plugin->findParameter (ids[random.nextInt (10)]);
                parameter->setValueNotifyingHost (random.nextFloat());
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    int blocksThatChangedThreads = 0;
    auto allFinite = true;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 256);
            Noise noise;

            for (int i = 0; i < 3000; ++i)
            {
                noise.fill (block, 1);
                const auto before = ThreadStall::allThreads();
                plugin->process (block);
                blocksThatChangedThreads += ThreadStall::allThreads() != before ? 1 : 0;

                for (int ch = 0; ch < 2; ++ch)
                    for (int s = 0; s < 256; ++s)
                        allFinite = allFinite && std::isfinite (block.getSample (ch, s));
            }
        });

    audio.join();
    stop = true;
    changer.join();
    EXPECT_EQ (blocksThatChangedThreads, 0);
    EXPECT_TRUE (allFinite);
}

TEST_P (HostedAutomation, AnOfflineRenderAfterRealtimePlayStartsAfresh)
{
    // A host that plays in real time (changing the model, bypassing, WIDE on and off), then
    // exports: the export equals an export by an instance that never played, sample for sample.
    const Settings settings{ { "variation", "VAR 3" }, { "wide_level", "100" } };
    const auto total = 3 * longestLatency / blockSize * blockSize;
    const auto exportOf = [&] (HostedPlugin& plugin)
    {
        Noise noise;
        return renderOffline (
            plugin, 1, 2, total, [&] (auto& block, int) { noise.fill (block, 1); }, [] (int) {});
    };

    const auto fresh = preparedModule (GetParam(), 1, 2, sampleRate, blockSize, settings);
    ASSERT_NE (fresh, nullptr);
    const auto expected = exportOf (*fresh);

    const auto played = preparedModule (GetParam(), 1, 2, sampleRate, blockSize, settings);
    ASSERT_NE (played, nullptr);
    played->getInstance().setNonRealtime (false);
    juce::AudioBuffer<float> block (2, blockSize);
    Noise noise;
    const Change changes[]{ { "mode", "1" },   { "wide", "1" },          { "bypass", "1" },
                            { "bypass", "0" }, { "variation", "VAR 5" }, { "wide", "0" },
                            { "mode", "0" },   { "variation", "VAR 3" } };

    for (const auto& change : changes)
    {
        change.applyTo (*played);

        for (int b = 0; b < 12; ++b)
        {
            noise.fill (block, 1);
            played->process (block);
        }
    }

    const auto rendered = exportOf (*played);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i))
                << "channel " << ch << " at " << i;
}

INSTANTIATE_TEST_SUITE_P (Modules, HostedAutomation, ::testing::ValuesIn (allModules()), moduleTestName);
