/*
 * Plays one noise signal, block by block, through a reference instance and a held instance, and
 * holds the held instance's renderer threads for the planned blocks. It then checks the held
 * output sample by sample. The constructor fills referenceOutput and heldOutput. findUnderrun
 * finds where the held output first departs from the reference. The two expect methods build the
 * expected output from the reference, the latency-aligned dry signal and a 64-sample linear fade,
 * and assert on each sample.
 */
#include "tests/support/StalledRun.h"

#include "tests/support/ThreadStall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
/** The fade of a renderer's output into and out of an underrun. */
constexpr int underrunFade = 64;
} // namespace

const std::vector<StalledRun::Case> StalledRun::processorCases{
    { "single", false, false, false },
    { "single, wet only", false, true, false },
    { "WIDE", true, false, false },
    { "single, started afresh", false, false, true },
    { "WIDE, started afresh", true, false, true },
};

StalledRun::Plan StalledRun::Case::plan() const
{
    Plan result;
    result.stallFrom = 49;
    // Short stall: blocks 49 to 60 are held and released before block 61, which leaves 20 blocks
    // (9600 samples) to hear the double come back. Long stall: released before block 129, which
    // leaves 61 blocks (29280 samples) for the restart checks.
    result.stallBlocks = longerThanTheInputHolds ? 80 : 12;
    result.blocks = longerThanTheInputHolds ? 190 : 81;
    return result;
}

void StalledRun::expectFor (const Case& c, int latency, int rendererLatency) const
{
    if (c.longerThanTheInputHolds)
        expectTheDoubleToStartAfresh (latency, c.dryLevel(), rendererLatency);
    else
        expectOnlyTheDoubleLost (latency, c.dryLevel());
}

StalledRun::StalledRun (const Instance& reference, const Instance& held, const Plan& planToPlay)
    : plan (planToPlay)
{
    const auto n = plan.blockSize;
    const auto total = n * plan.blocks;
    input = noiseFor (plan);
    referenceOutput.setSize (2, total);
    heldOutput.setSize (2, total);

    // sampleRate is a double, so 480 / 44100 gives a pause of about 10.9 ms per block.
    const auto blockTime = std::chrono::duration<double> (n / plan.sampleRate);
    std::unique_ptr<ThreadStall> stall;
    juce::AudioBuffer<float> block (2, n);

    for (int b = 0; b < plan.blocks; ++b)
    {
        // The stall is released before this block's waits, so from this block on the held
        // renderers are waited for again.
        if (b == plan.stallFrom + plan.stallBlocks)
            stall.reset();

        EXPECT_TRUE (ThreadStall::waitUntilAllSleep (reference.rendererThreads));

        // Skipped while the stall is in place, because the held renderers are meant to fall
        // behind.
        if (stall == nullptr)
        {
            EXPECT_TRUE (ThreadStall::waitUntilAllSleep (held.rendererThreads));
        }

        // The stall is created after this block's wait, so the held renderers have finished every
        // earlier block before they are stopped.
        if (b == plan.stallFrom)
        {
            stall = std::make_unique<ThreadStall> (held.rendererThreads);
            EXPECT_TRUE (stall->isHolding());
        }

        for (auto [instance, output] :
             { std::pair{ &reference, &referenceOutput }, std::pair{ &held, &heldOutput } })
        {
            // Only channel 0 gets input, so each instance sees mono input; input sample b*n lines
            // up with output sample b*n.
            block.clear();
            block.copyFrom (0, 0, input, 0, b * n, n);
            instance->process (block);

            for (int ch = 0; ch < 2; ++ch)
                output->copyFrom (ch, b * n, block, ch, 0, n);
        }

        std::this_thread::sleep_for (blockTime);
    }
}

juce::AudioBuffer<float> StalledRun::noiseFor (const Plan& plan)
{
    const auto total = plan.blockSize * plan.blocks;
    juce::AudioBuffer<float> noise (1, total);
    // The fixed seed gives the same noise on every run, with values in [-0.5, 0.5).
    juce::Random random (4711);

    for (int i = 0; i < total; ++i)
        noise.setSample (0, i, random.nextFloat() - 0.5f);

    return noise;
}

float StalledRun::dryAt (int i, int latency, float dryLevel) const
{
    // Before latency samples the dry signal is silence. For example, latency 100 gives dryAt(150)
    // = input[50] * dryLevel.
    return i < latency ? 0.0f : input.getSample (0, i - latency) * dryLevel;
}

bool StalledRun::heldIsDryAt (int i, int latency, float dryLevel) const
{
    const auto dry = dryAt (i, latency, dryLevel);
    // Equality is exact on both channels, so any faded or wet contribution counts as not dry.
    return heldOutput.getSample (0, i) == dry && heldOutput.getSample (1, i) == dry;
}

float StalledRun::largestDifferenceFromDry (const juce::AudioBuffer<float>& output, int from, int to,
                                            int latency, float dryLevel) const
{
    auto largest = 0.0f;

    // The range is clamped to the buffer, so a caller may pass gapStart - 64 or a bound past the
    // end.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = std::max (from, 0); i < std::min (to, output.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (output.getSample (ch, i) - dryAt (i, latency, dryLevel)));

    return largest;
}

StalledRun::Underrun StalledRun::findUnderrun (int latency, float dryLevel) const
{
    const auto n = plan.blockSize;

    // Blocks before stallFrom are not compared. The first later block in which any sample differs
    // from the reference is taken as the one that ran out.
    for (int b = plan.stallFrom; b < plan.blocks; ++b)
    {
        auto differs = false;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = b * n; i < (b + 1) * n; ++i)
                differs = differs || heldOutput.getSample (ch, i) != referenceOutput.getSample (ch, i);

        if (!differs)
            continue;

        // The block ends in the dry signal from its last delivered sample (faded to 0) on.
        auto dryFrom = (b + 1) * n;

        while (dryFrom > b * n && heldIsDryAt (dryFrom - 1, latency, dryLevel))
            --dryFrom;

        // The block's last sample is not dry, so the output never settled to the dry signal;
        // delivered is reported as -1.
        if (dryFrom == (b + 1) * n)
            return { b * n, -1 };

        // The earliest trailing dry sample is the last delivered one, faded fully out, so it
        // counts as delivered. Example: block 49 starts at 23520; if the trailing dry run starts
        // at 23775, delivered is 256 and firstMissing is 23776.
        const auto delivered = dryFrom > b * n ? dryFrom - b * n + 1 : 0;
        return { b * n + delivered, delivered };
    }

    // When no block differs, firstMissing stays -1, which the callers' assertions report.
    return {};
}

void StalledRun::expectOnlyTheDoubleLost (int latency, float dryLevel) const
{
    const auto n = plan.blockSize;
    const auto total = heldOutput.getNumSamples();
    const auto underrun = findUnderrun (latency, dryLevel);
    ASSERT_GE (underrun.firstMissing, 0) << "the held renderer lost nothing";
    ASSERT_GE (underrun.delivered, 0)
        << "the block that ran out does not end in the dry signal, at "
        << underrun.firstMissing - plan.stallFrom * plan.blockSize << " samples from the stall";

    // Fewer samples delivered fade out over fewer: the plan must show the whole fade.
    ASSERT_GE (underrun.delivered, underrunFade);

    const auto gapStart = underrun.firstMissing;
    // gapEnd becomes the start of the first block with any non-dry sample. The scan starts at the
    // block after gapStart's own block, which is partly delivered.
    auto gapEnd = -1;

    // The first block after the underrun with more than the dry signal in it is delivered whole.
    for (int b = gapStart / n + 1; b < plan.blocks && gapEnd < 0; ++b)
        for (int i = b * n; i < (b + 1) * n && gapEnd < 0; ++i)
            if (!heldIsDryAt (i, latency, dryLevel))
                gapEnd = b * n;

    ASSERT_GE (gapEnd, gapStart + n) << "no whole block went missing";
    ASSERT_LE (gapEnd + underrunFade + 4 * n, total) << "the double is not seen coming back";

    // The double is there around both transitions, so that a step would show.
    EXPECT_GT (
        largestDifferenceFromDry (referenceOutput, gapStart - underrunFade, gapStart, latency, dryLevel),
        0.05f);
    EXPECT_GT (largestDifferenceFromDry (referenceOutput, gapEnd, gapEnd + underrunFade, latency, dryLevel),
               0.05f);

    for (int i = 0; i < total; ++i)
    {
        auto heard = 1.0f;

        // The reference's weight falls from 63/64 at gapStart - 64 to 0 at gapStart - 1. It is 0
        // across the gap, then rises from 1/64 at gapEnd to 1 at gapEnd + 63.
        if (i >= gapStart - underrunFade && i < gapStart)
            heard = 1.0f - (float) (i - gapStart + underrunFade + 1) / (float) underrunFade;
        else if (i >= gapStart && i < gapEnd)
            heard = 0.0f;
        else if (i >= gapEnd && i < gapEnd + underrunFade)
            heard = (float) (i - gapEnd + 1) / (float) underrunFade;

        const auto dry = dryAt (i, latency, dryLevel);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR (heldOutput.getSample (ch, i),
                         referenceOutput.getSample (ch, i) * heard + dry * (1.0f - heard), 1.0e-5f)
                << "channel " << ch << ", sample " << i - gapStart << " from the first missing one";
    }
}

void StalledRun::expectTheDoubleToStartAfresh (int latency, float dryLevel, int rendererLatency) const
{
    const auto n = plan.blockSize;
    const auto total = heldOutput.getNumSamples();
    const auto underrun = findUnderrun (latency, dryLevel);
    ASSERT_GE (underrun.firstMissing, 0) << "the held renderer lost nothing";
    ASSERT_GE (underrun.delivered, 0)
        << "the block that ran out does not end in the dry signal, at "
        << underrun.firstMissing - plan.stallFrom * plan.blockSize << " samples from the stall";
    ASSERT_GE (underrun.delivered, underrunFade);
    const auto gapStart = underrun.firstMissing;

    for (int i = 0; i < gapStart; ++i)
    {
        // The fade-out weights are the same as in expectOnlyTheDoubleLost. Samples from gapStart
        // on are checked against the dry signal alone.
        const auto heard = i < gapStart - underrunFade
                               ? 1.0f
                               : 1.0f - (float) (i - gapStart + underrunFade + 1) / (float) underrunFade;
        const auto dry = dryAt (i, latency, dryLevel);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR (heldOutput.getSample (ch, i),
                         referenceOutput.getSample (ch, i) * heard + dry * (1.0f - heard), 1.0e-5f)
                << "channel " << ch << ", sample " << i - gapStart << " from the first missing one";
    }

    // The renderer that starts afresh after the stall has nothing real to deliver for its latency.
    const auto restart = (plan.stallFrom + plan.stallBlocks) * n;
    ASSERT_LE (restart + rendererLatency, total);

    // Every sample from the first missing one up to rendererLatency past the restart must be
    // exactly dry. With the long plan, the restart is at 129 * 480 = 61920.
    for (int i = gapStart; i < restart + rendererLatency; ++i)
        ASSERT_TRUE (heldIsDryAt (i, latency, dryLevel)) << "sample " << i - restart << " from the restart";

    auto back = restart + rendererLatency;

    while (back < total && heldIsDryAt (back, latency, dryLevel))
        ++back;

    // The two checks below need at least 8192 samples after the double returns.
    ASSERT_LE (back + 8192, total) << "the double does not come back";

    const auto largest = largestDifferenceFromDry (heldOutput, back, total, latency, dryLevel);
    // Over its first 64 samples, the returning double must stay under a tenth of its largest
    // difference from dry later in the run.
    EXPECT_LT (largestDifferenceFromDry (heldOutput, back, back + underrunFade, latency, dryLevel),
               0.1f * largest)
        << "the double comes back with a step";
    // Over the last 4096 samples, the held double must exceed 30% of the reference's, showing that
    // it stays.
    EXPECT_GT (largestDifferenceFromDry (heldOutput, total - 4096, total, latency, dryLevel),
               0.3f * largestDifferenceFromDry (referenceOutput, total - 4096, total, latency, dryLevel));
}
