// The resynthesis engine on input it must survive (non-finite and absurd samples) and on input it
// must treat alike whatever its level (the same material, louder or quieter).

#include "measures/EngineTestSignals.h"
#include "resynth/ResynthEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr double sampleRate = 44100.0;
constexpr int block = 5292, interval = 1323; // 0.12 s and 0.03 s, as the performer configures it
constexpr int callSamples = 256;

Channels voiceAndPluck (int length)
{
    return { EngineTestSignals::voiced (sampleRate, length, 0),
             EngineTestSignals::plucked (sampleRate, length, 230.0, 1) };
}

/** Renders the input as the performer calls the engine: 256 input samples a call, each call asking
    for outputPerInput times as many output samples (the fraction carried), transposed by cents. */
Channels render (const Channels& input, double outputPerInput, float cents)
{
    const auto channels = (int) input.size();
    ResynthEngine engine (260902);
    engine.configure (channels, block, interval);
    engine.setTransposeSemitones (cents / 100.0f);

    Channels output ((size_t) channels);
    std::vector<std::vector<float>> chunk ((size_t) channels, std::vector<float> (2 * callSamples));
    std::vector<const float*> in ((size_t) channels);
    std::vector<float*> out ((size_t) channels);
    double carry = 0.0;

    for (size_t start = 0; start + callSamples <= input[0].size(); start += callSamples)
    {
        const auto wanted = callSamples * outputPerInput + carry;
        const auto outputSamples = (int) std::lround (wanted);
        carry = wanted - outputSamples;

        for (int c = 0; c < channels; ++c)
        {
            in[(size_t) c] = input[(size_t) c].data() + start;
            out[(size_t) c] = chunk[(size_t) c].data();
        }

        engine.process (in.data(), callSamples, out.data(), outputSamples);

        for (int c = 0; c < channels; ++c)
            output[(size_t) c].insert (output[(size_t) c].end(), chunk[(size_t) c].begin(),
                                       chunk[(size_t) c].begin() + outputSamples);
    }

    return output;
}

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;

    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * x[i];

    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}

struct Setting
{
    const char* name;
    double outputPerInput;
    float cents;
};

// The performer's ways of calling: a 1 % stretch and a compression near the performer's limit,
// with and without a variation's transposition.
const Setting settings[] = { { "1 % longer", 1.01, 0.0f },
                             { "1 % longer, +0.65 cents", 1.01, 0.65f },
                             { "25 % shorter", 0.75, 0.0f },
                             { "25 % shorter, -1.1 cents", 0.75, -1.1f } };
} // namespace

TEST (ResynthRobustness, BadInputNeverReachesTheOutputAndTheEngineRecovers)
{
    // Bad samples in the first channel: one non-finite or absurd sample, or a whole call of
    // finite samples so loud that the band energies reach the float range. Frames whose analysis
    // holds them are synthesised silent and every band's phase memory starts afresh, so no output
    // sample is ever non-finite, and once they have left the analysis the double returns at its
    // clean level.
    struct Bad
    {
        float value;
        int samples;
    };

    constexpr float inf = std::numeric_limits<float>::infinity();
    const Bad bads[] = { { std::numeric_limits<float>::quiet_NaN(), 1 },
                         { inf, 1 },
                         { -inf, 1 },
                         { 1e30f, 1 },
                         { 1e18f, callSamples } };
    constexpr int length = 4 * 44100;
    constexpr int badAt = 44032; // a call boundary

    for (const auto channels : { 1, 2 })
    {
        auto clean = voiceAndPluck (length);
        clean.resize ((size_t) channels);

        for (const auto& setting : settings)
        {
            const auto expected = render (clean, setting.outputPerInput, setting.cents);

            for (const auto& bad : bads)
            {
                SCOPED_TRACE (testing::Message() << channels << " channel(s), " << setting.name << ", "
                                                 << bad.samples << " sample(s) " << bad.value);
                auto input = clean;

                for (int i = 0; i < bad.samples; ++i)
                    input[0][(size_t) (badAt + i)] =
                        bad.samples == 1 ? bad.value : bad.value * clean[0][(size_t) (badAt + i)];

                const auto output = render (input, setting.outputPerInput, setting.cents);

                for (int c = 0; c < channels; ++c)
                    for (size_t i = 0; i < output[(size_t) c].size(); ++i)
                        ASSERT_TRUE (std::isfinite (output[(size_t) c][i]))
                            << "channel " << c << ", sample " << i;

                // One block and two intervals after the bad input (in output samples), and one
                // block of output latency later, the double sounds as loud as without it in every
                // tenth of a second.
                const auto from =
                    (size_t) ((badAt + bad.samples + block + 2 * interval) * setting.outputPerInput) + block;

                for (int c = 0; c < channels; ++c)
                    for (auto w = from; w + 4410 <= output[0].size(); w += 4410)
                        ASSERT_NEAR (rmsDb (output[(size_t) c], w, w + 4410),
                                     rmsDb (expected[(size_t) c], w, w + 4410), 1.0)
                            << "channel " << c << ", " << w - from << " samples after recovery";
            }
        }
    }
}

TEST (ResynthRobustness, OutputFollowsTheInputLevel)
{
    // The same material at another level gives the same double at that level: out (g x) / g
    // matches out (x) within -60 dB, from 24 dB above to 72 dB below the reference level (a voice
    // peaking near -6 dBFS). The gains are powers of two, which scale every float exactly, so
    // nothing but the floors' relation to the level can make a difference. (Other gains also round
    // the input, and the engine's discrete choices, the peak map and the channel leading a band,
    // answer that rounding: a gain of 1.0000001 moves a stereo double as much as any other.)
    constexpr int length = 3 * 44100;
    const double gains[] = { 16.0, 1.0 / 16.0, 1.0 / 256.0, 1.0 / 4096.0 };

    for (const auto channels : { 1, 2 })
    {
        auto reference = voiceAndPluck (length);
        reference.resize ((size_t) channels);

        for (const auto& setting : settings)
        {
            const auto expected = render (reference, setting.outputPerInput, setting.cents);
            for (const auto gain : gains)
            {
                SCOPED_TRACE (testing::Message()
                              << channels << " channel(s), " << setting.name << ", gain " << gain);
                auto input = reference;

                for (auto& channel : input)
                    for (auto& x : channel)
                        x = (float) (x * gain);

                const auto output = render (input, setting.outputPerInput, setting.cents);
                double error = 0.0, energy = 0.0;

                for (int c = 0; c < channels; ++c)
                {
                    for (size_t i = 0; i < output[(size_t) c].size(); ++i)
                    {
                        const auto y = (double) expected[(size_t) c][i];
                        const auto d = output[(size_t) c][i] / gain - y;
                        error += d * d;
                        energy += y * y;
                    }
                }

                ASSERT_GT (energy, 100.0);
                EXPECT_LT (10.0 * std::log10 (error / energy + 1e-30), -60.0);
            }
        }
    }
}
