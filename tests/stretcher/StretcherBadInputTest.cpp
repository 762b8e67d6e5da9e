// Non-finite or absurd input samples through the stream: they may spoil the output of the grains
// that see them, but nothing before, and once they have left every grain the output is finite
// again and the same as that of a clean run.

#include "engine/StretchStream.h"
#include "tests/stretcher/StreamRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using StreamRunner::Setting;
using StreamRunner::Signal;

namespace
{
constexpr int sampleRate = 44100;
constexpr int hop = 512;

struct BadSample
{
    const char* name;
    float value;
    int frames;
    int channels;
};

void PrintTo (const BadSample& b, std::ostream* os)
{
    *os << b.name << ", " << b.channels << " channels";
}

class StretcherBadInput : public ::testing::TestWithParam<BadSample>
{
};

TEST_P (StretcherBadInput, SpoilsOnlyTheGrainsThatSeeIt)
{
    const BadSample bad = GetParam();
    const size_t length = 3 * sampleRate;
    // Steady tones, whose peaks carry their phases on from grain to grain, over a little noise.
    Signal clean;
    for (int c = 0; c < bad.channels; ++c)
    {
        clean.push_back (StreamRunner::whiteNoise (length, 31 + (uint32_t) c, 0.05f));
        for (size_t t = 0; t < length; ++t)
            clean.back()[t] += static_cast<float> (0.3 * std::sin (0.05 * (c + 1) * (double) t) +
                                                   0.15 * std::sin (0.013 * (double) t));
    }
    Signal spoilt = clean;
    const int64_t at = sampleRate;
    for (int i = 0; i < bad.frames; ++i)
        spoilt.back()[(size_t) (at + i)] = bad.value; // the last channel only

    const double pitch = std::pow (2.0, 10.0 / 1200.0);
    const auto render = [&] (const Signal& input)
    {
        BungeeStretcher stretcher (sampleRate, bad.channels);
        StretchStream stream (bad.channels, stretcher);
        return StreamRunner::run (stream, input, [&] (int64_t) { return Setting{ 256.0 / 1.02, pitch }; });
    };
    const Signal expected = render (clean);
    const Signal output = render (spoilt);

    // The bad frame reaches the output about one stretcher delay later, scaled by the speed; the
    // grains that see it cover 4 hops either side, and their output 2 hops more.
    const double delay = 16384 / 2 + 3.0 * hop / pitch;
    const auto reached = static_cast<int64_t> ((at + delay) / 1.02);
    const int64_t spoilable = 7 * hop + bad.frames;
    for (int c = 0; c < bad.channels; ++c)
    {
        const auto& y = output[(size_t) c];
        const auto& x = expected[(size_t) c];
        ASSERT_EQ (y.size(), x.size());
        int64_t firstDifferent = -1, lastNonFinite = -1;
        for (int64_t t = 0; t < (int64_t) y.size(); ++t)
        {
            if (firstDifferent < 0 && y[(size_t) t] != x[(size_t) t])
                firstDifferent = t;
            if (!std::isfinite (y[(size_t) t]))
                lastNonFinite = t;
        }
        std::printf (
            "%s, channel %d of %d: first change %lld, last non-finite %lld (bad frame out at %lld)\n",
            bad.name, c, bad.channels, (long long) firstDifferent, (long long) lastNonFinite,
            (long long) reached);
        EXPECT_GT (firstDifferent, reached - spoilable) << "output before the bad frame changed";
        EXPECT_LT (lastNonFinite, reached + spoilable) << "non-finite output long after the bad frame";

        // Afterwards the stream is as good as a clean one: at the same level (the tones carry on,
        // from new phases).
        double level = 0.0, reference = 0.0;
        for (int64_t t = reached + spoilable; t < (int64_t) y.size(); ++t)
        {
            level += (double) y[(size_t) t] * y[(size_t) t];
            reference += (double) x[(size_t) t] * x[(size_t) t];
        }
        std::printf ("  level after %.3f dB\n", 10.0 * std::log10 (level / reference));
        EXPECT_NEAR (10.0 * std::log10 (level / reference), 0.0, 0.5);
    }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Samples, StretcherBadInput,
    ::testing::Values (BadSample{ "NaN", nan, 1, 1 }, BadSample{ "+Inf", inf, 1, 1 },
                       BadSample{ "-Inf", -inf, 1, 1 }, BadSample{ "1e30", 1.0e30f, 1, 1 },
                       BadSample{ "NaN", nan, 1, 2 }, BadSample{ "+Inf", inf, 1, 2 },
                       BadSample{ "1e38 x 25", 1.0e38f, 25, 1 }, BadSample{ "-1e38 x 50", -1.0e38f, 50, 1 },
                       BadSample{ "1e38 x 25", 1.0e38f, 25, 2 }, BadSample{ "-1e38 x 100", -1.0e38f, 100, 2 },
                       BadSample{ "1e18 x 25", 1.0e18f, 25, 2 }));
} // namespace
