/*
 * Measures the audible quality of BungeeStretcher run through StretchStream. StreamRunner::run
 * feeds each input signal in calls whose Setting gives a frame count and a pitch ratio, and
 * collects the output. SignalMeasures then checks the result. A sine keeps its frequency (scaled
 * by the pitch) and its level. Clicks keep a fixed delay and stay sharp, even when a ramp in the
 * per-call count shifts them. Stereo pairs keep their inter-channel delay and their opposite
 * phase, and independent channels come through with at least 60 dB SNR. Each test prints its
 * measured values.
 */
#include "engine/StretchStream.h"
#include "tests/stretcher/SignalMeasures.h"
#include "tests/stretcher/StreamRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using StreamRunner::Setting;
using StreamRunner::Signal;

namespace
{
constexpr int sampleRate = 44100;
constexpr int hop = 512;
constexpr double pi = 3.14159265358979323846;

// Converts cents to a frequency ratio: 100 cents gives 2^(1/12) ≈ 1.0595, and 1200 gives 2.
double centsToRatio (double cents)
{
    return std::pow (2.0, cents / 1200.0);
}

// Unit impulses every `spacing` frames from `first`, identical in every channel. For example,
// (150000, 20000, 4999) places clicks at 20000, 24999, 29998 and so on.
Signal clickTrain (size_t length, int64_t first, int64_t spacing, int channels = 1)
{
    Signal x ((size_t) channels, std::vector<float> (length, 0.0f));
    for (int64_t t = first; t < static_cast<int64_t> (length); t += spacing)
        for (auto& channel : x)
            channel[(size_t) t] = 1.0f;
    return x;
}

struct SineCase
{
    double frequency;
    double speed;
    double cents;
};

class StretchedSine : public ::testing::TestWithParam<SineCase>
{
};

// A sine stays a sine: exact frequency (times the pitch), steady level, exact output count.
TEST_P (StretchedSine, KeepsFrequencyAndLevel)
{
    const SineCase sine = GetParam();
    BungeeStretcher stretcher (sampleRate, 1);
    StretchStream stream (1, stretcher);

    const size_t length = 2 * sampleRate;
    Signal input (1, std::vector<float> (length));
    for (size_t t = 0; t < length; ++t)
        input[0][t] = static_cast<float> (0.5 * std::sin (2.0 * pi * sine.frequency * t / sampleRate + 0.3));

    const double pitch = centsToRatio (sine.cents);
    double asked = 0.0;
    long total = 0;
    const Signal output = StreamRunner::run (
        stream, input,
        [&] (int64_t) {
            // The first Setting field is 256 divided by the speed. At speed 0.72 that gives about
            // 355.6.
            return Setting{ 256.0 / sine.speed, pitch };
        },
        [&] (int produced, double outFrames)
        {
            asked += outFrames;
            total += produced;
            ASSERT_EQ (total, std::lround (asked));
        });

    // The expected frequency is passed in cycles per sample. Fitting starts 32 hops (16384 frames)
    // in, skipping the start of the output.
    const auto fit = SignalMeasures::fitSine (output[0], sine.frequency * pitch / sampleRate, 32 * hop,
                                              static_cast<int64_t> (output[0].size()));
    RecordProperty ("centsError", std::to_string (fit.frequencyErrorCents));
    EXPECT_LT (std::abs (fit.frequencyErrorCents), 0.01);
    EXPECT_NEAR (20.0 * std::log10 (fit.meanLevel / 0.5), 0.0, 0.05);
    EXPECT_LT (fit.levelRippleDb, 0.05);
    std::printf ("sine %.0f Hz speed %.2f %+.0f cents: error %.6f cents, level %.3f dB, ripple %.3f dB\n",
                 sine.frequency, sine.speed, sine.cents, fit.frequencyErrorCents,
                 20.0 * std::log10 (fit.meanLevel / 0.5), fit.levelRippleDb);
}

INSTANTIATE_TEST_SUITE_P (FrequencySpeedPitch, StretchedSine,
                          ::testing::Values (SineCase{ 97.0, 0.72, -100.0 }, SineCase{ 97.0, 1.28, 100.0 },
                                             SineCase{ 97.0, 1.0, 7.0 }, SineCase{ 1000.0, 0.72, 100.0 },
                                             SineCase{ 1000.0, 1.28, -100.0 }, SineCase{ 1000.0, 1.02, 10.0 },
                                             SineCase{ 1000.0, 0.9, -30.0 }, SineCase{ 5513.0, 0.72, 0.0 },
                                             SineCase{ 5513.0, 1.28, 100.0 }, SineCase{ 5513.0, 1.0, -100.0 },
                                             SineCase{ 12000.0, 1.1, 7.0 }, SineCase{ 440.0, 1.0, 0.0 }));

// Clicks pitched by +7 cents stay sharp clicks, each at the same delay.
TEST (StretchedClicks, StaySharpUnderASmallPitchOffset)
{
    BungeeStretcher stretcher (sampleRate, 1);
    StretchStream stream (1, stretcher);
    // Over a quiet steady tone, whose phases keep running while the clicks come and go.
    Signal input = clickTrain (150000, 20000, 4999);
    for (size_t t = 0; t < input[0].size(); ++t)
        input[0][t] += static_cast<float> (0.02 * std::sin (2.0 * pi * 220.0 * t / sampleRate));
    const double pitch = centsToRatio (7.0);
    const Signal output = StreamRunner::run (stream, input,
                                             [&] (int64_t) {
                                                 return Setting{ 256.0, pitch };
                                             });

    // 16384/2 plus three hops scaled by 1/pitch. At +7 cents the pitch is about 1.00405, so the
    // delay is 8192 + 1529.8 ≈ 9721.8 frames.
    const double expectedDelay = 16384 / 2 + 3.0 * hop / pitch;
    for (int64_t t = 20000; t + 12000 < 150000; t += 4999)
    {
        const auto click = SignalMeasures::findClick (output[0], static_cast<double> (t) + expectedDelay);
        std::printf ("click at %lld: delay %.3f (expected %.3f) peak %.3f crest %.2f concentration %.4f\n",
                     (long long) t, click.position - t, expectedDelay, click.peak, click.crest,
                     click.concentration);
        EXPECT_NEAR (click.position - t, expectedDelay, 0.1);
        EXPECT_GT (click.concentration, 0.9);
        // Concentration above 0.9 and a high crest factor both require the click's energy to stay
        // in a few frames rather than be smeared across the grain.
        EXPECT_GT (click.crest, 18.0); // a unit click alone in the window has sqrt (601) = 24.5
    }
}

// A delay ramp realised by stretching moves every later click by exactly the ramp.
TEST (StretchedClicks, MoveByExactlyTheRampedDelay)
{
    for (const double cents : { 0.0, 7.0 })
    {
        BungeeStretcher stretcher (sampleRate, 1);
        StretchStream stream (1, stretcher);
        const Signal input = clickTrain (160000, 5000, 3001);
        const double pitch = centsToRatio (cents);
        // 40 calls of 272 frames instead of 256: 640 frames more delay.
        const Signal output = StreamRunner::run (stream, input,
                                                 [&] (int64_t frame)
                                                 {
                                                     const bool ramp =
                                                         frame >= 40000 && frame < 40000 + 40 * 256;
                                                     return Setting{ ramp ? 272.0 : 256.0, pitch };
                                                 });
        const double delay = 16384 / 2 + 3.0 * hop / pitch;
        for (int64_t t = 5000; t + 12000 < 160000; t += 3001)
        {
            // Clicks between 25000 and 65000 fall in grains that overlap the ramp, so they have no
            // single expected delay. Only clicks well before or after it are checked.
            if (t > 25000 && t < 65000)
                continue; // clicks whose grains see the ramp
            const double expected = static_cast<double> (t) + delay + (t > 40000 ? 640.0 : 0.0);
            const auto click = SignalMeasures::findClick (output[0], expected, 400);
            std::printf ("cents %.0f ramp click at %lld: offset %.3f\n", cents, (long long) t,
                         click.position - expected);
            // The tolerance is tighter at 0 cents, where the output is not resampled.
            EXPECT_NEAR (click.position, expected, cents == 0.0 ? 0.01 : 0.1) << "click at " << t;
            EXPECT_GT (click.concentration, 0.9);
        }
    }
}

// Finds the lag at which b best matches a, to a fraction of a frame. The correlation sum of a[t] ×
// b[t + lag] is taken at each whole lag from -12 to 12. A parabola is then fitted through the peak
// and its two neighbours, and its vertex offset 0.5 (l - r) / (l - 2c + r) is added. `from` must
// be at least 12 and `to` at most b's size minus 12.
double correlationLag (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    double best = -1.0e300;
    int bestLag = 0;
    std::vector<double> values;
    for (int lag = -12; lag <= 12; ++lag)
    {
        double sum = 0.0;
        for (size_t t = from; t < to; ++t)
            sum += (double) a[t] * b[(size_t) ((int64_t) t + lag)];
        values.push_back (sum);
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    const size_t i = (size_t) (bestLag + 12);
    const double l = values[i - 1], c = values[i], r = values[i + 1];
    return bestLag + 0.5 * (l - r) / (l - 2.0 * c + r);
}

// One phase decision for both channels keeps the inter-channel delay (scaled by the resampling).
TEST (StretchedStereo, KeepsTheInterChannelDelay)
{
    BungeeStretcher stretcher (sampleRate, 2);
    StretchStream stream (2, stretcher);
    const size_t length = 3 * sampleRate;
    const auto noise = StreamRunner::whiteNoise (length + 5, 11);
    Signal input (2, std::vector<float> (length));
    for (size_t t = 0; t < length; ++t)
    {
        input[0][t] = noise[t + 5];
        // The left channel reads the noise 5 frames ahead, so the correlation peak lies at lag +5
        // before resampling.
        input[1][t] = noise[t]; // right lags left by 5 frames
    }
    const double pitch = centsToRatio (7.0);
    const Signal output = StreamRunner::run (stream, input,
                                             [&] (int64_t) {
                                                 return Setting{ 256.0 / 1.1, pitch };
                                             });
    const double lag = correlationLag (output[0], output[1], 40 * hop, output[0].size() - 100);
    std::printf ("stereo lag %.4f (expected %.4f)\n", lag, 5.0 / pitch);
    // Resampling by the pitch scales the delay, so 5 / 1.00405 ≈ 4.980 frames is expected.
    EXPECT_NEAR (lag, 5.0 / pitch, 0.1);
}

// Channels in opposite phase must not cancel the decision: the image stays L = -R at full level.
TEST (StretchedStereo, KeepsOppositeChannelsOppositeAndAtLevel)
{
    BungeeStretcher stretcher (sampleRate, 2);
    StretchStream stream (2, stretcher);
    const size_t length = 3 * sampleRate;
    Signal input (2, std::vector<float> (length));
    for (size_t t = 0; t < length; ++t)
    {
        // A mix of two tones, with one channel the exact negative of the other. A phase decision
        // that summed the channels would see silence.
        const float v = static_cast<float> (0.4 * std::sin (2.0 * pi * 330.0 * t / sampleRate) +
                                            0.2 * std::sin (2.0 * pi * 1234.5 * t / sampleRate));
        input[0][t] = v;
        input[1][t] = -v;
    }
    const double pitch = centsToRatio (7.0);
    const Signal output = StreamRunner::run (stream, input,
                                             [&] (int64_t) {
                                                 return Setting{ 256.0 / 1.05, pitch };
                                             });

    double left = 0.0, right = 0.0, cross = 0.0, reference = 0.0;
    // The first 40 hops (20480 frames) of output are skipped in these sums.
    for (size_t t = 40 * hop; t < output[0].size(); ++t)
    {
        left += (double) output[0][t] * output[0][t];
        right += (double) output[1][t] * output[1][t];
        cross += (double) output[0][t] * output[1][t];
    }
    for (size_t t = 40 * hop; t < length; ++t)
        reference += (double) input[0][t] * input[0][t];
    const size_t frames = output[0].size() - 40 * hop;
    // Compares mean output power per frame with the input's, over the same skipped start, so a
    // length difference between input and output does not bias the level.
    const double levelDb = 10.0 * std::log10 ((left / frames) / (reference / (length - 40 * hop)));
    std::printf ("opposite: correlation %.6f level %.3f dB\n", cross / std::sqrt (left * right), levelDb);
    // A correlation of -1 is exact opposition. Anything above -0.999 shows the channels drifted
    // from L = -R.
    EXPECT_LT (cross / std::sqrt (left * right), -0.999);
    EXPECT_NEAR (levelDb, 0.0, 0.5);
}

// Independent channels at speed 1, pitch 1 come out as their delayed selves.
TEST (StretchedStereo, IsTransparentForIndependentChannels)
{
    BungeeStretcher stretcher (sampleRate, 2);
    StretchStream stream (2, stretcher);
    const size_t length = 2 * sampleRate;
    // Two noise signals with different seeds, the second given a 0.1f argument, so the channels
    // have no shared content for a joint phase decision to lean on.
    const Signal input{ StreamRunner::whiteNoise (length, 21), StreamRunner::whiteNoise (length, 22, 0.1f) };
    const Signal output = StreamRunner::run (stream, input, [] (int64_t) { return Setting{ 256.0, 1.0 }; });
    for (size_t c = 0; c < 2; ++c)
    {
        const double snr =
            StreamRunner::snrDb (input[c], output[c], 19 * hop, 19 * hop, (int64_t) output[c].size());
        std::printf ("stereo channel %zu SNR %.1f dB\n", c, snr);
        EXPECT_GE (snr, 60.0);
    }
}
} // namespace
