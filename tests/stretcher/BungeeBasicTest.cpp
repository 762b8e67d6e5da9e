/*
 * Tests the basic edition's C-style function table by driving instances directly through its entry
 * points. Each grain is one cycle: specifyGrain returns the input chunk, analyseGrain reads that
 * chunk with its muted frames declared, and synthesiseGrain produces an output chunk. Output lags
 * by two cycles, so each chunk reports the requests of earlier grains. The tests check the chunk
 * geometry against the hop for each rate, rounding of positions, frame counts under pitch, that
 * muted frames are never read, when the instance reports itself flushed, and that calls out of
 * order fail in debug builds.
 */
#include "stretcher/BungeeBasic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Every test reaches the entry points through this table. The first test checks that repeated
// calls return the same pointer.
const Bungee::Functions& table()
{
    return *getFunctionsBungeeBasic();
}

using Instance = std::unique_ptr<void, void (*) (void*)>;

// The unique_ptr's deleter is the table's destroy entry, so an instance is released on every exit
// path, including a failed assertion. The geometry cases show that an adjust of 1 doubles the hop
// at 44.1 kHz, from 512 to 1024.
Instance makeInstance (int inputRate, int outputRate, int channels, int adjust = 0)
{
    return Instance (table().create ({ inputRate, outputRate }, channels, adjust), table().destroy);
}

// Builds a request at `position` with the given pitch and reset flag. The other fields are fixed.
Bungee::Request grainAt (double position, double pitch = 1.0, bool reset = false)
{
    return Bungee::Request{ position, 1.0, pitch, reset, 0 };
}

TEST (BungeeBasic, OffersTheTwelveEntriesOfTheBasicEdition)
{
    EXPECT_EQ (getFunctionsBungeeBasic(), getFunctionsBungeeBasic());
    EXPECT_EQ (std::string (table().edition()), "Basic");
    EXPECT_NE (table().version(), nullptr);
    // Reads the table as a plain array of pointers. The static_assert keeps this in step with the
    // struct's size, so every one of the twelve slots is checked to be filled.
    const void* const* entries = reinterpret_cast<const void* const*> (&table());
    static_assert (sizeof (Bungee::Functions) == 12 * sizeof (void*));
    for (int i = 0; i < 12; ++i)
        EXPECT_NE (entries[i], nullptr) << "entry " << i;
}

// One row of expected geometry. With equal rates, maxInputFrames is 32 hops plus one frame. For
// example, 32 × 512 + 1 = 16385, and at 100 Hz, 32 × 1 + 1 = 33.
struct GeometryCase
{
    int inputRate;
    int outputRate;
    int adjust;
    int hop;
    int maxInputFrames;
};

class Geometry : public ::testing::TestWithParam<GeometryCase>
{
};

// The hop follows the input rate; an analysis grain spans 8 hops around the rounded position.
TEST_P (Geometry, FollowsTheRates)
{
    const GeometryCase g = GetParam();
    const Instance instance = makeInstance (g.inputRate, g.outputRate, 1, g.adjust);
    ASSERT_NE (instance.get(), nullptr);
    EXPECT_EQ (table().maxInputFrameCount (instance.get()), g.maxInputFrames);

    // Position 1000.4 rounds to frame 1000. The chunk is given relative to the buffer start of 10,
    // so it is centred on 990. With a hop of 512 it spans [-1058, 3038).
    const auto request = grainAt (1000.4, 1.0, true);
    const Bungee::InputChunk chunk = table().specifyGrain (instance.get(), &request, 10.0);
    EXPECT_EQ (chunk.begin, 990 - 4 * g.hop);
    EXPECT_EQ (chunk.end, 990 + 4 * g.hop);

    Bungee::Request moved = grainAt (100.0, 2.0);
    moved.speed = 1.5;
    // Preroll moves the request back and sets reset. With speed 1.5, pitch 2 and hop 512, the
    // expected position is 100 - 384 = -284.
    table().preroll (instance.get(), &moved);
    EXPECT_DOUBLE_EQ (moved.position, 100.0 - 1.5 * g.hop / 2.0);
    EXPECT_TRUE (moved.reset);
    // Two next calls bring the position from -284 to 484, so each advances 384 frames. The first
    // one clears reset.
    table().next (instance.get(), &moved);
    table().next (instance.get(), &moved);
    EXPECT_DOUBLE_EQ (moved.position, 100.0 + 1.5 * g.hop / 2.0);
    EXPECT_FALSE (moved.reset);
}

INSTANTIATE_TEST_SUITE_P (Rates, Geometry,
                          ::testing::Values (GeometryCase{ 44100, 44100, 0, 512, 16385 },
                                             GeometryCase{ 48000, 48000, 0, 512, 16385 },
                                             GeometryCase{ 22050, 22050, 0, 256, 8193 },
                                             GeometryCase{ 96000, 96000, 0, 1024, 32769 },
                                             GeometryCase{ 88200, 88200, 0, 1024, 32769 },
                                             GeometryCase{ 44100, 48000, 0, 512, 15053 },
                                             GeometryCase{ 44100, 44100, 1, 1024, 32769 },
                                             GeometryCase{ 100, 100, 0, 1, 33 }));

TEST (BungeeBasic, RoundsHalfFramePositionsAwayFromZero)
{
    const Instance instance = makeInstance (44100, 44100, 1);
    const auto up = grainAt (1000.5, 1.0, true);
    // 1000.5 rounds up to 1001, and 2048 is four hops of 512. A position rounded down would give a
    // begin of 1000 - 2048.
    EXPECT_EQ (table().specifyGrain (instance.get(), &up, 0.0).begin, 1001 - 2048);
}

/** Drives one instance grain by grain over a signal held in full. */
class GrainDriver
{
public:
    GrainDriver (int channels, std::vector<float> samples, int frames)
        : instance (makeInstance (44100, 44100, channels))
        , data (std::move (samples))
        , length (frames)
    {
    }

    /** One cycle at `position`; data outside [0, length) is declared muted. */
    Bungee::OutputChunk cycle (double position, double pitch = 1.0, bool reset = false)
    {
        const auto request = grainAt (position, pitch, reset);
        const Bungee::InputChunk chunk = table().specifyGrain (instance.get(), &request, 0.0);
        // head counts the frames before index 0 and tail the frames past `length`. A grain
        // reaching outside the held signal has those frames declared muted, not read.
        const int head = -chunk.begin;
        const int tail = chunk.end - length;
        table().analyseGrain (instance.get(), data.data() + chunk.begin, length, head, tail);
        Bungee::OutputChunk output{};
        table().synthesiseGrain (instance.get(), &output);
        return output;
    }

    Instance instance;
    std::vector<float> data;
    int length;
};

// The pipeline starts with invalid grains: the first two chunks carry no output; after that each
// chunk begins at the grain two cycles back and ends at the next one, and its request pointers
// stay valid across one more specifyGrain.
TEST (BungeeBasic, StartsItsPipelineWithInvalidGrains)
{
    const Instance instance = makeInstance (44100, 44100, 1);
    std::vector<float> data (4096, 0.1f);
    Bungee::OutputChunk previous{};
    for (int i = 0; i < 8; ++i)
    {
        const auto request = grainAt (10000.0 + 512.0 * i, 1.0, i == 0);
        // Placing the buffer start 2048 frames before the position makes every chunk exactly [0,
        // 4096) of `data`.
        table().specifyGrain (instance.get(), &request, 10000.0 + 512.0 * i - 2048.0);
        if (i >= 3)
        {
            // These pointers come from the previous cycle's chunk. They are checked after the next
            // specifyGrain, and point at the grains three and two cycles back.
            EXPECT_EQ (previous.request[0]->position, 10000.0 + 512.0 * (i - 3));
            EXPECT_EQ (previous.request[1]->position, 10000.0 + 512.0 * (i - 2));
        }
        table().analyseGrain (instance.get(), data.data(), 4096, 0, 0);
        Bungee::OutputChunk chunk{};
        table().synthesiseGrain (instance.get(), &chunk);
        ASSERT_NE (chunk.request[0], nullptr);
        ASSERT_NE (chunk.request[1], nullptr);
        EXPECT_EQ (chunk.frameCount, 512);
        // A NaN position marks an invalid grain. Only the first two chunks, filled while the
        // pipeline starts, carry one.
        EXPECT_EQ (std::isnan (chunk.request[0]->position), i < 2) << "cycle " << i;
        previous = chunk;
    }
}

// Pitch resamples the output: about H / pitch frames per chunk on average.
TEST (BungeeBasic, EmitsAboutAHopOverPitchPerGrain)
{
    for (const double pitch : { 0.5, 0.9, 1.0055, 2.0 })
    {
        GrainDriver driver (2, std::vector<float> (2 * 80000, 0.0f), 80000);
        long frames = 0;
        const int grains = 100;
        for (int i = 0; i < grains + 2; ++i)
        {
            // The position steps 512/pitch per grain. At pitch 0.5 that is 1024 frames, so about
            // 1024 output frames are expected per chunk.
            const auto chunk = driver.cycle (10000.0 + 512.0 / pitch * i, pitch, i == 0);
            // The first two chunks come from the pipeline's invalid grains and are left out of the
            // average.
            if (i >= 2)
                frames += chunk.frameCount;
        }
        EXPECT_NEAR (static_cast<double> (frames) / grains, 512.0 / pitch, 0.05) << "pitch " << pitch;
    }
}

// Muted frames are zeros and are never read, however large the counts.
TEST (BungeeBasic, NeverReadsMutedFrames)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Frames outside [1000, 3000) are NaN in one copy and zero in the other. Outputs that match
    // exactly and stay finite show those frames were treated as zeros without being read.
    std::vector<float> poisoned (4096, nan), clean (4096, 0.0f);
    for (int i = 1000; i < 3000; ++i)
        poisoned[(size_t) i] = clean[(size_t) i] = std::sin (0.05f * i);

    struct MuteCase
    {
        int head, tail;
        bool silent; // nothing readable is left
    };
    // The first case mutes exactly the NaN frames, since 4096 - 1096 = 3000. The other cases mute
    // the whole chunk, including counts far past its length and a negative one.
    for (const MuteCase mute : { MuteCase{ 1000, 1096, false }, MuteCase{ 1000, 4096, true },
                                 MuteCase{ 100000, -5, true }, MuteCase{ -7, 100000, true } })
    {
        const Instance withPoison = makeInstance (44100, 44100, 1);
        const Instance withZeros = makeInstance (44100, 44100, 1);
        for (int cycle = 0; cycle < 4; ++cycle)
        {
            const auto request = grainAt (2048.0 + 512.0 * cycle, 1.0, cycle == 0);
            Bungee::OutputChunk a{}, b{};
            for (auto* instance : { withPoison.get(), withZeros.get() })
                table().specifyGrain (instance, &request, 512.0 * cycle);
            table().analyseGrain (withPoison.get(), poisoned.data(), 4096, mute.head, mute.tail);
            table().analyseGrain (withZeros.get(), clean.data(), 4096, mute.head, mute.tail);
            table().synthesiseGrain (withPoison.get(), &a);
            table().synthesiseGrain (withZeros.get(), &b);
            ASSERT_EQ (a.frameCount, b.frameCount);
            for (int f = 0; f < a.frameCount; ++f)
            {
                ASSERT_TRUE (std::isfinite (a.data[f])) << "head " << mute.head << " tail " << mute.tail;
                ASSERT_EQ (a.data[f], b.data[f]);
                ASSERT_TRUE (!mute.silent || a.data[f] == 0.0f);
            }
        }
    }
}

TEST (BungeeBasic, IsFlushedOnceNoValidGrainRemains)
{
    GrainDriver driver (1, std::vector<float> (40000, 0.1f), 40000);
    // A new instance holds no valid grain, so it reports flushed before any cycle.
    EXPECT_TRUE (table().isFlushed (driver.instance.get()));
    driver.cycle (10000.0, 1.0, true);
    EXPECT_FALSE (table().isFlushed (driver.instance.get()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN position is an invalid grain. The valid grain before it still has its output chunk
    // pending, which is why one NaN cycle is not enough.
    driver.cycle (nan);
    EXPECT_FALSE (table().isFlushed (driver.instance.get())); // its chunk is still to come
    driver.cycle (nan);
    EXPECT_TRUE (table().isFlushed (driver.instance.get()));
}

// The grain calls come in cycles; a broken order is a programming error caught in debug builds.
// Release builds drop the broken grain and carry on.
TEST (BungeeBasicDeathTest, AssertsTheOrderOfGrainCalls)
{
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // running process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const Instance instance = makeInstance (44100, 44100, 1);
    std::vector<float> data (4096, 0.0f);
    Bungee::OutputChunk chunk{};
    // Neither analyse nor synthesise may come before a specifyGrain. In release builds these run
    // without the expected death.
    EXPECT_DEBUG_DEATH (table().analyseGrain (instance.get(), data.data(), 4096, 0, 0), "analyseGrain");
    EXPECT_DEBUG_DEATH (table().synthesiseGrain (instance.get(), &chunk), "synthesiseGrain");

    const auto request = grainAt (5000.0, 1.0, true);
    table().specifyGrain (instance.get(), &request, 0.0);
    // A second specifyGrain without the analyse and synthesise calls of the first breaks the
    // cycle.
    EXPECT_DEBUG_DEATH (table().specifyGrain (instance.get(), &request, 0.0), "specifyGrain");
}
} // namespace
