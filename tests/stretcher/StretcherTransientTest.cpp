// Regression bounds of the stretcher's transient handling and of what it must keep, per stretch job,
// mono and stereo: pre-echo and attack loss on noise bursts, a steady tone through hiss bursts,
// click width and timing, identity at speed 1 and pitch 1. The figures themselves come from corvane_stretcher_quality.

#include "measures/StretcherMeasures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace StretcherMeasures;

namespace
{
struct Bounds
{
    const char* name;
    Job job;
    int channels;
    double maxPreEchoDb;
    double maxAttackLossDb;
    double maxClickWidth; // frames, rms
    double maxToneRippleDb;
    double minIdentitySnrDb; // checked only at speed 1, pitch 1
};

void PrintTo (const Bounds& b, std::ostream* os)
{
    *os << b.name;
}

class StretcherTransients : public ::testing::TestWithParam<Bounds>
{
};

TEST_P (StretcherTransients, StayWithinTheirBounds)
{
    const Bounds b = GetParam();

    const Bursts bursts = noiseBursts (10.0, b.channels);
    const Transients t = measureTransients (bursts, render (bursts.signal, b.job));
    ASSERT_GE (t.onsets, 15);
    EXPECT_LE (t.preEchoDb, b.maxPreEchoDb);
    EXPECT_LE (t.attackLossDb, b.maxAttackLossDb);

    // A steady tone carries on through onsets that bring only hiss.
    const Bursts hiss = toneUnderBursts (6.0, b.channels);
    const double ripple = toneRippleDb (render (hiss.signal, b.job), 220.0, centsToRatio (b.job.cents),
                                        (std::int64_t) hiss.signal[0].size());
    EXPECT_LE (ripple, b.maxToneRippleDb);

    const Signal train = clicks (4.0, b.channels, 5000, 4999);
    const ClickFigures c = measureClicks (render (train, b.job), 5000, 4999, (std::int64_t) train[0].size());
    ASSERT_GE (c.clicks, 25);
    EXPECT_LE (c.maxWidth, b.maxClickWidth);
    EXPECT_LE (c.maxTimingError, 1.5);

    double identity = std::numeric_limits<double>::quiet_NaN();
    if (b.job.speed == 1.0 && b.job.cents == 0.0)
    {
        const Signal noise = whiteNoise (3.0, b.channels);
        identity = identitySnrDb (noise, render (noise, b.job));
        EXPECT_GE (identity, b.minIdentitySnrDb);
    }
    std::printf (
        "%s: pre-echo %.1f dB, attack loss %.2f dB, tone ripple %.2f dB, click width %.2f, timing %.3f, "
        "identity %.1f dB\n",
        b.name, t.preEchoDb, t.attackLossDb, ripple, c.maxWidth, c.maxTimingError, identity);
}

constexpr double none = 0.0;

INSTANTIATE_TEST_SUITE_P (
    Jobs, StretcherTransients,
    ::testing::Values (Bounds{ "speed 1.02, +10 cents, mono", { 1.02, 10.0 }, 1, -31.0, 0.3, 9.0, 0.5, none },
                       Bounds{
                           "speed 1.02, +10 cents, stereo", { 1.02, 10.0 }, 2, -31.0, 0.3, 9.0, 0.5, none },
                       Bounds{ "speed 1, +7 cents, mono", { 1.0, 7.0 }, 1, -31.0, 0.3, 9.0, 0.5, none },
                       Bounds{ "speed 1, +7 cents, stereo", { 1.0, 7.0 }, 2, -31.0, 0.3, 9.0, 0.5, none },
                       Bounds{ "speed 0.8, mono", { 0.8, 0.0 }, 1, -23.0, 1.5, 9.0, 0.5, none },
                       Bounds{ "speed 0.8, stereo", { 0.8, 0.0 }, 2, -23.0, 1.5, 9.0, 0.5, none },
                       Bounds{ "speed 1.25, mono", { 1.25, 0.0 }, 1, -20.0, 0.9, 9.0, 0.5, none },
                       Bounds{ "speed 1.25, stereo", { 1.25, 0.0 }, 2, -20.0, 0.9, 9.0, 0.5, none },
                       Bounds{ "identity, mono", { 1.0, 0.0 }, 1, -100.0, 0.01, 0.01, 0.5, 120.0 },
                       Bounds{ "identity, stereo", { 1.0, 0.0 }, 2, -100.0, 0.01, 0.01, 0.5, 120.0 }));
} // namespace
