// A region whose renderer threads stand still while a live host plays on, beside the same region
// played undisturbed in a document of its own.

#include "ARAPluginTestSupport.h"
#include "tests/support/StalledRun.h"
#include "tests/support/ThreadStall.h"

using namespace ara_test;

TEST (ARAStalledRegion, LosesOnlyTheDouble)
{
    // The held region loses its double and nothing else: its own dry signal, the source at the
    // output position (a region renders with no latency), stands in for what its renderers could
    // not deliver (nothing with wet only), with fades on either side. Held for longer than a
    // renderer's input holds, the renderers start afresh: the dry signal goes on until their new
    // output is real, and the double then comes back gradually.
    const StalledRun::Case cases[] = {
        { "single", false, false, false },
        { "single, started afresh", false, false, true },
        { "single, wet only, started afresh", false, true, true },
        { "WIDE, started afresh", true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plan = c.plan();
        const auto source = StalledRun::noiseFor (plan);
        CorvaneDocument documents[2];
        StalledRun::Instance instances[2];
        ARAPlaybackRegion* regions[2]{};

        for (int k = 0; k < 2; ++k)
        {
            auto& host = documents[k].host;
            regions[k] = host.addRegion (host.addSource (source, plan.sampleRate), 0.0);
            auto& instance = documents[k].addInstance (playbackRendererRole);
            setPlain (instance, ParameterIDs::wide, c.wide ? 1.0f : 0.0f);
            setPlain (instance, ParameterIDs::wetOnly, c.wetOnly ? 1.0f : 0.0f);
            ASSERT_TRUE (host.assignRegion (instance, regions[k]));
            host.prepare (instance, plan.sampleRate, plan.blockSize, 2, false);

            // Read through the host's audio access directly: every block finds its source samples,
            // however busy the machine.
            rendererOf (instance)->prepareToPlay (plan.sampleRate, plan.blockSize, 2,
                                                  juce::AudioProcessor::singlePrecision,
                                                  ARARenderer::AlwaysNonRealtime::yes);

            // The region's renderers start with its first block, which is rendered ahead of time:
            // their pre-roll leaves them input still to render, which a busy machine might not
            // render in time for a first block in real time.
            instances[k].process = [&host, &instance, &threads = instances[k].rendererThreads,
                                    position = std::int64_t{ 0 }] (juce::AudioBuffer<float>& block) mutable
            {
                const auto first = position == 0;
                const auto before = ThreadStall::allThreads();
                instance.setNonRealtime (first);
                host.processBlock (instance, block, position, true);

                if (first)
                    threads = ThreadStall::threadsStartedSince (before);

                position += block.getNumSamples();
            };
        }

        const StalledRun run (instances[0], instances[1], plan);
        ASSERT_EQ (instances[1].rendererThreads.size(), c.wide ? 2u : 1u);
        const auto* state = rendererOf (*documents[1].instances.front())->getRegionState (regions[1]);
        ASSERT_NE (state, nullptr);
        run.expectFor (c, 0, state->rendererA->latencySamples());
    }
}
