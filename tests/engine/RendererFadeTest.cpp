#include "engine/RendererFade.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Gains over blocks of the given length; all 1 where apply says the output is heard as it is. */
std::vector<float> gainsOver (RendererFade& fade, int total, int block, int latency, bool wanted)
{
    std::vector<float> result;
    std::vector<float> gains ((size_t) block);

    for (int done = 0; done < total; done += block)
    {
        const auto heard = fade.apply (block, latency, wanted, gains.data());

        for (int i = 0; i < block; ++i)
            result.push_back (heard ? 1.0f : gains[(size_t) i]);
    }

    return result;
}
} // namespace

TEST (RendererFade, ARestartedRendererIsSilentUntilItsOutputIsWholeThenFadesIn)
{
    RendererFade fade;
    fade.prepare (1000.0); // 20 samples of fade
    ASSERT_EQ (fade.getFadeLength(), 20);

    for (const auto block : { 1, 7, 64 })
    {
        SCOPED_TRACE (block);
        fade.restart();
        // Latency 50, then the renderer's own 20-sample fade of its input: silent for 70 samples.
        const auto gains = gainsOver (fade, 128, block, 50, true);

        for (int i = 0; i < 70; ++i)
            ASSERT_EQ (gains[(size_t) i], 0.0f) << i;

        for (int i = 70; i < 90; ++i)
            ASSERT_FLOAT_EQ (gains[(size_t) i], (float) (i - 69) / 20.0f) << i;

        for (int i = 90; i < 128; ++i)
            ASSERT_EQ (gains[(size_t) i], 1.0f) << i;

        EXPECT_TRUE (fade.isHeard());
    }
}

TEST (RendererFade, HeardAtOnceFadesOutWhenNoLongerWantedAndSilencedWhenNotReady)
{
    RendererFade fade;
    fade.prepare (1000.0);
    fade.startHeard();
    std::vector<float> gains (64);
    EXPECT_TRUE (fade.apply (64, 50, true, gains.data()));

    const auto out = gainsOver (fade, 32, 8, 50, false);

    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ (out[(size_t) i], (float) (19 - i) / 20.0f) << i;

    EXPECT_TRUE (fade.isSilent());

    // Wanted again: it comes back over the fade, without waiting for a latency.
    EXPECT_FALSE (fade.apply (1, 50, true, gains.data()));
    EXPECT_FLOAT_EQ (gains[0], 1.0f / 20.0f);

    fade.silence();
    EXPECT_TRUE (fade.isSilent());
    EXPECT_FALSE (fade.isHeard());
}
