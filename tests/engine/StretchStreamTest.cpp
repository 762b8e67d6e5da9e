#include "engine/StretchStream.h"
#include "stretcher/BungeeBasic.h"
#include "tests/stretcher/StreamRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using StreamRunner::Signal;

namespace
{
struct RateCase
{
    int sampleRate;
    int hop;
    int maxInputFrames;
};

class StreamAtRate : public ::testing::TestWithParam<RateCase>
{
};

// At speed 1 and pitch 1 the stream is a pure delay of 19 hops: the engine reports exactly that.
TEST_P (StreamAtRate, IsATransparentDelayOfNineteenHops)
{
    const RateCase rate = GetParam();
    BungeeStretcher stretcher (rate.sampleRate, 1);
    EXPECT_EQ (stretcher.functions().maxInputFrameCount (stretcher.instance()), rate.maxInputFrames);

    StretchStream stream (1, stretcher);
    EXPECT_EQ (stream.getCapacity(), rate.maxInputFrames + 256);

    const int delay = 19 * rate.hop;
    const Signal input{ StreamRunner::whiteNoise (static_cast<size_t> (delay + 8 * rate.sampleRate / 10),
                                                  7) };
    const Signal output = StreamRunner::run (stream, input,
                                             [] (int64_t) {
                                                 return StreamRunner::Setting{ 256.0, 1.0 };
                                             });

    ASSERT_EQ (output[0].size(), input[0].size());
    const auto end = static_cast<int64_t> (output[0].size());
    const double snr = StreamRunner::snrDb (input[0], output[0], delay, delay, end);
    std::printf ("%d Hz: SNR %.1f dB at a delay of %d frames\n", rate.sampleRate, snr, delay);
    EXPECT_GE (snr, 60.0);
    // The frames before the delay are the stretcher's start-up: silence, but for rounding.
    for (int t = 0; t < delay; ++t)
        ASSERT_LT (std::abs (output[0][(size_t) t]), 1.0e-6f) << "frame " << t;
}

INSTANTIATE_TEST_SUITE_P (Rates, StreamAtRate,
                          ::testing::Values (RateCase{ 22050, 256, 8193 }, RateCase{ 44100, 512, 16385 },
                                             RateCase{ 48000, 512, 16385 }, RateCase{ 96000, 1024, 32769 }),
                          [] (const auto& rateInfo) { return std::to_string (rateInfo.param.sampleRate); });

// Output counts: the fraction of a frame is carried, the running total never strays from the sum asked.
TEST (StretchStream, CarriesTheFractionOfAFrameBetweenCalls)
{
    BungeeStretcher stretcher (44100, 2);
    StretchStream stream (2, stretcher);
    const Signal input{ StreamRunner::whiteNoise (256 * 200, 1), StreamRunner::whiteNoise (256 * 200, 2) };

    std::vector<int> counts;
    double asked = 0.0;
    long total = 0;
    StreamRunner::run (
        stream, input,
        [] (int64_t) {
            return StreamRunner::Setting{ 255.5, 1.0 };
        },
        [&] (int produced, double outFrames)
        {
            counts.push_back (produced);
            asked += outFrames;
            total += produced;
            ASSERT_EQ (total, std::lround (asked));
        });
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ (counts[i], i % 2 == 0 ? 256 : 255) << "call " << i;
}

// Sub-blocks of any length up to 256 (the engine's last sub-block of a block, at least 8 frames
// asked), speeds within the engine's slew and a drifting pitch: exact counts, finite output.
TEST (StretchStream, CountsExactlyForIrregularSubBlocks)
{
    BungeeStretcher stretcher (48000, 2);
    StretchStream stream (2, stretcher);
    std::mt19937 random (17);
    std::uniform_int_distribution<int> length (1, 256);
    std::uniform_real_distribution<double> change (-0.32, 0.32);
    const auto noise = StreamRunner::whiteNoise (256, 5);
    std::vector<float> left (400), right (400);
    float* out[] = { left.data(), right.data() };
    const float* in[] = { noise.data(), noise.data() };

    double asked = 0.0;
    long total = 0;
    for (int call = 0; call < 3000; ++call)
    {
        const int m = call % 7 == 0 ? length (random) : 256;
        const double outFrames = std::max (8.0, m * (1.0 + change (random)));
        const double pitch = std::pow (2.0, (7.0 + 2.0 * std::sin (call * 0.01)) / 1200.0);
        const int produced = stream.process (in, out, m, outFrames, pitch);
        asked += outFrames;
        total += produced;
        ASSERT_EQ (total, std::lround (asked)) << "call " << call;
        ASSERT_LE (produced, outFrames + 1.0);
        for (int f = 0; f < produced; ++f)
            ASSERT_TRUE (std::isfinite (left[(size_t) f]) && std::isfinite (right[(size_t) f]));
    }
}

/** A function table that passes every call to the real one and records it. */
struct RecordedCall
{
    char kind; // 's'pecify, 'a'nalyse, 'y'nthesise
    Bungee::Request request;
    int muteHead;
    int muteTail;
};

std::vector<RecordedCall>* recording = nullptr;

Bungee::Functions recordingTable()
{
    Bungee::Functions table = *getFunctionsBungeeBasic();
    table.specifyGrain = [] (void* instance, const Bungee::Request* request, double start)
    {
        recording->push_back ({ 's', *request, 0, 0 });
        return getFunctionsBungeeBasic()->specifyGrain (instance, request, start);
    };
    table.analyseGrain = [] (void* instance, const float* data, std::intptr_t stride, int head, int tail)
    {
        recording->push_back ({ 'a', {}, head, tail });
        getFunctionsBungeeBasic()->analyseGrain (instance, data, stride, head, tail);
    };
    table.synthesiseGrain = [] (void* instance, Bungee::OutputChunk* chunk)
    {
        recording->push_back ({ 'y', {}, 0, 0 });
        getFunctionsBungeeBasic()->synthesiseGrain (instance, chunk);
    };
    return table;
}

class RecordedStream : public ::testing::Test
{
protected:
    void SetUp() override { recording = &calls; }
    void TearDown() override { recording = nullptr; }

    std::vector<RecordedCall> calls;
    Bungee::Functions table = recordingTable();
};

// The first grain sits at -m/2 with reset; its whole chunk lies before the stream and is muted.
TEST_F (RecordedStream, StartsWithAResetGrainHalfAChunkBeforeTheStream)
{
    BungeeStretcher stretcher (table, 44100, 1);
    StretchStream stream (1, stretcher);
    const int m = 16385;
    const int hop = 512;

    std::vector<float> in (256, 0.25f), out (300);
    const float* inPointer = in.data();
    float* outPointer = out.data();
    EXPECT_EQ (stream.process (&inPointer, &outPointer, 256, 256.0, 1.0), 256);

    ASSERT_GE (calls.size(), 4u);
    EXPECT_EQ (calls[0].kind, 's');
    EXPECT_EQ (calls[0].request.position, -(m / 2));
    EXPECT_TRUE (calls[0].request.reset);
    EXPECT_EQ (calls[0].request.speed, 1.0);
    EXPECT_EQ (calls[0].request.pitch, 1.0);
    EXPECT_EQ (calls[0].request.resampleMode, 0);

    // Specify, analyse, synthesise, cycle after cycle; the mute counts are passed as they are.
    const std::string order = "say";
    for (size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ (calls[i].kind, order[i % 3]) << "call " << i;
    const int chunkBegin = -(m / 2) - 4 * hop;
    EXPECT_EQ (calls[1].muteHead, 0 - chunkBegin);
    EXPECT_EQ (calls[1].muteTail, (chunkBegin + 8 * hop) - 256);
    // Until output flows the position does not advance, so every grain of the first call is a reset.
    for (const auto& call : calls)
        EXPECT_TRUE (call.kind != 's' || call.request.reset);
}

// Once output flows, positions advance by the input equivalent of the output taken.
TEST_F (RecordedStream, AdvancesGrainsByTheOutputTaken)
{
    BungeeStretcher stretcher (table, 44100, 1);
    StretchStream stream (1, stretcher);
    const Signal input{ StreamRunner::whiteNoise (256 * 100, 3) };
    StreamRunner::run (stream, input, [] (int64_t) { return StreamRunner::Setting{ 200.0, 1.0 }; });

    std::vector<Bungee::Request> grains;
    for (const auto& call : calls)
        if (call.kind == 's')
            grains.push_back (call.request);
    ASSERT_GT (grains.size(), 20u);
    for (size_t i = 10; i < grains.size(); ++i)
    {
        EXPECT_FALSE (grains[i].reset);
        EXPECT_NEAR (grains[i].position - grains[i - 1].position, 512.0 * 256.0 / 200.0, 1.0e-6);
        EXPECT_DOUBLE_EQ (grains[i].speed, 256.0 / 200.0);
    }
}

// A caller beyond the limits (one huge block) loses the oldest input, not memory.
TEST (StretchStream, KeepsWithinItsCapacityForOversizedBlocks)
{
    BungeeStretcher stretcher (44100, 1);
    StretchStream stream (1, stretcher);
    std::vector<float> in (40000, 0.1f), out (40001);
    const float* inPointer = in.data();
    float* outPointer = out.data();
    for (int call = 0; call < 4; ++call)
    {
        EXPECT_EQ (stream.process (&inPointer, &outPointer, 40000, 40000.0, 1.0), 40000);
        EXPECT_LE (stream.getBufferEnd() - stream.getBufferBegin(), stream.getCapacity());
    }
}
// A renderer runs for days: positions past 32 bits (here 2^33 frames, 54 hours at 44.1 kHz)
// render as a stream that started at 0.
TEST (StretchStream, PositionsBeyondThirtyTwoBits)
{
    constexpr std::int64_t farOut = std::int64_t{ 1 } << 33;
    BungeeStretcher nearStretcher (44100, 1), farStretcher (44100, 1);
    StretchStream nearStream (1, nearStretcher), farStream (1, farStretcher, farOut);

    std::vector<float> in (256), nearOut (400), farOut_ (400);
    const float* inPointer = in.data();
    float* nearPointer = nearOut.data();
    float* farPointer = farOut_.data();
    double signal = 0.0, error = 0.0;

    for (int call = 0; call < 600; ++call)
    {
        for (int i = 0; i < 256; ++i)
            in[(size_t) i] = std::sin (0.031f * (float) (call * 256 + i)) * 0.5f;

        // Speed and pitch as the engine varies them.
        const auto outFrames = 256.0 + 40.0 * std::sin (call * 0.05);
        const auto pitch = 1.004 + 0.002 * std::sin (call * 0.02);
        const auto nearCount = nearStream.process (&inPointer, &nearPointer, 256, outFrames, pitch);
        ASSERT_EQ (farStream.process (&inPointer, &farPointer, 256, outFrames, pitch), nearCount);

        for (int i = 0; i < nearCount; ++i)
        {
            signal += (double) nearOut[(size_t) i] * nearOut[(size_t) i];
            error += std::pow ((double) nearOut[(size_t) i] - farOut_[(size_t) i], 2.0);
        }
    }

    EXPECT_EQ (farStream.getBufferEnd() - farOut, nearStream.getBufferEnd());
    EXPECT_GT (signal, 1.0);
    EXPECT_GT (10.0 * std::log10 (signal / std::max (error, 1e-30)), 100.0);
}
} // namespace
